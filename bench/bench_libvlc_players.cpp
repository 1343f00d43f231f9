// The libvlc players' property reads (the deck tick reads four of them per deck every 100 ms;
// target under 50 microseconds each) and player construction (target under 100 ms once a first
// player is up). Run under a virtual display: xvfb-run -a build/bench/bench_libvlc_players
#include "core/playback/libvlc_mode.h"
#include "core/playback/vlc_player.h"
#include "support/media_fixtures.h"
#include "support/test_env.h"
#include "support/vlc_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QtTest/QtTest>
#include <algorithm>
#include <cstdio>

using namespace morvelin;

namespace {

std::unique_ptr<PlayerBackend> make(bool vlc_player, const QString& wid) {
    if (vlc_player) return std::make_unique<VLCPlayer>(wid, PlayerOptions{});
    return std::make_unique<LibVlcModePlayer>(wid, PlayerOptions{});
}

double median(QVector<double> values) {
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0.0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    test::env();
    QApplication app(argc, argv);
    QString error;
    if (!test::load_libvlc_for_tests(&error)) {
        std::printf("libvlc did not load: %s\n", qPrintable(error));
        return 1;
    }
    const QString media =
        test::sine_audio(test::env().make_dir(QStringLiteral("media")) + "/tone.mp3", 60.0);
    auto surface = test::make_video_surface();
    const QString wid = test::window_id(surface.get());

    for (const bool vlc_player : {false, true}) {
        const char* name = vlc_player ? "VLCPlayer" : "libVLC mode";
        QVector<double> construct_ms;
        QElapsedTimer clock;
        clock.start();
        auto first = make(vlc_player, wid);
        const double first_ms = clock.nsecsElapsed() / 1e6;
        for (int i = 0; i < 10; ++i) {
            clock.restart();
            auto other = make(vlc_player, wid);
            construct_ms << clock.nsecsElapsed() / 1e6;
            other->terminate();
        }
        std::printf("%s construction: first %.1f ms, then median %.1f ms over 10\n", name, first_ms,
                    median(construct_ms));

        first->play(media);
        QTest::qWait(800);
        const int reads = 20000;
        double sink = 0.0;
        clock.restart();
        for (int i = 0; i < reads; ++i) {
            sink += first->time_pos().value_or(0.0);
            sink += first->duration().value_or(0.0);
            sink += first->pause() ? 1.0 : 0.0;
            sink += first->volume();
        }
        const double per_read_us = clock.nsecsElapsed() / 1e3 / (reads * 4.0);
        std::printf("%s property read: %.2f us each while playing (checksum %.0f)\n", name,
                    per_read_us, sink > 0 ? 1.0 : 0.0);
        first->terminate();
    }
    return 0;
}
