// ctest-labels: unit
// The refill's and DJ SET's rules without a window: which songs the refill may add, the roots,
// the walks of generated folder trees, and the DJ SET pool of 3 songs per folder in path order.
#include "autodj/auto_dj_refill_rules.h"
#include "autodj/dj_set_rules.h"
#include "core/clock.h"
#include "core/config_manager.h"
#include "core/play_history_index.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>

using namespace morvelin;
using namespace morvelin::test;

// Checks free functions and small classes against folder trees planted on disk and against made-up
// paths that need no disk. The one state the tests share is _dir, which init() renews before a
// test runs, so they can run in any order. file() plants an entry and returns its path, which then
// serves as the expected value. The table-driven tests take their cases from the _data method of
// the same name. The DJ SET tests build on one another's subjects: a scan or a path list gives a
// folder map, the map feeds a pool or a queue, and the cache keeps such a map current.
class TestAutoDjRefillRules : public QObject {
    Q_OBJECT

    QString _dir;

    // The 64 filler bytes are no audio, so the scans under test must go by name and place alone.
    // Callers pass nested names without making folders first, and rely on write_text for the
    // parents.
    QString file(const QString& rel) {
        const QString path = _dir + "/" + rel;
        write_text(path, QByteArray(64, 'x'));
        return path;
    }

private Q_SLOTS:
    // Qt Test calls this before each test function and again before each data row.
    void init() {
        // The static counter outlives the single call, giving tree1, tree2 and so on. With a
        // reused folder, files of an earlier test would be counted by the exact size checks below.
        static int n = 0;
        _dir = env().make_dir(QStringLiteral("tree%1").arg(++n));
    }

