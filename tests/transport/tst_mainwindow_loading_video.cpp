// ctest-labels: engine gui
// Video-site loads through the console window on libvlc, with the stand-in yt-dlp: a fresh
// download, a prepared item reused, the reuse ages, two extractions in flight, the retries and
// the final failure, and links that never reach yt-dlp.
#include "autodj/dj_playlist.h"
#include "console/deck_widget.h"
#include "console/mainwindow.h"
#include "console/mixer_widget.h"
#include "core/clock.h"
#include "core/discovery.h"
#include "core/media_cache.h"
#include "core/playback/player_backend.h"
#include "core/youtube_extract_thread.h"
#include "screen/dual_screen_manager.h"
#include "support/console_fixture.h"
#include "support/media_cache_fixtures.h"
#include "support/media_fixtures.h"
#include "support/stdout_capture.h"
#include "support/stub_http_server.h"
#include "support/test_env.h"
#include "support/video_site_fixtures.h"
#include "support/ytdlp_cases.h"

#include <QDir>
#include <QPushButton>
#include <QSlider>
#include <QStatusBar>
#include <QtTest/QtTest>

using namespace morvelin;
using namespace morvelin::test;

namespace {

// The id names the cached file as well as the link, so two ids keep the files and the yt-dlp rules
// of two songs apart.
const QString kIdA = QStringLiteral("AAAAAAAAAAA");
const QString kIdB = QStringLiteral("BBBBBBBBBBB");

} // namespace

// The cases follow a song from _load_track through the worker to the deck. At first only the
// pending fields are filled and the deck is left as it was; the song appears on it when the result
// arrives. A prepared song that is fresh enough skips the worker. The waits in between are real
// time, since libvlc and yt-dlp run for real here.
class TestMainWindowLoadingVideo : public QObject {
    Q_OBJECT

    QString _mp4;
    // Plain audio for a deck that should still hold its song after a failed request.
    QString _local;
    std::unique_ptr<MainWindow> _w;
    YtDlpCases _site;
    // Serves the site video as a stream link.
    std::unique_ptr<StubHttpServer> _server;

    MainWindow& w() { return *_w; }

    ordered_json download_rule(const QString& when, int sleep_ms = 0) {
        ordered_json rule{{"when", {when.toStdString(), "-o"}},
                          {"write", {{"source", _mp4.toStdString()}, {"ext", "mp4"}}}};
        if (sleep_ms) rule["sleep_ms"] = sleep_ms;
        return rule;
    }

    // Where the cache keeps the download of an id. The tests compare this path with the song's
    // direct link and with what the deck was given.
    QString cached(const QString& id) const { return _yt_cache_dir() + "/" + id + ".mp4"; }

private Q_SLOTS:
    void initTestCase() {
        // Opened first, because the media files below are made in its folder.
        _site.open();
        const QString dir = _site.dir();
        _mp4 = cacheable_video(dir + "/site.mp4", 6.0);
        _local = sine_audio(dir + "/local.mp3", 12.0);
        QVERIFY(!_mp4.isEmpty() && !_local.isEmpty());
        // The video is read into memory once and served from there as a stream link.
        const QByteArray video = read_all(_mp4);
        _server = std::make_unique<StubHttpServer>(serving(video, "video/mp4"));
        QString error;
        _w = open_console(QStringLiteral("vlc"), &error);
        QVERIFY2(_w, qPrintable(error));
        _w->timer->stop();
    }

    void cleanupTestCase() {
        _w.reset();
        _site.close();
        _server.reset();
    }

    // The site is reset before the decks are cleared, and an unsuccessful reset ends the case
    // before it starts.
    void init() {
        QVERIFY(_site.start_case(w(), [] { QTest::qWait(100); }));
        for (int deck : {1, 2})
            w()._clear_deck_completely(deck);
        w().auto_dj = false;
        w().dj_playlist.clear();
    }

