// ctest-labels: core
// The three searches the operator types into (LOCAL LIBRARY, VIDEO SEARCH LOCAL and the DJ
// playlist filter) compare the typed text and the stored name in one Unicode form: a name
// stored decomposed, as copied from a Mac volume, is found by the same word typed composed,
// and the other way round.
#include "autodj/dj_playlist.h"
#include "library/library_search.h"
#include "library/video_search_local.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QtTest/QtTest>

using namespace morvelin;
using namespace morvelin::test;

namespace {

const QString kComposed = QString::fromUtf8("Caf\u00e9 del Mar");    // é as one code point
const QString kDecomposed = QString::fromUtf8("Cafe\u0301 del Mar"); // e + combining acute

} // namespace

class TestSearchNormalForm : public QObject {
    Q_OBJECT

    int _count = 0;

private Q_SLOTS:
    void searches_find_either_form_data() {
        QTest::addColumn<QString>("stored"); // the file stem, or the entry's title
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("found");
        QTest::newRow("stored decomposed, typed composed")
            << kDecomposed << QString::fromUtf8("caf\u00e9") << true;
        QTest::newRow("stored composed, typed decomposed")
            << kComposed << QString::fromUtf8("CAFE\u0301 mar") << true;
        QTest::newRow("stored decomposed, typed decomposed")
            << kDecomposed << QString::fromUtf8("cafe\u0301") << true;
        // One form for both sides: the bare letter no longer finds the decomposed name either.
        QTest::newRow("stored decomposed, typed without the accent")
            << kDecomposed << QStringLiteral("cafe del") << false;
        QTest::newRow("stored composed, typed without the accent")
            << kComposed << QStringLiteral("cafe") << false;
        QTest::newRow("another word") << kDecomposed << QString::fromUtf8("caf\u00e9 sol") << false;
    }
    void searches_find_either_form() {
        QFETCH(QString, stored);
        QFETCH(QString, typed);
        QFETCH(bool, found);
        const QString root = env().make_dir(QStringLiteral("forms%1").arg(++_count));
        for (const QString& extension : {QStringLiteral(".mp3"), QStringLiteral(".mp4")}) {
            QFile file(root + "/" + stored + extension);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }

        const LibrarySearchResult library =
            walk_library_search({root}, library_search_words(typed), 800);
        QCOMPARE(library.paths.size(), found ? 2 : 0);

        const LocalSearch videos = search_video_folders({root}, local_search_words(typed), 800, {});
        QCOMPARE(videos.rows.size(), found ? 2 : 0);

        const SongPtr entry = Song::make(stored, QStringLiteral("Band"), root + "/x.mp3", "local");
        QCOMPARE(dj_entry_matches(*entry, dj_search_words(typed)), found);
    }
};

MORVELIN_TEST_MAIN_CORE(TestSearchNormalForm)
#include "tst_search_normal_form.moc"
