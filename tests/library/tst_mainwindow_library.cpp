// ctest-labels: gui
// The LOCAL LIBRARY panel of the console on scripted players, on temporary folder trees: the
// browse view filled one level per expansion, the folder history, Add Folder and Refresh, the
// saved-songs view, the search on a worker, and the click and double-click that pick a song.
#include "console/mainwindow.h"
#include "core/config_manager.h"
#include "library/library_item_data.h"
#include "library/library_search.h"
#include "support/file_access.h"
#include "support/media_fixtures.h"
#include "support/gui_turns.h"
#include "support/scripted_console.h"
#include "support/stdout_capture.h"
#include "support/test_env.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest/QtTest>

using namespace morvelin;
using namespace morvelin::test;

namespace {

// Twice what putting the 20,000 rows of a big folder into the tree takes on a loaded machine,
// below the GUI thread's time for listing the folder and making the rows as well.
constexpr qint64 kWorstLateMs = 150;

// Callers name files in subfolders they have not made, so write_text() has to create the parents.
// A failed QVERIFY2 marks the running case as failed but returns from this helper only.
void touch(const QString& path) {
    QVERIFY2(write_text(path, QByteArray(2048, 'x')), qPrintable(path));
}

// Reads the direct children only. A placeholder or an error row counts as a child, which is how
// the cases tell an unlisted folder from an empty one.
QStringList child_texts(QTreeWidgetItem* row, int column = 0) {
    QStringList texts;
    for (int i = 0; i < row->childCount(); ++i)
        texts << row->child(i)->text(column);
    return texts;
}

QStringList top_texts(QTreeWidget* tree, int column = 0) {
    QStringList texts;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        texts << tree->topLevelItem(i)->text(column);
    return texts;
}

QStringList row_texts(QTreeWidgetItem* row) {
    QStringList texts;
    for (int column = 0; column < 5; ++column)
        texts << row->text(column);
    return texts;
}

// Compares the whole text of column 0, so a folder must be asked for through folder_text(). Gives
// null when nothing matches; callers use the result without a check, so the row has to be there.
QTreeWidgetItem* child_named(QTreeWidgetItem* row, const QString& text) {
    for (int i = 0; i < row->childCount(); ++i)
        if (row->child(i)->text(0) == text) return row->child(i);
    return nullptr;
}

QString folder_text(const QString& name) {
    return QString::fromUtf8("📁 ") + name;
}

// Spells the accented letter as "e" followed by the combining accent U+0301 instead of one
// composed character. Joining the pieces in code keeps an editor from silently composing them.
QString decomposed_name() {
    return QStringLiteral("Cafe") + QChar(0x0301) + QStringLiteral(" Latino.mp3");
}

} // namespace

// The cases share one console and reset it in init(). Most of them build a folder tree on disk,
// add it through the real button with a scripted chooser, and read the tree widget and the status
// line. Time matters twice: a redraw within 0.35 s of the last one is held back, and a folder's
// listing runs only after its expansion, so a pass() stands between an action and what depends on
// it.
class TestMainWindowLibrary : public QObject {
    Q_OBJECT

    ScriptedConsole _console;
    int _case = 0;

    MainWindow& w() { return _console.window(); }
    QTreeWidget* tree() { return w().local_tree; }
    QString status() { return w().status->currentMessage(); }
    // Past the 0.35 s redraw hold, running the deferred fills due.
    void pass(int ms = 400) { _console.pass(ms); }

    // The counter gives each call its own parent, such as case7/Root, so cases can reuse a name
    // without seeing each other's files. The last part stays as asked because the rows and status
    // texts show it.
    QString fresh_dir(const QString& name) {
        return env().make_dir(QStringLiteral("case%1/%2").arg(++_case).arg(name));
    }

    // Add Folder with the chooser answering `folder`.
    void add_folder(const QString& folder) {
        // Answers only a chooser titled "Add Folder". Another title gets an empty string, the same
        // answer as a cancelled dialog, so a changed title shows up as a folder that was not
        // added.
        w().choose_library_folder = [folder](QWidget*, const QString& title) {
            return title == QLatin1String("Add Folder") ? folder : QString();
        };
        w().btn_add_folder->click();
    }

    // The item is made current first because the signal carries currentIndex(). No mouse event is
    // sent, so the row need not be visible, but it must not be null.
    void click(QTreeWidgetItem* item) {
        tree()->setCurrentItem(item);
        Q_EMIT tree()->clicked(tree()->currentIndex());
    }

    void double_click(QTreeWidgetItem* item) {
        tree()->setCurrentItem(item);
        Q_EMIT tree()->doubleClicked(tree()->currentIndex());
    }

