// load_to_deck of a local MP3 to audible playback, against the bare engine's own start-to-play
// in the same run, and the GUI-thread time of the 50 ms twin sync with four players.
// Run under a virtual display with a sound server: scripts/with-display.sh build/bench/bench_deck_loading [vlc|mpv]
#include "core/playback/player_backend.h"
#include "screen/dual_screen_manager.h"
#include "support/dual_screen_probe.h"
#include "support/media_fixtures.h"
#include "support/test_env.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include "bench_stats.h"

using namespace morvelin;
using namespace morvelin::test;

using morvelin::bench::median;
using morvelin::bench::percentile;

namespace {

// Milliseconds from `start` until the player reports a position past 0.05 s.
double wait_audible(PlayerBackend* player, const QElapsedTimer& start) {
    // Events are handled for up to 5 ms between two reads of the position, so the result can be
    // late by about one such pass.
    while (start.elapsed() < 15000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const auto pos = player->time_pos();
        // An empty position counts as not started yet, and so does a paused player, whatever its
        // position.
        if (pos && *pos > 0.05 && !player->pause())
            return start.nsecsElapsed() / 1e6;
    }
    // The value -1 stands for 15 s without playback; it is not a time.
    return -1;
}


} // namespace

int main(int argc, char** argv) {
    env();
    QApplication app(argc, argv);
    const QString engine = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("vlc");
    QString error;
    if (!use_engine(engine, &error)) {
        std::fprintf(stderr, "engine %s unusable: %s\n", qPrintable(engine), qPrintable(error));
        return 1;
    }
    const QString dir = env().make_dir("bench-load");
    const QString mp3 = sine_audio(dir + "/tone.mp3", 30, 440, {"Tone", "Bench", "", ""});
    const QString clip = solid_video(dir + "/clip.mp4", 30, Qt::red);

    // The preview is declared before the manager that holds its address, so it is destroyed after
    // it.
    QWidget preview;
    preview.resize(320, 180);
    preview.show();
    DualScreenManager manager(&preview);
    manager.show();

    constexpr int kRuns = 5;
    std::vector<double> bare, loaded;
    for (int i = 0; i < kRuns; ++i) {
        QWidget frame;
        frame.resize(320, 240);
        frame.show();
        // The frame and the player exist before the clock starts, so the bare figure covers play
        // and unpause but not their creation.
        auto player = create_player(QString::number(frame.winId()), {{"af", QString()}});
        QElapsedTimer t;
        t.start();
        player->play(mp3);
        player->set_pause(false);
        bare.push_back(wait_audible(player.get(), t));
        // The bare player ends before the deck load is timed, so the two do not play at once.
        player->terminate();

        QElapsedTimer l;
        l.start();
        manager.load_to_deck(1, mp3, true);
        loaded.push_back(wait_audible(manager.player_a.get(), l));
    }
    // The lower bound keeps the division from a zero median. With 100 ms bare and 115 ms through
    // the deck, the ratio is 1.15.
    const double ratio = median(loaded) / std::max(1e-6, median(bare));
    std::printf("[%s] start to audible: bare engine %.1f ms, load_to_deck %.1f ms, ratio %.2f "
                "(target <= 1.2)\n",
                qPrintable(engine), median(bare), median(loaded), ratio);

    // Twin sync with both decks and both twins playing.
    manager.load_to_deck(1, clip, true);
    manager.load_to_deck(2, clip, true, 0, false, false, false);
    QElapsedTimer settle;
    // The event loop runs for 1.5 s first, to keep the start of the players out of the sync
    // samples.
    settle.start();
    while (settle.elapsed() < 1500)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::vector<double> sync;
    for (int i = 0; i < 400; ++i) {
        QElapsedTimer s;
        s.start();
        manager._update_mixer_preview();
        sync.push_back(s.nsecsElapsed() / 1e6);
        QElapsedTimer gap;
        gap.start();
        // The gap lies outside the timed part. 400 gaps of 50 ms take at least 20 s, which with
        // the 1.5 s above fits in the 30 s clip; more passes need a longer clip.
        while (gap.elapsed() < 50)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    // The percentiles below are read by index, so the samples must be in order. Of 400, index 200
    // gives the p50 and index 396 the p99, with three samples above it.
    std::sort(sync.begin(), sync.end());
    std::printf("[%s] 50 ms twin sync, four players: p50 %.3f ms, p99 %.3f ms (target p99 < 5 ms)\n",
                qPrintable(engine), sync[sync.size() / 2], sync[sync.size() * 99 / 100]);
    // The loop goes over addresses because the manager keeps owning the players; the null test
    // skips one that does not exist.
    for (auto* p : {&manager.player_a, &manager.player_b, &manager.player_mixer_a, &manager.player_mixer_b})
        if (*p)
            (*p)->terminate();
    return 0;
}
