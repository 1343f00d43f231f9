// ctest-labels: gui
// Video-site loads through the console's one owner of extraction workers, on scripted players
// with the stand-in yt-dlp: a late result never replaces a newer load, a retry belongs to the
// request it retries, a clear does not cancel what was asked of the deck, and closing the
// console during an extraction stops the worker before the window's state goes.
#include "console/deck_widget.h"
#include "console/mainwindow.h"
#include "core/clock.h"
#include "core/media_cache.h"
#include "core/scheduler.h"
#include "core/youtube_extract_thread.h"
#include "support/console_fixture.h"
#include "support/scripted_console.h"
#include "support/scripted_player.h"
#include "support/stdout_capture.h"
#include "support/test_env.h"
#include "support/video_site_fixtures.h"

#include <QDir>
#include <QPushButton>
#include <QStatusBar>
#include <QtTest/QtTest>

using namespace morvelin;
using namespace morvelin::test;

namespace {

// Two different ids, so that the yt-dlp runs of one song can be counted apart from those of the
// other.
const QString kIdA = QStringLiteral("AAAAAAAAAAA");
const QString kIdB = QStringLiteral("BBBBBBBBBBB");

} // namespace

class TestMainWindowExtractions : public ScriptedSiteTest {
    Q_OBJECT

public:
    TestMainWindowExtractions() : ScriptedSiteTest(3000) {}

private:
    // A call counts when its last argument is the watch link of the id. For a call without
    // arguments the index is -1, for which value() gives an empty string, so such a call is
    // skipped instead of failing.
    int runs_for(const QString& id) const {
        int count = 0;
        for (const QStringList& args : _site->calls())
            if (args.value(args.size() - 1) == video_site_watch(id)) ++count;
        return count;
    }

    // Asks the player itself, so a case can tell a deck whose song entry is right but whose player
    // was handed another file.
    QString deck_path(int deck) { return _console.deck_player(deck)->path(); }

    // Decks go first, then Auto DJ and its list, so no song, mode or queue entry of one case is
    // there for the next.
    void clear_case() override {
        for (int deck : {1, 2})
            w()._clear_deck_completely(deck);
        w().auto_dj = false;
        w().dj_playlist.clear();
    }

private Q_SLOTS:
    void late_result_leaves_a_newer_local_load() {
        // The 1500 keeps the extraction busy long enough for the drop below to overtake it.
        _site->add_rule(ytdlp_download_rule(kIdA, 1500));
        auto site = video_site_song(kIdA, "Late");
        const QString mp3 = _site.media(QStringLiteral("dropped.mp3"));
        StdoutCapture out;
        w()._load_track(1, site->webpage_url, site, true);
        // The drop has to hit an extraction that has really started. Without this wait it could
        // come before yt-dlp runs, and the case would not produce a late result.
        QTRY_VERIFY_WITH_TIMEOUT(runs_for(kIdA) > 0, 10000);
        pass(200);
        w()._handle_deck_drop(1, mp3);
        // The worker must have finished before the deck is checked. Otherwise the comparisons
        // would hold merely because the late result had not arrived yet.
        QVERIFY(extractions_done(w()));
        QTest::qWait(100);
        pass(3000);
        QCOMPARE(w().deck_songs.value(1)->path, mp3);
        QCOMPARE(deck_path(1), mp3);
        // The superseded request asked for autoplay and the drop did not, so PLAY on the button
        // shows that the autoplay wish was discarded along with the file.
        QVERIFY(w().deck_a->btn_play->text() == QStringLiteral("PLAY"));
        // Proves that the result did arrive and was turned away, which the unchanged deck alone
        // cannot show.
        QVERIFY(out.lines().contains("[YOUTUBE] Dropped result of a superseded request deck=1: " +
                                     _yt_cache_dir() + "/" + kIdA + ".mp4"));
    }