    // Setting the text alone starts no search; the Return key does.
    void search(const QString& text) {
        w().local_search_box->setText(text);
        QTest::keyClick(w().local_search_box, Qt::Key_Return);
    }

    // While a search runs the status begins with "Searching", so the "Local search: " prefix marks
    // the finished result. Checking the quoted query as well keeps the result of another search
    // from passing for this one.
    void wait_for_search(const QString& text) {
        QTRY_VERIFY_WITH_TIMEOUT(status().startsWith("Local search: "), 20000);
        QVERIFY2(status().endsWith("for '" + text + "'") ||
                     status().endsWith("for '" + text + "' (limit 800)"),
                 qPrintable(status()));
    }

private Q_SLOTS:
    void initTestCase() {
        QString error;
        QVERIFY2(_console.open(&error), qPrintable(error));
    }

    void cleanupTestCase() { _console.close(); }

    void init() {
        // Auto DJ's scan starts 300 ms after a folder is added. A full second makes sure it has
        // started, so that the busy flag checked next really tells whether it is over.
        pass(1000);
        // A folder added by the last case may still be scanned for Auto DJ's MP3 pool.
        QTRY_VERIFY(!w()._auto_dj_scan_busy);
        // Events still queued are handled before the songs are emptied, so a late result cannot
        // put songs into the next case's library.
        QCoreApplication::processEvents();
        w()._clear_dj();
        w().config->set_songs({});
        w().config->set_library_roots({});
        w().local_search_box->clear();
        w()._local_nav_history.clear();
        // -1 goes with an empty history; the first folder opened then gets position 0.
        w()._local_nav_pos = -1;
        w()._local_current_dir.reset();
        w().selected_local_song_id.clear();
        // Redraws last, once roots, songs and history are empty. An earlier redraw would still
        // show rows of the previous case.
        w()._load_library();
    }

    void browse_view_lists_one_level_at_a_time() {
        const QString root = fresh_dir("Music");
        touch(root + "/b sub/in b.mp3");
        touch(root + "/A sub/deeper/x.mp3");
        // This folder holds a CD+G file without its audio and a hidden song. Neither counts as a
        // song, so the folder is listed but turns out empty when expanded.
        touch(root + "/only cdg/Song.cdg");
        touch(root + "/only cdg/.hidden.mp3");
        touch(root + "/z.mp3");
        touch(root + "/Y.mkv");
        touch(root + "/Karaoke.mp3");
        // The graphics file next to Karaoke.mp3 gets no row of its own, and its upper-case suffix
        // makes no difference.
        touch(root + "/Karaoke.CDG");
        touch(root + "/.hidden.mp3");
        touch(root + "/notes.txt");
        touch(root + "/<i>tagged.ogg");
        // The link to a folder is expected to be absent from the listing below, as are the text
        // file and the hidden song.
        QVERIFY(QFile::link(root + "/b sub", root + "/link to b"));

        add_folder(root);
        QCOMPARE(w().config->library_roots(), QStringList{root});
        QCOMPARE(status(), QStringLiteral("Local Library: Music"));
        QCOMPARE(tree()->topLevelItemCount(), 1);
        QTreeWidgetItem* top = tree()->topLevelItem(0);
        QCOMPARE(row_texts(top), (QStringList{folder_text("Music"), "", "FOLDER", "", ""}));
        QCOMPARE(LibraryItemData::of(top), LibraryItemData::dir(root));
        QCOMPARE(top->toolTip(0), root);
        QVERIFY(top->isExpanded());
        // Folders come before files and each group is sorted without regard to case: "A sub"
        // before "b sub", "Y" before "z". File rows show the name without its suffix.
        QCOMPARE(child_texts(top),
                 (QStringList{folder_text("A sub"), folder_text("b sub"), folder_text("only cdg"),
                              "<i>tagged", "Karaoke", "Y", "z"}));
        QCOMPARE(child_texts(top, 2),
                 (QStringList{"FOLDER", "FOLDER", "FOLDER", "AUDIO", "AUDIO", "VIDEO", "AUDIO"}));
        // A name that looks like markup stays text in the tooltip too.
        QCOMPARE(top->child(3)->toolTip(0), "<p style='white-space:pre'>" +
                                                (root + "/<i>tagged.ogg").toHtmlEscaped() + "</p>");
        // Nothing is read from the file while browsing, so the last two columns hold a dash until
        // the row is clicked.
        QCOMPARE(row_texts(top->child(6)),
                 (QStringList{"z", "", "AUDIO", QString::fromUtf8("—"), QString::fromUtf8("—")}));
        QCOMPARE(LibraryItemData::of(top->child(6)), LibraryItemData::file(root + "/z.mp3"));

        // Subfolders wait with a placeholder until they are first expanded.
        QTreeWidgetItem* only_cdg = top->child(2);
        QCOMPARE(child_texts(only_cdg), QStringList{QString::fromUtf8("…")});
        QCOMPARE(LibraryItemData::of(only_cdg->child(0)),
                 LibraryItemData::placeholder(root + "/only cdg"));
        QCOMPARE(fill_mark_of(only_cdg), FillMark::unfilled);
        only_cdg->setExpanded(true);
        // Expanding only schedules the listing, so the placeholder is still there at this point.
        // The listing runs in the pass() that follows.
        QCOMPARE(child_texts(only_cdg), QStringList{QString::fromUtf8("…")});
        pass(10);
        QCOMPARE(only_cdg->childCount(), 0);
        QCOMPARE(fill_mark_of(only_cdg), FillMark::filled);
        // An empty folder loses its expansion arrow once it has been listed.
        QCOMPARE(only_cdg->childIndicatorPolicy(), QTreeWidgetItem::DontShowIndicator);

        QTreeWidgetItem* a_sub = top->child(0);
        a_sub->setExpanded(true);
        pass(10);
        QCOMPARE(child_texts(a_sub), QStringList{folder_text("deeper")});
        // Listed once per browse view: a collapse and a new expansion do not list again.
        touch(root + "/A sub/late.mp3");
        a_sub->setExpanded(false);
        a_sub->setExpanded(true);
        pass(10);
        QCOMPARE(child_texts(a_sub), QStringList{folder_text("deeper")});
    }

