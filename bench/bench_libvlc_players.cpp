// The libvlc players' property reads (the deck tick reads four of them per deck every 100 ms;
// target under 50 microseconds each), player construction (target under 100 ms once a first
// player is up), and the GUI-thread time of a load or a stop that replaces a stream whose server
// stopped sending, against one that replaces a local file (target p99 under 16 ms).
// Run under a virtual display with a sound server:
//   scripts/with-display.sh build/bench/bench_libvlc_players [rounds]
#include "core/playback/libvlc_mode.h"
#include "core/playback/vlc_player.h"
#include "support/media_fixtures.h"
#include "support/stub_http_server.h"
#include "support/test_env.h"
#include "support/vlc_support.h"

#include "bench_stats.h"
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QtTest/QtTest>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace morvelin;

using morvelin::bench::median;
using morvelin::bench::percentile;

namespace {

std::unique_ptr<PlayerBackend> make(bool vlc_player, const QString& wid) {
    if (vlc_player) return std::make_unique<VLCPlayer>(wid, PlayerOptions{});
    return std::make_unique<LibVlcModePlayer>(wid, PlayerOptions{});
}

double call_ms(const std::function<void()>& call) {
    QElapsedTimer clock;
    clock.start();
    call();
    return clock.nsecsElapsed() / 1e6;
}

void report(const char* name, const char* what, const std::vector<double>& ms) {
    if (ms.empty()) return;
    std::printf("%s %-38s n=%zu  p50 %.1f ms  p99 %.1f ms  max %.1f ms\n", name, what, ms.size(),
                percentile(ms, 0.5), percentile(ms, 0.99), *std::max_element(ms.begin(), ms.end()));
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
    const int rounds = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 8;
    const QString media =
        test::sine_audio(test::env().make_dir(QStringLiteral("media")) + "/tone.mp3", 60.0);
    auto surface = test::make_video_surface();
    const QString wid = test::window_id(surface.get());
    QFile file(media);
    if (!file.open(QIODevice::ReadOnly)) return 1;
    // A few seconds of sound, then nothing more on a connection that stays open.
    const QByteArray head = file.read(48 * 1024);
    test::StubHttpServer server([head](const test::HttpRequest& request) {
        test::HttpResponse reply;
        reply.content_type = "audio/mpeg";
        reply.body = head;
        // The head of the file without a length, then silence: a stream whose server stopped.
        reply.omit_length = true;
        reply.stall_after = head.size();
        // A server that takes the request and never answers it.
        if (request.path.startsWith(QLatin1String("/silent"))) reply.delay_ms = 3600 * 1000;
        return reply;
    });
    const QString stalled = server.base_url() + QStringLiteral("/stalled.mp3");
    const QString silent = server.base_url() + QStringLiteral("/silent.mp3");

    for (const bool vlc_player : {false, true}) {
        const char* name = vlc_player ? "VLCPlayer" : "libVLC mode";
        std::vector<double> construct_ms;
        QElapsedTimer clock;
        clock.start();
        auto first = make(vlc_player, wid);
        const double first_ms = clock.nsecsElapsed() / 1e6;
        for (int i = 0; i < 10; ++i) {
            clock.restart();
            auto other = make(vlc_player, wid);
            construct_ms.push_back(clock.nsecsElapsed() / 1e6);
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

        // Loads and stops, each over a playing local file and over a stalled stream.
        std::vector<double> local_load, local_stop, stalled_load, stalled_stop, silent_load,
            silent_stop;
        for (int round = 0; round < rounds; ++round) {
            first->play(media);
            QTest::qWait(400);
            local_load.push_back(call_ms([&] { first->play(media); }));
            QTest::qWait(400);
            local_stop.push_back(call_ms([&] { first->stop(); }));
            for (const bool stop : {false, true}) {
                first->play(stalled);
                if (!test::wait_for_held_position(*first, 1500)) {
                    std::printf("%s: the stream did not play and stall\n", name);
                    return 1;
                }
                if (stop)
                    stalled_stop.push_back(call_ms([&] { first->stop(); }));
                else
                    stalled_load.push_back(call_ms([&] { first->play(media); }));
                QTest::qWait(200);
                first->play(silent);
                QTest::qWait(1500);
                if (stop)
                    silent_stop.push_back(call_ms([&] { first->stop(); }));
                else
                    silent_load.push_back(call_ms([&] { first->play(media); }));
                QTest::qWait(200);
            }
        }
        report(name, "load over a local file", local_load);
        report(name, "stop of a local file", local_stop);
        report(name, "load over a stalled stream", stalled_load);
        report(name, "stop of a stalled stream", stalled_stop);
        report(name, "load over an unanswered stream", silent_load);
        report(name, "stop of an unanswered stream", silent_stop);
        std::fflush(stdout);
        first->terminate();
    }
    return 0;
}
