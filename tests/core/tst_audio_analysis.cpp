// ctest-labels: unit
// Tempo and key measured from generated audio through the real ffmpeg, the ffmpeg lookup and
// the decoder's time-out.

#include "core/audio_analysis.h"
#include "core/discovery.h"
#include "support/media_fixtures.h"
#include "support/stdout_capture.h"
#include "support/test_env.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QtTest/QtTest>
#include <sys/stat.h>

using namespace morvelin;
using namespace morvelin::test;

namespace {

// Writes a stub that passes for a program: the lookup needs an executable file at the path, not
// one that does anything. False means that the file could not be written or its permissions could
// not be set.
bool make_executable(const QString& path) {
    if (!write_text(path, "#!/bin/false\n")) return false;
    return QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace

// Covers the path from a file to its tempo and key. Generated clips with a known answer go through
// detect_bpm_from_audio and detect_key_from_audio, and the captured standard output shows what
// they reported; 0.0 and an empty string stand for no answer. Below that, _find_ffmpeg is tested
// on a folder tree of stubs and decode_mono_samples on an input that never delivers.
class TestAudioAnalysis : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs before every data row. Several tempo rows write the same "click 120.mp3", and a tempo
    // left in the cache could answer for a clip that was never measured.
    void init() { clear_tempo_cache(); }

    // The expected tempo is not always the one generated: slow and fast clicks are folded to twice
    // or half their rate, so 60 reads as 120 and 200 as 100. An expected 0 means that no tempo is
    // found.
    void tempo_of_click_tracks_data() {
        QTest::addColumn<double>("bpm");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<double>("expected");
        // 12 s clips hold nothing from 15 s on, so they are decoded again from the start.
        QTest::newRow("120") << 120.0 << 12.0 << 120.0;
        QTest::newRow("128") << 128.0 << 12.0 << 128.0;
        QTest::newRow("90") << 90.0 << 12.0 << 90.0;
        QTest::newRow("60 doubles") << 60.0 << 12.0 << 120.0;
        QTest::newRow("200 halves") << 200.0 << 12.0 << 100.0;
        // Two beats of 174 (87) earn the 80..160 bonus that 174 itself does not.
        QTest::newRow("174 reads as 87") << 174.0 << 12.0 << 87.0;
        QTest::newRow("from 15 s in") << 100.0 << 30.0 << 100.0;
        // 3 s after 15 s in: enough to skip the second decode, too little to measure.
        QTest::newRow("18 s") << 120.0 << 18.0 << 0.0;
        QTest::newRow("3 s") << 120.0 << 3.0 << 0.0;
    }
    void tempo_of_click_tracks() {
        QFETCH(double, bpm);
        QFETCH(double, seconds);
        QFETCH(double, expected);
        // The file name carries the generated tempo and the log line carries both: the 174 row
        // expects "~87" next to "click 174.mp3".
        const QString file = click_track(
            env().make_dir("clicks") + QStringLiteral("/click %1.mp3").arg(bpm), bpm, seconds);
        QVERIFY(!file.isEmpty());
        StdoutCapture capture;
        const double tempo = detect_bpm_from_audio(file);
        const QString log = capture.finish();
        QCOMPARE(tempo, expected);
        if (expected > 0)
            QVERIFY2(log.contains(QStringLiteral("[BPM] REAL ~%1 from audio (click %2.mp3)")
                                      .arg(expected)
                                      .arg(bpm)),
                     qPrintable(log));
    }

    // The triads are chosen close together. C major and A minor share 261.63 and 329.63 Hz, F
    // major and D minor share 349.23 and 440.00, so only the third note tells them apart. A minor
    // key has an "m" after its root.
    void key_of_triads_data() {
        QTest::addColumn<QVector<double>>("frequencies");
        QTest::addColumn<QString>("expected");
        QTest::newRow("C major") << QVector<double>{261.63, 329.63, 392.00} << "C";
        QTest::newRow("G major") << QVector<double>{196.00, 246.94, 293.66} << "G";
        QTest::newRow("E major") << QVector<double>{329.63, 415.30, 493.88} << "E";
        QTest::newRow("F major") << QVector<double>{349.23, 440.00, 523.25} << "F";
        QTest::newRow("A minor") << QVector<double>{220.00, 261.63, 329.63} << "Am";
        QTest::newRow("F# minor") << QVector<double>{185.00, 220.00, 277.18} << "F#m";
        QTest::newRow("D minor") << QVector<double>{293.66, 349.23, 440.00} << "Dm";
    }
    void key_of_triads() {
        QFETCH(QVector<double>, frequencies);
        QFETCH(QString, expected);
        // The row's name becomes the file name, which the log line has to repeat.
        const QString file = chord_audio(
            env().make_dir("chords") + "/" + QTest::currentDataTag() + ".wav", frequencies, 6.0);
        QVERIFY(!file.isEmpty());
        StdoutCapture capture;
        const QString key = detect_key_from_audio(file);
        const QString log = capture.finish();
        QCOMPARE(key, expected);
        QVERIFY2(log.contains(QStringLiteral("[KEY] detected %1 from audio (%2.wav)")
                                  .arg(expected, QTest::currentDataTag())),
                 qPrintable(log));
    }

    // 30 s of a triad: the key pass stops after its 401 frames and still answers.
    void key_of_a_long_file() {
        // An mp3 well beyond the 6 s of the other triads, so the answer has to come from only a
        // part of the file.
        const QString file =
            chord_audio(env().make_dir("long") + "/a-minor.mp3", {220.00, 261.63, 329.63}, 40.0);
        QVERIFY(!file.isEmpty());
        QCOMPARE(detect_key_from_audio(file), QStringLiteral("Am"));
    }

    // Seven seconds of sound or of silence make no difference here: whatever the kind, both
    // detections must come back with their empty answer.
    void bad_input_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("silent") << "silent";
        QTest::newRow("too short") << "short";
        QTest::newRow("undecodable") << "undecodable";
        QTest::newRow("missing") << "missing";
        QTest::newRow("folder") << "folder";
        QTest::newRow("link") << "link";
    }
    void bad_input() {
        QFETCH(QString, kind);
        const QString dir = env().make_dir("bad");
        QString file;
        if (kind == "silent")
            file = silent_audio(dir + "/silence.mp3", 12.0);
        else if (kind == "short")
            file = chord_audio(dir + "/short.mp3", {261.63, 329.63, 392.00}, 3.0);
        else if (kind == "undecodable")
            file = undecodable_file(dir + "/broken.mp3");
        else if (kind == "missing")
            file = dir + "/nothing-here.mp3";
        else if (kind == "folder")
            file = dir;
        else
            file = "http://127.0.0.1:9/song.mp3";
        // Checks only that a path was produced. The missing file, the folder and the link are
        // meant to get this far.
        QVERIFY(!file.isEmpty());
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(detect_bpm_from_audio(file), 0.0);
        QCOMPARE(detect_key_from_audio(file), QString());
        // One limit for both detections together, so a decoder stuck on a bad input fails the
        // test.
        QVERIFY(clock.elapsed() < 20000);
    }

