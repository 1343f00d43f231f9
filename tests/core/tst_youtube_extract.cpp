// ctest-labels: unit
// The extraction worker against the stand-in yt-dlp: downloads, the stream-link fallback,
// refused links, the stamping of the song on the GUI thread and the worker's lifetime.

#include "core/clock.h"
#include "core/discovery.h"
#include "core/media_cache.h"
#include "core/youtube_extract_thread.h"
#include "support/fake_ytdlp.h"
#include "support/media_cache_fixtures.h"
#include "support/stdout_capture.h"
#include "support/test_env.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QPointer>
#include <QtTest/QtTest>
#include <memory>

using namespace morvelin;
using namespace morvelin::test;

namespace {

// Runs extraction workers against a scripted yt-dlp and checks what they report, what they write
// to the song and how often the program was started. A test calls fake() and gives it rules,
// builds a worker from a JSON item, a deck and a song, then collects its one report through run()
// or watch(). init() empties the cache and installs a manual clock, and cleanup() undoes the
// global settings. Reports reach the GUI thread through its event loop, so a test has to spin that
// loop to see them.
const QString kWatch = QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ");
// Must match the v= value in kWatch, as the cached file is named after it, for example
// dQw4w9WgXcQ.mp4.
const QString kId = QStringLiteral("dQw4w9WgXcQ");
const QString kStream = QStringLiteral("https://r4.googlevideo.com/videoplayback?id=1");

ordered_json item(const QString& url) {
    return ordered_json{{"webpage_url", url.toStdString()}, {"title", "Song"}};
}

// What a `ready` handler saw when it ran.
struct Seen {
    int count = 0;
    bool on_gui_thread = false;
    // Copied inside the handler, so it tells whether the song was already stamped when ready
    // arrived, not merely some time later.
    bool stamped = false;
    QString result;
    QString deck;
    SongPtr song;
    QString local_path;
    double ready_ts = 0.0;
};

} // namespace

// The tests share one generated video and one video id, so each needs the empty cache that init()
// leaves.
class YouTubeExtractTest : public QObject {
    Q_OBJECT

    ManualClock _clock;
    QString _mp4;
    std::unique_ptr<FakeYtDlp> _fake;
    int _fake_count = 0;

    FakeYtDlp& fake() {
        _fake = std::make_unique<FakeYtDlp>(
            env().make_dir(QStringLiteral("fake%1").arg(++_fake_count)));
        return *_fake;
    }

    // Builds a rule that answers a matching run by writing a copy of the test video with the given
    // extension. Callers may add further keys, such as stdout.
    ordered_json download_rule(const QString& when, const QString& ext = QStringLiteral("mp4")) {
        return {{"when", {when.toStdString()}},
                {"write", {{"source", _mp4.toStdString()}, {"ext", ext.toStdString()}}}};
    }

    static void watch(YouTubeExtractThread* worker, Seen* seen) {
        // The worker object is its own context. It lives in the thread that created it, not in the
        // one it runs, so the handler is called on the GUI thread. seen is kept as a bare pointer
        // and must outlive the last report.
        QObject::connect(worker, &YouTubeExtractThread::ready, worker,
                         [seen](const QString& result, const QString& deck, SongPtr song) {
                             ++seen->count;
                             seen->on_gui_thread =
                                 QThread::currentThread() == QCoreApplication::instance()->thread();
                             seen->result = result;
                             seen->deck = deck;
                             seen->song = song;
                             if (song) {
                                 seen->stamped = song->_yt_prepared;
                                 seen->local_path = song->_yt_local_path;
                                 seen->ready_ts = song->_yt_ready_ts;
                             }
                         });
    }

    // Runs a worker to its one report; returns the failure text ("" for `ready`).
    QString run(YouTubeExtractThread* worker, Seen* seen) {
        watch(worker, seen);
        QSignalSpy failed(worker, &YouTubeExtractThread::failed);
        QSignalSpy finished(worker, &QThread::finished);
        worker->start();
        // Waits for either outcome, so a failure ends the wait as quickly as a success.
        if (!QTest::qWaitFor([&] { return seen->count + failed.count() > 0; }, 30000))
            return QStringLiteral("no report");
        // Leaves the event loop running a little longer, so that a second report would be counted
        // by the check below.
        QTest::qWait(50);
        if (seen->count + failed.count() != 1) return QStringLiteral("more than one report");
        worker->wait();
        // The failure text is the first argument of the first failed signal. The early returns
        // above give texts that no caller expects, so they fail the caller's comparison.
        return failed.isEmpty() ? QString() : failed.first().first().toString();
    }

private Q_SLOTS:
    void initTestCase() {
        _mp4 = cacheable_video(env().make_dir(QStringLiteral("media")) + "/clip.mp4");
        QVERIFY2(!_mp4.isEmpty(), "ffmpeg could not make the test video");
        // The tests place copies of this file in the cache, so it has to be above the cache's
        // minimum size.
        QVERIFY(QFileInfo(_mp4).size() > kYtCacheMinBytes);
    }

