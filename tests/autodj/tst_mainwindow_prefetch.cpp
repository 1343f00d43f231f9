// ctest-labels: gui
// The DJ playlist's background prefetch on scripted players with the stand-in yt-dlp: the push,
// cache hits without a download, one download at a time in list order, failed items leaving
// the list for good, stream links that count as prepared, and the tick that sweeps out entries
// whose files went away.
#include "autodj/dj_list_view.h"
#include "autodj/dj_playlist.h"
#include "console/mainwindow.h"
#include "core/clock.h"
#include "core/media_cache.h"
#include "support/scripted_console.h"
#include "support/stdout_capture.h"
#include "support/test_env.h"
#include "support/video_site_fixtures.h"

#include <QDir>
#include <QFile>
#include <QStatusBar>
#include <QTreeWidget>
#include <QtTest/QtTest>

using namespace morvelin;
using namespace morvelin::test;

namespace {

// Each id is eleven characters long, which the one-at-a-time case relies on when it takes
// webpage_url.right(11) as the file name. No two share a letter, so called_ids() can't mistake one
// for another.
const QString kIdA = QStringLiteral("AAAAAAAAAAA");
const QString kIdB = QStringLiteral("BBBBBBBBBBB");
const QString kIdC = QStringLiteral("CCCCCCCCCCC");

QStringList titles(const DjPlaylist& playlist) {
    QStringList out;
    for (const SongPtr& song : playlist.entries())
        out << song->title;
    return out;
}

// The item ids of the stand-in's runs, in run order.
QStringList called_ids(const FakeYtDlp& fake) {
    // A run whose arguments name none of the three ids adds nothing here, so this list can be
    // shorter than calls(). Repeated runs for one id stay in as duplicates, which is what the
    // count() checks need.
    QStringList ids;
    for (const QStringList& args : fake.calls())
        for (const QString& id : {kIdA, kIdB, kIdC})
            if (args.join(' ').contains(id)) ids << id;
    return ids;
}

} // namespace

class TestMainWindowPrefetch : public ScriptedSiteTest {
    Q_OBJECT

public:
    TestMainWindowPrefetch() : ScriptedSiteTest(1000) {}

private:
    // Raised before each use, so every gate file gets a fresh name. A gate left from an earlier
    // run of the case would let the held download through at once.
    int _count = 0;

    // Finished threads may still sit in the container, so its size would overstate what is
    // running; each entry is asked instead.
    int prefetch_workers_running() {
        int running = 0;
        for (const auto& worker : w()._yt_prep_threads)
            if (worker && worker->isRunning()) ++running;
        return running;
    }

    // Moves the schedule on until `done` holds, checking on the way that no two prefetch
    // downloads ever run at once.
    bool pass_until(const std::function<bool()>& done, int* most_at_once = nullptr) {
        // Each poll moves the schedule by 50, then samples the workers, then tests `done`. The
        // peak is only ever raised, so the caller sets its start value and compares it afterwards.
        // False means the 30 s limit ran out.
        return QTest::qWaitFor(
            [&] {
                pass(50);
                if (most_at_once)
                    *most_at_once = std::max(*most_at_once, prefetch_workers_running());
                return done();
            },
            30000);
    }

    void clear_case() override {
        w().auto_dj = false;
        w()._clear_dj();
        // A message left standing could satisfy a later case's currentMessage() check without that
        // case having produced it.
        w().status->clearMessage();
    }

private Q_SLOTS:
    void push_refuses_a_missing_local_file() {
        auto kept = Song::make("Kept", "Artist", _site.dir() + "/kept.mp3", "local");
        // The bytes are filler, not audio, so the accepted push shows that a local entry needs no
        // decodable content.
        QVERIFY(write_text(kept->path, QByteArray(4096, 'x')));
        QVERIFY(w()._dj_push(kept));
        auto gone = Song::make("Gone", "Artist", _site.dir() + "/never-there.mp3", "local");
        QVERIFY(!w()._dj_push(gone));
        QCOMPARE(w().status->currentMessage(), QStringLiteral("Rejected: file missing or broken"));
        QCOMPARE(titles(w().dj_playlist), QStringList{"Kept"});
        QCOMPARE(w().dj_list->row_count(), 1);
    }

