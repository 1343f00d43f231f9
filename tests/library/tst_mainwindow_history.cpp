// ctest-labels: gui
// The DJ HISTORY and KARAOKE HISTORY lists of the console on scripted players: the newest 50
// rows, loads of one song within 8 s as one row, and the double-click that puts a DJ history
// entry back at the head of the DJ playlist.
#include "autodj/dj_list_view.h"
#include "console/mainwindow.h"
#include "core/config_manager.h"
#include "support/scripted_console.h"
#include "support/test_env.h"

#include <QListWidget>
#include <QStatusBar>
#include <QTreeWidget>
#include <QtTest/QtTest>

using namespace morvelin;
using namespace morvelin::test;

namespace {

// Builds one history entry as JSON. The source is "local" whatever the path is, so a case that
// passes a link as the path shows that the stored source does not decide what kind of song comes
// back. The default date gives rows that begin with [21:04:05].
ordered_json dj_entry(const QString& title, const QString& artist, const QString& path,
                      const QString& date = QStringLiteral("2026-12-16T21:04:05")) {
    return {{"title", title.toStdString()},
            {"artist", artist.toStdString()},
            {"date", date.toStdString()},
            {"source", "local"},
            {"path", path.toStdString()}};
}

QStringList row_texts(DjListView* list) {
    QStringList texts;
    for (int i = 0; i < list->row_count(); ++i)
        texts << list->row_text(i);
    return texts;
}

} // namespace

// One console serves all the cases, so init() has to empty the decks, the playlist, the histories
// and the library before each of them. A case then pushes entries straight into the config and
// calls _load_histories(), which redraws the two lists from it; rows exist to double-click only
// after that call.
class TestMainWindowHistory : public QObject {
    Q_OBJECT

    ScriptedConsole _console;
    QString _dir;

    MainWindow& w() { return _console.window(); }
    void pass(int ms) { _console.pass(ms); }

    // Writes the file on the first call and returns the same one later. The folder is not emptied
    // between cases, so a name used in one case still exists in the next.
    QString media(const QString& name) {
        const QString path = _dir + "/" + name;
        if (!QFileInfo::exists(path)) write_text(path, QByteArray(4096, 'x'));
        return path;
    }

    // Emits the list's signal directly, so the row need not be scrolled into view. The row must
    // exist, because item() gives null past the end.
    void double_click_row(int row) {
        QListWidget* list = w().dj_history_list;
        Q_EMIT list->itemDoubleClicked(list->item(row));
    }

private Q_SLOTS:
    void initTestCase() {
        _dir = env().make_dir(QStringLiteral("media"));
        QString error;
        QVERIFY2(_console.open(&error), qPrintable(error));
    }

    void cleanupTestCase() { _console.close(); }

    void init() {
        // Work still due from the last case runs here, before the state is cleared, rather than in
        // the middle of the next case.
        pass(3000);
        for (int deck : {1, 2})
            w()._clear_deck_completely(deck);
        w()._clear_dj();
        w().config->dj_history.clear();
        w().config->karaoke_history.clear();
        // With no library songs left, a restore cannot match a song of an earlier case by title or
        // path.
        w().config->set_songs({});
        w()._load_histories();
    }

    void lists_show_the_newest_fifty() {
        for (int i = 0; i < 120; ++i) {
            // Entry 118 has the artist "Unknown", which the row leaves out: its text ends after
            // the title, while its neighbour 119 shows " - Band".
            const QString artist = i == 118 ? QStringLiteral("Unknown") : QStringLiteral("Band");
            w().config->dj_history.push_back(dj_entry(QStringLiteral("Song %1").arg(i), artist,
                                                      QStringLiteral("/m/%1.mp3").arg(i)));
            // These dates carry a fraction of a second, unlike the DJ entries. The row still shows
            // whole seconds: 08:09:10.250000 becomes [08:09:10].
            w().config->karaoke_history.push_back(
                {{"singer", QStringLiteral("Singer %1").arg(i).toStdString()},
                 {"song", "Tune"},
                 {"date", "2026-12-16T08:09:10.250000"}});
        }
        w()._load_histories();
        QListWidget* dj = w().dj_history_list;
        QCOMPARE(dj->count(), 50);
        QCOMPARE(dj->item(0)->text(), QStringLiteral("[21:04:05] Song 119 - Band"));
        // The user role holds the entry's index in the store, not the row. Entries are appended,
        // so the newest is last: row 0 is 119 and row 49 is 119 - 49 = 70.
        QCOMPARE(dj->item(0)->data(Qt::UserRole).toInt(), 119);
        QCOMPARE(dj->item(1)->text(), QStringLiteral("[21:04:05] Song 118"));
        QCOMPARE(dj->item(49)->data(Qt::UserRole).toInt(), 70);
        QListWidget* karaoke = w().karaoke_history_list;
        QCOMPARE(karaoke->count(), 50);
        QCOMPARE(karaoke->item(0)->text(), QStringLiteral("[08:09:10] Singer 119: Tune"));
        QCOMPARE(karaoke->item(49)->data(Qt::UserRole).toInt(), 70);

        // A row drawn from the newest 50 restores its own entry, not the row number's.
        double_click_row(49);
        QCOMPARE(w().dj_playlist.size(), 1);
        QCOMPARE(w().dj_playlist.at(0)->title, QStringLiteral("Song 70"));
        QCOMPARE(w().dj_playlist.at(0)->path, QStringLiteral("/m/70.mp3"));
        QCOMPARE(w().status->currentMessage(), QStringLiteral("Restored from history: Song 70"));
        QCOMPARE(row_texts(w().dj_list), QStringList{"1. Song 70"});
    }