    void a_folder_deleted_before_its_expansion_shows_the_read_error() {
        const QString root = fresh_dir("Root");
        touch(root + "/gone/a.mp3");
        add_folder(root);
        QTreeWidgetItem* gone = tree()->topLevelItem(0)->child(0);
        // The row was made while the folder existed, so the failure can only appear when the
        // expansion tries to list it.
        QVERIFY(QDir(root + "/gone").removeRecursively());
        // The capture must begin before the expansion and end after pass(), because the log line
        // is written while the deferred listing runs.
        StdoutCapture log;
        gone->setExpanded(true);
        pass(10);
        const QString lines = log.finish();
        QCOMPARE(child_texts(gone),
                 QStringList{QString::fromUtf8("(no se pudo leer — ¿volumen externo?)")});
        QCOMPARE(gone->child(0)->toolTip(0), root + "/gone");
        // The error row carries no folder or file, so it cannot be taken for an entry of the
        // library.
        QCOMPARE(LibraryItemData::of(gone->child(0)).kind, LibraryItemData::Kind::none);
        QVERIFY2(lines.contains("[LIBRARY] list failed '" + root + "/gone': scandir="),
                 qPrintable(lines));
        // The row stays filled: expanding it again does not retry.
        QVERIFY(QDir().mkpath(root + "/gone"));
        gone->setExpanded(false);
        gone->setExpanded(true);
        pass(10);
        QCOMPARE(gone->childCount(), 1);
    }

    void an_unreadable_folder_shows_the_read_error_row() {
        const QString root = fresh_dir("Root");
        touch(root + "/locked/a.mp3");
        touch(root + "/open/b.mp3");
        add_folder(root);
        QTreeWidgetItem* top = tree()->topLevelItem(0);
        // Takes all rights from the folder after its row has been drawn. The readable neighbour is
        // there to show that the error stays with the one folder.
        QVERIFY(QFile::setPermissions(root + "/locked", QFileDevice::Permissions()));
        {
            // File permissions do not stop a privileged user, so the override is given up for this
            // block. The block has to include pass(), since the folders are read there and not in
            // setExpanded().
            WithoutFileOverride as_user;
            child_named(top, folder_text("locked"))->setExpanded(true);
            child_named(top, folder_text("open"))->setExpanded(true);
            pass(10);
        }
        // The rights come back before the first comparison, because a failing QCOMPARE leaves the
        // function at once and would leave behind a folder that cannot be emptied.
        QFile::setPermissions(root + "/locked", QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                    QFileDevice::ExeOwner);
        QCOMPARE(child_texts(child_named(top, folder_text("locked"))),
                 QStringList{QString::fromUtf8("(no se pudo leer — ¿volumen externo?)")});
        QCOMPARE(child_texts(child_named(top, folder_text("open"))), QStringList{"b"});
    }

