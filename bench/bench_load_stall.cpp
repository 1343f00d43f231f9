// The longest GUI-thread stall of a deck load through DualScreenManager (the deck, its mixer
// twin and the timed follow-ups, with the 50 ms twin sync running), for local files loaded back
// to back and for a local file that replaces a stream whose server stopped sending (target for
// both: under 16 ms at the 99th percentile). Beside them it measures the same stretch of the
// console at rest (no load, the twin sync running), which is the floor this machine sets: a
// machine whose own scheduling holds an idle thread for 20 ms shows that in both.
// Run under a virtual display with a sound server:
//   scripts/with-display.sh build/bench/bench_load_stall [vlc|mpv] [rounds]
#include "core/playback/player_backend.h"
#include "screen/dual_screen_manager.h"
#include "support/dual_screen_probe.h"
#include "support/media_fixtures.h"
#include "support/stub_http_server.h"
#include "support/test_env.h"

#include "bench_stats.h"
#include "loop_probe.h"
#include "stall_sampler.h"
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace morvelin;
using namespace morvelin::test;

using morvelin::bench::longest_stall_for;
using morvelin::bench::percentile;
using morvelin::bench::Stall;

namespace {

// The longest GUI-thread stretch of one load: the call itself, then every pass of the event
// loop while its follow-ups run (the last of them 1200 ms after the load).
Stall load_stall(DualScreenManager& manager, const QString& item) {
    QElapsedTimer call;
    morvelin::bench::StallSampler::get().mark(qPrintable(item.section(QLatin1Char('/'), -1)));
    call.start();
    manager.load_to_deck(1, item, true);
    const double call_ms = call.nsecsElapsed() / 1e6;
    const Stall after = longest_stall_for(1500);
    return call_ms > after.ms ? Stall{call_ms, -1.0, -1.0} : after;
}

QString waiting_text(const Stall& stall) {
    return stall.waiting_ms < 0
               ? QString()
               : QStringLiteral(
                     " (on a CPU %1 ms, waiting for one %2 ms, %3 page faults, blocked %4 times)")
                     .arg(stall.on_cpu_ms, 0, 'f', 1)
                     .arg(stall.waiting_ms, 0, 'f', 1)
                     .arg(stall.faults)
                     .arg(stall.blocked);
}

void report(const char* engine, const char* what, const std::vector<double>& ms,
            bool has_target = true) {
    if (ms.empty()) return;
    std::printf("[%s] %-44s n=%zu  p50 %.1f ms  p99 %.1f ms  max %.1f ms%s\n", engine, what,
                ms.size(), percentile(ms, 0.5), percentile(ms, 0.99),
                *std::max_element(ms.begin(), ms.end()),
                has_target ? "  (target p99 < 16 ms)" : "");
}

} // namespace

int main(int argc, char** argv) {
    env();
    QApplication app(argc, argv);
    const QString engine = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("vlc");
    const int rounds = argc > 2 ? std::max(1, QString::fromLocal8Bit(argv[2]).toInt()) : 12;
    QString error;
    if (!use_engine(engine, &error)) {
        std::fprintf(stderr, "engine %s unusable: %s\n", qPrintable(engine), qPrintable(error));
        return 1;
    }
    const QString dir = env().make_dir("bench-load-stall");
    const QString mp3 = sine_audio(dir + "/tone.mp3", 60, 440, {"Tone", "Bench", "", ""});
    const QString clip = solid_video(dir + "/clip.mp4", 30, Qt::red);
    if (mp3.isEmpty() || clip.isEmpty()) {
        std::fprintf(stderr, "ffmpeg could not make the media files\n");
        return 1;
    }
    QFile file(mp3);
    if (!file.open(QIODevice::ReadOnly)) return 1;
    // About two seconds of sound, then nothing more on a connection that stays open.
    const QByteArray head = file.read(48 * 1024);
    StubHttpServer server([head](const HttpRequest&) {
        HttpResponse reply;
        reply.content_type = "audio/mpeg";
        reply.body = head;
        // The head of the file without a length, then silence: a stream whose server stopped.
        reply.omit_length = true;
        reply.stall_after = head.size();
        return reply;
    });
    const QString stalled = server.base_url() + QStringLiteral("/stalled.mp3");

    QWidget preview;
    preview.resize(320, 180);
    preview.show();
    DualScreenManager manager(&preview);
    manager.show();
    QTimer twin_sync;
    QObject::connect(&twin_sync, &QTimer::timeout, &manager,
                     [&manager] { manager._update_mixer_preview(); });
    twin_sync.start(50);
    longest_stall_for(1000);
    morvelin::bench::StallSampler::get().start();

    const QByteArray name = engine.toUtf8();
    std::vector<double> local, after_stream, at_rest;
    for (int round = 0; round < rounds; ++round) {
        const Stall local_stall = load_stall(manager, round % 2 ? clip : mp3);
        local.push_back(local_stall.ms);
        // The stream plays what it got and then waits for more that never comes.
        load_stall(manager, stalled);
        longest_stall_for(2500);
        const Stall stall = load_stall(manager, mp3);
        after_stream.push_back(stall.ms);
        const Stall rest = longest_stall_for(1500);
        at_rest.push_back(rest.ms);
        std::printf("[%s] round %d: %s load %.1f ms%s, load over a stalled stream %.1f ms%s, "
                    "at rest %.1f ms%s\n",
                    name.constData(), round + 1, round % 2 ? "video" : "MP3", local_stall.ms,
                    qPrintable(waiting_text(local_stall)), stall.ms,
                    qPrintable(waiting_text(stall)), rest.ms, qPrintable(waiting_text(rest)));
        std::fflush(stdout);
    }
    report(name.constData(), "local file loads, longest stall", local);
    report(name.constData(), "loads over a stalled stream, longest stall", after_stream);
    report(name.constData(), "at rest for as long, longest stall (floor)", at_rest, false);
    twin_sync.stop();
    for (auto* p :
         {&manager.player_a, &manager.player_b, &manager.player_mixer_a, &manager.player_mixer_b})
        if (*p) (*p)->terminate();
    return 0;
}
