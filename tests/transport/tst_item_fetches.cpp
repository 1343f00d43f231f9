// ctest-labels: gui
// Video-site fetches on the stand-in yt-dlp: one item, one download, whoever asks (an item added
// by ADD URL and loaded at once by the row's D1 or the MIDI load note shares the download on
// add, and a failing item costs the runs of the load's own tries only, with one final message),
// and a burst of tablet requests from the stand-in web service fetched a few at a time, all of
// them.
#include "autodj/dj_list_view.h"
#include "console/mainwindow.h"
#include "core/extraction_queue.h"
#include "core/media_cache.h"
#include "karaoke/remote_karaoke_store.h"
#include "support/running_processes.h"
#include "support/scripted_console.h"
#include "support/stdout_capture.h"
#include "support/stub_http_server.h"
#include "support/test_env.h"
#include "support/video_site_fixtures.h"

#include <QPushButton>
#include <QStatusBar>
#include <QTreeWidget>
#include <QtTest/QtTest>

using namespace morvelin;
using namespace morvelin::test;

namespace {

const QString kId = QStringLiteral("AAAAAAAAAAA");

// One fetch of an item that fails every run: three downloads, three described downloads, and
// one stream try in each of three attempts.
constexpr int kRunsOfOneFailedFetch = 9;

} // namespace

// The web service's queue call answers what the test puts in; acknowledgements are taken.
struct TabletQueue {
    QMutex mutex;
    QByteArray body = "{\"ok\": true, \"items\": []}";

    StubHttpServer::Handler handler() {
        return [this](const HttpRequest& request) {
            QMutexLocker lock(&mutex);
            HttpResponse reply;
            reply.body =
                request.path.startsWith("/api/remote_karaoke/queue?") ? body : "{\"ok\": true}";
            return reply;
        };
    }
};

class TestItemFetches : public ScriptedSiteTest {
    Q_OBJECT

public:
    TestItemFetches() : ScriptedSiteTest(3000), _server(_queue.handler()) {
        // The test's home points the service elsewhere first; this test's stand-in wins.
        env();
        qputenv("MORVELIN_WEB_SERVICE_BASE", _server.base_url().toUtf8());
    }

private:
    TabletQueue _queue;
    StubHttpServer _server;

    void clear_case() override {
        w().auto_dj = false;
        w()._clear_dj();
        w()._clear_deck_completely(1);
        w().status->clearMessage();
    }

    // The stand-in's runs for the item, and of them those that write its cache file.
    int runs_for_item() {
        int count = 0;
        for (const QStringList& args : _site->calls())
            if (args.join(' ').contains(kId)) ++count;
        return count;
    }
    int downloads_into_its_cache_file() {
        const QString output = _yt_cache_dir() + "/" + kId + ".%(ext)s";
        int count = 0;
        for (const QStringList& args : _site->calls())
            if (args.contains(output)) ++count;
        return count;
    }

    // ADD URL of the item in front of a local entry, then the asker loads it on deck 1 at once.
    SongPtr add_and_load(const QString& asker) {
        auto local = _site.local_song("Local");
        w().dj_playlist.append(local);
        w()._refresh_dj_list();
        w()._process_url_addition(video_site_watch(kId), QStringLiteral("Site"));
        const SongPtr site = w().dj_playlist.at(0);
        if (!site || site->title != "Site") return nullptr;
        if (asker == "row D1") {
            QPushButton* d1 = w().dj_list->deck_button(0, 1);
            if (!d1) return nullptr;
            d1->click();
        } else {
            w().dj_list->select_row(0);
            w()._midi_load_deck(1);
        }
        return site;
    }

private Q_SLOTS:
    void askers_data() {
        QTest::addColumn<QString>("asker");
        QTest::addColumn<int>("tries"); // how often the asker's load fetches a failing item
        QTest::newRow("row D1") << QStringLiteral("row D1") << 1;
        QTest::newRow("MIDI load note") << QStringLiteral("MIDI load note") << 3;
    }

