// ctest-labels: gui
// The Auto DJ refill and DJ SET on the console with scripted players on the test's clock and
// schedule: generated trees of MP3s (with FLACs, videos and CD+G pairs) fill the DJ playlist to
// 10 from the song list, the DJ history or a background walk, and DJ SET takes 3 songs per set
// folder in path order.
#include "autodj/auto_dj_refill_rules.h"
#include "autodj/dj_playlist.h"
#include "console/mainwindow.h"
#include "core/config_manager.h"
#include "support/media_fixtures.h"
#include "support/scripted_console.h"
#include "support/stdout_capture.h"
#include "support/test_env.h"

#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QStatusBar>
#include <QtTest/QtTest>

using namespace morvelin;
using namespace morvelin::test;

class TestMainWindowRefill : public QObject {
    Q_OBJECT

    std::unique_ptr<ScriptedConsole> _console;
    QString _dir;
    QString _mp3; // one ffmpeg-made MP3, copied for every song of a tree

    MainWindow& w() { return _console->window(); }
    ConfigManager& config() { return *w().config; }
    QString status() { return w().status->currentMessage(); }

    QString media(const QString& rel) {
        const QString path = _dir + "/" + rel;
        QDir().mkpath(QFileInfo(path).path());
        if (rel.endsWith(".mp3", Qt::CaseInsensitive))
            QFile::copy(_mp3, path);
        else
            write_text(path, QByteArray(512, 'x'));
        return path;
    }
    SongPtr library_song(const QString& rel) {
        return Song::make(QFileInfo(rel).completeBaseName(), "Band", media(rel));
    }
    QStringList playlist_paths() {
        QStringList out;
        for (const SongPtr& s : w().dj_playlist.entries())
            out << s->path;
        return out;
    }
    void auto_dj_on() {
        w().auto_dj_btn->click();
        QCOMPARE(w().auto_dj_btn->text(), QStringLiteral("AUTO DJ: ON"));
    }

private Q_SLOTS:
    void initTestCase() {
        _mp3 = env().make_dir("fixtures") + "/tone.mp3";
        QVERIFY(!sine_audio(_mp3, 1.0).isEmpty());
    }
    void init() {
        static int n = 0;
        _dir = env().make_dir(QStringLiteral("lib%1").arg(++n));
        _console = std::make_unique<ScriptedConsole>();
        QString error;
        QVERIFY2(_console->open(&error), qPrintable(error));
        // The store's files outlive a test; each starts from an empty library.
        config().set_songs({});
        config().set_library_roots({});
        config().set_dj_set_roots({});
        config().dj_history.clear();
        config().last_15_played.clear();
    }
    void cleanup() { _console.reset(); }

    // Plain MP3s of the song list under the root fill the list to 10; FLACs, videos, CD+G
    // songs, links and songs played within 3 hours or among the last 15 are passed over.
    void fills_ten_from_the_song_list() {
        std::vector<SongPtr> songs;
        for (int i = 0; i < 14; ++i)
            songs.push_back(library_song(QStringLiteral("r/%1.mp3").arg(i)));
        songs.push_back(library_song("r/x.flac"));
        songs.push_back(library_song("r/clip.mp4"));
        SongPtr cdg = library_song("r/k.mp3");
        cdg->has_cdg = true;
        songs.push_back(cdg);
        songs.push_back(library_song("outside/o.mp3"));
        config().set_songs(songs);
        config().set_library_roots({_dir + "/r"});
        config().mark_recently_played_path(songs[0]->path, songs[0]->title, songs[0]->artist);
        config().mark_recently_played_path(songs[1]->path, songs[1]->title, songs[1]->artist);
        config().last_15_played.append(songs[2]->title + "|Band");

        auto_dj_on();
        QCOMPARE(w().dj_playlist.size(), 10);
        QSet<QString> seen;
        for (const SongPtr& s : w().dj_playlist.entries()) {
            QVERIFY2(s->path.endsWith(".mp3") && s->path.contains("/r/"), qPrintable(s->path));
            QVERIFY(s != cdg && s != songs[0] && s != songs[1] && s != songs[2]);
            QVERIFY(std::find(songs.begin(), songs.end(), s) != songs.end()); // shared object
            QVERIFY(!seen.contains(s->path));
            seen.insert(s->path);
        }
        // A full list asks for nothing; with 9 the refill asks for 1.
        StdoutCapture out;
        w()._ensure_playlist_loaded(true);
        w().dj_playlist.take_head();
        w()._ensure_playlist_loaded(true);
        const QString text = out.finish();
        QCOMPARE(text.count("[AUTO DJ REFILL] Playlist="), 1);
        QVERIFY(text.contains(QString::fromUtf8("Playlist=9 → need 1 (force=True)")));
        QCOMPARE(w().dj_playlist.size(), 10);
    }

