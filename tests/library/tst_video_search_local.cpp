// ctest-labels: unit
// The LOCAL side of VIDEO SEARCH on a temporary tree: the rows of one folder level, the folder
// list, and the recursive search with its words, hidden names, links and limit.
#include "library/video_search_local.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QtTest/QtTest>

using namespace morvelin;
using namespace morvelin::test;

namespace {

// Writes one small folder tree to disk and compares what the folder browser, the folder-list merge
// and the recursive search return for it. initTestCase builds the tree once and the later slots
// read it through _root without changing it, so a name added there can alter several expected
// lists; the limit test makes its own tree. Rows come back as variant maps, which titles and
// file_names reduce to string lists so that content, order and count are compared in one step.
void touch(const QString& path) {
    QVERIFY(write_text(path, QByteArray(64, 'x')));
}

// A row without a title gives an empty string instead of being skipped, so the list keeps one
// entry per row.
QStringList titles(const QVariantList& rows) {
    QStringList out;
    for (const QVariant& row : rows)
        out << row.toMap().value("title").toString();
    return out;
}

// Drops the folder part, because the temporary root differs from run to run.
QStringList file_names(const QVariantList& rows) {
    QStringList out;
    for (const QVariant& row : rows)
        out << QFileInfo(row.toMap().value("path").toString()).fileName();
    return out;
}

} // namespace

// Qt Test runs initTestCase first. A slot ending in _data fills the table for the slot of the same
// name, which then runs once per row and reads its columns with QFETCH.
class TestVideoSearchLocal : public QObject {
    Q_OBJECT

    QString _root;

private Q_SLOTS:
    void initTestCase() {
        _root = env().make_dir("videos");
        // root/          b.MP4, a.mp3 + a.CDG, clip.m4v, notes.txt, .hidden.mp4, x.cdg
        //   Zeta/        deep.mkv
        //   alpha/       Song Karaoke.mp4
        //     inner/     other.webm
        //   .secret/     hidden.mp4
        //   alpha/back -> root (a link to a parent)
        for (const char* name : {"b.MP4", "a.mp3", "a.CDG", "clip.m4v", "notes.txt", ".hidden.mp4",
                                 "x.cdg", "Zeta/deep.mkv", "alpha/Song Karaoke.mp4",
                                 "alpha/inner/other.webm", ".secret/hidden.mp4"})
            touch(_root + "/" + name);
        // The target comes first and the link's name second. This follows the loop because alpha
        // must exist before a link can be placed in it.
        QVERIFY(QFile::link(_root, _root + "/alpha/back"));
    }

    void extensions_are_the_eighteen() {
        QCOMPARE(video_search_extensions().size(), 18);
        // Entries are lower case and carry their dot, yet b.MP4 must still be found, so matching
        // has to ignore case.
        QVERIFY(video_search_extensions().contains(".m4v"));
        QVERIFY(!video_search_extensions().contains(".cdg"));
    }

    void browse_lists_folders_then_media_files() {
        const LocalBrowse browse = browse_video_folder(_root, _root);
        // Folders come first and each group sorts without regard to case: in plain character order
        // Zeta would precede alpha. Hidden names, notes.txt and the lone x.cdg give no row.
        QCOMPARE(titles(browse.rows),
                 (QStringList{QString::fromUtf8("📁 alpha"), QString::fromUtf8("📁 Zeta"), "a [CD+G]",
                              "b", "clip"}));
        // Counts files only: five rows less the two folders.
        QCOMPARE(browse.file_count, 3);
        const SearchResultRow folder = browse.rows.at(0).toMap();
        QCOMPARE(folder.value("uploader").toString(), QStringLiteral("FOLDER"));
        QVERIFY(folder.value("is_dir").toBool());
        // Row 2 is a.mp3. Its partner is a.CDG, so the pairing must also work with an upper-case
        // extension.
        const SearchResultRow karaoke = browse.rows.at(2).toMap();
        QVERIFY(karaoke.value("has_cdg").toBool());
        QVERIFY(karaoke.value("is_local").toBool());
        QCOMPARE(karaoke.value("uploader").toString(), QStringLiteral("videos"));
        // The file's path stands under each of these keys, so code that reads a site row's link or
        // id finds the file too.
        for (const char* key : {"id", "webpage_url", "url"})
            QCOMPARE(karaoke.value(key).toString(), _root + "/a.mp3");
        QCOMPARE(karaoke.value("duration").toInt(), 0);
    }

