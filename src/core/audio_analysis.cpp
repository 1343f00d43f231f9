/*
 * Streams an audio file through an ffmpeg child process and estimates its tempo and key.
 * decode_mono_samples hands each block to a sink, the add method of one of two analysis classes;
 * these transform overlapping frames as soon as they are complete and answer in finish. The
 * measure functions join decoding and analysis and turn exceptions into a line of text. On top of
 * them, the detect functions log and cache at once, while measure_track leaves both to
 * report_measurement. Threads share the tempo cache, guarded by its own mutex, and FFTW's planner.
 */
#include "core/audio_analysis.h"

#include "core/child_process.h"
#include "core/log.h"
#include "core/text_utils.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QtEndian>
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <exception>
#include <fftw3.h>
#include <map>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace morvelin {

namespace {

constexpr double kPi = 3.14159265358979323846;
// 4 s of samples. Compared with a byte count it is the weaker test: 88200 bytes are 22050 floats,
// or 1 s.
constexpr std::size_t kMinSamples = 4 * kAnalysisSampleRate; // 88200, also the byte minimum

// FFTW's planner is not thread-safe; executing a finished plan is.
QMutex& planner_mutex() {
    static QMutex mutex;
    return mutex;
}

// A real-input FFT of one fixed size with the symmetric Hann window applied on the way in.
class WindowedFft {
public:
    explicit WindowedFft(int size)
        : _size(size), _in(fftw_alloc_real(size)), _out(fftw_alloc_complex(size / 2 + 1)),
          _window(size) {
        if (!_in || !_out) throw std::runtime_error("out of memory for the FFT buffers");
        {
            QMutexLocker lock(&planner_mutex());
            // FFTW_ESTIMATE chooses a plan without running trial transforms, so making an analysis
            // object stays cheap.
            _plan = fftw_plan_dft_r2c_1d(size, _in, _out, FFTW_ESTIMATE);
        }
        if (!_plan) throw std::runtime_error("FFT plan could not be made");
        // Dividing by size - 1 makes the window 0 at both ends and symmetric about the middle, so
        // size must be above 1.
        for (int i = 0; i < size; ++i)
            _window[i] = 0.5 - 0.5 * std::cos(2.0 * kPi * i / (size - 1));
    }
    ~WindowedFft() {
        {
            // Destroying a plan touches the planner's state as well, so it needs the same lock as
            // making one.
            QMutexLocker lock(&planner_mutex());
            if (_plan) fftw_destroy_plan(_plan);
        }
        fftw_free(_in);
        fftw_free(_out);
    }
    // The raw buffers and the plan have one owner; a copy would free them twice.
    WindowedFft(const WindowedFft&) = delete;
    WindowedFft& operator=(const WindowedFft&) = delete;

    // A real input of N samples has N / 2 + 1 distinct bins: 513 for 1024 samples, 1025 for 2048.
    int bins() const { return _size / 2 + 1; }

    // Magnitude spectrum of samples[0.._size) into `magnitudes` (bins() values).
    void magnitudes(const float* samples, double* magnitudes) {
        for (int i = 0; i < _size; ++i)
            _in[i] = samples[i] * _window[i];
        // The plan is bound to _in and _out, so two threads must not use the same object at once.
        fftw_execute(_plan);
        for (int k = 0; k < bins(); ++k)
            magnitudes[k] = std::sqrt(_out[k][0] * _out[k][0] + _out[k][1] * _out[k][1]);
    }

private:
    int _size;
    double* _in;
    fftw_complex* _out;
    fftw_plan _plan = nullptr;
    std::vector<double> _window;
};

// Spectral flux of the samples as they arrive: one value per hop, frames taken only while a
// frame's start is before the sample count minus the frame length.
class TempoAnalysis {
public:
    static constexpr int kFrame = 1024;
    static constexpr int kHop = kAnalysisSampleRate / 100; // 220

    TempoAnalysis() : _fft(kFrame), _current(_fft.bins()), _previous(_fft.bins()) {}

