#pragma once
// A null sink of the test's own on the suite's PulseAudio server, made the default output of
// every player this process starts (PULSE_SINK), and a recorder of what reaches it. Other tests
// playing at the same time on the shared sink cannot be heard here.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

namespace morvelin::test {

class PulseSink {
public:
    static constexpr int kRate = 16000;

    PulseSink();
    ~PulseSink();
    PulseSink(const PulseSink&) = delete;
    PulseSink& operator=(const PulseSink&) = delete;

    // Loads the sink and starts recording its monitor; false with the reason when the server or
    // the tools are missing.
    bool start(QString* error);
    QString name() const { return _name; }

    // Samples recorded so far (mono, kRate a second).
    qint64 sample_count();
    // Root mean square (full scale 1.0) of the samples from `from` to the latest.
    double rms_since(qint64 from);
    // The same over the last `ms` milliseconds.
    double recent_rms(int ms);
    // Strength (as an amplitude, full scale 1.0) of one frequency in the last `ms` milliseconds.
    double recent_tone(double frequency, int ms);
    double tone_since(double frequency, qint64 from);
    double tone_between(double frequency, qint64 from, qint64 to) {
        return _tone(frequency, from, to);
    }
    double rms_between(qint64 from, qint64 to) { return _rms(from, to); }
    // The longest run of 5 ms blocks from `from` to `to` whose level is below `level`, in ms.
    int longest_quiet_ms(qint64 from, qint64 to, double level);
    // The samples from `from` to `to` (clamped to what was recorded).
    std::vector<float> samples(qint64 from, qint64 to);

    // Waits until at least `ms` more milliseconds are recorded (giving up 5 s after that);
    // returns the sample count they start at.
    qint64 record_for(int ms);
    // Waits up to `timeout_ms` for `frequency` to be stronger than `level` over the last
    // `window_ms` milliseconds.
    bool wait_for_tone(double frequency, double level, int window_ms, int timeout_ms);
    // Milliseconds from sample `from` to where `frequency` first gets stronger than `level` over
    // a 20 ms window, waiting up to `timeout_ms` for it; none when it never does.
    std::optional<double> first_tone_after(qint64 from, double frequency, double level,
                                           int timeout_ms);

private:
    void _read();
    double _rms(qint64 from, qint64 to);
    double _tone(double frequency, qint64 from, qint64 to);

    QString _name;
    QString _module;
    std::unique_ptr<QProcess> _recorder;
    std::vector<float> _samples;
    QByteArray _pending;
};

} // namespace morvelin::test