    // What decides is whether deck 1 got something newer: a local file or another request ends the
    // retry, while a load on deck 2 leaves it alone.
    void retry_belongs_to_its_request_data() {
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<bool>("retried");
        QTest::newRow("nothing") << "nothing" << true;
        QTest::newRow("a local file loaded on the deck") << "local" << false;
        QTest::newRow("a newer request for the deck") << "request" << false;
        QTest::newRow("the other deck loaded") << "other deck" << true;
    }
    void retry_belongs_to_its_request() {
        QFETCH(QString, meanwhile);
        QFETCH(bool, retried);
        _site->add_rule(ytdlp_failing_rule(kIdA));
        _site->add_rule(ytdlp_download_rule(kIdB));
        auto failing = video_site_song(kIdA, "Failing");
        w()._load_track(1, failing->webpage_url, failing, true);
        // This message marks the gap between the failed attempt and its retry. The action under
        // test has to fall into that gap.
        QTRY_COMPARE_WITH_TIMEOUT(w().status->currentMessage(),
                                  QStringLiteral("YouTube error — retrying…"), 30000);
        QVERIFY(extractions_done(w()));
        // Taken as a baseline because one attempt may start yt-dlp more than once. The checks
        // below therefore ask for more runs than before, or for the same number, and not for a
        // fixed count.
        const int runs = runs_for(kIdA);
        QVERIFY(runs > 0);

        auto newer = video_site_song(kIdB, "Newer");
        if (meanwhile == "local") w()._handle_deck_drop(1, _site.media(QStringLiteral("mine.mp3")));
        if (meanwhile == "request") w()._load_track(1, newer->webpage_url, newer, false);
        if (meanwhile == "other deck")
            w()._handle_deck_drop(2, _site.media(QStringLiteral("b.mp3")));
        pass(1000);
        // A retry starts yt-dlp again, which a loaded machine can take a while to do.
        if (retried) {
            QTRY_VERIFY_WITH_TIMEOUT(runs_for(kIdA) > runs, 10000);
        } else {
            // That no run happens can only be seen by giving an unwanted one real time to start.
            QTest::qWait(200);
            QCOMPARE(runs_for(kIdA), runs);
        }
        QVERIFY(extractions_done(w()));
        QTest::qWait(100);
        pass(1000);
        if (meanwhile == "local")
            QCOMPARE(w().deck_songs.value(1)->path, _site.media(QStringLiteral("mine.mp3")));
        if (meanwhile == "request") QCOMPARE(w().deck_songs.value(1), newer);
        // Leave no retry chain running into the next case.
        for (int deck : {1, 2})
            w()._clear_deck_completely(deck);
        // The clears above are not enough here, since a clear leaves a pending request in place,
        // as the next case shows. The request has to be dropped by itself.
        w()._extractions->drop_deck(1);
        QVERIFY(extractions_done(w()));
    }

    void a_clear_keeps_what_was_asked_of_the_deck() {
        const QString playing = _site.media(QStringLiteral("ending.mp3"));
        w()._load_track(1, playing, nullptr, true);
        _site->add_rule(ytdlp_download_rule(kIdA, 800));
        auto site = video_site_song(kIdA, "Asked For");
        w()._load_track(1, site->webpage_url, site, false);
        // The song on the deck ends meanwhile.
        w()._clear_deck_completely(1);
        // The clear came after the request, yet the requested song still lands. Had the clear
        // cancelled it, the deck would stay empty and this wait would run out.
        QTRY_COMPARE_WITH_TIMEOUT(w().deck_songs.value(1), site, 20000);
        QCOMPARE(deck_path(1), _yt_cache_dir() + "/" + kIdA + ".mp4");
    }

    // Last: closing the console ends the test program's event loop too.
    void closing_during_an_extraction_stops_the_worker() {
        // At 20000 the extraction cannot end on its own before the window is closed, so a worker
        // that is gone below was stopped by the close.
        _site->add_rule(ytdlp_download_rule(kIdA, 20000));
        auto site = video_site_song(kIdA, "Never");
        w()._load_track(2, site->webpage_url, site, true);
        QTRY_VERIFY_WITH_TIMEOUT(runs_for(kIdA) > 0, 10000);
        // A QPointer turns null when its object is destroyed, so it can still be asked after the
        // window has let the worker go.
        QPointer<YouTubeExtractThread> worker = w().extract_thread_main;
        QVERIFY(worker && worker->isRunning());
        QVERIFY(w().close());
        // The test runs no event loop between the close and this check, so the worker has to be
        // gone by the time close() returns, not at some later turn.
        QVERIFY(worker.isNull());
        // Leaves time for a result that was already queued to show up before the deck is checked
        // for being empty.
        QTest::qWait(300);
        pass(3000);
        QVERIFY(!w().deck_songs.value(2));
        _console.close();
    }
};

// The macro supplies the program's main function. The class is declared in a .cpp file, so its
// generated meta-object code has to be included after it.
MORVELIN_TEST_MAIN(TestMainWindowExtractions)
#include "tst_mainwindow_extractions.moc"