    // Unforced refills within 0.8 s of the last one do nothing; a forced one runs.
    void unforced_refills_are_spaced() {
        config().set_library_roots({_dir + "/r"});
        for (int i = 0; i < 30; ++i)
            media(QStringLiteral("r/%1.mp3").arg(i));
        // Auto DJ's flag alone: no idle start or timed refill of the switch runs meanwhile.
        w().auto_dj = true;
        w()._ensure_playlist_loaded(true);
        QCOMPARE(w().dj_playlist.size(), 10); // from the shallow scan
        for (int i = 0; i < 3; ++i)
            w().dj_playlist.take_head();
        // Checks wait until the capture ends, so a failure's message reaches the log.
        QList<int> sizes;
        StdoutCapture out;
        w()._ensure_playlist_loaded(false);
        sizes << w().dj_playlist.size();
        w()._ensure_playlist_loaded(true);
        sizes << w().dj_playlist.size();
        w().dj_playlist.take_head();
        _console->pass(500);
        w()._ensure_playlist_loaded(false);
        sizes << w().dj_playlist.size();
        _console->pass(400);
        w()._ensure_playlist_loaded(false);
        sizes << w().dj_playlist.size();
        const QString text = out.finish();
        QCOMPARE(sizes, QList<int>({7, 10, 9, 10}));
        QCOMPARE(int(text.count("[AUTO DJ REFILL] Playlist=")), 2);
        // The shallow scan's songs joined the song list; later refills take them from there.
        QCOMPARE(config().song_count(), size_t(10));
    }

    // A library that can never fill 10 (FLACs and videos only) keeps one forced refill waiting
    // at a time: a minute of retries stays a few dozen refills, not a growing storm.
    void a_library_that_cannot_fill_keeps_one_retry() {
        for (int i = 0; i < 5; ++i)
            media(QStringLiteral("r/%1.flac").arg(i));
        media("r/v.mp4");
        config().set_library_roots({_dir + "/r"});
        StdoutCapture out;
        // Steps the console schedules for itself (start-up work of other panels) are not retries.
        const int own = _console->schedule.pending();
        auto_dj_on();
        for (int t = 0; t < 60000; t += 100) {
            _console->pass(100);
            QCoreApplication::processEvents();
            QVERIFY2(_console->schedule.pending() < own + 12,
                     qPrintable(QString::number(_console->schedule.pending())));
        }
        const int refills = int(out.finish().count("[AUTO DJ REFILL] Playlist="));
        QVERIFY2(refills >= 20 && refills <= 70, qPrintable(QString::number(refills)));
        QVERIFY(w().dj_playlist.empty());
    }

    // Without a root the newest existing MP3s of the DJ history come in, newest first, passing
    // over links, missing files and songs played within 3 hours.
    void without_roots_the_history_fills() {
        const QString old_one = media("h/old.mp3");
        const QString gone = _dir + "/h/gone.mp3";
        const QString recent = media("h/recent.mp3");
        const QString newest = media("h/newest.mp3");
        auto entry = [](const QString& path, const QString& title) {
            return ordered_json{
                {"title", title.toStdString()}, {"artist", ""}, {"path", path.toStdString()}};
        };
        config().dj_history = {entry(old_one, "Old"), entry(gone, "Gone"),
                               entry("https://site/x.mp3", "Link"), entry(recent, "Recent"),
                               entry(newest, "")};
        config().mark_recently_played_path(recent, "Recent", QString());
        auto_dj_on();
        QCOMPARE(playlist_paths(), QStringList({newest, old_one}));
        QCOMPARE(w().dj_playlist.at(0)->title, QStringLiteral("newest"));
        QCOMPARE(w().dj_playlist.at(0)->artist, QStringLiteral("History"));
        QCOMPARE(w().dj_playlist.at(1)->title, QStringLiteral("Old"));
        QCOMPARE(config().song_count(), size_t(0));
    }

