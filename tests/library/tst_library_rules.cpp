// ctest-labels: unit
// The LOCAL LIBRARY's file rules on temporary folder trees: the row data, one folder's listing,
// the recursive search (hidden names, CD+G partners, links, the match limit, decomposed names),
// and the saved-songs view.

#include "library/library_item_data.h"
#include "library/library_rules.h"
#include "library/library_search.h"
#include "support/file_access.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTreeWidgetItem>
#include <QtTest/QtTest>

using namespace morvelin;
using namespace morvelin::test;

namespace {

// Writes a one-byte file. The callers never create the parent folders, so write_text has to make
// them. QVERIFY2 returns from this helper alone: a failed write marks the running test as failed,
// but the caller goes on to its next line.
void touch(const QString& path) {
    QVERIFY2(write_text(path, QByteArray("x")), qPrintable(path));
}

// Keeps order and duplicates, so a compare on the result still notices a file listed twice, while
// the temporary folder's path stays out of the expected values.
QStringList names_of(const QStringList& paths) {
    QStringList names;
    for (const QString& path : paths)
        names << QFileInfo(path).fileName();
    return names;
}

// "Cafe" with the accent as a combining mark, as a decomposing file system hands it out.
QString decomposed_name() {
    // U+0301 follows the plain "e", so the accented letter is two code units. A comparison with
    // the one-character form fails unless one side is converted first.
    return QStringLiteral("Cafe") + QChar(0x0301) + QStringLiteral(" Latino.mp3");
}

} // namespace

// Each "x_data" slot builds the rows for the slot "x", which runs once per row. _tree is built
// once and only read afterwards; tests that change permissions or need many files make folders of
// their own, so no test depends on what another left behind.
class LibraryRulesTest : public QObject {
    Q_OBJECT

    QString _tree;

private Q_SLOTS:
    void initTestCase() {
        // Live/Mix.mp3 and the rest: the tree the search cases walk.
        _tree = env().make_dir(QStringLiteral("tree"));
        // "live" comes only from the folder and "mix" only from the file name, so finding this
        // file for "live mix" shows that the words may match in different parts of the path.
        touch(_tree + "/Live/Mix.mp3");
        // Same base name as the song beside it: the search has to give the mp3 alone.
        touch(_tree + "/Live/Mix.cdg");
        touch(_tree + "/Live/Studio Take.flac");
        touch(_tree + "/Live/notes.txt");
        // Holds the word "mix" in a searched folder, so only the leading dot keeps it out of the
        // results.
        touch(_tree + "/Live/.hidden mix.mp3");
        // The file's own name is not hidden here; its folder's name is, and that must be enough to
        // leave it out.
        touch(_tree + "/.secret/Mix Secret.mp3");
        // The extension in capitals has to count as media like a lower-case one.
        touch(_tree + "/Dance/Mixed Up.MP4");
        touch(_tree + "/Dance/deep/Mix Deep.ogg");
        // The folder listing shows this file, the search does not.
        touch(_tree + "/Dance/Karaoke.CDG");
        touch(_tree + "/Dance/Karaoke.mp3");
        touch(_tree + "/" + decomposed_name());
        // A link to a parent folder and one to a file: neither is walked nor listed.
        QVERIFY(QFile::link(_tree, _tree + "/Dance/loop"));
        // Lies under Dance, so a search for "dance" would return it if links to files were
        // accepted.
        QVERIFY(QFile::link(_tree + "/Live/Mix.mp3", _tree + "/Dance/linked.mp3"));
    }