    void a_newer_browse_leaves_the_deferred_fill_undone() {
        const QString root = fresh_dir("Root");
        const QString other = fresh_dir("Other");
        // Each folder has exactly one subfolder, so "first" and "second" sit at the same place in
        // their trees: first child of the first top row. A fill that remembered only the place
        // would list the wrong one.
        touch(root + "/first/a.mp3");
        touch(other + "/second/b.mp3");
        add_folder(root);
        tree()->topLevelItem(0)->child(0)->setExpanded(true); // fill deferred
        w()._local_nav_go(other);                             // the tree is redrawn first
        QCOMPARE(top_texts(tree()), (QStringList{folder_text("Other"), folder_text("Root")}));
        pass(10);
        // The row now at the deferred fill's place is another folder: it stays unlisted.
        QTreeWidgetItem* second = tree()->topLevelItem(0)->child(0);
        QCOMPARE(second->text(0), folder_text("second"));
        QCOMPARE(fill_mark_of(second), FillMark::unfilled);
        QCOMPARE(child_texts(second), QStringList{QString::fromUtf8("…")});
    }

    void history_follows_back_forward_and_opened_folders() {
        const QString root = fresh_dir("Root");
        touch(root + "/A/a.mp3");
        touch(root + "/B/b.mp3");
        add_folder(root);
        QVERIFY(!w().btn_local_back->isEnabled());
        QVERIFY(!w().btn_local_fwd->isEnabled());

        // Gets past the 0.35 s hold left by the last redraw. The same wait stands before each
        // later navigation in this case.
        pass();
        double_click(child_named(tree()->topLevelItem(0), folder_text("A")));
        QCOMPARE(status(), QStringLiteral("Local: A"));
        // A browsed subfolder of a root comes first, then the root.
        QCOMPARE(top_texts(tree()), (QStringList{folder_text("A"), folder_text("Root")}));
        QCOMPARE(w()._local_nav_history, (QStringList{root, root + "/A"}));
        QVERIFY(w().btn_local_back->isEnabled());

        pass();
        w().btn_local_back->click();
        QCOMPARE(status(), QStringLiteral("Local: Root"));
        QCOMPARE(top_texts(tree()), QStringList{folder_text("Root")});
        QVERIFY(w().btn_local_fwd->isEnabled());

        // Refresh appends the first root only when it is not the last entry; the forward part
        // survives it.
        pass();
        w().btn_refresh_lib->click();
        QCOMPARE(status(), QStringLiteral("Library refreshed"));
        // Back had moved to position 0, but the last entry was still the subfolder A. It differs
        // from the root, so the root is appended and becomes position 2.
        QCOMPARE(w()._local_nav_history, (QStringList{root, root + "/A", root}));
        QCOMPARE(w()._local_nav_pos, 2);

        pass();
        w().btn_local_back->click();
        QCOMPARE(status(), QStringLiteral("Local: A"));
        pass();
        w().btn_local_back->click();
        QCOMPARE(w()._local_nav_pos, 0);
        QVERIFY(!w().btn_local_back->isEnabled());

        // Opening a folder cuts the forward part.
        pass();
        double_click(child_named(tree()->topLevelItem(0), folder_text("B")));
        // The open was made from position 0 of three entries. A and the second root are dropped,
        // then B is appended, which leaves two.
        QCOMPARE(w()._local_nav_history, (QStringList{root, root + "/B"}));
        QVERIFY(!w().btn_local_fwd->isEnabled());
        pass();
        // click() does nothing on a disabled button, so the position stays at 1, the end of the
        // history.
        w().btn_local_fwd->click();
        QCOMPARE(w()._local_nav_pos, 1);
    }

    void two_refresh_clicks_within_the_hold_redraw_once() {
        const QString root = fresh_dir("Root");
        touch(root + "/a.mp3");
        add_folder(root);
        pass();
        w().btn_refresh_lib->click();
        QTreeWidgetItem* drawn = tree()->topLevelItem(0);
        // The mark lives in the row item itself. It survives as long as the item does, so a
        // missing mark means that the tree was rebuilt.
        drawn->setData(4, Qt::UserRole, QStringLiteral("mark"));
        pass(300);
        w().btn_refresh_lib->click();
        QCOMPARE(tree()->topLevelItem(0)->data(4, Qt::UserRole).toString(), "mark");
        // The third click comes 400 ms after the first, past the 350 ms hold, and 100 ms after the
        // second. It redraws, so the held click did not start a new hold.
        pass(100);
        w().btn_refresh_lib->click();
        QVERIFY(tree()->topLevelItem(0)->data(4, Qt::UserRole).isNull());
    }

    void add_folder_refuses_what_is_not_a_folder() {
        const QString root = fresh_dir("Root");
        add_folder(root);
        pass();
        add_folder(root + "/missing");
        QCOMPARE(status(), "Invalid folder: " + root + "/missing");
        // An empty answer leaves the roots as they were, as does the missing folder before it.
        add_folder(QString()); // cancelled
        QCOMPARE(w().config->library_roots(), QStringList{root});
        QCOMPARE(top_texts(tree()), QStringList{folder_text("Root")});
    }