    // MP3s deeper than the shallow scan reaches come from the background walk, never one with a
    // CD+G partner; a result that arrives after AUTO DJ OFF adds nothing and frees the scan.
    void deep_files_come_from_the_background_walk() {
        for (int i = 0; i < 6; ++i)
            media(QStringLiteral("r/1/2/3/4/%1.mp3").arg(i));
        const QString paired = media("r/1/2/3/4/pair.mp3");
        media("r/1/2/3/4/pair.CDG");
        config().set_library_roots({_dir + "/r"});
        auto_dj_on();
        QTRY_COMPARE_WITH_TIMEOUT(w().dj_playlist.size(), 6, 10000);
        QVERIFY(!playlist_paths().contains(paired));
        QTRY_VERIFY(!w()._auto_dj_root_scan_busy);
        QCOMPARE(status(), QStringLiteral("Auto DJ: +6 tracks ready"));

        w().auto_dj_btn->click();
        QVERIFY(!w().auto_dj);
        w().dj_playlist.clear();
        w()._auto_dj_root_scan_busy = true;
        w()._on_auto_dj_root_scan_done({_dir + "/r/1/2/3/4/0.mp3"}, 10);
        QVERIFY(w().dj_playlist.empty());
        QVERIFY(!w()._auto_dj_root_scan_busy);
    }

    // After Add Folder, the pool index adds the MP3s of every known folder to the song list,
    // makes those folders roots and saves them.
    void pool_index_grows_the_library_and_roots() {
        media("a/one.mp3");
        const QString two = media("b/two.mp3");
        media("b/two.cdg");
        const QString three = media("c/three.mp3");
        config().set_library_roots({_dir + "/a"});
        config().dj_history = {ordered_json{{"title", "T"}, {"path", three.toStdString()}}};
        config().file_cache = {_dir + "/b"};
        w()._ensure_auto_dj_mp3_pool();
        QTRY_VERIFY(!w()._auto_dj_scan_busy);
        QStringList paths;
        for (const SongPtr& s : config().songs())
            paths << s->path;
        paths.sort();
        QCOMPARE(paths, QStringList({_dir + "/a/one.mp3", three}));
        QCOMPARE(config().library_roots(), QStringList({_dir + "/a", _dir + "/c", _dir + "/b"}));
        QTRY_VERIFY(read_all(config().file_path("songs.json")).contains("three.mp3"));
        QVERIFY(!paths.contains(two));
    }

    // Three set folders of 5 MP3s: 3 random songs of A, then of B, then of C; DJ SET ON's batch
    // of 30 then opens the next round, which takes the other 2 of each.
    void dj_set_takes_three_per_folder_in_order() {
        for (const char* f : {"C", "a", "B"})
            for (int i = 0; i < 5; ++i)
                media(QStringLiteral("set/%1/%2.mp3").arg(f).arg(i));
        config().set_dj_set_roots({_dir + "/set"});
        w()._auto_dj_user_paused = true;
        w().btn_add_dj->click();
        QVERIFY(w().auto_dj);
        QVERIFY(!w()._auto_dj_user_paused);
        QCOMPARE(w().auto_dj_btn->text(), QStringLiteral("AUTO DJ: ON"));
        QCOMPARE(w().btn_add_dj->text(), QStringLiteral("DJ SET: ON"));
        QTRY_COMPARE_WITH_TIMEOUT(w().dj_playlist.size(), 15, 10000);
        const QStringList folders = {"a", "a", "a", "B", "B", "B", "C", "C",
                                     "C", "a", "a", "B", "B", "C", "C"};
        QSet<QString> seen;
        for (int i = 0; i < 15; ++i) {
            const SongPtr s = w().dj_playlist.at(i);
            QCOMPARE(s->artist, folders[i]);
            QVERIFY(!seen.contains(s->path));
            seen.insert(s->path);
        }
        // OFF keeps Auto DJ and the set's songs.
        w().btn_add_dj->click();
        QCOMPARE(w().btn_add_dj->text(), QStringLiteral("DJ SET: OFF"));
        QVERIFY(w().auto_dj);
        QCOMPARE(w().dj_playlist.size(), 15);
        QCOMPARE(status(), QString::fromUtf8("DJ SET: OFF — Auto DJ keeps mixing random MP3s"));
    }

