#pragma once
// Tempo and key measured from the audio itself: ffmpeg decodes the file to mono 32-bit float
// samples at 22050 Hz and FFTW transforms them. Everything runs on the calling thread and
// blocks it for the decode (a worker thread may run it, see TrackAnalysisWorker); every failure
// ends in the neutral answer (0.0 or "").

#include "core/discovery.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <cstddef>
#include <functional>

namespace morvelin {

inline constexpr int kAnalysisSampleRate = 22050;

// The ffmpeg program: "ffmpeg" or "ffmpeg.exe" on the search path (absolute entries only),
// else in the folder of the mpv executable and the program's folder. The working folder is
// never searched: a planted ffmpeg there must not run. "" when none.
QString _find_ffmpeg(const DiscoveryContext& ctx, const QString& mpv_executable);
// The same for the running program (search path, tools().MPV_EXECUTABLE).
QString find_ffmpeg();

// The input argument naming a local file: absolute and behind the "file:" protocol, so a name
// such as "concat:a|b" or "http:x.mp3" is read as the file it is and never as a protocol.
QString ffmpeg_file_argument(const QString& path);

// Set from another thread to end a running measurement early.
using CancelFlag = std::atomic<bool>;

struct DecodeOutcome {
    bool started = false;
    bool timed_out = false;
    bool stopped_early = false; // the sink asked for no more samples
    bool cancelled = false;     // `cancel` was set
    qint64 bytes = 0;           // bytes of sample data read from the decoder
    QString error;              // why it did not start, or the time-out
};

// Receives decoded samples in the order they arrive; answers false once it needs no more.
using SampleSink = std::function<bool(const float* samples, std::size_t count)>;

// Runs `ffmpeg` "-v" "error" <range_options> "-i" <file> "-ac" "1" "-ar" "22050" "-f" "f32le"
// "pipe:1" and streams the samples into `sink` as they come. The decoder is killed when
// `timeout_ms` passes, the sink is done or `cancel` is set (looked at every 50 ms).
DecodeOutcome decode_mono_samples(const QString& ffmpeg, const QString& path,
                                  const QStringList& range_options, int timeout_ms,
                                  const SampleSink& sink, const CancelFlag* cancel = nullptr);

// Onset-strength tempo of the samples, folded into 70..180 and rounded to a whole number;
// 0.0 when there are fewer than 4 s of samples or no beat to measure.
double tempo_from_samples(const float* samples, std::size_t count);

// The key whose Krumhansl-Kessler profile best matches the samples' chroma ("A", "F#m");
// "" for fewer than 4 s of samples or silence.
QString key_from_samples(const float* samples, std::size_t count);

// The file's tempo (cached per path and modification time for the run), or 0.0. Logs
// "[BPM] ..." lines.
double detect_bpm_from_audio(const QString& path);

// The file's key, or "". Logs "[KEY] ..." lines.
QString detect_key_from_audio(const QString& path);

// Forgets every cached tempo.
void clear_tempo_cache();

// The tempo and key of one file as `detect_bpm_from_audio` and `detect_key_from_audio` find
// them, held back with the console lines they print and the tempo they cache, so that a worker
// can measure and the thread that shows the result can report it.
struct TrackMeasurement {
    QString path;
    double bpm = 0.0; // 0.0 when none was measured
    QString key;      // "" when none was measured or none was asked for
    bool cancelled = false;
    QStringList log_lines; // "[BPM] ..." and "[KEY] ..." lines, in order
    bool caches_tempo = false;
    QString cache_path; // the tempo cache's key for `bpm`
    qint64 cache_mtime = 0;
};

// Whether measuring `path` decodes audio; when not (not a local file, or its tempo is cached
// and no key is asked for), `measure_track` answers at once.
bool measurement_decodes(const QString& path, bool with_key);

// Measures the tempo and, when `with_key`, the key, without logging or caching anything. A set
// `cancel` ends it early with `cancelled`.
TrackMeasurement measure_track(const QString& path, bool with_key,
                               const CancelFlag* cancel = nullptr);

// Prints the measurement's lines and caches its tempo.
void report_measurement(const TrackMeasurement& measurement);

} // namespace morvelin
