/*
 * Loads a private null sink through pactl, records its monitor with parec and measures the
 * recording by level, tone and silence. Raw bytes arrive in _pending and become floats in
 * _samples; positions in the queries are indexes into that growing list. Calls that take an end
 * position use what has been collected already, while the others drain the recorder first through
 * sample_count. start must succeed before the players to be heard are launched, since child
 * processes inherit PULSE_SINK.
 */
#include "support/pulse_sink.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QtMath>
#include <QtTest/QtTest>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace morvelin::test {

namespace {

// Success needs a normal exit with code 0 within ten seconds. Either pointer may be null, and
// output is written only on success.
bool run_pactl(const QStringList& arguments, QString* output, QString* error) {
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), arguments);
    if (!pactl.waitForFinished(10000) || pactl.exitStatus() != QProcess::NormalExit ||
        pactl.exitCode() != 0) {
        if (error)
            *error = QStringLiteral("pactl %1: %2 %3")
                         .arg(arguments.join(QLatin1Char(' ')), pactl.errorString(),
                              QString::fromUtf8(pactl.readAllStandardError()).trimmed());
        return false;
    }
    if (output) *output = QString::fromUtf8(pactl.readAllStandardOutput()).trimmed();
    return true;
}

} // namespace

PulseSink::PulseSink()
    : _name(QStringLiteral("morvelin_test_%1").arg(QCoreApplication::applicationPid())) {}

PulseSink::~PulseSink() {
    // The recorder goes first, while the monitor it reads still exists. An empty _module means no
    // sink was loaded.
    if (_recorder) {
        _recorder->kill();
        _recorder->waitForFinished(3000);
    }
    if (!_module.isEmpty()) run_pactl({QStringLiteral("unload-module"), _module}, nullptr, nullptr);
}

bool PulseSink::start(QString* error) {
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER")) {
        if (error)
            *error = QStringLiteral("no PulseAudio server (run through scripts/run-tests.sh)");
        return false;
    }
    // Without rewinds: a null sink renders far ahead, and when a new stream joins it rewinds and
    // renders again, which loses up to half a second of the streams already playing (silence a
    // real sound card would not have).
    if (!run_pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                    QStringLiteral("sink_name=") + _name, QStringLiteral("norewinds=1")},
                   &_module, error))
        return false;
    qputenv("PULSE_SINK", _name.toUtf8());

    // _module is already filled here, so when the recorder fails to start, the destructor still
    // unloads the sink.
    _recorder = std::make_unique<QProcess>();
    QObject::connect(_recorder.get(), &QProcess::readyReadStandardOutput, _recorder.get(),
                     [this] { _read(); });
    _recorder->start(QStringLiteral("parec"),
                     {QStringLiteral("--device=") + _name + QStringLiteral(".monitor"),
                      QStringLiteral("--raw"), QStringLiteral("--format=s16le"),
                      QStringLiteral("--rate=%1").arg(kRate), QStringLiteral("--channels=1"),
                      QStringLiteral("--latency-msec=20")});
    if (!_recorder->waitForStarted(5000)) {
        if (error) *error = QStringLiteral("parec: ") + _recorder->errorString();
        return false;
    }
    return true;
}

void PulseSink::_read() {
    _pending += _recorder->readAllStandardOutput();
    // A read can end in the middle of a 16-bit sample: with 5 bytes pending, two samples are
    // converted, 4 bytes removed and the last byte waits for the next read.
    const qsizetype whole = _pending.size() / 2;
    for (qsizetype i = 0; i < whole; ++i) {
        qint16 value;
        std::memcpy(&value, _pending.constData() + 2 * i, 2);
        _samples.push_back(static_cast<float>(value) / 32768.0f);
    }
    _pending.remove(0, whole * 2);
}

qint64 PulseSink::sample_count() {
    if (_recorder) _read();
    return static_cast<qint64>(_samples.size());
}