    // 300 ms after a folder is added, Auto DJ's MP3 pool takes the files under it.
    void add_folder_lets_auto_dj_learn_its_mp3_files() {
        const QString root = fresh_dir("Pool");
        QVERIFY(QDir().mkpath(root + "/Night"));
        const QString song = root + "/Night/Night Drive.mp3";
        QVERIFY(write_text(song, QByteArray(2048, 'x')));
        // Looks the file up among the library's songs by its exact path, skipping empty pointers.
        // The songs are fetched anew on each call because the pool is filled later.
        const auto pooled = [&] {
            for (const SongPtr& s : w().config->songs())
                if (s && s->path == song) return true;
            return false;
        };
        add_folder(root);
        // 250 ms is short of the 300 ms delay, so neither the scan nor its result may show yet.
        // The next 60 ms make 310 and start the scan, whose result is then waited for.
        _console.pass(250);
        QVERIFY(!w()._auto_dj_scan_busy && !pooled());
        _console.pass(60);
        QTRY_VERIFY(pooled());
        QCOMPARE(w().config->library_roots(), QStringList{root});
    }

    void saved_songs_view_stands_in_without_a_root() {
        const QString dir = fresh_dir("Saved");
        touch(dir + "/Here.mp3");
        auto here = Song::make("Here", "Artist", dir + "/Here.mp3");
        // Values chosen to show the formatting: a tempo of 128.4 is shown as 128, and 187 s is 3 *
        // 60 + 7, shown as 3:07.
        here->bpm = 128.4;
        here->key = "Am";
        here->duration = 187;
        auto gone = Song::make("Gone", "Someone", dir + "/Gone.mp3");
        auto web = Song::make("Web", "Site", "https://example.invalid/v", "url");
        w().config->set_songs({here, gone, web});
        w().btn_refresh_lib->click();
        QCOMPARE(top_texts(tree()), QStringList{folder_text("Saved")});
        QTreeWidgetItem* group = tree()->topLevelItem(0);
        // Only the two songs with local paths are counted. The missing file stays in the view,
        // greyed and marked offline, while the web song is left out.
        QCOMPARE(group->text(1), QStringLiteral("2 songs"));
        QCOMPARE(row_texts(group->child(0)),
                 (QStringList{"  Gone [OFFLINE]", "Someone", "---", "---", "--:--"}));
        QCOMPARE(group->child(0)->foreground(0).color(), QColor("#666"));
        QCOMPARE(group->child(0)->foreground(1).color(), QColor("#666"));
        QCOMPARE(row_texts(group->child(1)),
                 (QStringList{"  Here", "Artist", "128", "Am", "3:07"}));
        QCOMPARE(LibraryItemData::of(group->child(1)), LibraryItemData::song(here->id));

        // A click on a complete song selects it without reading anything.
        click(group->child(1));
        QCOMPARE(w().selected_local_song_id, here->id);
        QCOMPARE(status(), QStringLiteral("Selected: Here  |  BPM 128  Key Am  3:07"));
        // The group row stands for no song, so clicking it clears the selection.
        click(group);
        QVERIFY(w().selected_local_song_id.isEmpty());

        w().config->set_songs({});
        w()._load_library();
        QCOMPARE(tree()->topLevelItemCount(), 0);
        QCOMPARE(tree()->headerItem()->text(0), QStringLiteral("Library"));
    }

    void clicking_a_saved_song_measures_what_it_lacks_and_saves_it() {
        const QString dir = fresh_dir("Saved");
        // Writes a real track of 120 beats a minute and 8 s, since plain filler bytes would give
        // nothing to measure. The returned path is empty if the track could not be made.
        const QString file = click_track(dir + "/Pulse.mp3", 120, 8);
        QVERIFY(!file.isEmpty());
        auto song = Song::make("Pulse", "", file);
        w().config->set_songs({song});
        w()._load_library();
        QTreeWidgetItem* row = tree()->topLevelItem(0)->child(0);
        QCOMPARE(row_texts(row), (QStringList{"  Pulse", "", "---", "---", "--:--"}));
        click(row);
        QCOMPARE(status(), QStringLiteral("Detecting BPM: Pulse..."));
        // The length comes from the tags at once; the tempo and key from the worker.
        QCOMPARE(row->text(4), QStringLiteral("0:08"));
        QTRY_VERIFY_WITH_TIMEOUT(status().startsWith("Selected: "), 30000);
        // The measured tempo may be up to 3 off, so the later comparisons take their texts from
        // the row and the song instead of fixed numbers.
        QVERIFY2(qAbs(song->bpm - 120) < 3, qPrintable(status()));
        QVERIFY(!song->key.isEmpty());
        QCOMPARE(status(), QStringLiteral("Selected: Pulse  |  BPM %1  Key %2  0:08")
                               .arg(row->text(2), song->key));
        QCOMPARE(row->text(3), song->key);
        // The measured song is written to the store's file.
        const QString saved = w().config->config_dir + "/songs.json";
        // The file is polled for up to 10 s, as the save need not be finished when the status line
        // changes.
        QTRY_VERIFY_WITH_TIMEOUT(
            read_all(saved).contains("\"key\": \"" + song->key.toUtf8() + "\""), 10000);
    }

