// GUI-thread time of Auto DJ's part of one deck tick (keep-alive and engine) while a crossfade
// runs with both decks playing, and the longest stall of the GUI thread over a whole crossfade,
// on the real console.
// Run under a virtual display with a sound server:
//   scripts/with-display.sh build/bench/bench_autodj_tick [vlc|mpv]
#include "console/deck_widget.h"
#include "console/mainwindow.h"
#include "core/playback/player_backend.h"
#include "screen/dual_screen_manager.h"
#include "support/console_fixture.h"
#include "support/media_fixtures.h"
#include "support/test_env.h"

#include "bench_stats.h"
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QtTest>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace morvelin;
using namespace morvelin::test;

using morvelin::bench::percentile;

int main(int argc, char** argv) {
    env();
    QApplication app(argc, argv);
    const QString engine = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("vlc");
    QString error;
    auto w = open_console(engine, &error);
    if (!w) {
        std::fprintf(stderr, "console on %s: %s\n", qPrintable(engine), qPrintable(error));
        return 1;
    }
    const QString dir = env().make_dir(QStringLiteral("bench-autodj"));
    const QString first = sine_audio(dir + QStringLiteral("/first.mp3"), 40, 440);
    const QString second = sine_audio(dir + QStringLiteral("/second.mp3"), 40, 660);
    w->dj_playlist.assign(
        {Song::make("First", "Band", first), Song::make("Second", "Band", second)});
    w->_refresh_dj_list();
    w->auto_dj_btn->click();
    PlayerBackend* deck1 = w->dual_screen->deck_player(1);
    if (!QTest::qWaitFor([&] { return deck1->time_pos().value_or(0.0) > 1.0; }, 15000)) {
        std::fprintf(stderr, "[%s] the first song did not start\n", qPrintable(engine));
        return 1;
    }
    // Waits with the loop running and nothing else: QTest::qWait sleeps 10 ms between passes,
    // which the probe would read as stalls.
    const auto run_loop = [](int ms) {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    };

    // The window's own timers keep running; a 1 ms probe measures how late the loop comes back,
    // from before the crossfade starts, so the incoming deck's load at its start is measured.
    QElapsedTimer since_probe;
    QElapsedTimer watch; // from the seek
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    // Every pass of the loop, and each one over 8 ms where it fell: the console's log lines
    // printed just before a "[BENCH] stall" line name what ran in it.
    struct Pass {
        double end_s; // since the seek
        double ms;
    };
    std::vector<Pass> passes;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const double gap = since_probe.nsecsElapsed() / 1e6;
        passes.push_back({watch.elapsed() / 1000.0, gap});
        if (gap > 8.0) {
            std::printf("[BENCH] stall %.1f ms at %.2f s after the seek\n", gap,
                        watch.elapsed() / 1000.0);
            std::fflush(stdout);
        }
        since_probe.restart();
    });

    // Close to the 7 s window, so the crossfade starts within a second or two.
    deck1->seek(31.0);
    watch.start();
    since_probe.start();
    probe.start(1);
    while (!w->_crossfade_active && watch.elapsed() < 15000)
        run_loop(2);
    if (!w->_crossfade_active) {
        std::fprintf(stderr, "[%s] no crossfade started\n", qPrintable(engine));
        return 1;
    }
    const double fade_start = watch.elapsed() / 1000.0;

    std::vector<double> ticks;
    QElapsedTimer fade;
    fade.start();
    bool both_playing = true;
    while (w->_crossfade_active && fade.elapsed() < 12000) {
        run_loop(20);
        // The outgoing song ends with the fade.
        if (fade.elapsed() < 6000)
            both_playing = both_playing && w->dual_screen->is_deck_playing(1) &&
                           w->dual_screen->is_deck_playing(2);
        // One more Auto DJ pass on the latest readings: within a fade it only sets levels.
        since_probe.restart();
        QElapsedTimer t;
        t.start();
        w->_auto_dj_tick(w->_tick_readings);
        ticks.push_back(t.nsecsElapsed() / 1e6);
        since_probe.restart();
    }
    probe.stop();
    std::printf("[%s] Auto DJ tick during a crossfade%s: p50 %.3f ms, p99 %.3f ms over %zu "
                "(target p99 < 2)\n",
                qPrintable(engine), both_playing ? "" : " (a deck stopped during the run)",
                percentile(ticks, 0.5), percentile(ticks, 0.99), ticks.size());
    // The crossfade's passes: from the one that held its start (the incoming deck's load runs
    // in the step that starts it, noticed here within a few ms) to its end.
    std::vector<double> gaps;
    double longest_gap = 0.0;
    double longest_at = 0.0;
    for (const Pass& pass : passes) {
        if (pass.end_s < fade_start - 0.1) continue;
        gaps.push_back(pass.ms);
        if (pass.ms > longest_gap) {
            longest_gap = pass.ms;
            longest_at = pass.end_s - fade_start;
        }
    }
    std::printf("[%s] longest GUI stall over the crossfade (%.1f s, its start %.1f s after the "
                "seek): %.2f ms at %.2f s (target < 16)\n",
                qPrintable(engine), fade.elapsed() / 1000.0, fade_start, longest_gap, longest_at);
    std::printf("[%s] GUI loop passes over the crossfade: p50 %.2f ms, p99 %.2f ms over %zu\n",
                qPrintable(engine), percentile(gaps, 0.5), percentile(gaps, 0.99), gaps.size());
    return 0;
}