    void push_of_a_cached_item_is_ready_without_a_download() {
        // The file has to be in place under the id's name before the push, because the cache
        // lookup happens during the push itself.
        const QString cached = _yt_cache_dir() + "/" + kIdA + ".mp4";
        QVERIFY(QDir().mkpath(_yt_cache_dir()));
        QVERIFY(write_text(cached, QByteArray(60000, 'v')));
        auto site = video_site_song(kIdA, "Cached Song");
        StdoutCapture out;
        QVERIFY(w()._dj_push(site));
        QCOMPARE(w().status->currentMessage(),
                 QStringLiteral("YouTube ready (cache): Cached Song"));
        QVERIFY(site->_yt_prepared);
        QCOMPARE(site->direct_url, cached);
        QCOMPARE(site->_yt_local_path, cached);
        QVERIFY(!site->_prep_started);
        QVERIFY(out.lines().contains("[PLAYLIST] YT CACHE HIT on add: " + kIdA + ".mp4"));
        // Covers two periods of the 3000 ms prefetch timer, so the ticks too must leave the cached
        // item alone.
        pass(6000);
        QVERIFY(_site->calls().isEmpty());
        QCOMPARE(w()._yt_local_play_path(site), cached);
    }

    // Three uncached items: the first downloads, the others wait their turn, however many
    // ticks pass, and then follow in list order, never two at once.
    void downloads_run_one_at_a_time_in_list_order() {
        const QString gate = _site.dir() + "/gate" + QString::number(++_count);
        ordered_json held = ytdlp_download_rule(kIdA);
        held["wait_for"] = gate.toStdString();
        _site->add_rule(held);
        _site->add_rule(ytdlp_download_rule(kIdB, 300));
        _site->add_rule(ytdlp_download_rule(kIdC, 300));
        auto a = video_site_song(kIdA, "First");
        auto b = video_site_song(kIdB, "Second");
        auto c = video_site_song(kIdC, "Third");
        StdoutCapture out;
        QVERIFY(w()._dj_push(a, false));
        QVERIFY(w()._dj_push(b, false));
        QVERIFY(w()._dj_push(c, false));
        QVERIFY(a->_prep_started);
        QVERIFY(!b->_prep_started && !c->_prep_started);
        QVERIFY(out.lines().contains("[PLAYLIST] Wait (another download running): Second"));
        // Opened after the three pushes, so a "Sequential next" line found in it comes from the
        // later handover.
        StdoutCapture later;
        // Waits until the held run is recorded; otherwise the id check below could find an empty
        // list.
        QVERIFY(QTest::qWaitFor([&] { return _site->calls().size() == 1; }, 10000));
        int most = 0;
        // Twenty steps of 500 make 10000, more than three timer periods, all while the gate is
        // shut.
        for (int i = 0; i < 20; ++i) {
            pass(500);
            most = std::max(most, prefetch_workers_running());
        }
        QCOMPARE(called_ids(_site.fake()), QStringList{kIdA});

        QVERIFY(write_text(gate, "open"));
        // `most` carries over from the held phase, so the final 1 covers both phases and also
        // proves that a worker was seen running.
        QVERIFY(pass_until([&] { return a->_yt_prepared && b->_yt_prepared && c->_yt_prepared; },
                           &most));
        QCOMPARE(most, 1);
        QCOMPARE(called_ids(_site.fake()), (QStringList{kIdA, kIdB, kIdC}));
        QVERIFY(later.lines().contains("[PLAYLIST] Sequential next: Second"));
        QCOMPARE(titles(w().dj_playlist), (QStringList{"First", "Second", "Third"}));
        for (const auto& song : {a, b, c}) {
            QCOMPARE(song->direct_url,
                     _yt_cache_dir() + "/" + song->webpage_url.right(11) + ".mp4");
            QVERIFY(!song->_prep_started);
        }
        QCOMPARE(w().status->currentMessage(), QStringLiteral("YouTube MP4 cached 10h: Third"));
    }

    void failed_item_leaves_the_list_and_is_not_tried_again() {
        _site->add_rule(ytdlp_failing_rule(kIdA));
        _site->add_rule(ytdlp_download_rule(kIdB));
        auto bad = video_site_song(kIdA, "Private");
        auto good = video_site_song(kIdB, "Public");
        StdoutCapture out;
        QVERIFY(w()._dj_push(bad, false));
        QVERIFY(w()._dj_push(good, false));
        // Waiting for the second item is enough: its download starts only after the first has
        // ended.
        QVERIFY(pass_until([&] { return good->_yt_prepared; }));
        QVERIFY(bad->_broken && bad->_yt_failed && !bad->_prep_started);
        QCOMPARE(titles(w().dj_playlist), QStringList{"Public"});
        QVERIFY(out.lines().contains("[PLAYLIST] Sequential next: Public"));
        bool said = false;
        for (const QString& line : out.lines())
            said = said || line.startsWith("[PLAYLIST] YT FAIL: ");
        QVERIFY(said);
        // Taken as a baseline, not fixed at one, because a single failure may involve several
        // runs.
        const int runs_of_bad = called_ids(_site.fake()).count(kIdA);
        QVERIFY(runs_of_bad >= 1);
        // Pushing it again and many ticks later the stand-in saw no further run for it.
        QVERIFY(!w()._dj_push(bad));
        QCOMPARE(w().status->currentMessage(), QStringLiteral("Rejected: file missing or broken"));
        for (int i = 0; i < 4; ++i) {
            pass(3000);
            w()._playlist_prep_tick();
        }
        QVERIFY(extractions_done(w()));
        QCOMPARE(called_ids(_site.fake()).count(kIdA), runs_of_bad);
    }