    void search_replaces_the_tree_and_clearing_brings_the_browse_view_back() {
        const QString root = fresh_dir("Root");
        touch(root + "/Live/Mix.mp3");
        touch(root + "/Live/Mix.cdg");
        touch(root + "/Studio/Mix.mp3");
        touch(root + "/Live/.Mix hidden.mp3");
        add_folder(root);
        StdoutCapture log;
        // The query is trimmed and lower-cased to "mix live", and every word must match, in the
        // file name or in its folder. Live/Mix.mp3 has both words. Studio/Mix.mp3 lacks "live",
        // and the hidden file is skipped although both words fit.
        search("  Mix LIVE ");
        QCOMPARE(status(), QStringLiteral("Searching local files for 'mix live'..."));
        wait_for_search("mix live");
        QCOMPARE(status(), QStringLiteral("Local search: 1 file(s) for 'mix live'"));
        QVERIFY(w()._local_search_mode);
        QCOMPARE(tree()->headerItem()->text(0), QStringLiteral("Title"));
        QCOMPARE(tree()->topLevelItemCount(), 1);
        // The search view uses the columns differently: the folder's name stands in the second and
        // the file type in the third. The graphics file is no second hit; it adds the [CD+G] mark
        // to the song.
        QCOMPARE(row_texts(tree()->topLevelItem(0)),
                 (QStringList{"Mix [CD+G]", "Live", "MP3", QString::fromUtf8("—"),
                              QString::fromUtf8("—")}));
        QCOMPARE(LibraryItemData::of(tree()->topLevelItem(0)),
                 LibraryItemData::file(root + "/Live/Mix.mp3"));
        QVERIFY(log.finish().contains(QString::fromUtf8("[LOCAL SEARCH] 'mix live' → 1 hits under "
                                                        "1 root(s)")));

        // Typing does not search; clearing the box restores the browse view at once.
        w().local_search_box->setText("studio");
        QCOMPARE(tree()->topLevelItemCount(), 1);
        QVERIFY(w()._local_search_mode);
        w().local_search_box->clear();
        QVERIFY(!w()._local_search_mode);
        QCOMPARE(top_texts(tree()), QStringList{folder_text("Root")});
        QCOMPARE(child_texts(tree()->topLevelItem(0)),
                 (QStringList{folder_text("Live"), folder_text("Studio")}));
    }

    // At the window's size at start a song's title reads whole in the Title column: in a folder
    // the operator expands below the folder rows of a browse, and in the search view with its
    // karaoke mark.
    void title_column_shows_whole_titles_data() {
        QTest::addColumn<QString>("query"); // "" browses the root
        QTest::addColumn<QString>("title");
        QTest::newRow("expanded folder") << ""
                                         << "Lower Case Letters Make a Long Title";
        QTest::newRow("search view") << "singalong"
                                     << "Singalong Hit [CD+G]";
    }
    void title_column_shows_whole_titles() {
        QFETCH(QString, query);
        QFETCH(QString, title);
        const QString root = fresh_dir("titles");
        for (const char* folder : {"A", "B", "Disc"})
            QVERIFY(QDir().mkpath(root + "/" + folder));
        touch(root + "/Disc/Lower Case Letters Make a Long Title.mp3");
        touch(root + "/Disc/Singalong Hit.mp3");
        touch(root + "/Disc/Singalong Hit.cdg");
        // The column widths being tested are those of the laid-out window, so it has to be on
        // screen before the tree is filled.
        w().show();
        QVERIFY(QTest::qWaitForWindowExposed(&w()));
        add_folder(root);
        pass();
        if (query.isEmpty()) {
            // The search is recursive because Disc sits below the root row, and exact so that the
            // song rows cannot match.
            const QList<QTreeWidgetItem*> disc = tree()->findItems(
                QString::fromUtf8("📁 Disc"), Qt::MatchExactly | Qt::MatchRecursive, 0);
            QCOMPARE(disc.size(), 1);
            disc.first()->setExpanded(true);
            pass();
        } else {
            search(query);
            wait_for_search(query);
        }
        const QList<QTreeWidgetItem*> rows =
            tree()->findItems(title, Qt::MatchExactly | Qt::MatchRecursive, 0);
        QCOMPARE(rows.size(), 1);
        // Counts the row's ancestors, since each level shifts the title to the right. In the
        // browse case these are Disc and the root, so the depth is 2; in the search view it is 0.
        int depth = 0;
        for (QTreeWidgetItem* up = rows.first()->parent(); up; up = up->parent())
            ++depth;
        // The title's width in the tree's font plus one indentation per level, and one more when
        // top rows have an arrow. At depth 2 with arrows that is three indentations.
        const int needed = tree()->fontMetrics().horizontalAdvance(title) +
                           (depth + (tree()->rootIsDecorated() ? 1 : 0)) * tree()->indentation();
        QVERIFY2(tree()->columnWidth(0) >= needed,
                 qPrintable(QStringLiteral("%1 < %2").arg(tree()->columnWidth(0)).arg(needed)));
    }

