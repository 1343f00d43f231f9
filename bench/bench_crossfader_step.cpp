// GUI-thread time of one crossfader step on the real console: the slider's value change runs
// the crossfader handler (levels of both playing decks, control-deck switch at -30/+30 and the
// screen routing that goes with it). Target: under 2 ms a step.
// Run under a virtual display with a sound server:
//   scripts/with-display.sh build/bench/bench_crossfader_step [mpv|vlc] [steps]
#include "console/mainwindow.h"
#include "console/mixer_widget.h"
#include "core/playback/player_backend.h"
#include "support/console_fixture.h"
#include "support/media_fixtures.h"
#include "support/test_env.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSlider>
#include <QStyleFactory>
#include <algorithm>
#include <cstdio>
#include <vector>
#include "bench_stats.h"

using namespace morvelin;
using namespace morvelin::test;

using morvelin::bench::median;
using morvelin::bench::percentile;

namespace {

// Lets the event loop run for `ms` milliseconds, as between two mouse moves of a drag.
void pause_events(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}


} // namespace

int main(int argc, char** argv) {
    env();
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    const QString engine = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("mpv");
    const int steps = argc > 2 ? std::max(50, atoi(argv[2])) : 800;

    QString error;
    std::unique_ptr<MainWindow> window = open_console(engine, &error);
    if (!window) {
        std::fprintf(stderr, "console on %s unusable: %s\n", qPrintable(engine), qPrintable(error));
        return 1;
    }
    const QString tone = sine_audio(env().make_dir("bench-xf") + "/tone.mp3", 120);
    for (int deck : {1, 2})
        window->dual_screen->load_to_deck(deck, tone, true, 120.0, false, true, false);
    QElapsedTimer wait;
    wait.start();
    while (wait.elapsed() < 10000 && !(window->dual_screen->get_deck_position(1) > 0.3 &&
                                       window->dual_screen->get_deck_position(2) > 0.3))
        pause_events(20);
    if (!(window->dual_screen->get_deck_position(1) > 0.3)) {
        std::fprintf(stderr, "decks did not start playing on %s\n", qPrintable(engine));
        return 1;
    }

    QSlider* cross = window->mixer->cross;
    // Sweeps from end to end and back, one unit a step, so every step is a value change and
    // the sweep crosses the control-deck switch points.
    std::vector<double> all, centre, outer;
    int value = cross->value();
    int direction = -1;
    for (int i = 0; i < steps; ++i) {
        if (value + direction < -100 || value + direction > 100) direction = -direction;
        value += direction;
        QElapsedTimer clock;
        clock.start();
        cross->setValue(value);
        const double ms = clock.nsecsElapsed() / 1e6;
        all.push_back(ms);
        (std::abs(value) < 30 ? centre : outer).push_back(ms);
        pause_events(8);
    }

    std::printf("crossfader step on %s, %d steps with both decks playing:\n", qPrintable(engine),
                steps);
    std::printf("  all steps      median %.3f ms  p99 %.3f ms  max %.3f ms\n", percentile(all, 0.5),
                percentile(all, 0.99), percentile(all, 1.0));
    std::printf("  |value| < 30   median %.3f ms  p99 %.3f ms  (%zu steps)\n",
                percentile(centre, 0.5), percentile(centre, 0.99), centre.size());
    std::printf("  |value| >= 30  median %.3f ms  p99 %.3f ms  (%zu steps)\n",
                percentile(outer, 0.5), percentile(outer, 0.99), outer.size());

    // The two halves of a step, for finding where the time goes: the deck levels alone and
    // the forced screen routing alone, with the slider held still.
    std::vector<double> levels, routing;
    for (int i = 0; i < steps / 2; ++i) {
        QElapsedTimer clock;
        clock.start();
        window->_apply_crossfader_volumes(false);
        levels.push_back(clock.nsecsElapsed() / 1e6);
        pause_events(4);
        clock.restart();
        window->_apply_mixer_visible_layer(true);
        routing.push_back(clock.nsecsElapsed() / 1e6);
        pause_events(4);
    }
    std::printf("  levels only    median %.3f ms  p99 %.3f ms\n", percentile(levels, 0.5),
                percentile(levels, 0.99));
    std::printf("  routing only   median %.3f ms  p99 %.3f ms\n", percentile(routing, 0.5),
                percentile(routing, 0.99));
    window.reset();
    return 0;
}