    void missing_ffmpeg() {
        // The clip is made before ffmpeg is hidden, so that only the detections have to do without
        // it.
        const QString file = click_track(env().make_dir("noffmpeg") + "/click.mp3", 120.0, 12.0);
        QVERIFY(!file.isEmpty());
        NoFfmpeg none;
        StdoutCapture capture;
        QCOMPARE(detect_bpm_from_audio(file), 0.0);
        QCOMPARE(detect_key_from_audio(file), QString());
        const QStringList lines = capture.lines();
        QVERIFY2(
            lines.contains(QString::fromUtf8("[BPM] ffmpeg not found — cannot detect real tempo")),
            qPrintable(lines.join('\n')));
        // Only the tempo side reports the missing program; the key side gives its empty answer
        // without a line.
        QCOMPARE(lines.filter("[KEY]").size(), 0);
    }

    // The second call is answered from the cache (no ffmpeg needed); a changed file is measured
    // afresh.
    void tempo_cache() {
        const QString file = click_track(env().make_dir("cache") + "/Cached.mp3", 128.0, 12.0);
        QVERIFY(!file.isEmpty());
        QCOMPARE(detect_bpm_from_audio(file), 128.0);
        {
            // While ffmpeg is hidden nothing can be measured, so a 128 in this block can only come
            // from the cache.
            NoFfmpeg none;
            QCOMPARE(detect_bpm_from_audio(file), 128.0);
            // A roundabout path to the same file is the same entry.
            const QFileInfo info(file);
            const QString folder = QFileInfo(info.absolutePath()).fileName();
            QCOMPARE(detect_bpm_from_audio(info.absolutePath() + "/../" + folder + "/" +
                                           info.fileName()),
                     128.0);
            QFile f(file);
            QVERIFY(f.open(QIODevice::ReadWrite));
            // Moving the modification time an hour back is enough to make the file count as
            // changed, though its content is the same. The old entry no longer answers, and
            // without ffmpeg the result is 0.
            QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(-3600),
                                  QFileDevice::FileModificationTime));
            f.close();
            QCOMPARE(detect_bpm_from_audio(file), 0.0);
        }
        // With ffmpeg back the file is measured again: the 0 from the failed attempt was not kept
        // as its tempo.
        QCOMPARE(detect_bpm_from_audio(file), 128.0);
    }

    // A name that ffmpeg would read as a protocol still reaches it as the local file.
    void protocol_like_file_name() {
        const QString dir = env().make_dir("protocols");
        const QString file = click_track(dir + "/concat:click.mp3", 120.0, 12.0);
        QVERIFY(!file.isEmpty());
        const QString saved = QDir::currentPath();
        // The name has to be given relative to the working folder, since a full path would not
        // begin with "concat:".
        QVERIFY(QDir::setCurrent(dir));
        const QString arg = ffmpeg_file_argument("concat:click.mp3");
        const double tempo = detect_bpm_from_audio("concat:click.mp3");
        // Put back before the comparisons: a failing QCOMPARE leaves the function at once and
        // would keep the later tests in this folder.
        QDir::setCurrent(saved);
        QCOMPARE(arg, "file:" + QFileInfo(file).absoluteFilePath());
        QCOMPARE(tempo, 120.0);
    }

    // Each row takes away the place that answered before it, which shows the order: search path,
    // folder of the known mpv, program folder. The last two rows offer only places that must not
    // count.
    void ffmpeg_lookup_data() {
        QTest::addColumn<QStringList>("path_entries"); // "bin", "mpv", "cwd", "." or "empty"
        QTest::addColumn<bool>("mpv_known");
        QTest::addColumn<QString>("expected"); // folder that holds the answer, or ""
        QTest::newRow("search path first") << QStringList{"bin"} << true << "bin";
        QTest::newRow("mpv folder next") << QStringList{"empty"} << true << "mpv";
        QTest::newRow("program folder last") << QStringList{"empty"} << false << "program";
        QTest::newRow("working folder never") << QStringList{"."} << false << "";
        QTest::newRow("relative entry skipped")
            << QStringList{"cwd-relative", "empty"} << false << "";
    }
    // Every folder except "empty" gets its own ffmpeg stub, so the path returned tells which place
    // answered.
    void ffmpeg_lookup() {
        QFETCH(QStringList, path_entries);
        QFETCH(bool, mpv_known);
        QFETCH(QString, expected);
        const QString root = env().make_dir("lookup");
        for (const char* sub : {"bin", "mpv", "program", "cwd", "empty"})
            QVERIFY(QDir().mkpath(root + "/" + QString::fromLatin1(sub)));
        QVERIFY(make_executable(root + "/bin/ffmpeg"));
        QVERIFY(make_executable(root + "/mpv/ffmpeg"));
        QVERIFY(make_executable(root + "/mpv/mpv"));
        QVERIFY(make_executable(root + "/program/ffmpeg"));
        QVERIFY(make_executable(root + "/cwd/ffmpeg"));
        // Lies exactly where the relative entry would lead from the working folder. An ffmpeg
        // found here means that the entry was followed.
        QVERIFY(make_executable(root + "/cwd/cwd-relative/ffmpeg"));

        DiscoveryContext ctx;
        ctx.platform = "linux";
        // Rows that expect nothing get a program folder without ffmpeg; otherwise that last place
        // would answer and hide whether the relative entry was refused.
        ctx.program_dir = expected == "" ? root + "/empty" : root + "/program";
        ctx.working_dir = root + "/cwd";
        for (const QString& entry : path_entries)
            ctx.search_path << (entry == "." || entry == "cwd-relative" ? entry
                                                                        : root + "/" + entry);
        const QString saved = QDir::currentPath();
        // The process really moves into the folder with the stubs, so a lookup that resolved "."
        // or a relative entry against it would find one.
        QVERIFY(QDir::setCurrent(root + "/cwd"));
        const QString found = _find_ffmpeg(ctx, mpv_known ? root + "/mpv/mpv" : QString());
        QDir::setCurrent(saved);
        QCOMPARE(found, expected.isEmpty() ? QString() : root + "/" + expected + "/ffmpeg");
    }

    // A decoder that never delivers is killed at the time-out and the call returns.
    void decoder_time_out() {
        // Opening a named pipe for reading blocks until someone opens it for writing. Nobody does
        // here, so the decoder hangs without an error or an end of input.
        const QString fifo = env().make_dir("fifo") + "/never.mp3";
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QElapsedTimer clock;
        clock.start();
        std::size_t received = 0;
        // 1500 is the time-out in milliseconds. The callback counts samples, and the count must
        // still be 0 afterwards.
        const DecodeOutcome outcome = decode_mono_samples(find_ffmpeg(), fifo, {"-t", "30"}, 1500,
                                                          [&](const float*, std::size_t n) {
                                                              received += n;
                                                              return true;
                                                          });
        QVERIFY(outcome.started);
        QVERIFY(outcome.timed_out);
        QCOMPARE(received, std::size_t(0));
        QVERIFY(outcome.error.contains("timed out"));
        // Leaves room above the 1.5 s time-out for starting and killing the decoder, yet fails if
        // the call goes on waiting for it.
        QVERIFY(clock.elapsed() < 6000);
    }
};

MORVELIN_TEST_MAIN_CORE(TestAudioAnalysis)
#include "tst_audio_analysis.moc"
