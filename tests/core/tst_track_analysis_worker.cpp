// ctest-labels: unit
// Tempo and key measured on the worker: the same values and lines as the blocking detections,
// reported on the owner's thread, the tempo cached only when reported, and a shutdown or
// destruction that ends a decoder stuck on its input.

#include "core/audio_analysis.h"
#include "core/discovery.h"
#include "core/track_analysis_worker.h"
#include "support/media_fixtures.h"
#include "support/stdout_capture.h"
#include "support/test_env.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QThread>
#include <QtTest/QtTest>
#include <csignal>
#include <memory>

using namespace morvelin;
using namespace morvelin::test;

namespace {

// An ffmpeg that starts, notes its process id, and never answers: a decoder stuck on a file
// that does not deliver its bytes. In force while the object lives.
class StalledFfmpeg {
public:
    // The old PATH and mpv setting are saved before either is changed, so the destructor can put
    // both back.
    StalledFfmpeg() : _path(qgetenv("PATH")), _mpv(tools().MPV_EXECUTABLE) {
        const QString dir = env().make_dir("stalled-ffmpeg");
        pid_file = dir + "/pid";
        // A process id left over from an earlier row would otherwise look like a decoder that is
        // already running.
        QFile::remove(pid_file);
        const QString program = dir + "/ffmpeg";
        // exec lets sleep take over the shell's process, so the noted id stays that of the process
        // that lasts. sleep has a full path because PATH will hold nothing but this folder.
        write_text(program, QStringLiteral("#!/bin/sh\necho $$ > '%1'\nexec /bin/sleep 600\n")
                                .arg(pid_file)
                                .toUtf8());
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // PATH is replaced, not extended, so a real ffmpeg cannot be found by name.
        qputenv("PATH", QFile::encodeName(dir));
        tools().MPV_EXECUTABLE = std::nullopt;
    }
    ~StalledFfmpeg() {
        qputenv("PATH", _path);
        tools().MPV_EXECUTABLE = _mpv;
    }

    // The stand-in's process id once it runs, else 0.
    pid_t pid() const { return static_cast<pid_t>(read_all(pid_file).trimmed().toLongLong()); }
    QString pid_file;

private:
    QByteArray _path;
    std::optional<QString> _mpv;
};

// Signal 0 delivers nothing and only asks whether the process can be signalled. An ended child
// that has not been waited for still counts as present, so true also means it was reaped. The id
// must be above 0, since 0 would address the caller's own process group.
bool process_gone(pid_t pid) {
    return ::kill(pid, 0) != 0;
}

} // namespace

// Runs the worker on two generated audio files whose tempo or key is known beforehand. The tests
// share those files and the process-wide tempo cache, so init() empties the cache before each one.
// Most waits spin the event loop, which carries the worker's reports to this thread; the shutdown
// test does without it.
class TestTrackAnalysisWorker : public QObject {
    Q_OBJECT

    QString _click; // 120 bpm
    QString _chord; // A minor

private Q_SLOTS:
    void initTestCase() {
        const QString dir = env().make_dir("worker-media");
        _click = click_track(dir + "/click.mp3", 120.0, 20.0);
        // 220, 261.63 and 329.63 Hz are A, C and E, the A minor triad that the key test expects
        // back as "Am".
        _chord = chord_audio(dir + "/chord.mp3", {220.0, 261.63, 329.63}, 20.0);
        QVERIFY(!_click.isEmpty() && !_chord.isEmpty());
    }

    void init() { clear_tempo_cache(); }

