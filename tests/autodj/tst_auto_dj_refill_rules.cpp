// ctest-labels: unit
// The refill's and DJ SET's rules without a window: which songs the refill may add, the roots,
// the walks of generated folder trees, and the DJ SET pool of 3 songs per folder in path order.
#include "autodj/auto_dj_refill_rules.h"
#include "autodj/dj_set_rules.h"
#include "core/config_manager.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>

using namespace morvelin;
using namespace morvelin::test;

class TestAutoDjRefillRules : public QObject {
    Q_OBJECT

    QString _dir;

    QString file(const QString& rel) {
        const QString path = _dir + "/" + rel;
        write_text(path, QByteArray(64, 'x'));
        return path;
    }

private Q_SLOTS:
    void init() {
        static int n = 0;
        _dir = env().make_dir(QStringLiteral("tree%1").arg(++n));
    }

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
        QTest::newRow("link") << "https://x/a.mp3"
                              << "url" << false << false;
        QTest::newRow("video site") << "/m/a.mp3"
                                    << "YouTube" << false << false;
        QTest::newRow("yt") << "/m/a.mp3"
                            << "yt" << false << false;
        QTest::newRow("karaoke source") << "/m/a.mp3"
                                        << "karaoke" << false << false;
        QTest::newRow("cd+g flag") << "/m/a.mp3"
                                   << "local" << true << false;
        QTest::newRow("cdg pair name") << "/m/a.cdg.mp3"
                                       << "local" << false << false;
        QTest::newRow("karaoke folder") << "/m/Karaoke/a.mp3"
                                        << "local" << false << false;
        QTest::newRow("karaoke relative") << "karaoke/a.mp3"
                                          << "local" << false << false;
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
        QTest::newRow("name prefix only") << "/music/rocky/b.mp3" << false;
        QTest::newRow("elsewhere") << "/other/b.mp3" << false;
    }
    void under_root() {
        QFETCH(QString, path);
        QFETCH(bool, under);
        QCOMPARE(path_under_any_root(path, {QString(), "/music/rock/"}), under);
    }

    void roots_are_normalised_once() {
        QCOMPARE(refill_roots({"/a/b/", "", " ", "/a/./b", "/c"}), QStringList({"/a/b", "/c"}));
    }

    void cdg_partner() {
        const QString lower = file("k/one.mp3");
        file("k/one.cdg");
        const QString upper = file("k/two.mp3");
        file("k/two.CDG");
        const QString alone = file("k/three.mp3");
        QVERIFY(has_cdg_partner(lower));
        QVERIFY(has_cdg_partner(upper));
        QVERIFY(!has_cdg_partner(alone));
    }

    // Depth 3 at most, hidden names skipped, only MP3s of any case.
    void shallow_scan_depth() {
        const QStringList want = {file("a.mp3"), file("1/b.MP3"), file("1/2/c.mp3"),
                                  file("1/2/3/d.mp3")};
        file("1/2/3/4/too-deep.mp3");
        file(".hidden/e.mp3");
        file("1/.f.mp3");
        file("1/song.flac");
        QStringList got = shallow_scan_mp3s({_dir}, 1000, {});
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
        QCOMPARE(shallow_scan_mp3s({_dir + "/first", second}, 5, {}).size(), 5);
        QCOMPARE(shallow_scan_mp3s({_dir + "/first", second}, 6, {}).size(), 6);
        // A tree of more folders than the scan lists is cut short.
        for (int i = 0; i < kShallowScanFolders + 40; ++i)
            file(QStringLiteral("wide/%1/a.mp3").arg(i));
        QCOMPARE(shallow_scan_mp3s({_dir + "/wide"}, 100000, {}).size(), kShallowScanFolders - 1);
        QStringList logged;
        shallow_scan_mp3s({_dir + "/missing"}, 5, [&](const QString& l) { logged << l; });
        QCOMPARE(logged.size(), 1);
        QVERIFY(logged[0].startsWith("[AUTO DJ] shallow scan " + _dir + "/missing: "));
    }

    void full_walk_skips_listed_and_stops() {
        const QString listed = file("a/b/c/d/e/deep.mp3");
        const QString free = file("a/b/c/d/e/f/deeper.mp3");
        QCOMPARE(walk_roots_for_mp3s({_dir}, {listed.toLower()}, 100, {}),
                 QStringList({normalize_path(free)}));
        for (int i = 0; i < 30; ++i)
            file(QStringLiteral("many/%1/x.mp3").arg(i));
        QCOMPARE(walk_roots_for_mp3s({_dir + "/many"}, {}, 7, {}).size(), 7);
    }

    // Three set folders of 5 MP3s give 3 random songs of each, folder by folder in lower-case
    // path order; a folder whose songs are all blocked shows ":0(4h)".
    void pool_three_per_folder_in_path_order() {
        for (const char* folder : {"c", "A", "b", "Done"})
            for (int i = 0; i < 5; ++i)
                file(QStringLiteral("%1/s%2.mp3").arg(folder).arg(i));
        file("b/notes.txt");
        const DjSetFolderMap map = scan_dj_set_roots({_dir}, 400);
        QCOMPARE(map.size(), 4);
        QCOMPARE(folder_map_path_count(map), 20);
        std::mt19937 rng(7);
        const auto blocked = [](const QString& path) { return path.contains("/Done/"); };
        const QString excluded = (_dir + "/b/s0.mp3").toLower();
        for (int round = 0; round < 3; ++round) {
            const DjSetPool pool = build_dj_set_pool(map, {excluded}, blocked, rng);
            QCOMPARE(pool.stats, QStringList({"A:3", "b:3", "c:3", "Done:0(4h)"}));
            QCOMPARE(int(pool.songs.size()), 9);
            QSet<QString> seen;
            for (int i = 0; i < 9; ++i) {
                const SongPtr& s = pool.songs[size_t(i)];
                const QString folder = QStringList({"A", "b", "c"})[i / 3];
                QCOMPARE(s->artist, folder);
                QCOMPARE(QFileInfo(s->path).dir().dirName(), folder);
                QCOMPARE(s->title, QFileInfo(s->path).completeBaseName());
                QVERIFY(s->path.toLower() != excluded);
                QVERIFY(!seen.contains(s->path));
                seen.insert(s->path);
            }
        }
        QCOMPARE(dj_set_stats_text({"A:3", "b:3", "c:1"}, 2), QString::fromUtf8("A:3 → b:3"));
    }

    void folder_map_scan_is_bounded() {
        for (int i = 0; i < 20; ++i)
            file(QStringLiteral("f%1/x.mp3").arg(i, 2, 10, QChar('0')));
        // The root is one folder of the budget.
        QCOMPARE(scan_dj_set_roots({_dir}, 6).size(), 5);
        DjSetFolderMap map;
        add_to_folder_map(map, "/m/a/x.MP3");
        add_to_folder_map(map, "/m/a/x.MP3");
        add_to_folder_map(map, "/m/a/y.flac");
        QCOMPARE(map.value("/m/a"), QStringList({"/m/a/x.MP3"}));
    }
};

MORVELIN_TEST_MAIN_CORE(TestAutoDjRefillRules)
#include "tst_auto_dj_refill_rules.moc"