    void up_row_only_below_the_first_folder_data() {
        QTest::addColumn<QString>("folder");
        // The expected target is relative to _root, and empty stands for _root itself.
        QTest::addColumn<QString>("up");
        QTest::newRow("first folder") << ""
                                      << "";
        QTest::newRow("one below") << "alpha"
                                   << "";
        QTest::newRow("two below") << "alpha/inner"
                                   << "alpha";
    }
    void up_row_only_below_the_first_folder() {
        QFETCH(QString, folder);
        QFETCH(QString, up);
        const QString path = folder.isEmpty() ? _root : _root + "/" + folder;
        // The first folder is passed with a trailing slash and must still equal _root, otherwise
        // the top level would get an up row.
        const LocalBrowse browse = browse_video_folder(path, _root + "/");
        const SearchResultRow first = browse.rows.value(0).toMap();
        const bool has_up = first.value("title").toString() == QString::fromUtf8("📁 .. (up)");
        QCOMPARE(has_up, !folder.isEmpty());
        if (has_up) {
            QCOMPARE(first.value("path").toString(), up.isEmpty() ? _root : _root + "/" + up);
            QCOMPARE(first.value("uploader").toString(), QString());
        }
    }

    void folder_list_keeps_existing_folders_once() {
        const QString gone = _root + "/missing";
        // The first list keeps its place ahead of the second. The trailing and double slashes are
        // cleaned, the missing folder is dropped, and the second _root is a duplicate.
        QCOMPARE(
            merge_video_search_folders({_root + "/alpha/", gone, _root}, {_root, _root + "//Zeta"}),
            (QStringList{_root + "/alpha", _root, _root + "/Zeta"}));
    }

    void search_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("files");
        QTest::newRow("by name, every depth") << "OTHER" << QStringList{"other.webm"};
        QTest::newRow("every word") << "song karaoke" << QStringList{"Song Karaoke.mp4"};
        QTest::newRow("by parent folder name") << "zeta" << QStringList{"deep.mkv"};
        QTest::newRow("by extension in the name") << ".m4v" << QStringList{"clip.m4v"};
        // The file in .secret has no dot of its own; it is left out because its folder is hidden.
        QTest::newRow("hidden names never match") << "hidden" << QStringList{};
        QTest::newRow("cdg files never listed") << "x.cdg" << QStringList{};
        // The root's path matches every file: the link back to the root is never entered, so
        // each file shows once.
        QTest::newRow("through the folder path")
            << "videos" << QStringList{"a.mp3",      "b.MP4",   "clip.m4v", "Song Karaoke.mp4",
                                       "other.webm", "deep.mkv"};
    }
    void search() {
        QFETCH(QString, query);
        QFETCH(QStringList, files);
        const LocalSearch search = search_video_folders({_root}, local_search_words(query));
        QCOMPARE(file_names(search.rows), files);
        QVERIFY(!search.reached_limit);
        // The uploader is the name of the folder directly holding the file, such as Zeta for
        // deep.mkv, not the folder the search began in.
        for (const QVariant& row : search.rows)
            QCOMPARE(row.toMap().value("uploader").toString(),
                     QFileInfo(QFileInfo(row.toMap().value("path").toString()).path()).fileName());
    }

    void search_shows_a_file_once_when_folders_overlap() {
        // alpha is searched by itself and again as part of _root, so the same file is reached
        // twice.
        const LocalSearch search =
            search_video_folders({_root + "/alpha", _root}, local_search_words("karaoke"));
        QCOMPARE(file_names(search.rows), QStringList{"Song Karaoke.mp4"});
    }

    void search_stops_at_the_limit() {
        const QString many = env().make_dir("many");
        // Spreads 30 files over three folders of ten, for example d1/t4.mp3 for i = 4. A limit of
        // 25 exceeds any two folders together, so the count must run across folders.
        for (int i = 0; i < 30; ++i)
            touch(QStringLiteral("%1/d%2/t%3.mp3").arg(many).arg(i % 3).arg(i));
        const LocalSearch search = search_video_folders({many}, local_search_words("mp3"), 25);
        QCOMPARE(search.rows.size(), 25);
        QVERIFY(search.reached_limit);
        // Without a limit argument the default must leave room for all 30.
        QCOMPARE(search_video_folders({many}, local_search_words("mp3")).rows.size(), 30);
    }

    void unreadable_folder_is_reported() {
        // The missing folder comes first, to show that its error does not keep the next one from
        // being searched.
        const LocalSearch search =
            search_video_folders({_root + "/nowhere", _root + "/Zeta"}, local_search_words("deep"));
        QCOMPARE(file_names(search.rows), QStringList{"deep.mkv"});
        QCOMPARE(search.walk_errors.size(), 1);
        QVERIFY(search.walk_errors.first().startsWith(_root + "/nowhere: "));
    }
};

MORVELIN_TEST_MAIN_CORE(TestVideoSearchLocal)
#include "tst_video_search_local.moc"