    void measures_off_the_owners_thread_and_reports_on_it() {
        // The blocking result is the reference for the worker's. It leaves the tempo uncached, so
        // the worker has to decode the file again and the log lines can be compared.
        const TrackMeasurement blocking = measure_track(_click, true);
        QCOMPARE(blocking.bpm, 120.0);
        QVERIFY(!blocking.key.isEmpty());
        QVERIFY(blocking.log_lines.contains("[BPM] REAL ~120 from audio (click.mp3)"));

        TrackAnalysisWorker worker;
        QThread* reported_on = nullptr;
        quint64 token = 0;
        TrackMeasurement got;
        connect(&worker, &TrackAnalysisWorker::measured, this,
                [&](quint64 t, const TrackMeasurement& m) {
                    reported_on = QThread::currentThread();
                    token = t;
                    got = m;
                });
        StdoutCapture capture;
        worker.request(_click, 42, true);
        QCOMPARE(worker.pending(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(worker.pending(), 0, 20000);
        QCOMPARE(reported_on, QThread::currentThread());
        QCOMPARE(token, quint64(42));
        QCOMPARE(got.path, _click);
        QCOMPARE(got.bpm, blocking.bpm);
        QCOMPARE(got.key, blocking.key);
        QCOMPARE(got.log_lines, blocking.log_lines);
        // The worker neither logs nor caches: that is the reporting thread's part.
        QCOMPARE(capture.finish(), QString());
        // True means the tempo still has to be decoded. The answer turns false only after
        // report_measurement, which shows that this call fills the cache.
        QVERIFY(measurement_decodes(_click, false));
        report_measurement(got);
        QVERIFY(!measurement_decodes(_click, false));
        QCOMPARE(detect_bpm_from_audio(_click), 120.0);
    }

    void a_cached_tempo_and_a_key() {
        // Fills the cache first, so request 1 is answered without decoding: it has the tempo, no
        // log lines and nothing new to cache.
        QCOMPARE(detect_bpm_from_audio(_click), 120.0);
        QVERIFY(!measurement_decodes(_click, false));
        TrackAnalysisWorker worker;
        QSignalSpy spy(&worker, &TrackAnalysisWorker::measured);
        worker.request(_click, 1, false);
        worker.request(_chord, 2, true);
        QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 2, 20000);
        // Reports are told apart by their token, so the test does not depend on the order in which
        // they arrive.
        for (const QList<QVariant>& report : spy) {
            const auto m = report.at(1).value<TrackMeasurement>();
            if (report.at(0).toULongLong() == 1) {
                QCOMPARE(m.bpm, 120.0);
                QVERIFY(!m.caches_tempo);
                QCOMPARE(m.key, QString());
                QCOMPARE(m.log_lines, QStringList());
            } else {
                QCOMPARE(m.key, QStringLiteral("Am"));
                QVERIFY(m.log_lines.contains("[KEY] detected Am from audio (chord.mp3)"));
            }
        }
    }

    void a_shutdown_lets_a_measurement_finish_within_its_grace() {
        TrackAnalysisWorker worker;
        QSignalSpy spy(&worker, &TrackAnalysisWorker::measured);
        worker.request(_click, 7, false);
        worker.shutdown(20000);
        // Reported before the shutdown returned, without the event loop.
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy.at(0).at(1).value<TrackMeasurement>().bpm, 120.0);
        // After a shutdown a request is dropped, not queued, so pending stays at 0.
        worker.request(_click, 8, false);
        QCOMPARE(worker.pending(), 0);
    }

    void a_stuck_decoder_is_ended_data() {
        QTest::addColumn<bool>("destroy");
        QTest::newRow("shutdown") << false;
        QTest::newRow("destruction") << true;
    }
    void a_stuck_decoder_is_ended() {
        QFETCH(bool, destroy);
        StalledFfmpeg stalled;
        auto worker = std::make_unique<TrackAnalysisWorker>();
        QSignalSpy spy(worker.get(), &TrackAnalysisWorker::measured);
        worker->request(_click, 1, true);
        QTRY_VERIFY_WITH_TIMEOUT(stalled.pid() > 0, 10000);
        const pid_t pid = stalled.pid();
        QVERIFY(!process_gone(pid));
        QElapsedTimer clock;
        clock.start();
        if (destroy)
            worker.reset();
        else
            worker->shutdown(0);
        // Well before the decoder's own 40 s time-out.
        QVERIFY2(clock.elapsed() < 20000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(process_gone(pid));
        // Delivers whatever may still be queued, so a count of 0 shows that an abandoned
        // measurement is not reported late.
        QCoreApplication::processEvents();
        QCOMPARE(spy.size(), 0);
    }
};

MORVELIN_TEST_MAIN_CORE(TestTrackAnalysisWorker)
#include "tst_track_analysis_worker.moc"
