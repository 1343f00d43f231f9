// How long a video pad holds the GUI thread on each engine, and how soon its clip is on the
// screen: the warm-up made ahead of use, then a clip on the warmed player and on a cold one
// (made at the press). The target: a clip on a warmed player costs the GUI thread under 50 ms.
// Run under a display: xvfb-run -a build/bench/bench_effect_video [rounds]
#include "core/discovery.h"
#include "screen/effect_video_overlay.h"
#include "support/dual_screen_probe.h"
#include "support/media_fixtures.h"
#include "support/test_env.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace morvelin;
using namespace morvelin::test;

namespace {

const QColor kClip(20, 20, 220);

double median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Milliseconds until the overlay's middle shows the clip's colour (-1: not within 5 s).
double until_shown(EffectVideoOverlay& overlay) {
    QElapsedTimer clock;
    clock.start();
    const QRect middle = overlay.rect().adjusted(20, 20, -20, -20);
    while (clock.elapsed() < 5000) {
        const QImage shot =
            grab_screen_area(QRect(overlay.mapToGlobal(middle.topLeft()), middle.size()));
        if (near_color(average_color(shot, shot.rect()), kClip)) return clock.nsecsElapsed() / 1e6;
        QTest::qWait(5);
    }
    return -1.0;
}

} // namespace

int main(int argc, char** argv) {
    env();
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const QString clip =
        solid_video(env().make_dir(QStringLiteral("bench")) + QStringLiteral("/clip.mp4"), 3.0,
                    kClip, 320, 180);
    if (clip.isEmpty()) {
        std::fprintf(stderr, "ffmpeg could not make the clip\n");
        return 1;
    }
    for (const QString& engine : {QStringLiteral("vlc"), QStringLiteral("mpv")}) {
        QString error;
        if (!use_engine(engine, &error)) {
            std::printf("%s: skipped (%s)\n", qPrintable(engine), qPrintable(error));
            continue;
        }
        QWidget host;
        host.setGeometry(100, 100, 640, 360);
        host.setStyleSheet(QStringLiteral("background-color: #000;"));
        host.show();
        if (!QTest::qWaitForWindowExposed(&host)) {
            std::fprintf(stderr, "%s: the screen was not shown\n", qPrintable(engine));
            continue;
        }
        EffectVideoOverlay overlay(&host, QStringLiteral("external"));
        std::vector<double> warm_up, warm_press, warm_shown, cold_press, cold_shown;
        for (int round = 0; round < rounds; ++round) {
            QElapsedTimer clock;
            clock.start();
            overlay.warm_up();
            warm_up.push_back(clock.nsecsElapsed() / 1e6);
            QTest::qWait(300);
            clock.restart();
            overlay.play_path(clip);
            warm_press.push_back(clock.nsecsElapsed() / 1e6);
            warm_shown.push_back(until_shown(overlay));
            overlay.stop_fx(false);
            QTest::qWait(300);
            clock.restart();
            overlay.play_path(clip);
            cold_press.push_back(clock.nsecsElapsed() / 1e6);
            cold_shown.push_back(until_shown(overlay));
            overlay.stop_fx(false);
            QTest::qWait(300);
        }
        std::printf("%s: warm-up %.1f ms; warmed press %.1f ms, shown after %.1f ms; cold press "
                    "%.1f ms, shown after %.1f ms (medians of %d)\n",
                    qPrintable(engine), median(warm_up), median(warm_press), median(warm_shown),
                    median(cold_press), median(cold_shown), rounds);
    }
    return 0;
}