    // Load finalisation records a load twice; the store keeps one row for loads of the same
    // song within 8 s, and the song takes the deck's known duration.
    void loads_within_eight_seconds_make_one_row() {
        const QString path = media("twice.mp3");
        auto song = Song::make("Twice", "Band", path, "local");
        w()._load_track(1, path, song, false);
        QCOMPARE(w().config->dj_history.size(), size_t(1));
        // 5 s after the first load is inside the 8 s, so the repeat joins the existing row.
        pass(5000);
        w()._load_track(1, path, song, false);
        QCOMPARE(w().config->dj_history.size(), size_t(1));
        QCOMPARE(w().dj_history_list->count(), 1);
        // The third load comes 9 s after the second and 14 s after the first, so it is past the 8
        // s counted from either one and gets its own row.
        pass(9000);
        w()._load_track(1, path, song, false);
        QCOMPARE(w().config->dj_history.size(), size_t(2));
        QCOMPARE(w().dj_history_list->count(), 2);
        // The time in front is that of the load itself, so only the end of the text can be
        // compared.
        QVERIFY(w().dj_history_list->item(0)->text().endsWith("] Twice - Band"));

        auto fresh = Song::make("Fresh", "Band", media("fresh.mp3"), "local");
        // The song says 0 while deck 2, which holds it, knows 187.5 s. Recording the song has to
        // fill in the deck's value.
        fresh->duration = 0.0;
        w().deck_songs[2] = fresh;
        w().known_durations[2] = 187.5;
        w()._record_dj_history(fresh);
        QCOMPARE(fresh->duration, 187.5);
    }

    // Two library songs share a title and an artist: the entry's exact path picks its own, and
    // neither song's path is handed to the other.
    void restore_when_two_songs_share_title_and_artist_data() {
        QTest::addColumn<bool>("first_file_gone");
        QTest::addColumn<int>("restores"); // library song index
        QTest::newRow("both files there") << false << 1;
        QTest::newRow("the first song's file moved") << true << 1;
    }
    void restore_when_two_songs_share_title_and_artist() {
        QFETCH(bool, first_file_gone);
        QFETCH(int, restores);
        // In the second data row the first song points at a file that was never written. A match
        // by title and artist alone would stop at this song and could repair its path with the
        // entry's, which is what the two path checks below rule out.
        const QString one = first_file_gone ? _dir + "/moved/one.mp3" : media("one.mp3");
        const QString two = media("two.mp3");
        auto first = Song::make("Same", "Band", one, "local");
        auto second = Song::make("Same", "Band", two, "local");
        w().config->set_songs({first, second});
        w().config->dj_history.push_back(dj_entry("Same", "Band", two));
        w()._load_histories();
        double_click_row(0);
        QCOMPARE(w().dj_playlist.size(), 1);
        // The pointers are compared, so an equal copy of the library song would not pass.
        QCOMPARE(w().dj_playlist.at(0), restores == 0 ? first : second);
        QCOMPARE(first->path, one);
        QCOMPARE(second->path, two);
        QCOMPARE(w().status->currentMessage(), QStringLiteral("Restored from history: Same"));
    }

    void restore_points_a_moved_library_song_at_the_history_path() {
        const QString now_here = media("found_again.mp3");
        // The song's own file does not exist and the entry's does, and no other song shares its
        // title and artist. That is the case in which the library song takes over the entry's
        // path.
        auto song = Song::make("Moved", "Band", _dir + "/old/moved.mp3", "local");
        w().config->set_songs({song});
        w().config->dj_history.push_back(dj_entry("Moved", "Band", now_here));
        w()._load_histories();
        double_click_row(0);
        // By the second double-click the song already has the history path. It must still be
        // found, and it may stand in the playlist twice.
        double_click_row(0);
        // The library song itself, twice, now at the history path.
        QCOMPARE(w().dj_playlist.size(), 2);
        QCOMPARE(w().dj_playlist.at(0), song);
        QCOMPARE(w().dj_playlist.at(1), song);
        QCOMPARE(song->path, now_here);
    }

    void restore_of_a_video_site_entry_makes_a_site_song() {
        const QString link = QStringLiteral("https://www.youtube.com/watch?v=CCCCCCCCCCC");
        // The entry says "local", yet the restored song has the source "youtube" and keeps the
        // link both as its page address and as its path.
        w().config->dj_history.push_back(dj_entry("Clip", "Band", link));
        w()._load_histories();
        double_click_row(0);
        QCOMPARE(w().dj_playlist.size(), 1);
        const SongPtr song = w().dj_playlist.at(0);
        QCOMPARE(song->source, QStringLiteral("youtube"));
        QCOMPARE(song->webpage_url, link);
        QCOMPARE(song->path, link);
        QCOMPARE(row_texts(w().dj_list), QStringList{"1. Clip [YT]"});
    }
};

MORVELIN_TEST_MAIN(TestMainWindowHistory)
#include "tst_mainwindow_history.moc"