    // Answers true for every block, since the tempo uses all decoded samples; as a sink it never
    // ends the decode.
    bool add(const float* samples, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i)
            _peak = std::max(_peak, static_cast<double>(std::fabs(samples[i])));
        _samples.insert(_samples.end(), samples, samples + count);
        // Strictly greater: 1024 samples give no frame yet, 1025 give the first and 88200 give
        // 397. The frame start is kept as an index because the insert above may move the vector's
        // data.
        while (_samples.size() > _next_start + kFrame) {
            _fft.magnitudes(_samples.data() + _next_start, _current.data());
            double flux = 0.0;
            // Only bins that grew since the last frame count; falling ones add nothing. The first
            // frame has no predecessor, so its flux is 0.
            if (!_flux.empty())
                for (std::size_t k = 0; k < _current.size(); ++k)
                    flux += std::max(0.0, _current[k] - _previous[k]);
            _flux.push_back(flux);
            // Keeps this spectrum for the next comparison without copying it; the older one is
            // overwritten by the next transform.
            std::swap(_current, _previous);
            _next_start += kHop;
        }
        return true;
    }

    std::size_t sample_count() const { return _samples.size(); }

    double finish() const;

private:
    WindowedFft _fft;
    std::vector<float> _samples;
    std::vector<double> _current;
    std::vector<double> _previous;
    std::vector<double> _flux;
    std::size_t _next_start = 0;
    // Largest absolute sample so far. It is final only after the last block, so the scaling waits
    // for finish.
    double _peak = 0.0;
};

// Finds the lags at which the onset curve best repeats itself, weighs each of the best ones with
// its double and half tempo, and folds the winner into the usual range. It works on a copy of the
// flux and changes no member.
double TempoAnalysis::finish() const {
    if (_samples.size() < kMinSamples) return 0.0;
    // The flux is linear in the samples, so scaling it equals scaling the samples by their peak.
    const double scale = 1.0 / (_peak + 1e-12);
    std::vector<double> env(_flux.size());
    for (std::size_t i = 0; i < env.size(); ++i)
        env[i] = _flux[i] * scale;
    const std::size_t n = env.size();
    if (n < 64) return 0.0;

    const double mean = std::accumulate(env.begin(), env.end(), 0.0) / static_cast<double>(n);
    double variance = 0.0;
    for (double v : env)
        variance += (v - mean) * (v - mean);
    const double sd = std::sqrt(variance / static_cast<double>(n));
    // Silence (or audio without a single change) has no onsets and so no tempo.
    if (sd == 0.0) return 0.0;
    for (double& v : env)
        v = (v - mean) / (sd + 1e-12);
    if (n > 5) {
        // Subtracting a five-point moving average flattens slow changes and leaves the sharp
        // peaks. The averages go into a second vector because each one needs its neighbours
        // unaltered.
        std::vector<double> smooth(n, 0.0);
        for (std::size_t i = 0; i < n; ++i) {
            double sum = 0.0;
            for (std::ptrdiff_t j = static_cast<std::ptrdiff_t>(i) - 2;
                 j <= static_cast<std::ptrdiff_t>(i) + 2; ++j)
                if (j >= 0 && j < static_cast<std::ptrdiff_t>(n))
                    sum += env[static_cast<std::size_t>(j)];
            // Missing neighbours at the ends count as 0, the mean of the standardised curve: at i
            // = 0 three values are summed and still divided by 5.
            smooth[i] = sum / 5.0;
        }
        for (std::size_t i = 0; i < n; ++i)
            env[i] -= smooth[i];
    }

    // 22050 / 220 gives about 100.23 flux values per second, not 100. The lags run from int(30.07)
    // = 30, about 200 BPM, to int(100.23) = 100, about 60 BPM; the n / 2 limit keeps at least half
    // of the curve in the overlap.
    const double rate = static_cast<double>(kAnalysisSampleRate) / kHop;
    const int min_lag = std::max(1, static_cast<int>(rate * 60.0 / 200.0));
    const int max_lag = std::min(static_cast<int>(rate * 60.0 / 60.0), static_cast<int>(n / 2));
    if (max_lag <= min_lag + 2) return 0.0;

    std::vector<std::pair<double, int>> scores; // (score, lag)
    for (int lag = min_lag; lag <= max_lag; ++lag) {
        const std::size_t len = n - static_cast<std::size_t>(lag);
        double dot = 0.0, a2 = 0.0, b2 = 0.0;
        for (std::size_t i = 0; i < len; ++i) {
            const double a = env[i];
            const double b = env[i + static_cast<std::size_t>(lag)];
            dot += a * b;
            a2 += a * a;
            b2 += b * b;
        }
        // Dividing by the energy of both overlapping parts keeps the score within -1 and 1, so
        // long lags with fewer products compare fairly with short ones. The small term prevents a
        // division by zero.
        scores.emplace_back(dot / (std::sqrt(a2) * std::sqrt(b2) + 1e-12), lag);
    }
    // Best score first. Equal scores put the longer lag first, so which lags survive the cut to 15
    // does not depend on how the sort treats ties.
    std::sort(scores.begin(), scores.end(), [](const auto& x, const auto& y) {
        return x.first != y.first ? x.first > y.first : x.second > y.second;
    });
    if (scores.size() > 15) scores.resize(15);

    bool found = false;
    double best_value = 0.0, best_tempo = 0.0;
    static constexpr std::array<std::pair<double, double>, 3> kMultiples{
        {{1.0, 1.0}, {2.0, 0.9}, {0.5, 0.9}}};
    // A lag also stands for its double and half tempo, at 0.9 of its score. Lag 50 with score 0.5
    // means 120.3 BPM and gets 0.5 + 0.08 = 0.58; its double, 240.5, is out of range, and its
    // half, 60.1, gets 0.45.
    for (const auto& [score, lag] : scores) {
        const double tempo = 60.0 * rate / lag;
        for (const auto& [multiple, weight] : kMultiples) {
            const double candidate = tempo * multiple;
            if (candidate < 55.0 || candidate > 210.0) continue;
            double value = score * weight;
            if (candidate >= 90.0 && candidate <= 140.0)
                value += 0.08;
            else if (candidate >= 80.0 && candidate <= 160.0)
                value += 0.04;
            // The first candidate is accepted through the flag rather than a starting value,
            // because scores can be negative. On equal values the faster candidate wins.
            if (!found || value > best_value || (value == best_value && candidate > best_tempo)) {
                found = true;
                best_value = value;
                best_tempo = candidate;
            }
        }
    }
    if (!found) return 0.0;
    double tempo = best_tempo;
    // A candidate lies in 55..210, so one step is enough: 60 becomes 120, 200 becomes 100, and the
    // next pass breaks out.
    for (int i = 0; i < 3; ++i) {
        if (tempo < 70.0)
            tempo *= 2.0;
        else if (tempo > 180.0)
            tempo /= 2.0;
        else
            break;
    }
    return round_half_even(std::clamp(tempo, 55.0, 210.0));
}