    void fresh_download_is_loaded_paused() {
        _site->add_rule(download_rule(kIdA));
        auto song = video_site_song(kIdA, "Site Song");
        w()._load_track(1, song->webpage_url, song, false);
        // The deck waits for the worker.
        QVERIFY(!w().deck_songs.value(1));
        QCOMPARE(w().status->currentMessage(),
                 QStringLiteral("Downloading YouTube (temp cache 10h)..."));
        // The pending deck and song are set within the call, while the deck itself stays empty.
        // They describe the request until the worker answers.
        QCOMPARE(w()._pending_deck_num.value_or(0), 1);
        QCOMPARE(w()._pending_song, song);
        QVERIFY(w().extract_thread_main);

        QTRY_COMPARE_WITH_TIMEOUT(w().deck_songs.value(1), song, 20000);
        // The direct link now names the downloaded file, while the song's path stays the watch
        // link, so the song can be fetched again when the file has expired.
        QCOMPARE(song->direct_url, cached(kIdA));
        QVERIFY(song->_yt_prepared);
        QCOMPARE(song->source, QStringLiteral("youtube"));
        QCOMPARE(song->path, video_site_watch(kIdA));
        // The deck was handed the cached file and not the watch link.
        QCOMPARE(w().dual_screen->deck_state(1).song.value_or(QString()), cached(kIdA));
        QTRY_COMPARE_WITH_TIMEOUT(w().status->currentMessage(),
                                  QStringLiteral("Ready on Deck 1 — press PLAY"), 3000);
        // Both the button and the player are checked, since a load without autoplay must leave
        // neither of them playing.
        QVERIFY(!w().deck_a->btn_play->isChecked());
        QVERIFY(w().dual_screen->player_a->pause());

        // yt-dlp got the link after "--" and no download date.
        const QVector<QStringList> calls = _site->calls();
        // A single run has to be enough. A second one would mean that the same song was fetched
        // twice.
        QCOMPARE(calls.size(), 1);
        const QStringList args = calls.first();
        // After "--" a command line has no more options, so whatever the link looks like, it is
        // read as a link.
        QCOMPARE(args.value(args.size() - 2), QStringLiteral("--"));
        QCOMPARE(args.last(), video_site_watch(kIdA));
        QVERIFY(args.contains(QStringLiteral("--no-mtime")));
    }

    void fresh_download_with_autoplay_plays() {
        _site->add_rule(download_rule(kIdA));
        auto song = video_site_song(kIdA, "Site Song");
        w()._load_track(2, song->webpage_url, song, true);
        QTRY_COMPARE_WITH_TIMEOUT(w().deck_songs.value(2), song, 20000);
        PlayerBackend* player = w().dual_screen->player_b.get();
        // Position and pause state are asked for together, because a paused player could also
        // report a time past 0.3 s.
        QTRY_VERIFY_WITH_TIMEOUT(player->time_pos().value_or(0.0) > 0.3 && !player->pause(), 8000);
        QVERIFY(w().deck_b->btn_play->isChecked());
        QCOMPARE(w()._last_play_deck, 2);
    }

    // The reuse ages, with the wall clock held at a fixed time for the load decision.
    void reuse_ages_data() {
        // The limits themselves are already too old: a file is reused up to 35999 s and fetched
        // again at 36000 s, which is 10 hours; a stream link is reused at 1499 s and not at 1500
        // s, which is 25 minutes.
        QTest::addColumn<bool>("stream");
        QTest::addColumn<double>("age");
        QTest::addColumn<bool>("reused");
        QTest::newRow("file 35999 s") << false << 35999.0 << true;
        QTest::newRow("file 36000 s") << false << 36000.0 << false;
        QTest::newRow("link 1499 s") << true << 1499.0 << true;
        QTest::newRow("link 1500 s") << true << 1500.0 << false;
        QTest::newRow("no ready time") << false << -1.0 << false;
    }
    void reuse_ages() {
        QFETCH(bool, stream);
        QFETCH(double, age);
        QFETCH(bool, reused);
        // With a working rule in place, an unwanted yt-dlp run would succeed and be recorded, and
        // the empty call list at the end would expose it.
        _site->add_rule(download_rule(kIdB));
        QVERIFY(QDir().mkpath(_yt_cache_dir()));
        // A file from an earlier run, still fresh for the cache itself.
        QVERIFY(QFile::copy(_mp4, cached(kIdB)));
        auto song = video_site_song(kIdB, "Prepared");
        // The stream rows use the local server, so the link is one the player can really open.
        song->direct_url = stream ? _server->base_url() + "/videoplayback.mp4" : cached(kIdB);
        song->_yt_prepared = true;
        ManualClock clock;
        clock.set_wall(wall_now());
        // An age of 1499 sets the ready time 1499 s before the held clock. The row with -1 stores
        // 0.0 instead, which stands for a song without a ready time.
        song->_yt_ready_ts = age < 0 ? 0.0 : clock.wall() - age;

        StdoutCapture out;
        // Only the decision inside the load call needs the held clock, so the waits further down
        // run with the usual one.
        set_clock(&clock);
        w()._load_track(1, song->webpage_url, song, false);
        set_clock(nullptr);
        const QStringList lines = out.lines();
        QCOMPARE(lines.contains(
                     QStringLiteral("[YOUTUBE] Using prepared stream age=%1s deck=1 autoplay=False")
                         .arg(age)),
                 reused);
        // Just one of the two messages may appear, so each is compared with the expected outcome
        // instead of only looking for the right one.
        QCOMPARE(lines.contains(QStringLiteral(
                     "[YOUTUBE] Extracting stream deck=1 autoplay=False karaoke=False")),
                 !reused);
        if (reused) {
            // Loaded at once, no worker.
            QCOMPARE(w().deck_songs.value(1), song);
            QCOMPARE(w().dual_screen->deck_state(1).song.value_or(QString()), song->direct_url);
            QTRY_VERIFY_WITH_TIMEOUT(w().dual_screen->player_a->pause(), 3000);
        } else {
            // A refused reuse has to go through the worker, so the deck is still empty when the
            // call returns.
            QVERIFY(!w().deck_songs.value(1));
            // The worker finds the cached file without running yt-dlp.
            QTRY_COMPARE_WITH_TIMEOUT(w().deck_songs.value(1), song, 20000);
            QCOMPARE(song->direct_url, cached(kIdB));
            // The file on disk is fresh for the cache although the song's own ready time was not
            // accepted, so nothing is downloaded again.
            QVERIFY(_site->calls().isEmpty());
        }
    }