    // The first row is the one accepted case. The later rows each bring in something that must
    // rule a song out, so a new rule needs its own row here.
    void plain_mp3_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("cdg");
        QTest::addColumn<bool>("plain");
        QTest::newRow("mp3") << "/m/a/Song.MP3"
                             << "local" << false << true;
        QTest::newRow("flac") << "/m/a/song.flac"
                              << "local" << false << false;
        QTest::newRow("video") << "/m/a/clip.mp4"
                               << "local" << false << false;
        // The address ends in .mp3, so the extension by itself must not let a song in.
        QTest::newRow("link") << "https://x/a.mp3"
                              << "url" << false << false;
        QTest::newRow("video site") << "/m/a.mp3"
                                    << "YouTube" << false << false;
        QTest::newRow("yt") << "/m/a.mp3"
                            << "yt" << false << false;
        QTest::newRow("karaoke source") << "/m/a.mp3"
                                        << "karaoke" << false << false;
        // Path and source are those of an acceptable song; the flag alone decides.
        QTest::newRow("cd+g flag") << "/m/a.mp3"
                                   << "local" << true << false;
        // The reverse of the row above: the flag is off and the name alone gives the pair away.
        QTest::newRow("cdg pair name") << "/m/a.cdg.mp3"
                                       << "local" << false << false;
        QTest::newRow("karaoke folder") << "/m/Karaoke/a.mp3"
                                        << "local" << false << false;
        // No slash stands before the folder name, so a search for "/karaoke/" would miss this one.
        QTest::newRow("karaoke relative") << "karaoke/a.mp3"
                                          << "local" << false << false;
        // Backslashes must part folders on Linux too, where Qt leaves them as ordinary characters.
        QTest::newRow("backslashes") << "C:\\m\\karaoke\\a.mp3"
                                     << "local" << false << false;
        QTest::newRow("empty") << ""
                               << "local" << false << false;
    }
    void plain_mp3() {
        QFETCH(QString, path);
        QFETCH(QString, source);
        QFETCH(bool, cdg);
        QFETCH(bool, plain);
        // The fields are set one by one so that source and has_cdg are exactly what the row says.
        Song song;
        song.path = path;
        song.source = source;
        song.has_cdg = cdg;
        QCOMPARE(is_auto_refill_mp3(song), plain);
    }

    void under_root_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("under");
        QTest::newRow("root itself") << "/music/rock" << true;
        QTest::newRow("below") << "/music/rock/a/b.mp3" << true;
        QTest::newRow("other case") << "/Music/ROCK/b.mp3" << true;
        QTest::newRow("dotted") << "/music/./rock/b.mp3" << true;
        // A bare startsWith on the root would accept this path, since "/music/rocky" begins with
        // "/music/rock"; the match has to end at a folder boundary.
        QTest::newRow("name prefix only") << "/music/rocky/b.mp3" << false;
        QTest::newRow("elsewhere") << "/other/b.mp3" << false;
    }
    void under_root() {
        QFETCH(QString, path);
        QFETCH(bool, under);
        // The null root must match nothing: taken as an empty prefix it would hold every path, and
        // the "elsewhere" row would fail. The trailing slash on the second root must not keep
        // "root itself" from matching.
        QCOMPARE(path_under_any_root(path, {QString(), "/music/rock/"}), under);
    }

    void roots_are_normalised_once() {
        // Five entries come down to two: the empty and the blank one go, "/a/b/" loses its slash,
        // and "/a/./b" is then a repeat of it. The order of first appearance stays.
        QCOMPARE(refill_roots({"/a/b/", "", " ", "/a/./b", "/c"}), QStringList({"/a/b", "/c"}));
    }

    void cdg_partner() {
        const QString lower = file("k/one.mp3");
        file("k/one.cdg");
        const QString upper = file("k/two.mp3");
        file("k/two.CDG");
        // This song shares its folder with two .cdg files, but neither has its base name, so a
        // partner must match by name and not just by folder.
        const QString alone = file("k/three.mp3");
        QVERIFY(has_cdg_partner(lower));
        QVERIFY(has_cdg_partner(upper));
        QVERIFY(!has_cdg_partner(alone));
    }

    // Depth 3 at most, hidden names skipped, only MP3s of any case.
    void shallow_scan_depth() {
        // Depth counts the folders below the root: a.mp3 is at 0 and 1/2/3/d.mp3 at 3, the last
        // level read. The file under 1/2/3/4 is at 4 and stays out.
        const QStringList want = {file("a.mp3"), file("1/b.MP3"), file("1/2/c.mp3"),
                                  file("1/2/3/d.mp3")};
        file("1/2/3/4/too-deep.mp3");
        file(".hidden/e.mp3");
        file("1/.f.mp3");
        file("1/song.flac");
        QStringList got = shallow_scan_mp3s({_dir}, 1000, {});
        // Both lists are sorted because the order in which the scan meets the files is not part of
        // the rule.
        got.sort();
        QStringList sorted = want;
        sorted.sort();
        QCOMPARE(got, sorted);
    }

    void shallow_scan_stops_with_enough() {
        const QString second = _dir + "/second";
        for (int i = 0; i < 5; ++i)
            file(QStringLiteral("first/%1.mp3").arg(i));
        file("second/x.mp3");
        // The first root holds exactly five songs. A limit of 5 is met there, while 6 needs the
        // one song of the second root.
        QCOMPARE(shallow_scan_mp3s({_dir + "/first", second}, 5, {}).size(), 5);
        QCOMPARE(shallow_scan_mp3s({_dir + "/first", second}, 6, {}).size(), 6);
        // A tree of more folders than the scan lists is cut short.
        for (int i = 0; i < kShallowScanFolders + 40; ++i)
            file(QStringLiteral("wide/%1/a.mp3").arg(i));
        // With one song per folder the result counts the folders read. The root "wide" holds no
        // song itself but uses up one place of the budget, hence the minus one.
        QCOMPARE(shallow_scan_mp3s({_dir + "/wide"}, 100000, {}).size(), kShallowScanFolders - 1);
        // A root that cannot be read must yield one log line naming it, not an abort.
        QStringList logged;
        shallow_scan_mp3s({_dir + "/missing"}, 5, [&](const QString& l) { logged << l; });
        QCOMPARE(logged.size(), 1);
        QVERIFY(logged[0].startsWith("[AUTO DJ] shallow scan " + _dir + "/missing: "));
    }

    void full_walk_skips_listed_and_stops() {
        // Both songs lie deeper than the three levels of the shallow scan, five and six folders
        // down.
        const QString listed = file("a/b/c/d/e/deep.mp3");
        const QString free = file("a/b/c/d/e/f/deeper.mp3");
        // The skip set holds lower-case paths, while the result keeps the spelling normalize_path
        // gives.
        QCOMPARE(walk_roots_for_mp3s({_dir}, {listed.toLower()}, 100, {}),
                 QStringList({normalize_path(free)}));
        for (int i = 0; i < 30; ++i)
            file(QStringLiteral("many/%1/x.mp3").arg(i));
        QCOMPARE(walk_roots_for_mp3s({_dir + "/many"}, {}, 7, {}).size(), 7);
    }

    // Three set folders of 5 MP3s give 3 random songs of each, folder by folder in lower-case
    // path order; a folder whose songs are all blocked shows ":0(4h)".
    void pool_three_per_folder_in_path_order() {
        // The names are out of order and of mixed case on purpose: plain character order would put
        // "Done" before "b", lower-case order puts it last.
        for (const char* folder : {"c", "A", "b", "Done"})
            for (int i = 0; i < 5; ++i)
                file(QStringLiteral("%1/s%2.mp3").arg(folder).arg(i));
        file("b/notes.txt");
        // The root has no MP3 of its own and gets no map entry, so four folders remain. notes.txt
        // is not counted: 4 folders of 5 songs make 20.
        const DjSetFolderMap map = scan_dj_set_roots({_dir}, 400);
        QCOMPARE(map.size(), 4);
        QCOMPARE(folder_map_path_count(map), 20);
        // The seed is fixed but the generator runs on through the rounds, so the checks below must
        // hold for whichever songs are drawn.
        std::mt19937 rng(7);
        const auto blocked = [](const QString& path) { return path.contains("/Done/"); };
        // Exclusions are compared in lower case. Folder b still has four songs left to draw its
        // three from.
        const QString excluded = (_dir + "/b/s0.mp3").toLower();
        for (int round = 0; round < 3; ++round) {
            const DjSetPool pool = build_dj_set_pool(map, {excluded}, blocked, rng);
            QCOMPARE(pool.stats, QStringList({"A:3", "b:3", "c:3", "Done:0(4h)"}));
            QCOMPARE(int(pool.songs.size()), 9);
            QSet<QString> seen;
            for (int i = 0; i < 9; ++i) {
                const SongPtr& s = pool.songs[size_t(i)];
                // Songs come in runs of three per folder: 0 to 2 from A, 3 to 5 from b, 6 to 8
                // from c.
                const QString folder = QStringList({"A", "b", "c"})[i / 3];
                QCOMPARE(s->artist, folder);
                QCOMPARE(QFileInfo(s->path).dir().dirName(), folder);
                QCOMPARE(s->title, QFileInfo(s->path).completeBaseName());
                QVERIFY(s->path.toLower() != excluded);
                QVERIFY(!seen.contains(s->path));
                seen.insert(s->path);
            }
        }
        // The second argument caps the folders shown, so the third entry is dropped.
        QCOMPARE(dj_set_stats_text({"A:3", "b:3", "c:1"}, 2), QString::fromUtf8("A:3 → b:3"));
    }

    void folder_map_scan_is_bounded() {
        for (int i = 0; i < 20; ++i)
            file(QStringLiteral("f%1/x.mp3").arg(i, 2, 10, QChar('0')));
        // The root is one folder of the budget.
        QCOMPARE(scan_dj_set_roots({_dir}, 6).size(), 5);
        DjSetFolderMap map;
        // Adding the same path twice must leave one entry, and the FLAC none.
        add_to_folder_map(map, "/m/a/x.MP3");
        add_to_folder_map(map, "/m/a/x.MP3");
        add_to_folder_map(map, "/m/a/y.flac");
        QCOMPARE(map.value("/m/a"), QStringList({"/m/a/x.MP3"}));
    }
    // The refill's history index answers as the store's own test does from the DJ history:
    // by path (normalised, any case) or title (trimmed, any case), within the hours asked, over
    // the newest entries the store looks at.
    void history_index_data() {
        QTest::addColumn<QString>("entry_path");
        QTest::addColumn<QString>("entry_title");
        QTest::addColumn<double>("age_hours"); // negative: a date that cannot be read
        QTest::addColumn<int>("newer");        // entries of other songs played after it
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("title");
        QTest::addColumn<double>("hours");
        QTest::addColumn<bool>("played");
        const QString p = "/m/Set/a.mp3";
        QTest::newRow("same path") << p << "A" << 1.0 << 0 << p << "" << 3.0 << true;
        QTest::newRow("path spelled otherwise") << "/m//set/./A.MP3"
                                                << "A" << 1.0 << 0 << p << "" << 3.0 << true;
        // This row and the next share an age of 3.5 hours; asking for 3 and then 4 hours puts it
        // on either side of the limit.
        QTest::newRow("older than the hours") << p << "A" << 3.5 << 0 << p << "" << 3.0 << false;
        QTest::newRow("within 4 hours") << p << "A" << 3.5 << 0 << p << "" << 4.0 << true;
        // The paths cannot match here, so the title has to, after trimming and ignoring case.
        QTest::newRow("title") << "/elsewhere/b.mp3"
                               << " Song " << 1.0 << 0 << ""
                               << "song" << 4.0 << true;
        QTest::newRow("other title") << p << "Song" << 1.0 << 0 << ""
                                     << "songs" << 4.0 << false;
        QTest::newRow("link asked") << "http://h/a.mp3"
                                    << "" << 1.0 << 0 << "http://h/a.mp3"
                                    << "" << 3.0 << false;
        // Path and title both match, yet an entry whose age is unknown must not count as played.
        QTest::newRow("date unreadable") << p << "A" << -1.0 << 0 << p << "A" << 3.0 << false;
        // With as many newer entries as the lookback holds, this one falls just outside; one fewer
        // in the next row makes it the oldest still looked at.
        QTest::newRow("past the entries looked at")
            << p << "A" << 1.0 << ConfigManager::history_lookback_entries << p << "" << 3.0
            << false;
        QTest::newRow("just inside them")
            << p << "A" << 1.0 << ConfigManager::history_lookback_entries - 1 << p << "" << 3.0
            << true;
    }
    void history_index() {
        QFETCH(QString, entry_path);
        QFETCH(QString, entry_title);
        QFETCH(double, age_hours);
        QFETCH(int, newer);
        QFETCH(QString, path);
        QFETCH(QString, title);
        QFETCH(double, hours);
        QFETCH(bool, played);
        ConfigManager store(_dir + "/store");
        // The store reads the clock again later. The ages in the table stay at least half an hour
        // from the hours asked, so that small delay cannot change an answer.
        const double now = wall_now();
        const QString date = age_hours < 0 ? QStringLiteral("yesterday")
                                           : format_history_date(now - age_hours * 3600);
        store.dj_history = {ordered_json{{"title", entry_title.toStdString()},
                                         {"path", entry_path.toStdString()},
                                         {"date", date.toStdString()}}};
        // The history runs from oldest to newest, so the fillers are appended after the entry to
        // push it back.
        for (int i = 0; i < newer; ++i)
            store.dj_history.push_back(
                ordered_json{{"title", QStringLiteral("other %1").arg(i).toStdString()},
                             {"path", QStringLiteral("/m/other/%1.mp3").arg(i).toStdString()},
                             {"date", format_history_date(now - 60).toStdString()}});
        const PlayHistoryIndex index(store.dj_history, ConfigManager::history_lookback_entries);
        // The index takes a point in time and the store a number of hours; both must give the
        // row's answer, or the refill and the store would disagree about the same song.
        QCOMPARE(index.played_since(path, title, now - hours * 3600), played);
        QCOMPARE(store.was_played_within_hours(path, hours, title), played);
    }

    // A batch builds only the folders it reaches: the 4-hour test runs for those alone, and a
    // play heard after the pool began still keeps a later folder's songs out.
    void queue_builds_only_the_folders_it_reaches() {
        // Three digits with leading zeros make path order equal number order; unpadded, f10 would
        // come before f2.
        const auto folder = [](int f) { return QStringLiteral("f%1").arg(f, 3, 10, QChar('0')); };
        DjSetFolderMap map;
        for (int f = 0; f < 500; ++f)
            for (int i = 0; i < 4; ++i)
                add_to_folder_map(map, QStringLiteral("/set/%1/s%2.mp3").arg(folder(f)).arg(i));
        QSet<QString> played;
        int tests = 0;
        // The set is captured by reference, so songs added to it later count from the next test
        // on.
        const auto blocked = [&](const QString& path) {
            ++tests;
            return played.contains(path);
        };
        DjSetQueue queue(map, {}, blocked, std::mt19937(3));
        for (int i = 0; i < 10; ++i) {
            const SongPtr song = queue.take_front();
            // Ten songs use up folders 0 to 2 and take the first of folder 3, which is built whole
            // at that moment.
            QVERIFY(song);
            QCOMPARE(song->artist, folder(i / 3));
        }
        QCOMPARE(tests, 12); // 3 songs of each of the 4 folders reached
        QVERIFY(!queue.fully_built());
        // All four songs of folder 4 become blocked after the queue was made but before it gets
        // there.
        for (int i = 0; i < 4; ++i)
            played.insert(QStringLiteral("/set/%1/s%2.mp3").arg(folder(4)).arg(i));
        // The two songs left of folder 3 were already chosen, so they come first. Folder 4 then
        // gives nothing and the next song is from folder 5.
        for (int i = 0; i < 2; ++i)
            QCOMPARE(queue.take_front()->artist, folder(3));
        QCOMPARE(queue.take_front()->artist, folder(5));
        QCOMPARE(queue.stats().mid(3, 3),
                 QStringList({folder(3) + ":3", folder(4) + ":0(4h)", folder(5) + ":3"}));
        // Five folders gave three songs each, 0 to 3 and 5. The count includes the 13 already
        // taken.
        QCOMPARE(queue.built_songs(), 15);
    }

    // The kept folder map takes the song list's paths it has not seen yet; a song passed over
    // under one set of roots comes in when the roots grow to hold it; a map from the disk
    // replaces it, and the song list's paths that map lacks are entered again, once.
    void folder_cache_follows_songs_and_roots() {
        std::vector<SongPtr> songs = {
            Song::make("a", "x", "/m/a/1.mp3"), Song::make("b", "x", "/m/b/1.mp3"),
            Song::make("v", "x", "/m/a/v.mp4"), Song::make("l", "x", "http://h/m/a/x.mp3")};
        DjSetFolderCache cache;
        // Having no value differs from holding an empty map, and reset() must lead back to it.
        QVERIFY(!cache.has_value());
        cache.add_songs(songs, {"/m/a"});
        QCOMPARE(cache.map().keys(), QStringList({"/m/a"}));
        QCOMPARE(cache.map().value("/m/a"), QStringList({"/m/a/1.mp3"}));
        songs.push_back(Song::make("c", "x", "/m/a/2.mp3"));
        cache.add_songs(songs, {"/m/a"});
        QCOMPARE(cache.map().value("/m/a"), QStringList({"/m/a/1.mp3", "/m/a/2.mp3"}));
        // /m/b/1.mp3 was passed over in the earlier calls. Growing the roots must bring it in
        // without entering the songs of /m/a a second time.
        cache.add_songs(songs, {"/m/a", "/m/b"});
        QCOMPARE(cache.map().keys(), QStringList({"/m/a", "/m/b"}));

        DjSetFolderMap disk;
        add_to_folder_map(disk, "/m/a/2.mp3");
        add_to_folder_map(disk, "/m/a/3.mp3");
        cache.set(disk);
        // The second, identical call must change nothing. Song 1 is missing from the disk map and
        // is appended behind its entries, while song 2 is already there and is not repeated.
        cache.add_songs(songs, {"/m/a", "/m/b"});
        cache.add_songs(songs, {"/m/a", "/m/b"});
        QCOMPARE(cache.map().value("/m/a"),
                 QStringList({"/m/a/2.mp3", "/m/a/3.mp3", "/m/a/1.mp3"}));
        QCOMPARE(cache.map().value("/m/b"), QStringList({"/m/b/1.mp3"}));
        cache.reset();
        QVERIFY(!cache.has_value());
    }

    // Whether the cache reads Songs or paths copied for a worker, each path lands where the
    // plain rule puts it: under its normalised folder when it lies under a root, once, however
    // its folder is written and in whatever order its folder's songs come.
    void folder_cache_enters_paths_as_the_plain_rule_does() {
        // The list mixes odd spellings of /m/a with near misses such as /m/ab, and /m/b/9.mp3
        // splits the songs of /m/a so that a folder's songs do not come in one run.
        const QStringList paths = {"/m/a/1.mp3",         "/m/b/9.mp3",   "/m/a/2.MP3",
                                   "/m//a/3.mp3",        "/m/a/./4.mp3", "/m/ab/5.mp3",
                                   "/m/a/sub/6.mp3",     "/m/a/x.flac",  "rel.mp3",
                                   "http://h/m/a/7.mp3", "/m/a/1.mp3",   "/m/a/../a/8.mp3"};
        const QStringList roots = {"/m/a", "/m/b"};
        const RootMatcher under(roots);
        DjSetFolderMap plain;
        // The expected map is built path by path with the simple functions. Links are left out by
        // hand here, since the test is on the bare path.
        for (const QString& path : paths)
            if (!path.startsWith("http") && under.contains(path)) add_to_folder_map(plain, path);
        QCOMPARE(plain.keys(), QStringList({"/m/a", "/m/a/sub", "/m/b"}));

        std::vector<SongPtr> songs;
        for (const QString& path : paths)
            songs.push_back(Song::make("t", "x", path));
        DjSetFolderCache from_songs;
        from_songs.add_songs(songs, roots);
        QCOMPARE(from_songs.map(), plain);
        // Twelve paths go in and eleven come out, so the copy drops just one; the other rejections
        // are left to make_dj_set_folder_cache, whose map must still equal the plain one.
        QCOMPARE(dj_set_song_paths(songs).size(), paths.size() - 1);
        const DjSetFolderCache made = make_dj_set_folder_cache({}, dj_set_song_paths(songs), roots);
        QCOMPARE(made.map(), plain);
        // A disk map comes first; the song list adds only what it lacks.
        DjSetFolderMap disk;
        // The disk map knows nothing of /m/a, so that folder must come whole from the song list,
        // while /m/b keeps its disk entry in front.
        add_to_folder_map(disk, "/m/b/0.mp3");
        const DjSetFolderCache both =
            make_dj_set_folder_cache(disk, dj_set_song_paths(songs), roots);
        QCOMPARE(both.map().value("/m/b"), QStringList({"/m/b/0.mp3", "/m/b/9.mp3"}));
        QCOMPARE(both.map().value("/m/a"), plain.value("/m/a"));
    }
};

MORVELIN_TEST_MAIN_CORE(TestAutoDjRefillRules)
#include "tst_auto_dj_refill_rules.moc"
