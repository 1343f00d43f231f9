// GUI-thread time of one deck tick (`_update`) with both decks playing, alone and together with
// the 50 ms twin sync, on the real console.
// Run under a virtual display with a sound server:
//   scripts/with-display.sh build/bench/bench_deck_tick [vlc|mpv]
// With PROBE_READS=1 it also times the single position, duration and pause reads of each deck.
#include "console/mainwindow.h"
#include "support/console_fixture.h"
#include "support/media_fixtures.h"
#include "support/test_env.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QtTest/QtTest>
#include <algorithm>
#include <cstdio>
#include <vector>
#include "bench_stats.h"

using namespace morvelin;
using namespace morvelin::test;

using morvelin::bench::median;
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
    const QString dir = env().make_dir(QStringLiteral("bench-tick"));
    const QString clip = solid_video(dir + QStringLiteral("/clip.mp4"), 120, Qt::red);
    const QString tone = sine_audio(dir + QStringLiteral("/tone.mp3"), 120);
    w->dual_screen->load_to_deck(1, clip, true);
    w->dual_screen->load_to_deck(2, tone, true, 0.0, false, true);
    QTest::qWait(2500);
    // Timed by hand below; the window's own timers would run the same work in between.
    w->timer->stop();
    w->mixer_sync_timer->stop();

    constexpr int kTicks = 300;
    std::vector<double> tick, tick_and_sync;
    for (int i = 0; i < kTicks; ++i) {
        QElapsedTimer t;
        t.start();
        w->_update();
        const double ms = t.nsecsElapsed() / 1e6;
        tick.push_back(ms);
        t.restart();
        w->_sync_mixer_preview();
        tick_and_sync.push_back(ms + t.nsecsElapsed() / 1e6);
        QTest::qWait(20);
    }
    if (getenv("PROBE_READS")) {
        for (int deck : {1, 2}) {
            std::vector<double> pos, dur, pau;
            for (int i = 0; i < 300; ++i) {
                QElapsedTimer t;
                t.start();
                w->dual_screen->get_deck_position(deck);
                pos.push_back(t.nsecsElapsed() / 1e6);
                t.restart();
                w->dual_screen->get_deck_duration(deck);
                dur.push_back(t.nsecsElapsed() / 1e6);
                t.restart();
                w->dual_screen->is_deck_playing(deck);
                pau.push_back(t.nsecsElapsed() / 1e6);
                QTest::qWait(20);
            }
            std::printf("[%s] deck %d reads p50/p99: pos %.2f/%.2f dur %.2f/%.2f pause %.2f/%.2f\n",
                        qPrintable(engine), deck, percentile(pos, .5), percentile(pos, .99),
                        percentile(dur, .5), percentile(dur, .99), percentile(pau, .5),
                        percentile(pau, .99));
        }
    }
    const bool both_playing =
        w->dual_screen->is_deck_playing(1) && w->dual_screen->is_deck_playing(2);
    std::printf(
        "[%s] _update with two decks playing%s: p50 %.2f ms, p99 %.2f ms (target p99 < 8)\n",
        qPrintable(engine), both_playing ? "" : " (a deck stopped during the run)",
        percentile(tick, 0.5), percentile(tick, 0.99));
    std::printf("[%s] _update + _sync_mixer_preview: p50 %.2f ms, p99 %.2f ms (target p99 < 16)\n",
                qPrintable(engine), percentile(tick_and_sync, 0.5),
                percentile(tick_and_sync, 0.99));
    return 0;
}