// Chroma of the first 401 frames of 2048 samples, hop 1024, bins from 50 Hz to 5 kHz.
class KeyAnalysis {
public:
    static constexpr int kFrame = 2048;
    static constexpr int kHop = 1024;
    static constexpr int kMaxFrames = 401;

    KeyAnalysis() : _fft(kFrame), _magnitudes(_fft.bins()), _pitch_class(_fft.bins(), -1) {
        for (int k = 0; k < _fft.bins(); ++k) {
            // Bins are 22050 / 2048 = 10.77 Hz apart. Bin 41 is 441.4 Hz, pitch 69.06, rounded to
            // 69, and 69 % 12 = 9, which is "A" in kNames. Bins 5 to 464 are in range; the others
            // keep -1, and bin 0 never reaches the logarithm.
            const double f = static_cast<double>(k) * kAnalysisSampleRate / kFrame;
            if (f < 50.0 || f > 5000.0) continue;
            const double pitch = 69.0 + 12.0 * std::log2(f / 440.0);
            const int whole = static_cast<int>(round_half_even(pitch));
            _pitch_class[k] = ((whole % 12) + 12) % 12;
        }
    }

    // False once the frame limit is reached: the answer no longer depends on later samples.
    bool add(const float* samples, std::size_t count) {
        _samples.insert(_samples.end(), samples, samples + count);
        // The 401st frame starts at sample 409600 and is taken once 411649 samples, about 18.7 s,
        // have arrived. From then on the method answers false, which makes decode_mono_samples
        // stop the decoder.
        while (_frames < kMaxFrames && _samples.size() > _next_start + kFrame) {
            _fft.magnitudes(_samples.data() + _next_start, _magnitudes.data());
            // Magnitudes are added unscaled, so louder frames weigh more in the chroma.
            for (std::size_t k = 0; k < _magnitudes.size(); ++k)
                if (_pitch_class[k] >= 0)
                    _chroma[static_cast<std::size_t>(_pitch_class[k])] += _magnitudes[k];
            ++_frames;
            _next_start += kHop;
        }
        return _frames < kMaxFrames;
    }

