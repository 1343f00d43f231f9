// A deck load of a local MP3 through the console window (_load_track) to audible playback,
// against the bare engine's own start-to-play in the same run, and the longest GUI-thread stall
// during the load and its timed follow-ups. Each round loads a new file twice: the first load
// measures its tempo and key, the later one finds them known. Each round also measures the
// console at rest for as long as a load is watched: the floor this machine's own scheduling sets.
// Run under a virtual display: scripts/with-display.sh build/bench/bench_load_track [vlc|mpv]
#include "console/mainwindow.h"
#include "core/playback/player_backend.h"
#include "screen/dual_screen_manager.h"
#include "support/console_fixture.h"
#include "support/media_fixtures.h"
#include "support/test_env.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include "bench_stats.h"
#include "loop_probe.h"

using namespace morvelin;
using namespace morvelin::test;

using morvelin::bench::longest_stall_until;
using morvelin::bench::median;
using morvelin::bench::percentile;

namespace {
// CPU time of the calling thread: on a loaded machine it tells work from waiting for a core.
double thread_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

struct Run {
    double audible_ms = -1; // from the start of the call to a position past 0.05 s
    double stall_ms = 0;    // the longest single stretch the GUI thread was busy
    double waiting_ms = -1; // of that stretch, the time it waited for a CPU (-1: not known)
};

// Runs the event loop until the player plays past 0.05 s and then on for `settle_ms`, with the
// longest stall of the GUI thread meanwhile.
void watch(PlayerBackend* player, const QElapsedTimer& start, Run& run, int settle_ms) {
    const auto audible = [&] {
        const auto pos = player->time_pos();
        if (!pos || *pos <= 0.05 || player->pause()) return false;
        run.audible_ms = start.nsecsElapsed() / 1e6;
        return true;
    };
    const morvelin::bench::Stall stall = longest_stall_until(audible, 15000, settle_ms);
    if (stall.ms > run.stall_ms) {
        run.stall_ms = stall.ms;
        run.waiting_ms = stall.waiting_ms;
    }
}

} // namespace

int main(int argc, char** argv) {
    env();
    QApplication app(argc, argv);
    const QString engine = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("vlc");
    const QString dir = env().make_dir("bench-load-track");
    // One file per round, so each round's first load measures a file never measured before.
    constexpr int kRounds = 6;
    QStringList files;
    for (int i = 0; i < kRounds; ++i) {
        const QString mp3 = sine_audio(dir + QStringLiteral("/tone-%1.mp3").arg(i), 60,
                                       330 + 40 * i, {"Tone", "Bench", "", ""});
        if (mp3.isEmpty()) {
            std::fprintf(stderr, "ffmpeg could not make the test file\n");
            return 1;
        }
        files << mp3;
    }
    QString error;
    auto window = open_console(engine, &error);
    if (!window) {
        std::fprintf(stderr, "console on %s: %s\n", qPrintable(engine), qPrintable(error));
        return 1;
    }

    std::vector<double> bare, loaded, first_stalls, later_stalls, first_calls, later_calls, at_rest;
    auto load = [&](const QString& mp3, const char* what, int round, std::vector<double>& stalls,
                    std::vector<double>& calls) {
        window->_clear_deck_completely(1);
        morvelin::bench::longest_stall_for(300);

        Run run;
        QElapsedTimer l;
        const double cpu_before = thread_cpu_ms();
        l.start();
        window->_load_track(1, mp3, nullptr, true);
        const double call_ms = l.nsecsElapsed() / 1e6;
        const double call_cpu_ms = thread_cpu_ms() - cpu_before;
        // Past the last follow-up of the load (1500 ms).
        watch(window->dual_screen->player_a.get(), l, run, 1700);
        const double after_call = run.stall_ms;
        const double after_call_waiting = run.waiting_ms;
        run.stall_ms = std::max(run.stall_ms, call_ms);
        stalls.push_back(run.stall_ms);
        calls.push_back(call_ms);
        std::printf("[%s] %s load %d: call %.1f ms (GUI-thread CPU %.1f ms), audible %.1f ms, "
                    "longest stall %.1f ms (after the call %.1f ms, %.1f ms of it waiting for a CPU)\n",
                    qPrintable(engine), what, round + 1, call_ms, call_cpu_ms, run.audible_ms,
                    run.stall_ms, after_call, after_call_waiting);
        return run;
    };
    for (int round = 0; round < kRounds; ++round) {
        {
            QWidget frame;
            frame.resize(320, 240);
            frame.show();
            auto player = create_player(QString::number(frame.winId()), {{"af", QString()}});
            QElapsedTimer t;
            t.start();
            player->play(files[round]);
            player->set_pause(false);
            Run run;
            watch(player.get(), t, run, 0);
            bare.push_back(run.audible_ms);
            player->terminate();
        }
        load(files[round], "first", round, first_stalls, first_calls);
        loaded.push_back(load(files[round], "later", round, later_stalls, later_calls).audible_ms);
        at_rest.push_back(morvelin::bench::longest_stall_for(1800).ms);
        std::printf("[%s] at rest %d: longest stall %.1f ms\n", qPrintable(engine), round + 1,
                    at_rest.back());
    }
    const double ratio = median(loaded) / std::max(1e-6, median(bare));
    std::printf("[%s] start to audible: bare engine %.1f ms, _load_track %.1f ms, ratio %.2f "
                "(target <= 1.2)\n",
                qPrintable(engine), median(bare), median(loaded), ratio);
    std::printf("[%s] _load_track call: first loads median %.1f ms, later loads median %.1f ms\n",
                qPrintable(engine), median(first_calls), median(later_calls));
    // With a handful of rounds the 99th percentile is the worst round.
    std::printf("[%s] longest GUI-thread stall, first loads (tempo and key measured): median "
                "%.1f ms, 99th %.1f ms; later loads: median %.1f ms, 99th %.1f ms "
                "(target: 99th < 16 ms)\n",
                qPrintable(engine), median(first_stalls), percentile(first_stalls, 0.99),
                median(later_stalls), percentile(later_stalls, 0.99));
    std::printf("[%s] longest stall at rest for as long (floor): median %.1f ms, 99th %.1f ms\n",
                qPrintable(engine), median(at_rest), percentile(at_rest, 0.99));
    window.reset();
    return 0;
}