    // The stored forms: folder, placeholder and file are a two-element list of tag and path, a
    // song id is a bare string, and "none" is an invalid QVariant.
    void item_data_round_trip_data() {
        // The kind travels as an int and is cast back in the test, so the enum needs no meta-type
        // registration.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QVariant>("stored");
        using K = LibraryItemData::Kind;
        QTest::newRow("folder") << int(K::dir) << "/m/a" << QVariant(QStringList{"dir", "/m/a"});
        QTest::newRow("placeholder")
            << int(K::placeholder) << "/m/a" << QVariant(QStringList{"placeholder", "/m/a"});
        QTest::newRow("file") << int(K::file) << "/m/a.mp3"
                              << QVariant(QStringList{"file", "/m/a.mp3"});
        QTest::newRow("song id") << int(K::song_id) << "1b9d-44" << QVariant(QString("1b9d-44"));
        QTest::newRow("none") << int(K::none) << "" << QVariant();
    }

    // Checks the exact stored form first and then the way through a real tree row. A change made
    // to writer and reader alike would still round-trip, but it fails the first compare.
    void item_data_round_trip() {
        QFETCH(int, kind);
        QFETCH(QString, value);
        QFETCH(QVariant, stored);
        const LibraryItemData data{LibraryItemData::Kind(kind), value};
        QCOMPARE(data.to_variant(), stored);
        QTreeWidgetItem row;
        data.write(&row);
        QCOMPARE(LibraryItemData::of(&row), data);
    }

    // Anything that is not a known tag with its path reads as "none": a pair with an unknown tag,
    // a known tag without a path, and a value that is no list at all.
    void item_data_reads_only_known_pairs_data() {
        QTest::addColumn<QVariant>("stored");
        QTest::newRow("unknown tag") << QVariant(QStringList{"url", "/m/a"});
        QTest::newRow("one element") << QVariant(QStringList{"file"});
        QTest::newRow("a number") << QVariant(7);
    }

    void item_data_reads_only_known_pairs() {
        QFETCH(QVariant, stored);
        QCOMPARE(LibraryItemData::from_variant(stored).kind, LibraryItemData::Kind::none);
    }

    // The extension is accepted with or without its dot and in either case. Video types are media
    // but not audio; ".cdg" is neither, since it only accompanies a song.
    void extensions_data() {
        QTest::addColumn<QString>("ext");
        QTest::addColumn<bool>("media");
        QTest::addColumn<bool>("audio");
        QTest::newRow("mp3") << ".mp3" << true << true;
        QTest::newRow("capitals") << ".FLAC" << true << true;
        QTest::newRow("opus without dot") << "opus" << true << true;
        QTest::newRow("video") << ".webm" << true << false;
        QTest::newRow("mpeg") << ".mpeg" << true << false;
        QTest::newRow("cdg") << ".cdg" << false << false;
        QTest::newRow("text") << ".txt" << false << false;
        QTest::newRow("empty") << "" << false << false;
    }

    void extensions() {
        QFETCH(QString, ext);
        QFETCH(bool, media);
        QFETCH(bool, audio);
        QCOMPARE(is_library_media_extension(ext), media);
        QCOMPARE(is_library_audio_extension(ext), audio);
        // Pins the size of the whole set, so adding or dropping an extension fails here even when
        // no row names it.
        QCOMPARE(library_media_extensions().size(), 17);
    }