    void init() {
        // Five seconds ahead of real time, so a ready time equal to this value must come from the
        // installed clock and not from the system's.
        _clock.set_wall(static_cast<double>(QDateTime::currentSecsSinceEpoch()) + 5.0);
        set_clock(&_clock);
        // A file left by an earlier test would have the same id and could be served without any
        // download.
        QDir(_yt_cache_dir()).removeRecursively();
    }

    void cleanup() {
        set_clock(nullptr);
        _fake.reset();
        tools().YTDLP_EXECUTABLE.reset();
        tools().YTDLP_AVAILABLE = false;
    }

    void fresh_download_is_stamped_on_the_gui_thread_before_ready() {
        FakeYtDlp& yt = fake();
        yt.add_rule(download_rule(QStringLiteral("[height<=720][ext=mp4]")));
        auto song = Song::make("Song", "Artist", kWatch, "youtube");
        YouTubeExtractThread worker(item(kWatch), 2, song);
        Seen seen;
        watch(&worker, &seen);
        worker.start();
        // The worker has finished its work, but the GUI thread has not run yet: nothing of the
        // song may have been written from the worker's thread.
        QVERIFY(worker.wait(30000));
        QCOMPARE(seen.count, 0);
        QVERIFY(!song->_yt_prepared);
        QVERIFY(song->_yt_local_path.isEmpty());
        QTRY_COMPARE(seen.count, 1);

        const QString file = _yt_cache_dir() + "/" + kId + ".mp4";
        QVERIFY(seen.on_gui_thread);
        QVERIFY(seen.stamped);
        QCOMPARE(seen.result, file);
        // The deck was given as the number 2 and is reported as text.
        QCOMPARE(seen.deck, QStringLiteral("2"));
        QCOMPARE(seen.song, song);
        QCOMPARE(seen.local_path, file);
        QCOMPARE(seen.ready_ts, _clock.wall());
        QCOMPARE(QFileInfo(file).size(), QFileInfo(_mp4).size());
        // One run is enough here: the first download succeeds and no separate description is
        // fetched.
        QCOMPARE(yt.calls().size(), 1);
    }

    void cached_item_is_ready_without_a_run() {
        FakeYtDlp& yt = fake();
        QVERIFY(QDir().mkpath(_yt_cache_dir()));
        // A .webm file behind a youtu.be link: the id alone has to lead to the cached file,
        // whatever the link form or extension.
        const QString cached = _yt_cache_dir() + "/" + kId + ".webm";
        QVERIFY(QFile::copy(_mp4, cached));
        Seen seen;
        YouTubeExtractThread worker(item("https://youtu.be/" + kId), "prep", nullptr);
        QCOMPARE(run(&worker, &seen), QString());
        QCOMPARE(seen.result, cached);
        QCOMPARE(seen.deck, QStringLiteral("prep"));
        QVERIFY(!seen.song);
        QVERIFY(yt.calls().isEmpty());
    }

    void described_download_stamps_the_duration() {
        FakeYtDlp& yt = fake();
        // Runs with --user-agent fail, which leaves the success to a run with --no-simulate. That
        // one downloads and also prints the description, from which the song gets its 187 seconds.
        yt.add_rule({{"when", {"--user-agent"}}, {"exit", 1}});
        ordered_json rule = download_rule(QStringLiteral("--no-simulate"));
        rule["stdout"] = "{\"duration\": 187.0}\n";
        yt.add_rule(rule);
        auto song = Song::make("Song", "Artist", kWatch, "youtube");
        Seen seen;
        YouTubeExtractThread worker(ordered_json{{"url", kWatch.toStdString()}}, 1, song);
        QCOMPARE(run(&worker, &seen), QString());
        QCOMPARE(song->duration, 187.0);
        QCOMPARE(seen.deck, QStringLiteral("1"));
    }

    void failed_downloads_fall_back_to_a_stream_link() {
        FakeYtDlp& yt = fake();
        yt.add_rule({{"when", {"--skip-download"}},
                     {"stdout", "{\"url\": \"" + kStream.toStdString() + "\"}"}});
        // Each download leaves a 70000-byte .part file and exits with 1. The unfinished file must
        // not be taken for the result, so the stream link has to win.
        ordered_json part{{"when", {"-o"}},
                          {"write", {{"bytes", 70000}, {"ext", "mp4.part"}}},
                          {"exit", 1},
                          {"stderr", "ERROR: HTTP Error 403"}};
        yt.add_rule(part);
        auto song = Song::make("Song", "Artist", kWatch, "youtube");
        Seen seen;
        YouTubeExtractThread worker(item(kWatch), 1, song);
        StdoutCapture out;
        QCOMPARE(run(&worker, &seen), QString());
        const QStringList lines = out.lines();
        QCOMPARE(seen.result, kStream);
        // After the fallback this field holds a link, not a file path, so its readers must cope
        // with both.
        QCOMPARE(song->_yt_local_path, kStream);
        QVERIFY(song->_yt_prepared);
        QCOMPARE(yt.calls().size(), 7);
        QVERIFY(lines.contains("[YT CACHE] Download failed — fallback stream extract"));
        QVERIFY(lines.contains("[YT CACHE] Ready: " + kStream));
    }

