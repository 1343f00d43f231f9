// The prefetch's window-free rules: when an entry counts as prepared, and which entry the
// sequential step downloads next.
#include "autodj/prefetch_rules.h"

#include <QtTest/QtTest>

using namespace morvelin;

namespace {

// Data-driven checks of three free functions on hand-built songs, with no window or real clock,
// and with a file check that the test supplies. One table sets a song's prepared flag, target and
// age and expects a yes or no. The other marks the first of two queued songs and expects the index
// to download next, then asks of the same list whether another download is running.
const QString kWatch = QStringLiteral("https://www.youtube.com/watch?v=AAAAAAAAAAA");
const QString kStream = QStringLiteral("https://rr1---sn-x.googlevideo.com/videoplayback?id=1");
const QString kFile = QStringLiteral("/cache/AAAAAAAAAAA.mp4");

// Stands in for the disk: kFile is the one path that exists. It answers false for kStream too, so
// the stream row passes only if a link counts as prepared without a file.
bool exists(const QString& path) {
    return path == kFile;
}

SongPtr site(const QString& title) {
    return Song::make(title, QStringLiteral("Artist"), kWatch, QStringLiteral("youtube"));
}

} // namespace

class TestPrefetchRules : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void prepared_data() {
        QTest::addColumn<bool>("flag");
        QTest::addColumn<QString>("target");
        QTest::addColumn<double>("age");
        QTest::addColumn<bool>("prepared");
        QTest::newRow("cache file") << true << kFile << 10.0 << true;
        QTest::newRow("stream link") << true << kStream << 10.0 << true;
        QTest::newRow("file gone") << true << QStringLiteral("/cache/gone.mp4") << 10.0 << false;
        // Same flag and file as the first row, so age alone decides: ready at 1000, asked at
        // 37000, ten hours later.
        QTest::newRow("expired") << true << kFile << 36000.0 << false;
        QTest::newRow("no target") << true << QString() << 10.0 << false;
        QTest::newRow("not flagged") << false << kFile << 10.0 << false;
    }
    void prepared() {
        QFETCH(bool, flag);
        QFETCH(QString, target);
        QFETCH(double, age);
        QFETCH(bool, prepared);
        Song song;
        song._yt_prepared = flag;
        song.direct_url = target;
        song._yt_ready_ts = 1000.0;
        QCOMPARE(prefetch_is_prepared(song, 1000.0 + age, exists), prepared);
    }

    void next_index_data() {
        QTest::addColumn<QString>("mark");
        QTest::addColumn<int>("index");
        // The first entry carries the mark; the second is a plain waiting item.
        QTest::newRow("waiting") << "" << 0;
        QTest::newRow("downloading") << "started" << 1;
        QTest::newRow("failed") << "failed" << 1;
        QTest::newRow("prepared by a stream") << "stream" << 1;
        QTest::newRow("broken") << "broken" << 1;
        QTest::newRow("page link only") << "page only" << 1;
        QTest::newRow("local file") << "local" << 1;
    }
    void next_index() {
        QFETCH(QString, mark);
        QFETCH(int, index);
        SongPtr first = site(QStringLiteral("first"));
        if (mark == "started") first->_prep_started = true;
        if (mark == "failed") first->_yt_failed = true;
        if (mark == "stream") {
            first->_yt_prepared = true;
            first->direct_url = kStream;
        }
        // Both marks give a local source and path; "page only" also keeps a page link, which must
        // not make the song a download candidate.
        if (mark == "page only" || mark == "local") {
            first->source = QStringLiteral("local");
            first->path = QStringLiteral("/music/first.mp3");
            if (mark == "page only") first->webpage_url = kWatch;
        }
        const std::vector<SongPtr> list{first, site(QStringLiteral("second"))};
        // Compares pointers, since both songs carry the same link and artist.
        const auto broken = [&](const SongPtr& song) { return mark == "broken" && song == first; };
        QCOMPARE(prefetch_next_index(list, broken), index);
        // With null no song is left out, so a started first entry counts.
        QCOMPARE(prefetch_other_download_running(list, nullptr), mark == "started");
        // Leaving out the first entry must give false in every row, as the second is never
        // started.
        QVERIFY(!prefetch_other_download_running(list, first.get()));
    }
};

QTEST_MAIN(TestPrefetchRules)
#include "tst_prefetch_rules.moc"