    std::size_t sample_count() const { return _samples.size(); }

    QString finish() const;

private:
    WindowedFft _fft;
    std::vector<float> _samples;
    std::vector<double> _magnitudes;
    std::vector<int> _pitch_class;
    std::array<double, 12> _chroma{};
    int _frames = 0;
    std::size_t _next_start = 0;
};

// Scales to Euclidean length 1, so the dot product of two results is their cosine similarity. All
// zeros come back unchanged instead of as NaN.
std::array<double, 12> unit_length(std::array<double, 12> values) {
    double sum = 0.0;
    for (double v : values)
        sum += v * v;
    const double length = std::sqrt(sum);
    if (length > 0.0)
        for (double& v : values)
            v /= length;
    return values;
}

// Compares the chroma with 24 profiles, a major and a minor one on each of the 12 tonics, and
// names the most similar.
QString KeyAnalysis::finish() const {
    if (_samples.size() < kMinSamples) return {};
    const double total = std::accumulate(_chroma.begin(), _chroma.end(), 0.0);
    // Written as a negation so that NaN is refused along with silence.
    if (!(total > 0.0)) return {};
    static const std::array<const char*, 12> kNames{"C",  "C#", "D",  "D#", "E",  "F",
                                                    "F#", "G",  "G#", "A",  "A#", "B"};
    static const std::array<double, 12> kMajor =
        unit_length({6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88});
    static const std::array<double, 12> kMinor =
        unit_length({6.33, 2.68, 3.52, 5.38, 2.60, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17});
    const std::array<double, 12> chroma = unit_length(_chroma);
    // Turns the profile so that its first value falls on the tonic. For tonic 9 (A), j = 9 reads
    // entry 0 and j = 0 reads entry -9 + 12 = 3; the added 12 is needed because % keeps the
    // negative sign.
    auto score = [&](const std::array<double, 12>& profile, int tonic) {
        double dot = 0.0;
        for (int j = 0; j < 12; ++j)
            dot += chroma[static_cast<std::size_t>(j)] *
                   profile[static_cast<std::size_t>(((j - tonic) % 12 + 12) % 12)];
        return dot;
    };
    double best = -1e9;
    QString answer;
    for (int tonic = 0; tonic < 12; ++tonic) {
        const double major = score(kMajor, tonic);
        // Strictly greater, so on a tie the earlier tonic wins, and major wins over minor on the
        // same tonic.
        if (major > best) {
            best = major;
            answer = QString::fromLatin1(kNames[static_cast<std::size_t>(tonic)]);
        }
        const double minor = score(kMinor, tonic);
        if (minor > best) {
            best = minor;
            answer =
                QString::fromLatin1(kNames[static_cast<std::size_t>(tonic)]) + QLatin1Char('m');
        }
    }
    return answer;
}

// The tempo cache: (normalised lower-case path, modification time in whole seconds) -> tempo.
using TempoCacheKey = std::pair<QString, qint64>;

QMutex& tempo_cache_mutex() {
    static QMutex mutex;
    return mutex;
}

// The caller must hold tempo_cache_mutex for as long as it uses the reference.
std::map<TempoCacheKey, double>& tempo_cache() {
    static std::map<TempoCacheKey, double> cache;
    return cache;
}

// With the modification time in the key, a file rewritten later misses its old entry, which stays
// in the map until the cache is cleared.
TempoCacheKey tempo_cache_key(const QString& path) {
    const QFileInfo info(path);
    return {QDir::cleanPath(info.absoluteFilePath()).toLower(),
            info.lastModified().toSecsSinceEpoch()};
}

QString short_name(const QString& path) {
    return truncate_code_points(QFileInfo(path).fileName(), 40);
}

// The prefix is tested first, so a stream address costs no file system lookup.
bool is_local_file(const QString& path) {
    return !path.startsWith(QLatin1String("http")) && QFileInfo(path).isFile();
}

} // namespace