    // The request for deck 1 is made first but answered last, so the results come back in the
    // opposite order.
    void two_extractions_land_on_their_own_decks() {
        _site->add_rule(download_rule(kIdA, 1500));
        _site->add_rule(download_rule(kIdB));
        auto a = video_site_song(kIdA, "First");
        auto b = video_site_song(kIdB, "Second");
        w()._load_track(1, a->webpage_url, a, false);
        w()._load_track(2, b->webpage_url, b, false);
        // The pending deck number holds only the latest request, 2. The result for deck 1
        // therefore has to carry its own deck, or it would land on the wrong one.
        QCOMPARE(w()._pending_deck_num.value_or(0), 2);
        QCOMPARE(w()._extractions->waiting(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(w().deck_songs.value(2), b, 20000);
        // The first result to arrive belongs to deck 2 and must not fill or release deck 1.
        QVERIFY(!w().deck_songs.value(1));
        QTRY_COMPARE_WITH_TIMEOUT(w().deck_songs.value(1), a, 20000);
        // The later result must not disturb the deck that was already served.
        QCOMPARE(w().deck_songs.value(2), b);
        QCOMPARE(w().dual_screen->deck_state(1).song.value_or(QString()), cached(kIdA));
        QCOMPARE(w().dual_screen->deck_state(2).song.value_or(QString()), cached(kIdB));
    }

    void later_request_for_a_deck_supersedes_the_earlier() {
        // The earlier request is the slower one, so its result comes in after the newer song is
        // already on the deck.
        _site->add_rule(download_rule(kIdA, 1500));
        _site->add_rule(download_rule(kIdB));
        auto a = video_site_song(kIdA, "Superseded");
        auto b = video_site_song(kIdB, "Latest");
        StdoutCapture out;
        w()._load_track(1, a->webpage_url, a, false);
        w()._load_track(1, b->webpage_url, b, false);
        QTRY_COMPARE_WITH_TIMEOUT(w().deck_songs.value(1), b, 20000);
        // The newer song lands first. Without waiting for the slower worker, the check that it
        // keeps its place would come too early to mean anything.
        QVERIFY(extractions_done(w()));
        QTest::qWait(200);
        const QStringList lines = out.lines();
        QCOMPARE(w().deck_songs.value(1), b);
        QVERIFY(lines.contains("[YOUTUBE] Dropped result of a superseded request deck=1: " +
                               cached(kIdA)));
        // A dropped result still has to end its request, otherwise the count would stay above
        // zero.
        QCOMPARE(w()._extractions->waiting(), 0);
    }

    void three_failures_end_in_the_final_failure() {
        // The default answer applies to calls without a rule, and this case adds none, so each
        // attempt ends with exit code 1.
        _site->set_default({{"exit", 1}, {"stderr", "ERROR: Private video"}});
        w()._load_track(2, _local, nullptr, false);
        const SongPtr kept = w().deck_songs.value(2);
        auto song = video_site_song(kIdA, "Broken");
        auto other = video_site_song(kIdB, "Next");
        // The list's own prefetch would fetch (and drop) the same failing item on its 3 s tick.
        if (w()._playlist_prep_timer) w()._playlist_prep_timer->stop();
        // Restarts the timer on leaving the function, which a failed check does early, so the
        // cases after this one find it running again.
        const auto restart = qScopeGuard([&] {
            if (w()._playlist_prep_timer) w()._playlist_prep_timer->start();
        });
        w().dj_playlist.assign({song, other});
        // Auto DJ's fields are set as if it were waiting for this load, with values that differ
        // from their resting state, to show that the final failure releases them all.
        w()._auto_dj_loading = true;
        w()._auto_dj_loading_deck = 2;
        w()._auto_dj_load_lock = true;
        w()._auto_dj_load_start_time = 12.0;
        w().next_song_triggered = true;
        w()._yt_extract_busy = true;
        // Status messages replace one another, so looking at the current one could miss a retry.
        // The spy keeps the whole sequence.
        QSignalSpy status(w().status, &QStatusBar::messageChanged);
        const auto messages = [&] {
            QStringList texts;
            for (const auto& args : status)
                texts << args.value(0).toString();
            return texts;
        };
        StdoutCapture out;
        w()._load_track(2, song->webpage_url, song, true);
        // The expected text comes from the helper that words such failures, so this case follows
        // it if the wording changes.
        const QString final_text =
            dj_extract_failure_status("Could not download or extract YouTube media");
        // The time allowed covers three attempts and the pauses between them.
        QTRY_VERIFY_WITH_TIMEOUT(messages().contains(final_text), 45000);
        const QStringList lines = out.lines();
        // Three attempts leave two gaps, so the retry message appears twice while the failure is
        // logged three times.
        QCOMPARE(messages().count(QStringLiteral("YouTube error — retrying…")), 2);
        // The first place where the final text occurs is also the last entry, so it was shown once
        // and nothing replaced it.
        QCOMPARE(messages().indexOf(final_text), messages().size() - 1);
        QCOMPARE(lines.count(QStringLiteral(
                     "[YOUTUBE] Extract failed: Could not download or extract YouTube media")),
                 3);
        QVERIFY(lines.contains(QStringLiteral("[AUTO DJ] Dropped failed item: Broken")));
        // Only the failing song leaves the list. The one after it stays, so Auto DJ has something
        // to go on with.
        QCOMPARE(w().dj_playlist.entries(), std::vector<SongPtr>{other});
        QCOMPARE(w()._extractions->waiting(), 0);
        QVERIFY(!w()._auto_dj_loading && !w()._auto_dj_loading_deck && !w()._auto_dj_load_lock);
        QCOMPARE(w()._auto_dj_load_start_time, 0.0);
        QVERIFY(!w().next_song_triggered && !w()._yt_extract_busy);
        // A failed song must not keep a direct link, as that could later be taken for a prepared
        // one.
        QVERIFY(song->direct_url.isEmpty());
        // The deck never lost its song.
        QCOMPARE(w().deck_songs.value(2), kept);
    }

    // Each text contains the site's name in some place but is not a link to it: another host with
    // the name in its path, a text that looks like a command-line option, and a local file link.
    void links_off_the_site_never_reach_ytdlp_data() {
        QTest::addColumn<QString>("link");
        QTest::newRow("other host naming the site")
            << "https://evil.example/youtube.com/watch?v=" + kIdA;
        QTest::newRow("option text") << QStringLiteral("--exec=touch planted youtube.com");
        QTest::newRow("file link") << QStringLiteral("file:///etc/youtube.com/watch?v=") + kIdA;
    }
    void links_off_the_site_never_reach_ytdlp() {
        QFETCH(QString, link);
        // yt-dlp would have an answer ready if it were called, so an empty call list means that it
        // was not asked.
        _site->set_default(download_rule(QStringLiteral("-")));
        auto song = Song::make("Odd", "A", link, "youtube");
        w().dj_playlist.assign({song});
        // Remembers the current worker, which may be none, so that the check after the load can
        // tell whether a new one was made.
        QPointer<YouTubeExtractThread> before = w().extract_thread_main;
        w()._load_track(1, link, song, true);
        // The refusal is there as soon as the call returns, with no retry before it, since a
        // second try could not make such a link valid.
        QCOMPARE(w().status->currentMessage(),
                 dj_extract_failure_status("Not a YouTube video link: " + link));
        QCOMPARE(w().extract_thread_main, before);
        QVERIFY(w().dj_playlist.empty());
        QVERIFY(!w().deck_songs.value(1));
        // Gives a process that was started by mistake time to be recorded before the calls are
        // counted.
        QTest::qWait(300);
        QVERIFY(_site->calls().isEmpty());
    }
};

MORVELIN_TEST_MAIN(TestMainWindowLoadingVideo)
#include "tst_mainwindow_loading_video.moc"
