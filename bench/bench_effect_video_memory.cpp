// What a video pad costs in memory over many presses, on each engine: one overlay plays a short
// clip again and again, as a show's FX Zone does, and the resident memory of the program (mpv
// children apart) and what it holds of libvlc are printed every 10 clips. The goal: after the
// first 10 clips (warm-up) the memory stays flat, well under 1 MB per clip.
// Run under a display: xvfb-run -a build/bench/bench_effect_video_memory [clips]
#include "core/discovery.h"
#include "core/libvlc_counts.h"
#include "screen/effect_video_overlay.h"
#include "support/dual_screen_probe.h"
#include "support/media_fixtures.h"
#include "support/process_memory.h"
#include "support/test_env.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTest>
#include <algorithm>
#include <cstdio>

using namespace morvelin;
using namespace morvelin::test;

int main(int argc, char** argv) {
    env();
    QApplication app(argc, argv);
    const int clips = argc > 1 ? std::max(20, atoi(argv[1])) : 50;
    const QString clip = solid_video(env().make_dir(QStringLiteral("bench")) + "/clip.mp4", 1.0,
                                     QColor(20, 20, 220), 640, 360);
    if (clip.isEmpty()) {
        std::fprintf(stderr, "ffmpeg could not make the clip\n");
        return 1;
    }
    const QString self = QString::number(QCoreApplication::applicationPid());
    for (const QString& engine : {QStringLiteral("vlc"), QStringLiteral("mpv")}) {
        QString error;
        if (!use_engine(engine, &error)) {
            std::printf("%s: skipped (%s)\n", qPrintable(engine), qPrintable(error));
            continue;
        }
        QWidget host;
        host.setGeometry(100, 100, 640, 360);
        host.show();
        if (!QTest::qWaitForWindowExposed(&host)) continue;
        long warm_kb = 0;
        {
            EffectVideoOverlay overlay(&host, QStringLiteral("external"));
            overlay.warm_up();
            QTest::qWait(500);
            for (int i = 1; i <= clips; ++i) {
                overlay.play_path(clip);
                // The clip plays to its end and the layer hides, as a pad press left alone does.
                for (int waited = 0; waited < 4000 && !overlay.isVisible(); waited += 20)
                    QTest::qWait(20);
                for (int waited = 0; waited < 4000 && overlay.isVisible(); waited += 20)
                    QTest::qWait(20);
                if (i % 10 == 0) {
                    const LibVlcCounts held = libvlc_live_counts();
                    const long kb = resident_kb(self);
                    if (i == 10) warm_kb = kb;
                    std::printf("%s: %3d clips  console %6ld KB  mpv %6ld KB  libvlc "
                                "instances %d players %d media %d\n",
                                qPrintable(engine), i, kb, mpv_children_kb(), held.instances,
                                held.media_players, held.media);
                    std::fflush(stdout);
                }
            }
            const long end_kb = resident_kb(self);
            std::printf("%s: growth after warm-up %.1f KB per clip (%ld KB over %d clips)\n",
                        qPrintable(engine), double(end_kb - warm_kb) / (clips - 10),
                        end_kb - warm_kb, clips - 10);
            overlay.terminate();
        }
    }
    return 0;
}
