// Tempo and key of a 3-minute MP3 against ffmpeg decoding the same audio alone (target: at
// most 1.2), and a second fill of a song that already has its key (target: under 1 ms).

#include "core/audio_analysis.h"
#include "core/audio_metadata.h"
#include "core/song.h"
#include "support/media_fixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>
#include "bench_stats.h"

using namespace morvelin;

using morvelin::bench::median;
using morvelin::bench::percentile;

namespace {

// One round is a decode followed by a detection, so a slow spell of the machine tends to fall on
// both sides of the ratio.
constexpr int k_rounds = 5;
constexpr int k_quick_calls = 200;


// The two decodes the detections run, with the samples thrown away.
double decode_only_ms(const QString& ffmpeg, const QString& path) {
    QElapsedTimer clock;
    clock.start();
    const auto discard = [](const float*, std::size_t) { return true; };
    // This takes 45 s of audio from 15 s in, and the next call takes the first 30 s. If the
    // detections read other ranges, both calls must follow, or the ratio compares different work.
    decode_mono_samples(ffmpeg, path, {"-ss", "15", "-t", "45"}, 40000, discard);
    decode_mono_samples(ffmpeg, path, {"-t", "30"}, 35000, discard);
    return clock.nsecsElapsed() / 1e6;
}

// Emptying the cache before the clock starts makes every round measure the tempo again; without
// it, later rounds could time a cache lookup instead of a detection.
double detect_ms(const QString& path, double* tempo, QString* key) {
    clear_tempo_cache();
    QElapsedTimer clock;
    clock.start();
    *tempo = detect_bpm_from_audio(path);
    *key = detect_key_from_audio(path);
    return clock.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir(QDir::currentPath() + QStringLiteral("/bench-audio-XXXXXX"));
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }
    // The click track has 124 beats per minute and lasts 180 s, so the tempo printed at the end
    // can be compared with 124.
    const QString path =
        test::click_track(dir.filePath(QStringLiteral("three minutes.mp3")), 124.0, 180.0);
    const QString ffmpeg = find_ffmpeg();
    if (path.isEmpty() || ffmpeg.isEmpty()) {
        std::fprintf(stderr, "ffmpeg is needed to make and decode the test audio\n");
        return 1;
    }

    std::vector<double> decodes, detections;
    double tempo = 0.0;
    QString key;
    for (int i = 0; i < k_rounds; ++i) {
        decodes.push_back(decode_only_ms(ffmpeg, path));
        detections.push_back(detect_ms(path, &tempo, &key));
    }
    const double decode = median(decodes);
    const double detection = median(detections);

    // The first fill measures and caches the tempo; the calls after it read tags only.
    const SongPtr first = Song::make(QStringLiteral("Bench"), QStringLiteral("Unknown"), path);
    // The key is set before the fill, so that the calls time a song that already has one.
    first->key = QStringLiteral("Am");
    enrich_song_metadata(first);
    std::vector<double> quick;
    for (int i = 0; i < k_quick_calls; ++i) {
        // Each call gets a new song on the same path, built before the clock starts, so nothing
        // filled in by the call before is on the object.
        const SongPtr song = Song::make(QStringLiteral("Bench"), QStringLiteral("Unknown"), path);
        song->key = QStringLiteral("Am");
        QElapsedTimer clock;
        clock.start();
        enrich_song_metadata(song);
        quick.push_back(clock.nsecsElapsed() / 1e6);
    }

    std::printf("tempo %.0f, key %s\n", tempo, qPrintable(key));
    std::printf("ffmpeg decode alone (45 s + 30 s): %.1f ms (median of %d)\n", decode, k_rounds);
    std::printf("tempo and key detection:           %.1f ms (median of %d)\n", detection, k_rounds);
    // A decode of 500 ms and a detection of 600 ms print 1.20, just on the target. The targets are
    // only printed: the exit code stays 0 when one is missed.
    std::printf("ratio: %.2f (target <= 1.2)\n", detection / decode);
    std::printf("second fill of a song with a key:  %.3f ms median, %.3f ms worst of %d "
                "(target < 1 ms)\n",
                median(quick), *std::max_element(quick.begin(), quick.end()), k_quick_calls);
    return 0;
}