QString _find_ffmpeg(const DiscoveryContext& ctx, const QString& mpv_executable) {
    for (const QString& name : {QStringLiteral("ffmpeg"), QStringLiteral("ffmpeg.exe")}) {
        const QString found = which(name, ctx);
        if (!found.isEmpty()) return found;
    }
    // An empty mpv path adds no folder, as there is no directory to take from it.
    QStringList folders;
    if (!mpv_executable.isEmpty()) folders << QFileInfo(mpv_executable).absolutePath();
    folders << ctx.program_dir;
    return first_existing_file(folders, {QStringLiteral("ffmpeg.exe"), QStringLiteral("ffmpeg")});
}

QString find_ffmpeg() {
    return _find_ffmpeg(DiscoveryContext::current(), tools().MPV_EXECUTABLE.value_or(QString()));
}

QString ffmpeg_file_argument(const QString& path) {
    return QStringLiteral("file:") + QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
}

// Works in three stages: the start, a read loop, and an end that either kills the process or
// collects its last output. At most one of timed_out, cancelled and stopped_early is set. The exit
// status is not reported, so callers judge a failed decode by its bytes.
DecodeOutcome decode_mono_samples(const QString& ffmpeg, const QString& path,
                                  const QStringList& range_options, int timeout_ms,
                                  const SampleSink& sink, const CancelFlag* cancel) {
    DecodeOutcome outcome;
    QStringList arguments{QStringLiteral("-v"), QStringLiteral("error")};
    // ffmpeg applies options placed before "-i" to the input, so "-ss" and "-t" select the part
    // that is read.
    arguments << range_options;
    arguments << QStringLiteral("-i") << ffmpeg_file_argument(path) << QStringLiteral("-ac")
              << QStringLiteral("1") << QStringLiteral("-ar")
              << QString::number(kAnalysisSampleRate) << QStringLiteral("-f")
              << QStringLiteral("f32le") << QStringLiteral("pipe:1");

    QProcess process;
    process.setProgram(ffmpeg);
    process.setArguments(arguments);
    // ffmpeg takes commands from standard input; the null device leaves it none to read.
    process.setStandardInputFile(QProcess::nullDevice());
    prepare_child_process(process);
    QElapsedTimer clock;
    // Started before the process, so the start-up time counts towards timeout_ms.
    clock.start();
    process.start();
    if (!process.waitForStarted(std::max(1, timeout_ms))) {
        outcome.error = process.errorString();
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(2000);
        }
        return outcome;
    }
    outcome.started = true;

    QByteArray pending;
    std::vector<float> chunk;
    bool wanted = true;
    // A read from the pipe can end inside a float. With 10 bytes pending, 8 become two samples and
    // 2 wait for the next read. Only whole samples are counted in bytes.
    auto drain = [&]() {
        pending += process.readAllStandardOutput();
        const qsizetype whole = pending.size() / 4 * 4;
        if (whole == 0) return;
        outcome.bytes += whole;
        chunk.resize(static_cast<std::size_t>(whole / 4));
        const char* data = pending.constData();
        // The stream is little-endian; going through quint32 gives the right float on either byte
        // order and needs no aligned data.
        for (std::size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = std::bit_cast<float>(qFromLittleEndian<quint32>(data + 4 * i));
        pending.remove(0, whole);
        if (wanted && !sink(chunk.data(), chunk.size())) wanted = false;
    };

    while (wanted) {
        if (cancel && cancel->load()) {
            outcome.cancelled = true;
            break;
        }
        const qint64 remaining = timeout_ms - clock.elapsed();
        if (remaining <= 0) {
            outcome.timed_out = true;
            break;
        }
        // A decoder that has exited may have left output in the buffer, so the loop ends only when
        // both are finished.
        if (process.bytesAvailable() == 0 && process.state() == QProcess::NotRunning) break;
        // The result is ignored because the tests at the top of the loop tell a time-out from an
        // exit. With a cancel flag the wait is cut into slices of at most 50 ms, so that the flag
        // is seen even while no data comes.
        process.waitForReadyRead(
            static_cast<int>(cancel ? std::min<qint64>(remaining, 50) : remaining));
        drain();
    }
    // After an early end the decoder may still be running and is killed. After a normal end the
    // last drain picks up output that arrived between the final read and the exit.
    if (outcome.timed_out || outcome.cancelled || !wanted) {
        outcome.stopped_early = !wanted;
        process.kill();
        process.waitForFinished(2000);
    } else {
        process.waitForFinished(2000);
        drain();
    }
    if (outcome.timed_out)
        outcome.error = QStringLiteral("ffmpeg timed out after %1 s").arg(timeout_ms / 1000.0);
    return outcome;
}