    // Expanding a folder of 20,000 songs leaves the console answering: a 5 ms timer of the GUI
    // thread is not held up by the listing, and the rows come in whole.
    void expanding_a_big_folder_leaves_the_console_answering() {
        const QString root = fresh_dir("big");
        QVERIFY(QDir().mkpath(root + "/All"));
        for (int i = 0; i < 20000; ++i) {
            // The files stay empty: a row needs only the name, and each handle closes at the end
            // of its turn in the loop.
            QFile file(root + QStringLiteral("/All/Song %1.mp3").arg(i));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        add_folder(root);
        pass();
        const QList<QTreeWidgetItem*> all =
            tree()->findItems(QString::fromUtf8("📁 All"), Qt::MatchExactly | Qt::MatchRecursive, 0);
        QCOMPARE(all.size(), 1);
        // Measuring starts just before the expansion, so creating the files and drawing the root
        // do not count towards the worst delay.
        GuiTurns turns;
        turns.start();
        all.first()->setExpanded(true);
        pass(10);
        // The rows of a folder this big may arrive after pass() returns, so the full count is
        // waited for while events keep running.
        QTRY_COMPARE_WITH_TIMEOUT(all.first()->childCount(), 20000, 30000);
        // Gives the timer a few more turns, so that a delay caused by the last rows is still
        // measured.
        QTest::qWait(50);
        const double worst = turns.stop();
        QVERIFY2(worst < kWorstLateMs, qPrintable(QStringLiteral("%1 ms").arg(worst)));
    }

    void search_without_a_root_asks_for_a_folder() {
        search("anything");
        QCOMPARE(status(), QStringLiteral("Local Library: Add Folder first, then search"));
        QVERIFY(!w()._local_search_mode);
        // With only blanks in the box there is no query, so the message asks for a folder without
        // mentioning a search. The method is called directly here instead of through the Return
        // key.
        w().local_search_box->setText("   ");
        w()._search_local();
        QCOMPARE(status(), QStringLiteral("Local Library: Add Folder first"));
        QCOMPARE(tree()->topLevelItemCount(), 0);
    }

    void search_stops_at_eight_hundred() {
        const QString root = fresh_dir("Many");
        // 801 matching files, one more than the limit, spread over nine folders of 89 each, so the
        // limit has to hold across folders and not just within one.
        for (int i = 0; i < 801; ++i)
            touch(root + QStringLiteral("/part %1/track %2.mp3").arg(i % 9).arg(i));
        add_folder(root);
        search("track");
        wait_for_search("track");
        QCOMPARE(status(), QStringLiteral("Local search: 800 file(s) for 'track' (limit 800)"));
        QCOMPARE(tree()->topLevelItemCount(), 800);
    }

    void a_newer_search_or_browse_drops_an_older_result() {
        const QString root = fresh_dir("Root");
        const QString elsewhere = fresh_dir("Elsewhere");
        touch(root + "/alpha.mp3");
        touch(root + "/beta.mp3");
        touch(elsewhere + "/alpha two.mp3");
        add_folder(root);
        // Counts the results handed over. The spy must exist before the first search, or a quick
        // result could go unseen.
        QSignalSpy delivered(w()._library_search, &LibrarySearch::finished);
        search("alpha");
        search("beta");
        wait_for_search("beta");
        QCOMPARE(top_texts(tree()), QStringList{"beta"});
        // Waits until both workers have ended and then handles queued events. Only after that does
        // a count of one prove that the older result was dropped and not merely late.
        QTRY_COMPARE_WITH_TIMEOUT(w()._library_search->running(), 0, 20000);
        QCoreApplication::processEvents();
        QCOMPARE(delivered.size(), 1);
        QCOMPARE(top_texts(tree()), QStringList{"beta"});

        // A browse while a search runs keeps the browse view.
        search("alpha");
        // The browse comes while the search is still under way. It ends the search mode, so the
        // result must not replace the tree when the worker finishes.
        w()._local_nav_go(elsewhere);
        QTRY_COMPARE_WITH_TIMEOUT(w()._library_search->running(), 0, 20000);
        QCoreApplication::processEvents();
        QVERIFY(!w()._local_search_mode);
        QCOMPARE(top_texts(tree()), (QStringList{folder_text("Elsewhere"), folder_text("Root")}));

        // The browsed folder outside the roots is searched first.
        search("alpha");
        wait_for_search("alpha");
        // "alpha two" comes first because its folder is searched first; sorting by title would put
        // "alpha" on top.
        QCOMPARE(top_texts(tree()), (QStringList{"alpha two", "alpha"}));
    }

    void clicking_a_file_row_picks_its_library_song() {
        const QString root = fresh_dir("Root");
        const QString file = click_track(root + "/Beat.mp3", 120, 8);
        QVERIFY(!file.isEmpty());
        add_folder(root);
        QTreeWidgetItem* row = tree()->topLevelItem(0)->child(0);
        QCOMPARE(row->text(0), QStringLiteral("Beat"));

        click(row);
        // The library was empty, so the click on the row itself made the song and stored it.
        QCOMPARE(w().config->song_count(), size_t(1));
        const SongPtr song = w().config->songs().front();
        QCOMPARE(song->path, file);
        QCOMPARE(song->source, QStringLiteral("local"));
        QCOMPARE(w().selected_local_song_id, song->id);
        QCOMPARE(w().selected_song_source, std::optional<QString>("local"));
        // -1 means that no song of the other list is selected, so the two selections do not stand
        // side by side.
        QCOMPARE(w().selected_yt_song_index, -1);
        QCOMPARE(row->text(1), QStringLiteral("Unknown"));
        QCOMPARE(row->text(4), QStringLiteral("0:08"));
        // The tempo comes from a worker and fills the row when it arrives.
        QTRY_VERIFY_WITH_TIMEOUT(song->bpm > 0.0, 30000);
        // In this view the tempo is in column 3, while the saved-songs view has it in column 2.
        // The row is waited for separately because it is filled after the song has its value.
        QTRY_VERIFY_WITH_TIMEOUT(row->text(3) != QString::fromUtf8("—"), 5000);
        QVERIFY2(row->text(3).size() <= 6 && row->text(3).contains('.'), qPrintable(row->text(3)));
        // The row shows the tempo with decimals, so the text may differ from the song's value only
        // by rounding.
        QVERIFY2(qAbs(row->text(3).toDouble() - song->bpm) < 0.01, qPrintable(row->text(3)));
        QVERIFY2(qAbs(song->bpm - 120) < 3, qPrintable(row->text(3)));

        // The second click finds the same song by its path.
        click(row);
        QCOMPARE(w().config->song_count(), size_t(1));
        QCOMPARE(w().selected_local_song_id, song->id);
        click(tree()->topLevelItem(0));
        QVERIFY(w().selected_local_song_id.isEmpty());
    }

    void double_click_puts_the_song_at_the_head_of_the_dj_playlist() {
        const QString root = fresh_dir("Root");
        touch(root + "/first.mp3");
        touch(root + "/second.mp3");
        touch(root + "/" + decomposed_name());
        add_folder(root);
        QTreeWidgetItem* top = tree()->topLevelItem(0);
        QCOMPARE(child_texts(top).size(), 3);
        double_click(child_named(top, "first"));
        QCOMPARE(status(), QStringLiteral("Added to DJ: first"));
        double_click(child_named(top, "second"));
        QCOMPARE(w().dj_playlist.size(), 2);
        QCOMPARE(w().dj_playlist.at(0)->path, root + "/second.mp3");
        // The library keeps the order of arrival, so "second" is at index 1 there although it
        // heads the playlist. Both hold the same song object.
        QCOMPARE(w().dj_playlist.at(0), w().config->songs().at(1));

        // A decomposed name is used as it is on disk, where its composed form names no file.
        double_click(top->child(0));
        QCOMPARE(status(), "Added to DJ: " + QStringLiteral("Cafe") + QChar(0x0301) + " Latino");
        QVERIFY(QFileInfo(w().dj_playlist.at(0)->path).isFile());

        // The tree is not listed again, so the row of the deleted file is still there to
        // double-click. The file is checked at that moment, and the playlist stays at three
        // although the library already knows the song.
        QVERIFY(QFile::remove(root + "/first.mp3"));
        double_click(child_named(top, "first"));
        QCOMPARE(status(), QStringLiteral("Rejected: file missing or broken"));
        QCOMPARE(w().dj_playlist.size(), 3);
    }
};

MORVELIN_TEST_MAIN(TestMainWindowLibrary)
#include "tst_mainwindow_library.moc"