double PulseSink::_rms(qint64 from, qint64 to) {
    // from is clamped first because it then serves as the lower bound for to, and std::clamp
    // requires its bounds in order. A reversed or empty span gives 0.0.
    from = std::clamp<qint64>(from, 0, static_cast<qint64>(_samples.size()));
    to = std::clamp<qint64>(to, from, static_cast<qint64>(_samples.size()));
    if (to <= from) return 0.0;
    double sum = 0.0;
    for (qint64 i = from; i < to; ++i)
        sum += double(_samples[size_t(i)]) * _samples[size_t(i)];
    return std::sqrt(sum / double(to - from));
}

// Goertzel: the amplitude of one frequency over the span.
double PulseSink::_tone(double frequency, qint64 from, qint64 to) {
    from = std::clamp<qint64>(from, 0, static_cast<qint64>(_samples.size()));
    to = std::clamp<qint64>(to, from, static_cast<qint64>(_samples.size()));
    const qint64 n = to - from;
    if (n <= 0) return 0.0;
    const double coeff = 2.0 * std::cos(2.0 * M_PI * frequency / kRate);
    double s1 = 0.0, s2 = 0.0;
    for (qint64 i = from; i < to; ++i) {
        const double s = _samples[size_t(i)] + coeff * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    // A sine of amplitude A over n samples leaves a magnitude near A * n / 2, so 2 / n scales it
    // back to A. Rounding can push power slightly below zero, hence the max before the root.
    return 2.0 * std::sqrt(std::max(power, 0.0)) / double(n);
}

double PulseSink::rms_since(qint64 from) {
    return _rms(from, sample_count());
}

double PulseSink::recent_rms(int ms) {
    // Taken once so that both limits refer to the same recording: 100 ms reaches back 1600
    // samples, or fewer early on, when the start clamps to 0.
    const qint64 end = sample_count();
    return _rms(end - qint64(ms) * kRate / 1000, end);
}

double PulseSink::recent_tone(double frequency, int ms) {
    const qint64 end = sample_count();
    return _tone(frequency, end - qint64(ms) * kRate / 1000, end);
}

double PulseSink::tone_since(double frequency, qint64 from) {
    return _tone(frequency, from, sample_count());
}

int PulseSink::longest_quiet_ms(qint64 from, qint64 to, double level) {
    // A block is 80 samples. Three quiet blocks followed by a loud one give 15 and reset the run;
    // a tail shorter than a block is ignored. Blocks beyond the recording measure 0.0 and so count
    // as quiet for a positive level.
    constexpr qint64 kBlock = kRate / 200;
    int longest = 0;
    int run = 0;
    for (qint64 at = from; at + kBlock <= to; at += kBlock) {
        run = _rms(at, at + kBlock) < level ? run + 5 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

std::vector<float> PulseSink::samples(qint64 from, qint64 to) {
    from = std::clamp<qint64>(from, 0, static_cast<qint64>(_samples.size()));
    to = std::clamp<qint64>(to, from, static_cast<qint64>(_samples.size()));
    return {_samples.begin() + from, _samples.begin() + to};
}

qint64 PulseSink::record_for(int ms) {
    const qint64 from = sample_count();
    QElapsedTimer clock;
    clock.start();
    while (sample_count() < from + qint64(ms) * kRate / 1000 && clock.elapsed() < ms + 5000)
        QTest::qWait(20);
    return from;
}

bool PulseSink::wait_for_tone(double frequency, double level, int window_ms, int timeout_ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeout_ms) {
        if (recent_tone(frequency, window_ms) > level) return true;
        QTest::qWait(20);
    }
    return false;
}

std::optional<double> PulseSink::first_tone_after(qint64 from, double frequency, double level,
                                                  int timeout_ms) {
    // Windows of 320 samples move by 32, or 2 ms. The position survives each poll, so no window is
    // measured twice, and the result is the start of the matching window: a hit at from + 480
    // returns 30.0.
    constexpr qint64 window = kRate / 50;
    constexpr qint64 step = kRate / 500;
    QElapsedTimer clock;
    clock.start();
    qint64 at = from;
    while (clock.elapsed() < timeout_ms) {
        for (const qint64 end = sample_count(); at + window <= end; at += step)
            if (_tone(frequency, at, at + window) > level) return (at - from) * 1000.0 / kRate;
        QTest::qWait(10);
    }
    return std::nullopt;
}

} // namespace morvelin::test