// One big block gives the same tempo as many small ones, since the frames depend only on the
// samples gathered so far.
double tempo_from_samples(const float* samples, std::size_t count) {
    TempoAnalysis analysis;
    analysis.add(samples, count);
    return analysis.finish();
}

QString key_from_samples(const float* samples, std::size_t count) {
    KeyAnalysis analysis;
    analysis.add(samples, count);
    return analysis.finish();
}

// Rethrows to reach the exception's type. Call it only with a captured exception; a null pointer
// has nothing to rethrow.
static QString describe_exception(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

namespace {

struct TempoOutcome {
    double tempo = 0.0;
    bool cancelled = false;
    QString line;
};

// The measured tempo of a local file with the line it logs; neither logs nor caches.
TempoOutcome measure_tempo(const QString& path, const CancelFlag* cancel) {
    TempoOutcome result;
    try {
        const QString ffmpeg = find_ffmpeg();
        if (ffmpeg.isEmpty()) {
            result.line = QString::fromUtf8("[BPM] ffmpeg not found — cannot detect real tempo");
            return result;
        }
        // A cancelled decode is noted in result and returns normally. One that did not start or
        // timed out throws, and the outer catch makes the log line from it, so a time-out drops
        // the samples already received.
        auto decode = [&](const QStringList& range, TempoAnalysis& analysis) {
            const DecodeOutcome outcome = decode_mono_samples(
                ffmpeg, path, range, 40000,
                [&](const float* s, std::size_t n) { return analysis.add(s, n); }, cancel);
            if (outcome.cancelled) result.cancelled = true;
            if (!outcome.cancelled && (!outcome.started || outcome.timed_out))
                throw std::runtime_error(outcome.error.toStdString());
            return outcome.bytes;
        };
        auto analysis = std::make_unique<TempoAnalysis>();
        qint64 bytes = decode({QStringLiteral("-ss"), QStringLiteral("15"), QStringLiteral("-t"),
                               QStringLiteral("45")},
                              *analysis);
        if (result.cancelled) return result;
        // 176400 bytes are 44100 floats, or 2 s, so a file ending before about second 17 is
        // decoded again from its start. The analysis is replaced because the old one still holds
        // samples of the other range.
        if (bytes < 8 * kAnalysisSampleRate) {
            analysis = std::make_unique<TempoAnalysis>();
            bytes = decode({QStringLiteral("-t"), QStringLiteral("40")}, *analysis);
            if (result.cancelled) return result;
        }
        // Too little audio is no error: the tempo stays 0.0 and no line is made.
        if (bytes < static_cast<qint64>(kMinSamples) || analysis->sample_count() < kMinSamples)
            return result;
        const double tempo = analysis->finish();
        if (tempo <= 0.0) return result;
        result.tempo = tempo;
        result.line = QStringLiteral("[BPM] REAL ~%1 from audio (%2)")
                          .arg(QString::number(tempo, 'f', 0), short_name(path));
    } catch (...) {
        // The tempo may already be set when building the line throws, so it is reset to keep a
        // failure at 0.0.
        result.tempo = 0.0;
        result.line =
            QStringLiteral("[BPM] detect error: ") + describe_exception(std::current_exception());
    }
    return result;
}

struct KeyOutcome {
    QString key;
    bool cancelled = false;
    QString line;
};

// Follows measure_tempo, but with a single range from the start of the file, and without a line
// when ffmpeg is missing. A decode that the sink stops early is a normal success here, so
// stopped_early is not tested.
KeyOutcome measure_key(const QString& path, const CancelFlag* cancel) {
    KeyOutcome result;
    try {
        const QString ffmpeg = find_ffmpeg();
        if (ffmpeg.isEmpty()) return result;
        KeyAnalysis analysis;
        const DecodeOutcome outcome = decode_mono_samples(
            ffmpeg, path, {QStringLiteral("-t"), QStringLiteral("30")}, 35000,
            [&](const float* s, std::size_t n) { return analysis.add(s, n); }, cancel);
        if (outcome.cancelled) {
            result.cancelled = true;
            return result;
        }
        if (!outcome.started || outcome.timed_out)
            throw std::runtime_error(outcome.error.toStdString());
        if (outcome.bytes < static_cast<qint64>(kMinSamples) ||
            analysis.sample_count() < kMinSamples)
            return result;
        const QString key = analysis.finish();
        if (key.isEmpty()) return result;
        result.key = key;
        result.line =
            QStringLiteral("[KEY] detected %1 from audio (%2)").arg(key, short_name(path));
    } catch (...) {
        result.key.clear();
        result.line =
            QStringLiteral("[KEY] detect error: ") + describe_exception(std::current_exception());
    }
    return result;
}

// Returns a copy, so the caller needs no lock for the value.
std::optional<double> cached_tempo(const TempoCacheKey& key) {
    QMutexLocker lock(&tempo_cache_mutex());
    const auto hit = tempo_cache().find(key);
    if (hit == tempo_cache().end()) return std::nullopt;
    return hit->second;
}

void cache_tempo(const TempoCacheKey& key, double tempo) {
    QMutexLocker lock(&tempo_cache_mutex());
    tempo_cache()[key] = tempo;
}

} // namespace

// The lock is held for the lookup and the store but not during the decode, so two threads may
// measure the same file at once; the later store replaces the earlier.
double detect_bpm_from_audio(const QString& path) {
    if (!is_local_file(path)) return 0.0;
    // Taken before the decode: if the file changes meanwhile, the result is stored under the old
    // time and the new content is measured afresh.
    const TempoCacheKey key = tempo_cache_key(path);
    if (const std::optional<double> cached = cached_tempo(key)) return *cached;
    const TempoOutcome outcome = measure_tempo(path, nullptr);
    if (!outcome.line.isEmpty()) console_log(outcome.line);
    // A failed measurement is not cached, so the next call tries again.
    if (outcome.tempo > 0.0) cache_tempo(key, outcome.tempo);
    return outcome.tempo;
}

QString detect_key_from_audio(const QString& path) {
    if (!is_local_file(path)) return {};
    const KeyOutcome outcome = measure_key(path, nullptr);
    if (!outcome.line.isEmpty()) console_log(outcome.line);
    return outcome.key;
}

// Reflects the cache at this moment; a tempo stored or cleared before measure_track runs changes
// what that call does.
bool measurement_decodes(const QString& path, bool with_key) {
    if (!is_local_file(path)) return false;
    return with_key || !cached_tempo(tempo_cache_key(path));
}

TrackMeasurement measure_track(const QString& path, bool with_key, const CancelFlag* cancel) {
    TrackMeasurement result;
    result.path = path;
    if (!is_local_file(path)) return result;
    const TempoCacheKey key = tempo_cache_key(path);
    // A cached tempo comes back without a log line and with caches_tempo false, so reporting it
    // neither prints nor stores it again.
    if (const std::optional<double> cached = cached_tempo(key)) {
        result.bpm = *cached;
    } else {
        const TempoOutcome tempo = measure_tempo(path, cancel);
        if (tempo.cancelled) {
            result.cancelled = true;
            return result;
        }
        result.bpm = tempo.tempo;
        if (!tempo.line.isEmpty()) result.log_lines << tempo.line;
        if (tempo.tempo > 0.0) {
            result.caches_tempo = true;
            result.cache_path = key.first;
            result.cache_mtime = key.second;
        }
    }
    if (with_key) {
        const KeyOutcome found = measure_key(path, cancel);
        // The tempo found before stays in the result with its line and cache key, and
        // report_measurement does not look at cancelled; a caller that wants to drop it must test
        // the flag.
        if (found.cancelled) {
            result.cancelled = true;
            return result;
        }
        result.key = found.key;
        if (!found.line.isEmpty()) result.log_lines << found.line;
    }
    return result;
}

// Stores under the key recorded when the measurement began, since the file may have changed by the
// time this runs.
void report_measurement(const TrackMeasurement& measurement) {
    for (const QString& line : measurement.log_lines)
        console_log(line);
    if (measurement.caches_tempo)
        cache_tempo({measurement.cache_path, measurement.cache_mtime}, measurement.bpm);
}

// A measurement still under way can add its tempo after this returns.
void clear_tempo_cache() {
    QMutexLocker lock(&tempo_cache_mutex());
    tempo_cache().clear();
}

} // namespace morvelin