    // DJ SET ON makes the folder map it forgot anew from the song list on a worker: the click
    // itself adds nothing, and the seed comes with that map. A map made for a DJ SET ON that was
    // switched off again, or followed by another, adds nothing of its own.
    void dj_set_on_seeds_when_its_folder_map_arrives_data() {
        QTest::addColumn<int>("clicks"); // of the DJ SET button before the map arrives
        QTest::addColumn<int>("seeded");
        QTest::newRow("on") << 1 << 20;
        QTest::newRow("on, off") << 2 << 0;
        QTest::newRow("on, off, on") << 3 << 20;
    }
    void dj_set_on_seeds_when_its_folder_map_arrives() {
        QFETCH(int, clicks);
        QFETCH(int, seeded);
        std::vector<SongPtr> songs;
        for (const char* f : {"a", "b", "c", "d", "e"})
            for (int i = 0; i < 4; ++i)
                songs.push_back(library_song(QStringLiteral("set/%1/%2.mp3").arg(f).arg(i)));
        config().set_songs(songs);
        config().set_dj_set_roots({_dir + "/set"});
        StdoutCapture out;
        for (int i = 0; i < clicks; ++i)
            w().btn_add_dj->click();
        QCOMPARE(w().dj_playlist.size(), 0);
        QVERIFY(!w()._dj_set_folder_cache.has_value());
        QTRY_VERIFY(!w()._dj_set_seed_busy);
        QTRY_VERIFY(!w()._dj_set_cache_busy);
        QCoreApplication::processEvents();
        const QString text = out.finish();
        QCOMPARE(text.count(QString::fromUtf8("[DJ SET] ON — seeded")), seeded > 0 ? 1 : 0);
        QCOMPARE(w().dj_playlist.size(), seeded);
        QCOMPARE(status(), seeded > 0 ? QString::fromUtf8("DJ SET ON + AUTO DJ — 20 tracks (3 "
                                                          "random per subfolder)")
                                      : QString::fromUtf8("DJ SET: OFF — Auto DJ keeps mixing "
                                                          "random MP3s"));
        QStringList folders;
        for (const SongPtr& s : w().dj_playlist.entries())
            folders << s->artist;
        // Three of each folder, then the top-up's round takes the fourth.
        if (seeded > 0)
            QCOMPARE(folders, QStringList({"a", "a", "a", "b", "b", "b", "c", "c", "c", "d",
                                           "d", "d", "e", "e", "e", "a", "b", "c", "d", "e"}));
    }

    // Set folders that the song list does not know yet: DJ SET ON's own scan of the disk finds
    // them, and its batch of 30 lists every one of their songs, 3 per folder in path order.
    void dj_set_on_seeds_from_folders_not_yet_indexed() {
        for (const char* f : {"a", "b", "c", "d", "e"})
            for (int i = 0; i < 3; ++i)
                media(QStringLiteral("set/%1/%2.mp3").arg(f).arg(i));
        config().set_dj_set_roots({_dir + "/set"});
        StdoutCapture out;
        w().btn_add_dj->click();
        QTRY_VERIFY(!w()._dj_set_seed_busy);
        QCoreApplication::processEvents();
        // What the seed listed, before any background rebuild or refill adds more.
        QStringList folders;
        for (const SongPtr& s : w().dj_playlist.entries())
            folders << s->artist;
        QTRY_VERIFY(!w()._dj_set_cache_busy);
        const QString text = out.finish();
        QVERIFY2(text.contains(QString::fromUtf8("[DJ SET] ON — seeded 15 tracks, playlist=15")),
                 qPrintable(text));
        QCOMPARE(folders, QStringList({"a", "a", "a", "b", "b", "b", "c", "c", "c", "d", "d", "d",
                                       "e", "e", "e"}));
        QCOMPARE(w().dj_playlist.size(), 15);
        QCOMPARE(status(), QString::fromUtf8("DJ SET ON + AUTO DJ — 15 tracks (3 random per "
                                             "subfolder)"));
    }

