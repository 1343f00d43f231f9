// ctest-labels: unit
// The DJ playlist: its selection through every change, the moves, the removals after loads and
// extractions, the search filter and rows, drops of files and folders (a real folder tree), and
// the rules of a D1/D2 load.

#include "autodj/dj_playlist.h"
#include "support/test_env.h"

#include <QDir>
#include <QSet>
#include <QUrl>

using namespace morvelin;
using namespace morvelin::test;

namespace {

// Stands in for the file system with a fixed list of paths, so path repair and extraction checks
// need no real files. The match is exact, case included, and the set is captured by value because
// the returned function outlives this call.
FileExists disk(const QStringList& files) {
    const QSet<QString> present(files.begin(), files.end());
    return [present](const QString& path) { return present.contains(path); };
}

// Without a path the song gets one built from its title, so song("A") lies at "/m/A.mp3". Two
// calls with the same title give equal fields but separate objects, which the identity checks
// below depend on. An empty path cannot be asked for here; tests that need one call Song::make
// themselves.
SongPtr song(const QString& title, const QString& path = QString(),
             const QString& artist = QStringLiteral("Artist")) {
    return Song::make(title, artist,
                      path.isEmpty() ? QStringLiteral("/m/") + title + ".mp3" : path);
}

// A playlist of songs titled by the letters of `titles`.
DjPlaylist letters(const QString& titles) {
    DjPlaylist list;
    for (const QChar c : titles)
        list.append(song(QString(c)));
    return list;
}

// Joins the titles in list order, so with one-letter titles a whole playlist compares as a single
// string such as "BCDE".
QString titles_of(const DjPlaylist& list) {
    QString out;
    for (const SongPtr& s : list.entries())
        out += s->title;
    return out;
}

// Turns a null selection into "-", a title no test song uses, so "nothing selected" can stand in a
// data table next to real titles.
QString selected_title(const DjPlaylist& list) {
    const SongPtr s = list.selected_song();
    return s ? s->title : QStringLiteral("-");
}

// The content does not matter to these tests, only that the file exists. A failed write marks the
// running test as failed, but QVERIFY returns from this helper alone and the caller goes on.
void touch(const QString& path) {
    QVERIFY(write_text(path, "x"));
}

// Keeps the order of the songs, so callers that compare against a fixed list must either know that
// order or sort first.
QStringList paths_of(const std::vector<SongPtr>& songs) {
    QStringList out;
    for (const SongPtr& s : songs)
        out << s->path;
    return out;
}

} // namespace