    void normalised_paths_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        // Outer blanks go, "//" becomes one slash, "." vanishes and ".." takes "b" with it:
        // /m/a/b/../c ends as /m/a/c.
        QTest::newRow("spaces and dots") << "  /m//a/./b/../c  "
                                         << "/m/a/c";
        // Blanks alone give an empty string, not a path for the current folder.
        QTest::newRow("empty") << "   "
                               << "";
        // On Linux the name on disk is the only one that opens the file.
        QTest::newRow("decomposed stays") << "/m/" + decomposed_name() << "/m/" + decomposed_name();
    }

    void normalised_paths() {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        QCOMPARE(normalize_fs_path(path), expected);
    }

    // Dance holds six names, two of them links, and four are expected back. The folder is passed
    // with a trailing slash, and the path compare fails if that leads to a double slash.
    void listing_keeps_folders_and_files_only() {
        const auto entries = list_dir_entries(_tree + "/Dance/");
        QVERIFY(entries);
        QStringList seen;
        for (const LibraryEntry& entry : *entries) {
            // The added slash puts the folder flag into the compared text, so a folder reported as
            // a file fails too.
            seen << entry.name + (entry.is_dir ? "/" : "");
            QCOMPARE(entry.path, _tree + "/Dance/" + entry.name);
        }
        // The listing's order is not part of the check. Sorting goes by character code, which is
        // why "deep/" comes after the names in capitals.
        seen.sort();
        QCOMPARE(seen, (QStringList{"Karaoke.CDG", "Karaoke.mp3", "Mixed Up.MP4", "deep/"}));

        const auto top = list_dir_entries(_tree);
        QVERIFY(top);
        QStringList top_names;
        for (const LibraryEntry& entry : *top)
            top_names << entry.name;
        QVERIFY(!top_names.contains(".secret"));
        // The name has to come back exactly as stored; the existence check below then shows that
        // the returned path opens the file.
        QVERIFY(top_names.contains(decomposed_name()));
        for (const LibraryEntry& entry : *top)
            QVERIFY2(QFileInfo::exists(entry.path), qPrintable(entry.path));
    }

    // A folder that exists but cannot be read must give no list at all, not an empty one, and the
    // failure text names both attempts made on it.
    void listing_an_unreadable_folder_fails_with_both_reasons() {
        const QString locked = env().make_dir(QStringLiteral("locked"));
        touch(locked + "/a.mp3");
        QVERIFY(QFile::setPermissions(locked, QFileDevice::Permissions()));
        QString failure;
        std::optional<std::vector<LibraryEntry>> entries;
        {
            // Root reads a folder whatever its permission bits say, so the call runs inside this
            // guard; otherwise the listing could succeed.
            WithoutFileOverride as_user;
            entries = list_dir_entries(locked, &failure);
        }
        // Comes before the checks because a failing QVERIFY returns at once, and a folder left
        // without permissions could not be emptied when the temporary files are removed.
        QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ExeOwner);
        QVERIFY(!entries);
        QCOMPARE(failure, QStringLiteral("scandir=Permission denied | listdir=Permission denied"));
        QVERIFY(list_dir_entries(_tree + "/no such folder", &failure) == std::nullopt);
    }

    void search_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("names");
        // Every word has to match: "Studio Take.flac" has only "live" and "Mixed Up.MP4" only
        // "mix", so both stay out.
        QTest::newRow("two words across name and folder") << "live mix" << QStringList{"Mix.mp3"};
        QTest::newRow("any order and case") << "MIX LIVE" << QStringList{"Mix.mp3"};
        // None of these names contains "dance", and "Mix Deep.ogg" lies one folder further down,
        // so a folder's word counts for everything below it. The linked mp3 in Dance must stay
        // out.
        QTest::newRow("a folder word matches all below")
            << "dance" << QStringList{"Karaoke.mp3", "Mixed Up.MP4", "Mix Deep.ogg"};
        // Following Dance/loop would reach Mix.mp3 again by a second path and add it twice.
        QTest::newRow("hidden, cdg and links never")
            << "mix" << QStringList{"Mix.mp3", "Mixed Up.MP4", "Mix Deep.ogg"};
        QTest::newRow("the extension is part of the name")
            << "flac" << QStringList{"Studio Take.flac"};
        QTest::newRow("no match") << "zzz" << QStringList{};
        // The query is in lower case with the same combining mark, so case is ignored while the
        // accent still matches.
        QTest::newRow("decomposed name")
            << QString("cafe") + QChar(0x0301) << QStringList{decomposed_name()};
    }

    // The limit of 800 is far above the tree's size, so it plays no part here. Both lists are
    // sorted because this test leaves order open, but duplicates remain and would fail.
    void search() {
        QFETCH(QString, query);
        QFETCH(QStringList, names);
        const LibrarySearchResult result =
            walk_library_search({_tree}, library_search_words(query), 800);
        QVERIFY(result.failure.isEmpty());
        QStringList found = names_of(result.paths);
        found.sort();
        names.sort();
        QCOMPARE(found, names);
        // The returned path itself must open, which a name changed for matching would not do on
        // Linux.
        for (const QString& path : result.paths)
            QVERIFY2(QFileInfo(path).isFile(), qPrintable(path));
    }

    // The word can only come from the root's own path, so that counts for matching as well. Only
    // the last place is checked: the two files directly in Dance may come in either order.
    void search_walks_each_folder_before_its_subfolders() {
        const LibrarySearchResult result =
            walk_library_search({_tree + "/Dance"}, library_search_words("dance"), 800);
        QCOMPARE(result.paths.size(), 3);
        QCOMPARE(QFileInfo(result.paths.last()).fileName(), QStringLiteral("Mix Deep.ogg"));
    }

    // Mix.mp3 is reached from both roots by the same path and must appear once.
    void search_lists_a_file_of_two_folders_once() {
        // The browsed folder lies inside a searched root.
        const LibrarySearchResult result =
            walk_library_search({_tree + "/Live", _tree}, library_search_words("live mix"), 800);
        QCOMPARE(names_of(result.paths), QStringList{"Mix.mp3"});
    }

    // The flag means that the count reached the limit, not that something was left out: with
    // exactly 800 files all are shown and it is still set.
    void search_stops_at_the_limit_data() {
        QTest::addColumn<int>("files");
        QTest::addColumn<int>("shown");
        QTest::addColumn<bool>("limited");
        QTest::newRow("799") << 799 << 799 << false;
        QTest::newRow("800") << 800 << 800 << true;
        QTest::newRow("801") << 801 << 800 << true;
    }

    void search_stops_at_the_limit() {
        QFETCH(int, files);
        QFETCH(int, shown);
        QFETCH(bool, limited);
        const QString root = env().make_dir(QStringLiteral("many%1").arg(files));
        // Spreads the files over seven folders of at most 115 each, so the limit has to be counted
        // across the whole walk and not per folder.
        for (int i = 0; i < files; ++i)
            touch(root + QStringLiteral("/sub%1/hit %2.mp3").arg(i % 7).arg(i));
        const LibrarySearchResult result =
            walk_library_search({root}, library_search_words("hit"), 800);
        QCOMPARE(result.paths.size(), shown);
        QCOMPARE(result.limit_reached, limited);
    }

    // Both file names contain "side", so only the closed folder explains a missing result. One
    // failed folder is noted and the walk continues.
    void search_reports_an_unreadable_folder_and_goes_on() {
        const QString root = env().make_dir(QStringLiteral("partly"));
        touch(root + "/closed/inside.mp3");
        touch(root + "/open/outside.mp3");
        QVERIFY(QFile::setPermissions(root + "/closed", QFileDevice::Permissions()));
        LibrarySearchResult result;
        {
            WithoutFileOverride as_user;
            result = walk_library_search({root}, library_search_words("side"), 800);
        }
        // Restored before the checks, since a failing one would leave the test at once.
        QFile::setPermissions(root + "/closed", QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                    QFileDevice::ExeOwner);
        QCOMPARE(names_of(result.paths), QStringList{"outside.mp3"});
        // One entry per folder, as "path: reason", with a single reason instead of the two that
        // list_dir_entries gives.
        QCOMPARE(result.walk_failures, QStringList{root + "/closed: Permission denied"});
    }

    // Songs with the source "url", "auto_dj" or "youtube" and those without a path are left out,
    // while an empty source counts as local. A song in the resources folder goes to the loose list
    // instead of a group. A group's name is the last folder of the path: /m/rock/a.mp3 falls under
    // "rock".
    void saved_songs_view_groups_by_folder() {
        const QString resources = QStringLiteral("/opt/console/resources");
        auto song = [](const QString& title, const QString& path,
                       const QString& source = QStringLiteral("local")) {
            return Song::make(title, "Band", path, source);
        };
        const std::vector<SongPtr> songs = {song("a", "/m/rock/a.mp3"),
                                            song("web", "https://site/x", "url"),
                                            song("b", "/m/Pop/b.mp3"),
                                            song("c", "/m/rock/c.mp3"),
                                            song("auto", "/m/rock/d.mp3", "auto_dj"),
                                            song("yt", "/m/rock/e.mp3", "youtube"),
                                            song("bundled", resources + "/demo.mp3"),
                                            song("blank", "/m/x/f.mp3", ""),
                                            song("no path", "")};
        const SavedSongsView view = saved_songs_view(songs, resources);
        // QCOMPARE needs the same type on both sides, hence the size_t.
        QCOMPARE(view.loose.size(), size_t(1));
        QCOMPARE(view.loose[0]->title, QStringLiteral("bundled"));
        QStringList groups;
        for (const auto& [name, members] : view.groups) {
            QStringList titles;
            for (const SongPtr& member : members)
                titles << member->title;
            groups << name + ":" + titles.join(",");
        }
        // Newest first within a group, groups by lower-case name.
        QCOMPARE(groups, (QStringList{"Pop:b", "rock:c,a", "x:blank"}));
    }

    void saved_song_row_texts_data() {
        QTest::addColumn<double>("bpm");
        QTest::addColumn<QString>("key");
        QTest::addColumn<double>("duration");
        QTest::addColumn<bool>("cdg");
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QStringList>("texts");
        // 127.5 rounds to 128, and 187.9 seconds drop their fraction: 187 is 3 minutes and 7
        // seconds.
        QTest::newRow("complete") << 127.5 << "Am" << 187.9 << false << true
                                  << QStringList{"  Title", "The Band", "128", "Am", "3:07"};
        // 126.5 goes to the even 126, where rounding half up would give 127. An empty key shows
        // dashes, and so does a duration of zero.
        QTest::newRow("half to even") << 126.5 << "" << 0.0 << false << true
                                      << QStringList{"  Title", "The Band", "126", "---", "--:--"};
        // A tempo of zero shows dashes. The two marks follow the title in a fixed order, CD+G
        // before OFFLINE.
        QTest::newRow("cd+g offline")
            << 0.0 << "C" << 59.0 << true << false
            << QStringList{"  Title [CD+G] [OFFLINE]", "The Band", "---", "C", "0:59"};
    }

    void saved_song_row_texts() {
        QFETCH(double, bpm);
        QFETCH(QString, key);
        QFETCH(double, duration);
        QFETCH(bool, cdg);
        QFETCH(bool, exists);
        QFETCH(QStringList, texts);
        Song song;
        song.title = "Title";
        song.artist = "The Band";
        song.bpm = bpm;
        song.key = key;
        song.duration = duration;
        song.has_cdg = cdg;
        // The qualifier is needed: this slot has the same name and would hide the free function.
        QCOMPARE(morvelin::saved_song_row_texts(song, exists), texts);
    }

    // Without a title the row takes the file's name without its extension. The 40 letters are cut
    // to 30, and the two leading spaces are not counted in that. The artist is cut to 15
    // characters, the last of them the space after "With", which stays.
    void saved_song_row_cuts_long_texts() {
        Song song;
        song.path = "/m/" + QString(40, 'x') + ".mp3";
        song.artist = "An Artist With A Long Name\x07";
        const QStringList texts = morvelin::saved_song_row_texts(song, true);
        QCOMPARE(texts[0], "  " + QString(30, 'x'));
        QCOMPARE(texts[1], QStringLiteral("An Artist With "));
    }
};

// The class with Q_OBJECT is defined in this source file, so its moc output has to be included
// here, after the class.
MORVELIN_TEST_MAIN(LibraryRulesTest)
#include "tst_library_rules.moc"