    void the_load_shares_the_download_on_add_data() { askers_data(); }
    void the_load_shares_the_download_on_add() {
        QFETCH(QString, asker);
        _site->add_rule(ytdlp_download_rule(kId, 400));
        const SongPtr site = add_and_load(asker);
        QVERIFY(site);
        QVERIFY(site->_prep_started);
        QTRY_COMPARE_WITH_TIMEOUT(w().deck_songs.value(1), site, 20000);
        pass(1000);
        QVERIFY(extractions_done(w()));
        const QString cached = _yt_cache_dir() + "/" + kId + ".mp4";
        QCOMPARE(_console.deck_player(1)->path(), cached);
        QCOMPARE(site->direct_url, cached);
        QCOMPARE(downloads_into_its_cache_file(), 1);
        QCOMPARE(runs_for_item(), 1);
    }

    void a_failing_item_is_fetched_once_per_try_data() { askers_data(); }
    void a_failing_item_is_fetched_once_per_try() {
        QFETCH(QString, asker);
        QFETCH(int, tries);
        _site->add_rule(ytdlp_failing_rule(kId));
        StdoutCapture out;
        QVERIFY(add_and_load(asker));
        const QString message = QString::fromUtf8(
            "YouTube unavailable — removed from playlist. Could not download or extract YouTube "
            "media");
        QVERIFY(QTest::qWaitFor(
            [&] {
                pass(100);
                return w().status->currentMessage() == message;
            },
            60000));
        pass(3000);
        QVERIFY(extractions_done(w()));
        QCOMPARE(runs_for_item(), kRunsOfOneFailedFetch * tries);
        QCOMPARE(out.lines().count("[YOUTUBE] DJ extract failed: Could not download or extract "
                                   "YouTube media"),
                 1);
        QCOMPARE(w().status->currentMessage(), message);
        // The entry behind it stays.
        QCOMPARE(w().dj_playlist.size(), 1);
        QCOMPARE(w().dj_playlist.at(0)->title, QStringLiteral("Local"));
        QVERIFY(!w().deck_songs.value(1));
    }

    // Forty tablet requests in one poll: a few yt-dlp runs at a time, and every song fetched.
    void a_burst_of_tablet_requests_is_fetched_a_few_at_a_time() {
        constexpr int kRequests = 40;
        ordered_json download{
            {"when", {"-o"}}, {"sleep_ms", 150}, {"write", {{"bytes", 60000}, {"ext", "mp4"}}}};
        _site->set_default(download);
        QByteArray items;
        for (int i = 0; i < kRequests; ++i) {
            if (i) items += ",";
            items += QStringLiteral("{\"id\": \"r-%1\", \"singer_name\": \"Singer %1\", "
                                    "\"title\": \"Song %1\", \"video_id\": \"vid%2\"}")
                         .arg(i)
                         .arg(i, 8, 10, QLatin1Char('0'))
                         .toUtf8();
        }
        {
            QMutexLocker lock(&_queue.mutex);
            _queue.body = "{\"ok\": true, \"items\": [" + items + "]}";
        }
        w().config->singers.clear();
        w()._remote_store->data().token = QStringLiteral("tok-1");
        w()._poll_remote_karaoke();

        const auto prepared = [&] {
            int count = 0;
            for (const SingerPtr& singer : w().config->singers)
                for (const ordered_json& entry : singer->songs)
                    if (entry.value("_yt_prepared", false)) ++count;
            return count;
        };
        int most_at_once = 0;
        const bool all = QTest::qWaitFor(
            [&] {
                most_at_once = std::max(most_at_once, processes_with_argument("--no-playlist"));
                return prepared() == kRequests;
            },
            60000);
        w()._remote_store->data().token.clear();
        {
            QMutexLocker lock(&_queue.mutex);
            _queue.body = "{\"ok\": true, \"items\": []}";
        }
        QVERIFY2(all, qPrintable(QString::number(prepared())));
        QCOMPARE(int(w().config->singers.size()), kRequests);
        QVERIFY2(most_at_once <= ExtractionQueue::kMaxRunning,
                 qPrintable(QString::number(most_at_once)));
        QVERIFY(most_at_once >= 1);
        QVERIFY(extractions_done(w()));
        QSet<QString> fetched;
        for (const QStringList& args : _site->calls())
            for (const QString& arg : args)
                if (arg.startsWith("https://www.youtube.com/watch?v=vid")) fetched << arg;
        QCOMPARE(fetched.size(), kRequests);
        QCOMPARE(int(_site->calls().size()), kRequests);
    }
};

QTEST_MAIN(TestItemFetches)
#include "tst_item_fetches.moc"