// Qt Test runs a slot once for each row of the slot with the same name plus "_data", and once if
// there is none. The slots share no members: each builds its own playlist or songs, and the ones
// that touch the disk use folders of different names, so they can run alone or in another order.
class TestDjPlaylist : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The operator selects "C" in ABCDE; after each change the selection is still "C" (or gone
    // with it), wherever it now stands.
    void selection_follows_the_entry_data() {
        // The change column is a key that the test body compares with its own strings. Each
        // expected list differs from the starting ABCDE, so a key that matches no step fails on
        // the list comparison instead of passing unnoticed.
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<int>("index");
        QTest::newRow("Auto DJ takes the head") << "take_head"
                                                << "BCDE"
                                                << "C" << 1;
        QTest::newRow("single add at the head") << "push_front"
                                                << "XABCDE"
                                                << "C" << 3;
        // The batch handed in is X, null, Y. The null is dropped and takes no place, so the
        // selection moves by two, from 2 to 4, and not by three.
        QTest::newRow("import before the list") << "insert_many_front"
                                                << "XYABCDE"
                                                << "C" << 4;
        QTest::newRow("refill appends") << "insert_many_back"
                                        << "ABCDEXY"
                                        << "C" << 2;
        QTest::newRow("put back before the selection") << "insert_at_1"
                                                       << "AXBCDE"
                                                       << "C" << 3;
        QTest::newRow("entry after it removed") << "remove_at_3"
                                                << "ABCE"
                                                << "C" << 2;
        // Removing the selected entry clears the selection. It does not slide to D, which now
        // stands at index 2, so a second Delete cannot take a song the operator never picked.
        QTest::newRow("the entry itself removed") << "remove_at_2"
                                                  << "ABDE"
                                                  << "-" << -1;
        QTest::newRow("removed as the song itself") << "remove_song_C"
                                                    << "ABDE"
                                                    << "-" << -1;
        // B at 1 trades places with C at 2, so the selected entry moves although the call named
        // its neighbour.
        QTest::newRow("neighbour moved down over it") << "move_down_1"
                                                      << "ACBDE"
                                                      << "C" << 1;
        QTest::newRow("neighbour moved up over it") << "move_up_3"
                                                    << "ABDCE"
                                                    << "C" << 3;
        // A leaves the front and returns at the back; the entries between shift up by one, so C
        // goes from 2 to 1.
        QTest::newRow("MIDI next") << "move_head_to_end"
                                   << "BCDEA"
                                   << "C" << 1;
        // Both removed entries stood before C, so its index falls by two, from 2 to 0.
        QTest::newRow("DJ SET keeps only some") << "remove_if_AB"
                                                << "CDE"
                                                << "C" << 0;
        QTest::newRow("clear") << "clear"
                               << ""
                               << "-" << -1;
    }
    void selection_follows_the_entry() {
        QFETCH(QString, change);
        QFETCH(QString, list);
        QFETCH(QString, selected);
        QFETCH(int, index);
        DjPlaylist playlist = letters("ABCDE");
        // Index 2 is "C", the entry that the expected title and index of each row refer to.
        playlist.select(2);
        // The steps are separate tests of one fixed string, so exactly one of them runs for a row.
        if (change == "take_head") QCOMPARE(playlist.take_head()->title, QString("A"));
        if (change == "push_front") playlist.push_front(song("X"));
        if (change == "insert_many_front") playlist.insert_many({song("X"), nullptr, song("Y")});
        // The second argument false puts the batch behind the list; the call above leaves it out
        // and gets the front.
        if (change == "insert_many_back") playlist.insert_many({song("X"), song("Y")}, false);
        if (change == "insert_at_1") playlist.insert(1, song("X"));
        if (change == "remove_at_3") playlist.remove_at(3);
        if (change == "remove_at_2") playlist.remove_at(2);
        // Takes the song object itself and returns the index it stood at, here 2.
        if (change == "remove_song_C") QCOMPARE(playlist.remove_song(playlist.at(2)), 2);
        if (change == "move_down_1") QVERIFY(playlist.move_down(1));
        if (change == "move_up_3") QVERIFY(playlist.move_up(3));
        if (change == "move_head_to_end") QVERIFY(playlist.move_head_to_end());
        // This returns how many entries went, unlike remove_song, which returns a position. The 2
        // here counts A and B, the titles that sort before "C".
        if (change == "remove_if_AB")
            QCOMPARE(playlist.remove_if([](const SongPtr& s) { return s->title < "C"; }), 2);
        if (change == "clear") playlist.clear();
        QCOMPARE(titles_of(playlist), list);
        // Title and index are both checked: the title shows that the right song is still selected,
        // the index that its stored position was brought up to date.
        QCOMPARE(selected_title(playlist), selected);
        QCOMPARE(playlist.selected_index(), index);
    }

    void moves_of_the_selected_entry_data() {
        QTest::addColumn<int>("selected");
        QTest::addColumn<bool>("up");
        // The moved column is the return value of the call: false at either end of the list and
        // without a selection, and then both the order and the selection must stay as they were.
        QTest::addColumn<bool>("moved");
        QTest::addColumn<QString>("list");
        QTest::addColumn<int>("after");
        QTest::newRow("first down") << 0 << false << true << "BAC" << 1;
        QTest::newRow("last up") << 2 << true << true << "ACB" << 1;
        QTest::newRow("first up does nothing") << 0 << true << false << "ABC" << 0;
        QTest::newRow("last down does nothing") << 2 << false << false << "ABC" << 2;
        QTest::newRow("nothing selected") << -1 << false << false << "ABC" << -1;
    }
    void moves_of_the_selected_entry() {
        QFETCH(int, selected);
        QFETCH(bool, up);
        QFETCH(bool, moved);
        QFETCH(QString, list);
        QFETCH(int, after);
        DjPlaylist playlist = letters("ABC");
        // In the last row this is select(-1), which leaves nothing selected.
        playlist.select(selected);
        QCOMPARE(up ? playlist.move_selected_up() : playlist.move_selected_down(), moved);
        QCOMPARE(titles_of(playlist), list);
        QCOMPARE(playlist.selected_index(), after);
    }

    void moves_pass_entries_the_filter_hides() {
        DjPlaylist playlist;
        playlist.append(song("Blue Moon"));
        playlist.append(song("Red Sky"));
        playlist.append(song("Blue Sky"));
        // The filter returns positions in the full list, not row numbers of the filtered view:
        // "Red Sky" at 1 is hidden, so the result is 0 and 2.
        QCOMPARE(playlist.visible_indexes("blue"), (std::vector<int>{0, 2}));
        playlist.select(2);
        // One step up in the full list swaps "Blue Sky" with the hidden "Red Sky". In the filtered
        // view the order looks unchanged, but the indexes become 0 and 1.
        QVERIFY(playlist.move_selected_up());
        QCOMPARE(playlist.at(1)->title, QString("Blue Sky"));
        QCOMPARE(playlist.visible_indexes("blue"), (std::vector<int>{0, 1}));
        // The number in the row text is the full-list index plus one, so it changes from 3 to 2
        // even though the filtered row did not move.
        QCOMPARE(dj_row_text(*playlist.at(1), 1), QString("2. Blue Sky"));
    }

    void delete_acts_on_the_selection_only() {
        DjPlaylist playlist = letters("ABC");
        // With nothing selected the call returns null and removes nothing; it does not fall back
        // to the first entry.
        QVERIFY(!playlist.remove_selected());
        QCOMPARE(titles_of(playlist), QString("ABC"));
        playlist.select(1);
        // B moves from index 1 to 0 here. A position remembered from before would now point at C
        // and delete the wrong song.
        playlist.take_head(); // the list changes under the selection before Delete
        QCOMPARE(playlist.remove_selected()->title, QString("B"));
        QCOMPARE(titles_of(playlist), QString("C"));
        // C is the only entry left and is not selected in B's place.
        QCOMPARE(playlist.selected_index(), -1);
        // An index past the end, 5 in a list of one, clears the selection and is not clamped to
        // the last entry.
        playlist.select(5);
        QCOMPARE(playlist.selected_index(), -1);
    }

    // The same song object listed twice: the row pressed is the one that goes.
    void removal_of_a_song_listed_twice_takes_the_hinted_row() {
        DjPlaylist playlist;
        const SongPtr twice = song("T");
        playlist.append(twice);
        playlist.append(song("U"));
        playlist.append(twice);
        QCOMPARE(playlist.index_of(twice), 0);
        // The hint is used only if that row holds the song: 2 does, so it is returned. Row 1 holds
        // U, so the hint of 1 is ignored and the search gives the first match, 0.
        QCOMPARE(playlist.index_of(twice, 2), 2);
        QCOMPARE(playlist.index_of(twice, 1), 0);
        QCOMPARE(playlist.remove_song(twice, 2), 2);
        QCOMPARE(titles_of(playlist), QString("TU"));
        // Songs are compared by object here, not by fields, so an equal copy finds nothing and
        // gives -1.
        QCOMPARE(playlist.remove_song(song("T")), -1); // another object with the same fields
        QCOMPARE(titles_of(playlist), QString("TU"));
    }

    void removal_after_an_extraction_data() {
        QTest::addColumn<bool>("listed");
        QTest::addColumn<QString>("expected");
        // The list is P, Q, S, with P and S on the same link. S is the pressed object and goes
        // first by identity; a search by link alone would have taken P.
        QTest::newRow("the song itself, not an earlier entry of the same link") << true << "PQ";
        // The pressed object is not in P, T, Q, S, where this S is another song with the same
        // title. The link is tried before the title, so P goes and T, Q, S stay.
        QTest::newRow("not listed: the entry of the link, before a same-title one")
            << false << "TQS";
    }
    void removal_after_an_extraction() {
        QFETCH(bool, listed);
        QFETCH(QString, expected);
        const QString link = "https://www.youtube.com/watch?v=abcdefghijk";
        const SongPtr pressed = song("S", link);
        DjPlaylist playlist;
        playlist.append(song("P", link)); // an earlier copy with the same link
        playlist.append(song("T", "/m/t.mp3"));
        playlist.append(song("Q"));
        if (listed)
            playlist.assign({playlist.at(0), playlist.at(2), pressed});
        else
            playlist.append(song("S", "/m/other.mp3")); // same title, other path
        playlist.remove_after_extraction(pressed, link);
        QCOMPARE(titles_of(playlist), expected);
    }

    void removal_after_an_extraction_falls_back_to_the_title() {
        DjPlaylist playlist = letters("ABC");
        const SongPtr gone = song("B", "https://example.org/b");
        // Neither the object nor either link is in the list, so the title decides and B at index 1
        // goes.
        QCOMPARE(playlist.remove_after_extraction(gone, "https://example.org/none"), 1);
        QCOMPARE(titles_of(playlist), QString("AC"));
        // A song with an empty title and an unknown link finds no entry, and the result is -1.
        QCOMPARE(playlist.remove_after_extraction(song(""), "https://x.org/y"), -1);
    }

    void removal_after_a_failure_needs_path_and_title() {
        DjPlaylist playlist;
        playlist.append(song("A", "https://x.org/a"));
        playlist.append(song("B", "https://x.org/b"));
        // The path belongs to the second entry and the title to the first. No single entry has
        // both, so nothing is removed. There is no fallback to the title here, unlike after an
        // extraction.
        QCOMPARE(playlist.remove_after_failure(song("A", "https://x.org/b")), -1);
        // This is a new object with the fields of the listed one, so the match goes by value and
        // not by identity.
        QCOMPARE(playlist.remove_after_failure(song("B", "https://x.org/b")), 1);
        QCOMPARE(titles_of(playlist), QString("A"));
    }

    void paths_and_folded_paths() {
        DjPlaylist playlist;
        playlist.append(song("A", "/Music/A.mp3"));
        // The plain lookup is exact. The folded one also ignores case and blanks at the ends,
        // which is why the last lookup below succeeds with a different spelling.
        QVERIFY(playlist.contains_path("/Music/A.mp3"));
        QVERIFY(!playlist.contains_path("/music/a.mp3"));
        QVERIFY(playlist.contains_folded_path(" /music/a.MP3 "));
        QCOMPARE(playlist.paths(), QSet<QString>{"/Music/A.mp3"});
    }

    void search_filter_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QList<int>>("shown");
        // A query of blanks holds no words and so hides nothing.
        QTest::newRow("empty") << "  " << QList<int>{0, 1, 2, 3};
        // Each word must be found, but title and artist may share them out: "love" is in the title
        // of entry 1 and "queen" in its artist. Entry 0 lacks "queen" and entry 2 lacks "love".
        QTest::newRow("two words over title and artist") << "LOVE queen" << QList<int>{1};
        QTest::newRow("words in any order") << "queen  love" << QList<int>{1};
        QTest::newRow("one word") << "love" << QList<int>{0, 1};
        // Entry 2 is "Song" by "Queen". If the two fields were joined without a gap they would
        // contain "songq" and the entry would wrongly show.
        QTest::newRow("no word spans the blank") << "songq" << QList<int>{};
        QTest::newRow("case folding beyond ASCII") << "ÉTÉ" << QList<int>{3};
        // Entry 3 has no artist. The filter must not put a word such as "Unknown" in its place, or
        // this query would find it.
        QTest::newRow("missing artist counts as empty") << "unknown" << QList<int>{};
    }
    void search_filter() {
        QFETCH(QString, query);
        QFETCH(QList<int>, shown);
        DjPlaylist playlist;
        playlist.append(song("Love Song", {}, "Band"));
        playlist.append(song("Love Of My Life", {}, "Queen"));
        playlist.append(song("Song", {}, "Queen"));
        playlist.append(song("Été", {}, QString()));
        const std::vector<int> visible = playlist.visible_indexes(query);
        QCOMPARE(QList<int>(visible.begin(), visible.end()), shown);
    }

    void row_texts_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("cdg");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("text");
        QTest::newRow("local") << 0 << false << "local"
                               << "1. Title";
        QTest::newRow("cd+g") << 4 << true << "local"
                              << "5. Title [CD+G]";
        QTest::newRow("video site") << 9 << false << "youtube"
                                    << "10. Title [YT]";
        QTest::newRow("both, CD+G first") << 1 << true << "youtube"
                                          << "2. Title [CD+G] [YT]";
        // The tag needs the source in lower case, exactly "youtube"; another spelling gives a row
        // without a tag and no error.
        QTest::newRow("source must be exact") << 1 << false << "YouTube"
                                              << "2. Title";
    }
    void row_texts() {
        QFETCH(int, index);
        QFETCH(bool, cdg);
        QFETCH(QString, source);
        QFETCH(QString, text);
        const SongPtr s = Song::make("Title", "A", "/m/t.mp3", source);
        s->has_cdg = cdg;
        QCOMPARE(dj_row_text(*s, index), text);
    }

    void rows_leave_out_control_characters() {
        // Escape, delete and the newline are dropped one character at a time. The "[31m" after the
        // escape is ordinary text and stays, so the row reads "Ti[31mtle".
        const SongPtr s = Song::make(QString("Ti\x1b[31mtle\x7f\n"), "A", "/m/t.mp3");
        QCOMPARE(dj_row_text(*s, 0), QString("1. Ti[31mtle"));
        QCOMPARE(dj_row_tooltip(*s), QString("Ti[31mtle"));
    }

    // A real folder tree: pairs, a lone ".cdg", a file already listed, other files, a subfolder.
    void folder_drop() {
        const QString root = env().make_dir("drop_tree");
        touch(root + "/a.mp3");
        touch(root + "/a.cdg");
        // The upper-case extension checks that file types are recognised whatever their case;
        // c.CDG below does the same for the partner of c.flac.
        touch(root + "/b.MP4");
        touch(root + "/lone.cdg");
        touch(root + "/notes.txt");
        touch(root + "/listed.mp3");
        touch(root + "/sub/c.flac");
        touch(root + "/sub/c.CDG");
        touch(root + "/sub/d.e.opus");
        QStringList started;
        // The second argument holds the paths already in the playlist, which keeps listed.mp3 out.
        // The callback gets the name of the dropped folder; it is called once and not again for
        // the subfolder.
        const DjDrop drop = dj_drop_songs({root}, {root + "/listed.mp3"},
                                          [&](const QString& name) { started << name; });
        QCOMPARE(started, QStringList{"drop_tree"});
        QVERIFY(drop.errors.isEmpty());
        QStringList got = paths_of(drop.songs);
        // Sorted before comparing, so the test does not depend on the order in which the folders
        // are walked.
        got.sort();
        QCOMPARE(got, (QStringList{root + "/a.mp3", root + "/b.MP4", root + "/sub/c.flac",
                                   root + "/sub/d.e.opus"}));
        for (const SongPtr& s : drop.songs) {
            // Only a.mp3 and c.flac have a ".cdg" beside them, and both flags must follow that.
            // The other two songs must have neither.
            const bool pair = s->path.endsWith("a.mp3") || s->path.endsWith("c.flac");
            QCOMPARE(s->has_cdg, pair);
            QCOMPARE(s->is_karaoke, pair);
            QCOMPARE(s->artist, QString("Unknown"));
            QCOMPARE(s->source, QString("local"));
            QVERIFY(!s->id.isEmpty());
            // Only the last suffix is cut off, so "d.e.opus" becomes "d.e" and not "d".
            if (s->path.endsWith("d.e.opus")) QCOMPARE(s->title, QString("d.e"));
        }
        QCOMPARE(dj_drop_status(int(drop.songs.size())), QString("Added 4 items to DJ playlist"));
    }

    void a_lone_cdg_drop_adds_nothing() {
        const QString root = env().make_dir("lone_cdg");
        touch(root + "/song.cdg");
        const DjDrop drop = dj_drop_songs({root + "/song.cdg"}, {});
        QVERIFY(drop.songs.empty());
        // A count of zero gets its own message instead of "Added 0 items".
        QCOMPARE(dj_drop_status(0), QString("No media files found"));
    }

    // Files are never compared with the list; a folder's files are, also with what this drop
    // added before it.
    void dropped_files_are_listed_again_but_folder_files_once() {
        const QString root = env().make_dir("twice");
        touch(root + "/one.mp3");
        touch(root + "/one.CDG");
        // Both single drops of one.mp3 are taken although the path is listed. The folder then
        // offers the same file a third time and it is skipped, which leaves two songs.
        const DjDrop drop =
            dj_drop_songs({root + "/one.mp3", root + "/one.mp3", root}, {root + "/one.mp3"});
        QCOMPARE(paths_of(drop.songs), (QStringList{root + "/one.mp3", root + "/one.mp3"}));
        // A file dropped by itself also looks for its partner, and finds it despite the upper-case
        // ".CDG".
        QVERIFY(drop.songs[0]->has_cdg);
    }

    void folder_scan_reports_every_fifty_and_a_missing_folder() {
        const QString root = env().make_dir("many");
        for (int i = 0; i < 120; ++i)
            touch(root + QString("/t%1.mp3").arg(i));
        QList<int> reports;
        const DjFolderScan scan = dj_scan_folder(root, {}, [&](int n) { reports << n; });
        QCOMPARE(int(scan.songs.size()), 120);
        // Reports come at full fifties only. The last 20 of the 120 files bring no closing report,
        // so a caller must take the total from the result.
        QCOMPARE(reports, (QList<int>{50, 100}));
        // A missing folder gives an empty result with the path in its error text.
        const DjFolderScan missing = dj_scan_folder(root + "/absent", {});
        QVERIFY(missing.songs.empty());
        QVERIFY(missing.error.contains(root + "/absent"));
    }

    void drag_enter_needs_an_existing_local_target() {
        const QString root = env().make_dir("drag");
        touch(root + "/x.mp3");
        // One usable target is enough: the missing file before it does not turn the drag away.
        // Folders count too, while web links and an empty list do not.
        QVERIFY(dj_drag_has_local_target(
            {QUrl::fromLocalFile(root + "/gone.mp3"), QUrl::fromLocalFile(root + "/x.mp3")}));
        QVERIFY(dj_drag_has_local_target({QUrl::fromLocalFile(root)}));
        QVERIFY(!dj_drag_has_local_target(
            {QUrl("https://example.org/x.mp3"), QUrl::fromLocalFile(root + "/gone.mp3")}));
        QVERIFY(!dj_drag_has_local_target({}));
    }

    void path_repair_data() {
        QTest::addColumn<QString>("entry_path");
        // The files column names the only paths that exist in that row. An empty list means every
        // local path is broken, and the entry's own "/old/s.mp3" is never listed.
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("history_path");
        QTest::addColumn<QString>("history_source");
        QTest::addColumn<int>("from");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("source");
        QTest::newRow("working path untouched") << "/m/here.mp3" << QStringList{"/m/here.mp3"} << ""
                                                << "" << int(DjPathRepair::none) << "/m/here.mp3"
                                                << "local";
        QTest::newRow("link counts as working")
            << "https://x.org/s" << QStringList{} << ""
            << "" << int(DjPathRepair::none) << "https://x.org/s"
            << "local";
        // Both candidates exist. The one with the same title and artist wins, although the
        // title-only match stands earlier in the library.
        QTest::newRow("library title and artist first")
            << "/old/s.mp3" << QStringList{"/lib/same.mp3", "/lib/title_only.mp3"} << ""
            << "" << int(DjPathRepair::library) << "/lib/same.mp3"
            << "local";
        QTest::newRow("library song with a broken path is no donor")
            << "/old/s.mp3" << QStringList{"/lib/title_only.mp3"} << ""
            << "" << int(DjPathRepair::library) << "/lib/title_only.mp3"
            << "local";
        // The history path is not in the files of this row and is still taken: history paths are
        // used without checking that they exist.
        QTest::newRow("history when the library has none")
            << "/old/s.mp3" << QStringList{} << "/hist/s.mp3"
            << "local" << int(DjPathRepair::history) << "/hist/s.mp3"
            << "local";
        // The link decides the source: the history record says "local", yet the entry becomes
        // "youtube".
        QTest::newRow("history link of the video site")
            << "" << QStringList{} << "https://www.youtube.com/watch?v=abcdefghijk"
            << "local" << int(DjPathRepair::history)
            << "https://www.youtube.com/watch?v=abcdefghijk"
            << "youtube";
        // Here the reverse holds. The record says "youtube" and the folder name contains the word,
        // but the path is no link, so the entry becomes "local".
        QTest::newRow("history folder named after the site stays a file")
            << "" << QStringList{} << "/Music/YouTube mixes/s.mp3"
            << "youtube" << int(DjPathRepair::history) << "/Music/YouTube mixes/s.mp3"
            << "local";
        QTest::newRow("history source youtube with a link")
            << "" << QStringList{} << "https://cdn.example.org/s.mp4"
            << "youtube" << int(DjPathRepair::history) << "https://cdn.example.org/s.mp4"
            << "youtube";
    }
    void path_repair() {
        QFETCH(QString, entry_path);
        QFETCH(QStringList, files);
        QFETCH(QString, history_path);
        QFETCH(QString, history_source);
        QFETCH(int, from);
        QFETCH(QString, path);
        QFETCH(QString, source);
        const SongPtr entry = Song::make("S", "Art", entry_path);
        // The entry is part of its own library, as its first song, and must not count as a donor
        // for itself. The third song matches title and artist, but no row lists its file as
        // existing.
        std::vector<SongPtr> library{entry, Song::make("S", "Other", "/lib/title_only.mp3"),
                                     Song::make("S", "Art", "/lib/gone.mp3"),
                                     Song::make("S", "Art", "/lib/same.mp3")};
        // The test sets only this flag on the donor, and the repaired entry is expected to end up
        // with both has_cdg and is_karaoke.
        library[3]->has_cdg = true;
        std::vector<ordered_json> history;
        if (!history_path.isEmpty()) {
            // Two records share the title "S" and the later one must win, so history is read as
            // oldest first. The last record has another title and must be passed over, even though
            // it is the newest.
            history.push_back({{"title", "S"}, {"path", "/hist/older.mp3"}});
            history.push_back({{"title", "S"},
                               {"path", history_path.toStdString()},
                               {"source", history_source.toStdString()}});
            history.push_back({{"title", "Other"}, {"path", "/hist/other.mp3"}});
        }
        QCOMPARE(int(repair_dj_entry_path(*entry, library, history, disk(files))), from);
        QCOMPARE(entry->path, path);
        QCOMPARE(entry->source, source);
        // The page link is filled in only when the source is "youtube", and then equals the path;
        // otherwise it stays empty.
        QCOMPARE(entry->webpage_url, source == "youtube" ? path : QString());
        const bool from_pair = path == "/lib/same.mp3";
        QCOMPARE(entry->has_cdg, from_pair);
        QCOMPARE(entry->is_karaoke, from_pair);
    }

    void needs_extraction_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("direct");
        QTest::addColumn<bool>("needed");
        QTest::newRow("watch link") << "https://www.youtube.com/watch?v=abcdefghijk"
                                    << "youtube"
                                    << "" << true;
        QTest::newRow("other link") << "https://radio.example.org/live"
                                    << "url"
                                    << "" << true;
        // A prepared direct address ends the need for extraction, although path and source still
        // point to the site. It is not looked up on disk: this cache file is not among the files
        // the test declares.
        QTest::newRow("prepared") << "https://www.youtube.com/watch?v=abcdefghijk"
                                  << "youtube"
                                  << "/cache/abc.mp4" << false;
        QTest::newRow("local folder named after the site") << "/m/youtube.com rips/x.mp3"
                                                           << "local"
                                                           << "" << false;
        // An existing file outweighs the source, so a song saved from the site plays without
        // another extraction. The next row shows that the source counts once there is no path.
        QTest::newRow("video-site source on a file that exists") << "/m/kept.mp4"
                                                                 << "youtube"
                                                                 << "" << false;
        QTest::newRow("video-site source without a file") << ""
                                                          << "youtube"
                                                          << "" << true;
    }
    void needs_extraction() {
        QFETCH(QString, path);
        QFETCH(QString, source);
        QFETCH(QString, direct);
        QFETCH(bool, needed);
        const SongPtr s = Song::make("T", "A", path, source);
        s->direct_url = direct;
        QCOMPARE(dj_entry_needs_extraction(*s, disk({"/m/kept.mp4", "/m/youtube.com rips/x.mp3"})),
                 needed);
    }

    void extraction_result_keeps_the_page_link() {
        const QString watch = "https://www.youtube.com/watch?v=abcdefghijk";
        const SongPtr s = Song::make("T", "A", watch, "youtube");
        // The result goes into direct_url and the path keeps the page link.
        apply_extraction_result(*s, "/cache/abcdefghijk.mp4");
        QCOMPARE(s->path, watch);
        QCOMPARE(s->direct_url, QString("/cache/abcdefghijk.mp4"));
        QCOMPARE(s->webpage_url, watch);
        // The saved form must carry the page link as well, not the cache file, so that a stored
        // playlist can be extracted again.
        QCOMPARE(QString::fromStdString(s->to_dict()["path"].get<std::string>()), watch);
        // Without a path there is no page link to keep, so the extraction result becomes the path.
        const SongPtr bare = Song::make("T", "A", QString(), "youtube");
        apply_extraction_result(*bare, "https://stream.example.org/x");
        QCOMPARE(bare->path, QString("https://stream.example.org/x"));
    }

    void extraction_failure_status() {
        QCOMPARE(dj_extract_failure_status(QString()),
                 QString("YouTube unavailable — removed from playlist. Video not available"));
        // At 100 characters the text is over the limit: the first 80 stay, 20 of "a" and 60 of
        // "b", and an ellipsis follows.
        const QString hundred = QString(20, 'a') + QString(80, 'b');
        QCOMPARE(dj_extract_failure_status(hundred),
                 "YouTube unavailable — removed from playlist. " + hundred.left(80) + "…");
        // Exactly 80 characters is still within the limit and gets no ellipsis.
        QCOMPARE(dj_extract_failure_status(QString(80, 'c')),
                 "YouTube unavailable — removed from playlist. " + QString(80, 'c'));
    }
};

MORVELIN_TEST_MAIN_CORE(TestDjPlaylist)
#include "tst_dj_playlist.moc"