    // A library of fewer than 10 MP3s cannot fill the list, so the refill retries every 1.5 s
    // all night: it reads the tree again only when a folder of it changed.
    void a_small_unchanged_library_is_not_walked_again() {
        media("r/a.mp3");
        media("r/sub/b.mp3");
        media("r/sub/1/2/3/4/c.mp3");
        media("r/sub/other/cover.jpg");
        config().set_library_roots({_dir + "/r"});
        StdoutCapture out;
        auto_dj_on();
        // Each background walk ends before the clock moves on, so every retry can start one.
        const auto run_for = [&](int ms) {
            for (int t = 0; t < ms; t += 100) {
                _console->pass(100);
                QTRY_VERIFY(!w()._auto_dj_root_scan_busy);
            }
        };
        QTRY_COMPARE_WITH_TIMEOUT(w().dj_playlist.size(), 3, 10000);
        run_for(3000);
        const int reads = refill_folder_reads();
        run_for(20000);
        const QString text = out.finish();
        QVERIFY2(text.count("[AUTO DJ REFILL] Playlist=") >= 8,
                 qPrintable(QString::number(text.count("[AUTO DJ REFILL] Playlist="))));
        QVERIFY2(text.count("[AUTO DJ REFILL] Background scan for") >= 8, qPrintable(text));
        QCOMPARE(refill_folder_reads(), reads);

        // A new song deep in the tree changes its folder: the next refill reads again and finds it.
        const QString added = media("r/sub/1/2/3/4/d.mp3");
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                _console->pass(100);
                return playlist_paths().contains(added);
            }(),
            20000);
        QVERIFY(refill_folder_reads() > reads);
        QCOMPARE(w().dj_playlist.size(), 4);
    }

    // A set whose songs were all played within 4 hours gives nothing and retries on one timer.
    void dj_set_all_blocked_keeps_one_retry() {
        QStringList files;
        for (int i = 0; i < 3; ++i)
            files << media(QStringLiteral("set/a/%1.mp3").arg(i));
        for (const QString& f : files)
            config().mark_recently_played_path(f);
        config().set_dj_set_roots({_dir + "/set"});
        StdoutCapture out;
        const int own = _console->schedule.pending();
        w().btn_add_dj->click();
        QTRY_VERIFY(!w()._dj_set_cache_busy);
        for (int t = 0; t < 30000; t += 100) {
            _console->pass(100);
            QCoreApplication::processEvents();
            QVERIFY2(_console->schedule.pending() < own + 12,
                     qPrintable(QString::number(_console->schedule.pending())));
        }
        const QString text = out.finish();
        QVERIFY(text.contains("[DJ SET REFILL] No tracks yet (empty or all blocked 4h)"));
        QVERIFY(w().dj_playlist.empty());
        QVERIFY2(text.count("[AUTO DJ REFILL] Playlist=") <= 60,
                 qPrintable(QString::number(text.count("[AUTO DJ REFILL] Playlist="))));
    }

    void dj_set_without_any_root_stays_off() {
        w().btn_add_dj->click();
        QCOMPARE(w().btn_add_dj->text(), QStringLiteral("DJ SET: OFF"));
        QVERIFY(!w().btn_add_dj->isChecked());
        QVERIFY(!w().auto_dj);
        QCOMPARE(status(), QStringLiteral("DJ SET: use Add Set to choose folders first"));
    }

    void add_set_keeps_one_root_per_folder() {
        const QString folder = env().make_dir("chosen_set");
        w().choose_library_folder = [folder](QWidget*, const QString&) { return folder + "/"; };
        w().btn_add_files->click();
        w().btn_add_files->click();
        QCOMPARE(config().dj_set_roots(), QStringList({folder}));
        QTRY_VERIFY(!w()._dj_set_cache_busy);
        QVERIFY(status().startsWith("Add Set: chosen_set (1 folder(s))"));
    }
};

MORVELIN_TEST_MAIN(TestMainWindowRefill)
#include "tst_mainwindow_refill.moc"
