// ctest-labels: unit
// The history lists: row texts and time stamps, the newest 50 with their whole-list indexes,
// the duration stamp of a recorded song, and which song a DJ history entry restores.

#include "library/history_rules.h"
#include "support/test_env.h"

#include <QSet>

using namespace morvelin;
using namespace morvelin::test;

namespace {

// Builds a file-existence check that answers from a fixed list instead of the real disk. The set
// is captured by value, so the returned function stays usable after the argument list is gone.
// Paths must match character for character, and disk({}) says that nothing exists.
FileExists disk(const QStringList& files) {
    const QSet<QString> present(files.begin(), files.end());
    return [present](const QString& path) { return present.contains(path); };
}

// Makes a DJ history entry with a fixed date, so a row built from it starts with [21:05:09]; the
// fraction of a second is left out of the stamp.
ordered_json dj_entry(const QString& title, const QString& artist, const QString& path,
                      const QString& source = QStringLiteral("local")) {
    return {{"title", title.toStdString()},
            {"artist", artist.toStdString()},
            {"date", "2026-03-01T21:05:09.250000"},
            {"source", source.toStdString()},
            {"path", path.toStdString()}};
}

} // namespace

// Qt Test runs a slot once per row of the slot with the same name plus _data. QFETCH finds a
// column by the name and type given to addColumn, so a renamed or retyped column must be changed
// in both slots. Slots without such a partner run once.
class TestHistoryRules : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void time_stamps_data() {
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("stamp");
        QTest::newRow("local, microseconds") << "2026-03-01T21:05:09.123456"
                                             << "21:05:09";
        QTest::newRow("morning, two digits") << "2026-03-01T07:04:03"
                                             << "07:04:03";
        QTest::newRow("blank separator") << "2026-03-01 23:59:58"
                                         << "23:59:58";
        QTest::newRow("no seconds") << "2026-03-01T08:30"
                                    << "08:30:00";
        // The offset is not converted: 10:00:00+05:30 stays 10:00:00, so the result does not
        // depend on the time zone of the machine that runs the test.
        QTest::newRow("other zone shown as written") << "2026-03-01T10:00:00+05:30"
                                                     << "10:00:00";
        // The blank at the end is expected: "yesterday evening, " is 9 + 1 + 8 + 1 = 19
        // characters.
        QTest::newRow("unreadable: first 19 characters") << "yesterday evening, around nine"
                                                         << "yesterday evening, ";
        // Hour 25 makes the date unreadable, so the first 19 characters are shown. This text is
        // exactly 19 long and comes back whole.
        QTest::newRow("impossible hour") << "2026-03-01T25:00:00"
                                         << "2026-03-01T25:00:00";
        QTest::newRow("empty") << ""
                               << "--:--:--";
    }
    void time_stamps() {
        QFETCH(QString, date);
        QFETCH(QString, stamp);
        QCOMPARE(history_time_stamp(date), stamp);
    }

    void dj_rows_data() {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("text");
        QTest::newRow("title and artist")
            << R"({"title":"Song","artist":"Band","date":"2026-03-01T21:05:09"})"
            << "[21:05:09] Song - Band";
        QTest::newRow("artist Unknown left out")
            << R"({"title":"Song","artist":"Unknown","date":"2026-03-01T21:05:09"})"
            << "[21:05:09] Song";
        QTest::newRow("artist unknown left out")
            << R"({"title":"Song","artist":"unknown","date":"2026-03-01T21:05:09"})"
            << "[21:05:09] Song";
        QTest::newRow("empty artist left out")
            << R"({"title":"Song","artist":"","date":"2026-03-01T21:05:09"})"
            << "[21:05:09] Song";
        QTest::newRow("missing artist left out") << R"({"title":"Song","date":""})"
                                                 << "[--:--:--] Song";
        // A missing title becomes Unknown and stays in the row, while a missing or unknown artist
        // is left out together with its dash.
        QTest::newRow("missing title") << R"({"artist":"Band","date":"2026-03-01T01:02:03"})"
                                       << "[01:02:03] Unknown - Band";
        // The doubled backslashes reach the JSON parser as escapes, which it turns into a real
        // escape character and a real line feed. Both must vanish from the row.
        QTest::newRow("control characters") << "{\"title\":\"So\\u001bng\\n\",\"date\":\"\"}"
                                            << "[--:--:--] Song";
        QTest::newRow("not a map") << "42"
                                   << "[--:--:--] Unknown";
    }
    void dj_rows() {
        QFETCH(QString, entry);
        QFETCH(QString, text);
        // The table holds each entry as JSON text that is parsed here, which lets a row carry a
        // bare number as well as a map.
        QCOMPARE(dj_history_row_text(ordered_json::parse(entry.toStdString())), text);
    }

    void karaoke_rows() {
        QCOMPARE(karaoke_history_row_text(
                     {{"singer", "Ana"}, {"song", "Hit"}, {"date", "2026-03-01T22:10:00"}}),
                 QString("[22:10:00] Ana: Hit"));
        // Karaoke rows keep the word Unknown on both sides of the colon, where a DJ row drops an
        // unknown artist.
        QCOMPARE(karaoke_history_row_text({{"date", "2026-03-01T22:10:00"}}),
                 QString("[22:10:00] Unknown: Unknown"));
    }

    void newest_fifty_with_whole_list_indexes() {
        std::vector<ordered_json> history;
        for (int i = 0; i < 120; ++i)
            history.push_back(dj_entry(QString("T%1").arg(i), "Unknown", "/m/x.mp3"));
        const std::vector<HistoryRow> rows = dj_history_rows(history);
        QCOMPARE(int(rows.size()), kHistoryRowsShown);
        // The newest entry comes first and carries its position in the whole list. With 120
        // entries the rows run from 119 down to 120 - 50 = 70, so an index taken from a row counts
        // in the full history, not in the 50 rows shown.
        QCOMPARE(rows.front().index, 119);
        QCOMPARE(rows.front().text, QString("[21:05:09] T119"));
        QCOMPARE(rows.back().index, 70);
        const std::vector<ordered_json> few(history.begin(), history.begin() + 3);
        // Three entries are below the limit, so all are listed and the last row has index 0. Just
        // the count and an index are checked, so DJ entries serve here although they have no
        // singer or song.
        const std::vector<HistoryRow> short_rows = karaoke_history_rows(few);
        QCOMPARE(int(short_rows.size()), 3);
        QCOMPARE(short_rows.back().index, 0);
        QVERIFY(dj_history_rows({}).empty());
    }

    void duration_stamp_takes_the_deck_of_this_very_song() {
        const SongPtr song = Song::make("T", "A", "/m/t.mp3");
        const SongPtr twin = Song::make("T", "A", "/m/t.mp3"); // equal fields, other object
        // Deck 1 holds the twin and comes first in key order. A match by title, artist or path
        // would stop there and stamp 200.0. Matching the object itself finds deck 2, whose length
        // 0.0 counts as not known yet, so nothing is stamped.
        QMap<int, SongPtr> decks{{1, twin}, {2, song}};
        QMap<int, double> known{{1, 200.0}, {2, 0.0}};
        QVERIFY(!stamp_known_duration(song, known, decks));
        known[2] = 183.5;
        QVERIFY(stamp_known_duration(song, known, decks));
        QCOMPARE(song->duration, 183.5);
        known[2] = 90.0; // a song with a duration keeps it
        QVERIFY(!stamp_known_duration(song, known, decks));
        QCOMPARE(song->duration, 183.5);
        QVERIFY(!stamp_known_duration(nullptr, known, decks));
    }

    void entry_path_keys() {
        // A usable path wins over file and loses its outer blanks. An empty path falls through to
        // file, filepath is read as well, and a value that is not text gives an empty result
        // instead of an error.
        QCOMPARE(history_entry_path({{"path", " /a.mp3 "}, {"file", "/b.mp3"}}), QString("/a.mp3"));
        QCOMPARE(history_entry_path({{"path", ""}, {"file", "/b.mp3"}}), QString("/b.mp3"));
        QCOMPARE(history_entry_path({{"filepath", "/c.mp3"}}), QString("/c.mp3"));
        QCOMPARE(history_entry_path({{"path", 5}}), QString());
    }

    // Two library songs share a title and artist; each history entry restores its own song and
    // neither song's path is handed to the other.
    void restore_prefers_the_exact_path() {
        std::vector<SongPtr> library{Song::make("Intro", "Band", "/m/a/intro.mp3"),
                                     Song::make("Intro", "Band", "/m/b/intro.mp3")};
        const std::vector<ordered_json> history{dj_entry("Intro", "Band", "/m/b/intro.mp3")};
        // No file exists on this disk, so the match rests on the path text alone. Comparing title
        // and artist first would return library[0], the other copy.
        const auto restored = restore_history_entry(history, 0, library, disk({}));
        QVERIFY(restored);
        QCOMPARE(restored->song, library[1]);
        QCOMPARE(restored->match, HistoryMatch::library_path);
        QVERIFY(!restored->path_replaced);
        QCOMPARE(library[0]->path, QString("/m/a/intro.mp3"));
        QCOMPARE(library[1]->path, QString("/m/b/intro.mp3"));
    }

    void restore_points_a_moved_library_song_at_the_history_path() {
        std::vector<SongPtr> library{Song::make("Other", "X", "/m/other.mp3"),
                                     Song::make("Song", "Band", "/old/song.mp3")};
        const std::vector<ordered_json> history{dj_entry("Song", "Band", "/new/song.mp3")};
        // No library path equals the history path, so title and artist choose library[1]. The disk
        // has the new path but not the old one, and the library's own song object is changed, so
        // later readers of the library see the new path.
        const auto restored = restore_history_entry(history, 0, library, disk({"/new/song.mp3"}));
        QVERIFY(restored);
        QCOMPARE(restored->song, library[1]);
        QCOMPARE(restored->match, HistoryMatch::library_title_artist);
        QVERIFY(restored->path_replaced);
        QCOMPARE(library[1]->path, QString("/new/song.mp3"));
        QCOMPARE(history_restore_status(*restored->song), QString("Restored from history: Song"));
    }

    void restore_keeps_a_library_song_whose_file_exists() {
        std::vector<SongPtr> library{Song::make("Song", "Band", "/lib/song.mp3")};
        const std::vector<ordered_json> history{dj_entry("Song", "Band", "/elsewhere/song.mp3")};
        // Title and artist match again, but this library song's file is present, so it keeps its
        // path and the one in the history is ignored.
        const auto restored = restore_history_entry(history, 0, library, disk({"/lib/song.mp3"}));
        QCOMPARE(restored->song, library[0]);
        QVERIFY(!restored->path_replaced);
        QCOMPARE(library[0]->path, QString("/lib/song.mp3"));
    }

    void restore_makes_a_new_song_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("new_source");
        QTest::addColumn<QString>("page");
        QTest::addColumn<bool>("cdg");
        // The entry says local, yet the link decides: the new song gets the source youtube and its
        // page address equals its path.
        QTest::newRow("video-site link") << "https://youtu.be/abcdefghijk"
                                         << "local" << QStringList{} << "youtube"
                                         << "https://youtu.be/abcdefghijk" << false;
        QTest::newRow("folder named after the site") << "/m/youtube.com rips/x.mp3"
                                                     << "local" << QStringList{} << "local"
                                                     << "" << false;
        // The disk lists just the .cdg file beside the mp3. Finding it sets both has_cdg and
        // is_karaoke, and the empty source becomes local.
        QTest::newRow("cd+g pair") << "/k/song.mp3"
                                   << "" << QStringList{"/k/song.cdg"} << "local"
                                   << "" << true;
        QTest::newRow("stream keeps its source") << "https://radio.example.org/live"
                                                 << "url" << QStringList{} << "url"
                                                 << "" << false;
    }
    void restore_makes_a_new_song() {
        QFETCH(QString, path);
        QFETCH(QString, source);
        QFETCH(QStringList, files);
        QFETCH(QString, new_source);
        QFETCH(QString, page);
        QFETCH(bool, cdg);
        std::vector<SongPtr> library{Song::make("Else", "Band", "/m/else.mp3")};
        const std::vector<ordered_json> history{dj_entry("Found", "", path, source)};
        const auto restored = restore_history_entry(history, 0, library, disk(files));
        QVERIFY(restored);
        QCOMPARE(restored->match, HistoryMatch::new_song);
        const Song& song = *restored->song;
        QCOMPARE(song.title, QString("Found"));
        QCOMPARE(song.artist, QString("Unknown"));
        QCOMPARE(song.path, path);
        QCOMPARE(song.source, new_source);
        QCOMPARE(song.webpage_url, page);
        QCOMPARE(song.has_cdg, cdg);
        QCOMPARE(song.is_karaoke, cdg);
        QVERIFY(!song.id.isEmpty());
        // The new song is handed back without being added to the library, which still holds its
        // one unrelated song.
        QCOMPARE(int(library.size()), 1);
    }

    void restore_outside_the_history_does_nothing() {
        std::vector<SongPtr> library;
        const std::vector<ordered_json> history{dj_entry("A", "B", "/a.mp3")};
        // Valid indexes run from 0 to size - 1. With one entry, -1 and 1 give no result, while 0
        // works even with an empty library because a new song is made.
        QVERIFY(!restore_history_entry(history, -1, library, disk({})));
        QVERIFY(!restore_history_entry(history, 1, library, disk({})));
        QVERIFY(restore_history_entry(history, 0, library, disk({})));
    }
};

MORVELIN_TEST_MAIN_CORE(TestHistoryRules)
#include "tst_history_rules.moc"