    void failed_download_shows_the_removal() {
        _site->add_rule(ytdlp_failing_rule(kIdA));
        auto bad = video_site_song(kIdA, "Gone Song");
        QVERIFY(w()._dj_push(bad));
        // With no other item queued, no later download can replace the removal message before it
        // is checked.
        QVERIFY(pass_until([&] { return w().dj_playlist.empty(); }));
        QCOMPARE(w().status->currentMessage(), QStringLiteral("Removed broken link: Gone Song"));
        QCOMPARE(w().dj_list->row_count(), 0);
    }

    // An item whose download could only give a stream link is prepared for every reader: the
    // push, the tick and the sequential step start no download, and Auto DJ plays the link.
    void stream_link_counts_as_prepared() {
        const QString link =
            QStringLiteral("https://rr1---sn-x.googlevideo.com/videoplayback?id=1");
        auto site = video_site_song(kIdA, "Streamed");
        // Sets by hand the state a link-only download leaves: both path fields hold the link, and
        // the timestamp is fresh so it doesn't count as expired.
        site->direct_url = link;
        site->_yt_local_path = link;
        site->_yt_prepared = true;
        site->_yt_ready_ts = wall_now();
        StdoutCapture out;
        QVERIFY(w()._dj_push(site));
        QVERIFY(out.lines().contains("[PLAYLIST] YT already cached: videoplayback"));
        for (int i = 0; i < 3; ++i) {
            w()._playlist_prep_tick();
            pass(3000);
        }
        QVERIFY(_site->calls().isEmpty());
        QVERIFY(!site->_prep_started);
        QCOMPARE(w()._yt_local_play_path(site), link);
        QVERIFY(w()._yt_song_ready_for_auto_dj(site));

        // Once it expired, the next prefetch fetches it anew.
        _site->add_rule(ytdlp_download_rule(kIdA));
        // Ten hours are 36000 s, so this age is one second past the lifetime.
        site->_yt_ready_ts = wall_now() - 36001;
        w()._prepare_playlist_entry(site);
        // The prepared flag was already true, so only the changed direct_url shows that the new
        // download finished.
        QVERIFY(pass_until([&] { return site->direct_url.endsWith(kIdA + ".mp4"); }));
        QCOMPARE(called_ids(_site.fake()).count(kIdA), 1);
    }

    // With Auto DJ off the 3 s timer still sweeps out entries whose files were deleted.
    void timer_drops_deleted_local_entries_with_auto_dj_off() {
        auto stays = Song::make("Stays", "Artist", _site.dir() + "/stays.mp3", "local");
        auto goes = Song::make("Goes", "Artist", _site.dir() + "/goes.mp3", "local");
        auto last = Song::make("Last", "Artist", _site.dir() + "/last.mp3", "local");
        for (const auto& song : {stays, goes, last})
            QVERIFY(write_text(song->path, QByteArray(4096, 'x')));
        for (const auto& song : {stays, goes, last})
            QVERIFY(w()._dj_push(song, false));
        // Deleted only after the push, which would have refused a missing file. Taking the middle
        // entry also checks that its neighbours keep their order.
        QVERIFY(QFile::remove(goes->path));
        QVERIFY(!w().auto_dj);
        QVERIFY(w()._playlist_prep_timer && w()._playlist_prep_timer->isActive());
        QCOMPARE(w()._playlist_prep_timer->interval(), 3000);
        // No tick is called by hand here, so the removal has to come from the running timer; 10 s
        // leaves room for three periods.
        QTRY_COMPARE_WITH_TIMEOUT(titles(w().dj_playlist), (QStringList{"Stays", "Last"}), 10000);
        QCOMPARE(w().dj_list->row_count(), 2);
    }
};

QTEST_MAIN(TestMainWindowPrefetch)
#include "tst_mainwindow_prefetch.moc"
