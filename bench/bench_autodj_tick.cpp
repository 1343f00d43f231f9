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
    // Close to the 7 s window, so the crossfade starts within a second or two.
    deck1->seek(31.0);
    if (!QTest::qWaitFor([&] { return w->_crossfade_active; }, 15000)) {
        std::fprintf(stderr, "[%s] no crossfade started\n", qPrintable(engine));
        return 1;
    }

    // The window's own timers keep running; a 1 ms probe measures how late the loop comes back.
    QElapsedTimer since_probe;
    since_probe.start();
    double longest_gap = 0.0;
    double longest_at = 0.0;
    QElapsedTimer fade;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const double gap = since_probe.nsecsElapsed() / 1e6;
        if (gap > longest_gap) {
            longest_gap = gap;
            longest_at = fade.elapsed() / 1000.0;
        }
        since_probe.restart();
    });
    probe.start(1);

    std::vector<double> ticks;
    fade.start();
    bool both_playing = true;
    while (w->_crossfade_active && fade.elapsed() < 12000) {
        QTest::qWait(20);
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
    std::printf("[%s] longest GUI stall over the crossfade (%.1f s): %.2f ms at %.2f s (target "
                "< 16)\n",
                qPrintable(engine), fade.elapsed() / 1000.0, longest_gap, longest_at);
    return 0;
}