    void nothing_playable_fails_once() {
        FakeYtDlp& yt = fake();
        yt.set_default({{"exit", 1}, {"stderr", "ERROR: Private video"}});
        auto song = Song::make("Song", "Artist", kWatch, "youtube");
        Seen seen;
        YouTubeExtractThread worker(item(kWatch), 1, song);
        QCOMPARE(run(&worker, &seen),
                 QStringLiteral("Could not download or extract YouTube media"));
        QVERIFY(!song->_yt_prepared);
        // Nine runs against seven in the fallback test, where a stream link was found. A change in
        // the number or order of attempts shows up in both counts.
        QCOMPARE(yt.calls().size(), 9);
    }

    void refused_items_fail_without_running_the_program_data() {
        QTest::addColumn<QByteArray>("info");
        QTest::addColumn<bool>("available");
        QTest::addColumn<QString>("message");
        // The item travels as JSON bytes because a test column needs a type known to Qt's
        // meta-type system.
        const auto text = [](const ordered_json& j) { return QByteArray::fromStdString(j.dump()); };
        QTest::newRow("no link") << text({{"title", "x"}}) << true << "No YouTube URL";
        QTest::newRow("no yt-dlp") << text(item(kWatch)) << false << "yt-dlp not installed";
        // The video id is valid, so only the host can be the reason for the refusal.
        QTest::newRow("other host")
            << text(item("https://evil.example/watch?v=" + kId)) << true
            << "Not a YouTube video link: https://evil.example/watch?v=" + kId;
        // Handed on as a bare argument, this text would be read as an option and not as a link.
        QTest::newRow("begins with a dash") << text(item("--exec=touch planted")) << true
                                            << "Not a YouTube video link: --exec=touch planted";
        QTest::newRow("local file") << text(item("file:///etc/passwd")) << true
                                    << "Not a YouTube video link: file:///etc/passwd";
    }
    void refused_items_fail_without_running_the_program() {
        QFETCH(QByteArray, info);
        QFETCH(bool, available);
        QFETCH(QString, message);
        FakeYtDlp& yt = fake();
        // Any run would succeed, so an item that got past the checks would show up both as a ready
        // report and as a recorded call.
        yt.set_default(download_rule(QStringLiteral("-")));
        // Set after fake(), because the other tests rely on that call alone to make yt-dlp
        // available.
        tools().YTDLP_AVAILABLE = available;
        Seen seen;
        YouTubeExtractThread worker(ordered_json::parse(info.toStdString()), 1,
                                    Song::make("S", "A", "p"));
        QCOMPARE(run(&worker, &seen), message);
        QCOMPARE(seen.count, 0);
        QVERIFY(yt.calls().isEmpty());
    }

    void queued_handlers_receive_the_song() {
        FakeYtDlp& yt = fake();
        yt.add_rule(download_rule(QStringLiteral("-o")));
        auto song = Song::make("Song", "Artist", kWatch, "youtube");
        auto* worker = new YouTubeExtractThread(item(kWatch), 1, song);
        QPointer<YouTubeExtractThread> guard(worker);
        // The worker deletes itself once its thread has finished. The guard pointer then turns
        // null, which is how the test learns of it.
        connect(worker, &QThread::finished, worker, &QObject::deleteLater);
        QObject receiver;
        SongPtr received;
        connect(
            worker, &YouTubeExtractThread::ready, &receiver,
            [&](const QString&, const QString&, SongPtr s) { received = s; }, Qt::QueuedConnection);
        worker->start();
        QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), 30000);
        // The queued call belongs to receiver and carries its own reference to the song, so it may
        // still arrive after the worker is gone.
        QTRY_COMPARE(received, song);
    }

    void destroying_a_running_worker_stops_it() {
        FakeYtDlp& yt = fake();
        // Far longer than the 5 seconds allowed below, so a destructor that waited for the program
        // to end by itself would fail the test.
        yt.set_default({{"sleep_ms", 30000}, {"exit", 1}});
        auto* worker = new YouTubeExtractThread(item(kWatch), 1, nullptr);
        QSignalSpy ready(worker, &YouTubeExtractThread::ready);
        QSignalSpy failed(worker, &YouTubeExtractThread::failed);
        worker->start();
        // Deleting the worker before the program has started would not test the stopping of a run.
        QTRY_COMPARE(yt.calls().size(), 1);
        QElapsedTimer timer;
        timer.start();
        delete worker;
        QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
        QTest::qWait(100);
        // A killed run looks like a failed download, which normally leads to the next attempt. The
        // count staying at 1 shows that stopping ends the whole sequence.
        QCOMPARE(yt.calls().size(), 1);
        QCOMPARE(ready.count() + failed.count(), 0);
    }
};

MORVELIN_TEST_MAIN_CORE(YouTubeExtractTest)
#include "tst_youtube_extract.moc"
