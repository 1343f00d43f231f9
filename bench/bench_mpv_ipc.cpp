// How fast the mpv player answers: the round trip of one property read while a video plays
// (target: p99 under 2 ms), and player construction until the first answered request (target:
// under 300 ms). Run it under a display, e.g. xvfb-run -a bench_mpv_ipc [path to mpv].
#include "core/discovery.h"
#include "core/playback/mpv_player.h"
#include "support/media_fixtures.h"
#include "support/test_env.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <vector>
#include "bench_stats.h"

using namespace morvelin;

using morvelin::bench::median;
using morvelin::bench::percentile;

namespace {


void report(const char* what, const std::vector<double>& ms, double target_ms, double p_target) {
    std::printf("%-44s n=%zu  p50 %.3f ms  p99 %.3f ms  max %.3f ms  (target p%.0f < %.0f ms)\n",
                what, ms.size(), percentile(ms, 0.5), percentile(ms, 0.99),
                *std::max_element(ms.begin(), ms.end()), p_target * 100, target_ms);
}

} // namespace

int main(int argc, char** argv) {
    test::env();
    QApplication app(argc, argv);
    tools().VLC_AVAILABLE = false;
    tools().MPV_AVAILABLE = true;
    tools().MPV_EXECUTABLE =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/usr/bin/mpv");

    const QString media = test::solid_video(test::env().make_dir("media") + "/bench.mp4", 30.0,
                                            Qt::darkCyan, 640, 360);
    if (media.isEmpty()) {
        std::fprintf(stderr, "ffmpeg could not make the media file\n");
        return 1;
    }
    QWidget window;
    window.resize(640, 360);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    const QString wid = QString::number(window.winId());

    std::vector<double> startup;
    for (int i = 0; i < 10; ++i) {
        QElapsedTimer t;
        t.start();
        MPVPlayer player(wid, {{"af", ""}});
        player.volume();
        startup.push_back(t.nsecsElapsed() / 1e6);
        player.terminate();
    }

    MPVPlayer player(wid, {{"af", ""}});
    player.play(media);
    QElapsedTimer wait;
    wait.start();
    while (player.time_pos().value_or(0.0) <= 0.5 && wait.elapsed() < 10000)
        QTest::qWait(20);
    if (!player.time_pos()) {
        std::fprintf(stderr, "mpv did not start playing\n");
        return 1;
    }
    // Back to back (the GUI's events handled between reads), then spaced out as the deck tick
    // and the twin sync read: a spaced read often finds mpv's threads asleep.
    std::vector<double> back_to_back;
    std::vector<double> spaced;
    for (int i = 0; i < 6000; ++i) {
        const bool space = i >= 3000;
        if (space)
            QTest::qWait(5);
        else
            QCoreApplication::processEvents();
        QElapsedTimer t;
        t.start();
        const auto pos = player.time_pos();
        (space ? spaced : back_to_back).push_back(t.nsecsElapsed() / 1e6);
        if (!pos) {
            std::fprintf(stderr, "a read went unanswered\n");
            return 1;
        }
    }
    player.terminate();

    report("construction to first answered request", startup, 300, 0.99);
    report("time-pos round trip, back to back", back_to_back, 2, 0.99);
    report("time-pos round trip, 5 ms apart", spaced, 2, 0.99);
    return 0;
}
