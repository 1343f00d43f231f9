// ctest-labels: gui
// VIDEO SEARCH in the console on scripted players, with the stand-in yt-dlp for the site and a
// loopback server for the pictures: the site search and its failures, pictures that are good,
// slow, huge or broken, searches that answer out of order, the click and double-click on rows,
// the LOCAL toggles, ADD FOLDER, the folder browse walked up and down, the type-ahead, and a
// close while a search and downloads still run.
#include "autodj/dj_list_view.h"
#include "console/mainwindow.h"
#include "core/config_manager.h"
#include "core/discovery.h"
#include "library/video_search_jobs.h"
#include "support/fake_ytdlp.h"
#include "support/gui_turns.h"
#include "support/running_processes.h"
#include "support/scripted_console.h"
#include "support/stub_http_server.h"
#include "support/test_env.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest/QtTest>

using namespace morvelin;
using namespace morvelin::test;

namespace {

// An empty uploader leaves the key out of the entry altogether, rather than adding it with empty
// text.
ordered_json entry(const QString& id, const QString& title, const QString& uploader = QString()) {
    ordered_json e{{"id", id.toStdString()},
                   {"title", title.toStdString()},
                   {"url", ("https://www.youtube.com/watch?v=" + id).toStdString()}};
    if (!uploader.isEmpty()) e["uploader"] = uploader.toStdString();
    return e;
}

// Builds the rule for one successful site search: a call carrying "ytsearch15:" plus the query
// gets the entries back as one JSON object on standard output. The query must match what the
// console finally sends, so the karaoke test registers "abba karaoke" although it types "abba".
ordered_json answer(const QString& query, const std::vector<ordered_json>& entries) {
    // The explicit array keeps "entries" a JSON list even when no entry is pushed; a default value
    // would be written as null.
    ordered_json listing{{"entries", ordered_json::array()}};
    for (const ordered_json& e : entries)
        listing["entries"].push_back(e);
    return {{"when", {("ytsearch15:" + query).toStdString()}}, {"stdout", listing.dump()}};
}

// A 320 x 180 picture of one colour, so a check can sample one point and still identify it after
// scaling.
QByteArray jpeg(const QColor& color) {
    QImage image(320, 180, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}

// The picture host: the id's first word says what it answers.
HttpResponse picture_reply(const HttpRequest& request) {
    HttpResponse reply;
    reply.content_type = "image/jpeg";
    // The path starts with a slash, so section 0 is empty and section 1 is the first folder. In
    // /x/red0000001/mqdefault.jpg, section 2 is red0000001.
    const QString id = request.path.section('/', 2, 2);
    if (id.startsWith("red")) {
        reply.body = jpeg(Qt::red);
    } else if (id.startsWith("blue")) {
        reply.body = jpeg(Qt::blue);
    } else if (id.startsWith("late")) {
        reply.body = jpeg(Qt::red);
        // Long enough for a newer search to fill the table while this picture is still on its way.
        reply.delay_ms = 1500;
    } else if (id.startsWith("slow")) {
        reply.body = jpeg(Qt::red);
        // Longer than the 20 s that let_pictures_arrive() waits and the 15 s allowed for closing,
        // so a download that sat out the whole delay would fail either check.
        reply.delay_ms = 30000;
    } else if (id.startsWith("huge")) {
        reply.body = QByteArray(700 * 1024, 'x');
    } else if (id.startsWith("endless")) {
        reply.body = QByteArray(4096, 'x');
        // The body has no end, so this download finishes only if the receiving side gives up on
        // it.
        reply.endless = true;
    } else if (id.startsWith("broken")) {
        reply.body = "this is not a picture";
    } else {
        reply.status = 404;
    }
    return reply;
}

// The colour in the middle of a table icon, or an invalid colour when the cell has none.
QColor icon_color(QTableWidget* table, int row) {
    QTableWidgetItem* cell = table->item(row, 0);
    if (!cell || cell->icon().isNull()) return {};
    // The middle is taken from the size of the image really returned, since an icon may hand back
    // a pixmap of another size than the one asked for.
    const QImage image = cell->icon().pixmap(QSize(50, 37)).toImage();
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

// JPEG is lossy and the picture is scaled, so each channel may be off by up to 39. Red against
// blue differs by 255 in two channels and fails. An invalid colour, meaning no icon, matches
// nothing.
bool near(const QColor& got, const QColor& want) {
    return got.isValid() && std::abs(got.red() - want.red()) < 40 &&
           std::abs(got.green() - want.green()) < 40 && std::abs(got.blue() - want.blue()) < 40;
}

// Column 1 holds the title. A missing cell gives an empty string, so positions in the list stay
// equal to row numbers.
QStringList titles(QTableWidget* table) {
    QStringList out;
    for (int row = 0; row < table->rowCount(); ++row)
        out << (table->item(row, 1) ? table->item(row, 1)->text() : QString());
    return out;
}

// QVERIFY expands to a plain return on failure, so a helper that uses it must return void, and the
// return leaves the helper alone, not its caller.
void touch(const QString& path) {
    QVERIFY(write_text(path, QByteArray(64, 'x')));
}

} // namespace

// One console, one scripted yt-dlp and one picture server serve the whole run, and the slots run
// in the order they are declared. init() resets the toggles, the search box and the DJ list, but
// not the chosen folder, the rules or the recorded requests. A test that needs the folder tree
// therefore selects it itself.
class TestMainWindowVideoSearch : public QObject {
    Q_OBJECT

    ScriptedConsole _console;
    // No test removes a rule, so each test searches for words of its own; reusing a query could
    // bring back another test's answer.
    std::unique_ptr<FakeYtDlp> _fake;
    // The request log grows over the whole run. Tests therefore count by an id of their own or
    // compare with a size noted earlier.
    std::unique_ptr<StubHttpServer> _pictures;
    // Path of the video tree without a trailing slash, the form in which the tests expect it back
    // from the configuration.
    QString _tree;

    MainWindow& w() { return _console.window(); }
    QString status() { return w().status->currentMessage(); }

    // A site search typed and started with the Search button.
    void search_for(const QString& text) {
        // The click is handled before mouseClick() returns, so a caller can check the "Searching"
        // text right after this helper, before the answer is in.
        w().yt_search_box->setText(text);
        QTest::mouseClick(w().btn_yt_search, Qt::LeftButton);
    }

    // Lets the table queue its pictures, then waits for every download to end and deliver.
    void let_pictures_arrive() {
        _console.pass(30);
        // waitForDone() blocks the GUI thread, so results posted to that thread are handled only
        // by the event rounds that follow. The second round picks up events that were posted
        // during the first. A download still running after 20 s fails the test.
        QVERIFY(w().thumbnail_threadpool->waitForDone(20000));
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    // The rectangle is in viewport coordinates and depends on the scroll position, so the row is
    // scrolled into view before it is measured.
    QRect row_rect(int row) {
        QTableWidget* table = w().yt_table;
        table->scrollToItem(table->item(row, 1));
        return table->visualItemRect(table->item(row, 1));
    }
    // An item view takes its mouse input on the viewport, which is also what the coordinates of
    // row_rect() refer to.
    void click_row(int row) {
        QTest::mouseClick(w().yt_table->viewport(), Qt::LeftButton, {}, row_rect(row).center());
    }
    // A user's double-click begins with a single click that selects the row, so that click is sent
    // first. The rectangle is measured again afterwards in case the first click scrolled the
    // table.
    void double_click_row(int row) {
        click_row(row);
        QTest::mouseDClick(w().yt_table->viewport(), Qt::LeftButton, {}, row_rect(row).center());
    }

    // The slashes around the id make it match as a whole path part, not as the beginning of a
    // longer id.
    int requests_for(const QString& id) {
        int n = 0;
        for (const HttpRequest& request : _pictures->requests())
            if (request.path.contains("/" + id + "/")) ++n;
        return n;
    }

    // Clicks only when the state differs, because a click on a button already in the wanted state
    // would switch it back. Going through the button also runs the console's own handler, with its
    // status text and placeholder.
    void set_local_mode(bool on) {
        if (w().btn_vs_local->isChecked() != on)
            QTest::mouseClick(w().btn_vs_local, Qt::LeftButton);
    }
    void set_karaoke_mode(bool on) {
        if (w().btn_vs_karaoke->isChecked() != on)
            QTest::mouseClick(w().btn_vs_karaoke, Qt::LeftButton);
    }

private Q_SLOTS:
    void initTestCase() {
        _pictures = std::make_unique<StubHttpServer>(picture_reply);
        QVERIFY(_pictures->port() != 0);
        qputenv("MORVELIN_VIDEO_SITE_THUMB_BASE", _pictures->base_url().toUtf8());
        _fake = std::make_unique<FakeYtDlp>(env().make_dir("fake-ytdlp"));
        // A search that no rule expects fails with an error, so it cannot pass for an empty but
        // valid answer.
        _fake->set_default({{"exit", 1}, {"stderr", "ERROR: no rule"}});

        // videos/  a.mp3 + a.cdg, clip.m4v, x.cdg
        //   alpha/ Song Karaoke.mp4
        //     inner/ other.webm
        _tree = env().make_dir("videos");
        // The tree covers the listing rules: a.mp3 and a.cdg form one row "a [CD+G]", x.cdg has no
        // audio beside it and gets no row, and the two subfolders give the browse and the search
        // something below the top.
        for (const char* name : {"a.mp3", "a.cdg", "clip.m4v", "x.cdg", "alpha/Song Karaoke.mp4",
                                 "alpha/inner/other.webm"})
            touch(_tree + "/" + name);

        QString error;
        QVERIFY2(_console.open(&error), qPrintable(error));
    }

    // After a full run the last test has already closed the console, so close() is called twice.
    // The call here serves runs that leave that test out.
    void cleanupTestCase() { _console.close(); }

    // Runs before every test and every data row. LOCAL goes off before the box is cleared, since
    // clearing it in LOCAL mode lists the current folder again. The yt-dlp flag is restored
    // because one test switches it off.
    void init() {
        set_local_mode(false);
        set_karaoke_mode(false);
        w().yt_search_box->clear();
        w()._clear_dj();
        tools().YTDLP_AVAILABLE = true;
    }

    void site_search_lists_titled_entries_with_their_pictures() {
        // Eight entries give six rows: the one without an id and the one without a title are
        // dropped. The rows are then 0 red, 1 huge, 2 endless, 3 broken, 4 slow and 5 blue, and
        // the title of 60 letters is cut to 50.
        _fake->add_rule(
            answer("pictures",
                   {entry("red0000001", "Good picture", "Channel"), entry("", "Without id"),
                    entry("notitle01", ""), entry("huge000001", "Huge picture"),
                    entry("endless001", "Endless picture"), entry("broken0001", "Broken picture"),
                    entry("slow000009", "Slow picture"), entry("blue000001", QString(60, 'B'))}));
        search_for("pictures");
        QCOMPARE(status(), QStringLiteral("Searching: pictures..."));
        // Checked before the answer arrives: starting a search leaves the table empty until the
        // new rows come.
        QCOMPARE(w().yt_table->rowCount(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(w().yt_table->rowCount(), 6, 15000);
        QCOMPARE(titles(w().yt_table),
                 (QStringList{"Good picture", "Huge picture", "Endless picture", "Broken picture",
                              "Slow picture", QString(50, 'B')}));
        QCOMPARE(status(), QStringLiteral("Found 6 results"));
        QCOMPARE(w().yt_table->item(0, 1)->toolTip(),
                 QStringLiteral("https://www.youtube.com/watch?v=red0000001"));
        const QStringList call = _fake->calls().last();
        QVERIFY(call.contains("--flat-playlist"));
        QCOMPARE(call.last(), QStringLiteral("ytsearch15:pictures"));

        let_pictures_arrive();
        QVERIFY(near(icon_color(w().yt_table, 0), Qt::red));
        QVERIFY(near(icon_color(w().yt_table, 5), Qt::blue));
        // The huge, endless, broken and slow pictures leave their rows without an icon, and the
        // slow one must be given up within the 20 s wait although its server answers after 30.
        for (int refused : {1, 2, 3, 4})
            QVERIFY2(!icon_color(w().yt_table, refused).isValid(),
                     qPrintable(QString::number(refused)));
        QCOMPARE(w().yt_thumbnails.keys(), (QList<int>{0, 5}));
        // Scaled to cover the 50 x 37 cell, the longer side beyond it.
        QCOMPARE(w().yt_thumbnails.value(0).height(), 37);
        // 320 x 180 scaled to a height of 37 is about 66 wide. Fitting the width to 50 instead
        // would leave a height of only 28 and a gap in the cell.
        QVERIFY(w().yt_thumbnails.value(0).width() > 50);
        // A picture for a row past the end is kept but shown nowhere; a row below 0 is ignored.
        w()._on_thumbnail_downloaded(40, jpeg(Qt::green));
        w()._on_thumbnail_downloaded(-1, jpeg(Qt::green));
        QVERIFY(w().yt_thumbnails.contains(40));
        QVERIFY(!w().yt_thumbnails.contains(-1));

        // A row removed (as the karaoke Add does) and the table redrawn: the rows below move
        // up, every picture is fetched again, and none stays on a row that shows another item.
        const int asked = _pictures->requests().size();
        // Five results remain, so the blue picture moves from row 5 to row 4 and the redraw sends
        // five new requests. Row 0 is now the huge picture, which is refused again, so a red icon
        // there could only be the old one left behind.
        w().yt_search_results.removeFirst();
        w()._update_yt_table();
        QCOMPARE(titles(w().yt_table).first(), QStringLiteral("Huge picture"));
        // Looked at before the new downloads are in, which shows that the redraw itself drops the
        // old icons.
        QVERIFY(!icon_color(w().yt_table, 0).isValid());
        let_pictures_arrive();
        QVERIFY(!icon_color(w().yt_table, 0).isValid());
        QVERIFY(near(icon_color(w().yt_table, 4), Qt::blue));
        QCOMPARE(_pictures->requests().size(), asked + 5);

        const HttpRequest first = _pictures->requests().first();
        QCOMPARE(first.headers.value("user-agent"), QStringLiteral("Mozilla/5.0 Morvelin/1.2"));
        QVERIFY(first.path.endsWith("/mqdefault.jpg"));
    }

    void failures_show_in_the_status_bar_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("exit_code");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::addColumn<QString>("message");
        // Three ways to get no rows: the program fails and its error text is passed on, it
        // succeeds but prints nothing, or it prints a valid list with no entries. Each has its own
        // message behind the same prefix.
        QTest::newRow("error") << "fails" << 1 << ""
                               << "ERROR: Unable to download API page"
                               << "YouTube error: Search error: ERROR: Unable to download API page";
        QTest::newRow("nothing") << "silent" << 0 << ""
                                 << ""
                                 << "YouTube error: Connection error";
        QTest::newRow("no entries") << "empty" << 0 << R"({"entries": []})"
                                    << ""
                                    << "YouTube error: No videos found";
    }
    void failures_show_in_the_status_bar() {
        QFETCH(QString, query);
        QFETCH(int, exit_code);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QFETCH(QString, message);
        _fake->add_rule({{"when", {("ytsearch15:" + query).toStdString()}},
                         {"exit", exit_code},
                         {"stdout", out.toStdString()},
                         {"stderr", err.toStdString()}});
        search_for(query);
        QTRY_COMPARE_WITH_TIMEOUT(status(), message, 15000);
        QCOMPARE(w().yt_table->rowCount(), 0);
        QVERIFY(w().yt_search_results.isEmpty());
    }

    void karaoke_mode_adds_the_word() {
        _fake->add_rule(answer("abba karaoke", {entry("red0000002", "Abba karaoke")}));
        set_karaoke_mode(true);
        QCOMPARE(status(), QStringLiteral("Video Search: KARAOKE mode ON"));
        QCOMPARE(w().yt_search_box->placeholderText(),
                 QStringLiteral("Search karaoke on YouTube..."));
        // The spaces around the word are trimmed before " karaoke" is added, so "  abba " is sent
        // as "abba karaoke".
        search_for("  abba ");
        QTRY_COMPARE_WITH_TIMEOUT(titles(w().yt_table), QStringList{"Abba karaoke"}, 15000);
        QCOMPARE(_fake->calls().last().last(), QStringLiteral("ytsearch15:abba karaoke"));
    }

    void blank_query_and_missing_program_start_nothing() {
        _fake->add_rule(answer("kept", {entry("red0000003", "Kept row")}));
        search_for("kept");
        QTRY_COMPARE_WITH_TIMEOUT(titles(w().yt_table), QStringList{"Kept row"}, 15000);
        // Counted once the first answer is shown. The blank text by button, the blank text by
        // Return and the search without the program must leave this number and the shown row as
        // they are.
        const int calls = _fake->calls().size();
        search_for("   ");
        QTest::keyClick(w().yt_search_box, Qt::Key_Return);
        tools().YTDLP_AVAILABLE = false;
        search_for("kept");
        QCOMPARE(status(), QStringLiteral("Error: yt-dlp not installed"));
        QCOMPARE(_fake->calls().size(), calls);
        QCOMPARE(titles(w().yt_table), QStringList{"Kept row"});
    }

    void typing_with_local_off_never_searches() {
        const int calls = _fake->calls().size();
        QTest::keyClicks(w().yt_search_box, "typed");
        // Far beyond the 350 ms pause after which LOCAL mode starts its type-ahead search, so a
        // timer wrongly running for the site would have fired by now.
        _console.pass(1000);
        QCoreApplication::processEvents();
        QCOMPARE(_fake->calls().size(), calls);
        _fake->add_rule(answer("typed", {entry("red0000004", "Typed")}));
        QTest::keyClick(w().yt_search_box, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(titles(w().yt_table), QStringList{"Typed"}, 15000);
    }

    void a_search_answering_after_a_newer_one_is_dropped() {
        const QString gate = env().home() + "/first-may-answer";
        ordered_json first = answer("first", {entry("red0000005", "First answer")});
        first["wait_for"] = gate.toStdString();
        _fake->add_rule(first);
        _fake->add_rule(answer(
            "second", {entry("blue000002", "Second answer"), entry("blue000003", "Second again")}));
        search_for("first");
        // The first search must really be running before the second is typed; otherwise there
        // would be no older answer to drop.
        QTRY_VERIFY_WITH_TIMEOUT(_fake->calls().last().contains("ytsearch15:first"), 15000);
        search_for("second");
        QTRY_COMPARE_WITH_TIMEOUT(w().yt_table->rowCount(), 2, 15000);
        QVERIFY(write_text(gate, "open"));
        // Once no search is running the first has ended too, and the two event rounds deliver
        // whatever it posted. Only then does an unchanged table prove that its answer was dropped.
        QTRY_COMPARE_WITH_TIMEOUT(w()._vs_jobs->running_searches(), 0, 15000);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QCOMPARE(titles(w().yt_table), (QStringList{"Second answer", "Second again"}));
        QCOMPARE(w().yt_search_results.size(), 2);
        QCOMPARE(status(), QStringLiteral("Found 2 results"));
        let_pictures_arrive();
        QCOMPARE(requests_for("red0000005"), 0);
    }

    void a_late_picture_never_lands_on_a_newer_row() {
        _fake->add_rule(answer("older", {entry("late000001", "Older")}));
        _fake->add_rule(answer("newer", {entry("blue000004", "Newer")}));
        search_for("older");
        QTRY_COMPARE_WITH_TIMEOUT(titles(w().yt_table), QStringList{"Older"}, 15000);
        _console.pass(30);
        // The old picture has been requested but answers only after 1.5 s, so it comes in when row
        // 0 already belongs to the newer search.
        QTRY_COMPARE_WITH_TIMEOUT(requests_for("late000001"), 1, 15000);
        search_for("newer");
        QTRY_COMPARE_WITH_TIMEOUT(titles(w().yt_table), QStringList{"Newer"}, 15000);
        let_pictures_arrive();
        QVERIFY(near(icon_color(w().yt_table, 0), Qt::blue));
        // The stored picture is checked besides the icon, since a late arrival could overwrite one
        // without the other.
        QVERIFY(near(w().yt_thumbnails.value(0).toImage().pixelColor(25, 18), Qt::blue));
    }

    void click_selects_and_double_click_adds_to_the_dj_playlist() {
        _fake->add_rule(answer("pick", {entry("red0000006", "A title that is longer than thirty"),
                                        entry("red0000007", "Second")}));
        search_for("pick");
        QTRY_COMPARE_WITH_TIMEOUT(w().yt_table->rowCount(), 2, 15000);
        // A selected song in the DJ list gives the click on a video row something to deselect,
        // hence the -1 below.
        w().dj_playlist.push_front(Song::make("Old", "Band", "/nowhere.mp3"));
        w().dj_playlist.select(0);
        click_row(1);
        QCOMPARE(w().selected_yt_song_index, 1);
        QCOMPARE(w().selected_song_source.value_or(QString()), QStringLiteral("youtube"));
        QCOMPARE(w().selected_dj_song_index(), -1);

        double_click_row(0);
        // The status shows the first 30 characters of the title and three dots, while the song
        // itself keeps all 34.
        QCOMPARE(status(), QStringLiteral("Added: A title that is longer than th..."));
        const SongPtr head = w().dj_playlist.at(0);
        QVERIFY(head);
        QCOMPARE(head->title, QStringLiteral("A title that is longer than thirty"));
        QCOMPARE(head->artist, QStringLiteral("YouTube"));
        QCOMPARE(head->source, QStringLiteral("youtube"));
        QCOMPARE(head->path, QStringLiteral("https://www.youtube.com/watch?v=red0000006"));
        QCOMPARE(head->webpage_url, head->path);
        QCOMPARE(w().dj_list->row_text(0),
                 QStringLiteral("1. A title that is longer than thirty [YT]"));
    }

    void local_toggle_without_a_folder_asks_for_one() {
        // The folder list lives both in the window and in the configuration, so both are emptied
        // to reach the state without a folder.
        w().video_search_folders.clear();
        w().config->set_video_search_folders({});
        set_local_mode(true);
        QCOMPARE(status(), QStringLiteral("Video Search LOCAL: press ADD FOLDER first"));
        QCOMPARE(w().yt_table->rowCount(), 0);
        QVERIFY(w().video_search_local_mode);
        QCOMPARE(w().yt_search_box->placeholderText(),
                 QStringLiteral("Search in this folder (LOCAL)..."));
        QTest::keyClick(w().yt_search_box, Qt::Key_Return);
        QCOMPARE(status(), QStringLiteral("Video Search LOCAL: Add Folder first"));
    }

    void add_folder_turns_local_on_and_karaoke_off() {
        set_karaoke_mode(true);
        w().yt_search_box->setText("leftover");
        // The trailing slash has to go before the path is saved, and the name shown is still
        // "videos". Choosing a folder also empties the search box, so "leftover" cannot filter the
        // new listing.
        w()._video_search_use_folder(_tree + "/");
        QCOMPARE(status(), QStringLiteral("Video Search LOCAL: videos"));
        QVERIFY(w().video_search_local_mode && w().btn_vs_local->isChecked());
        QVERIFY(!w().video_search_karaoke_mode && !w().btn_vs_karaoke->isChecked());
        QVERIFY(w().yt_search_box->text().isEmpty());
        QCOMPARE(w().config->video_search_folders(), QStringList{_tree});
        const QByteArray saved = read_all(w().config->config_dir + "/video_search_folders.json");
        QVERIFY2(saved.contains(_tree.toUtf8()), saved.constData());
        QCOMPARE(titles(w().yt_table),
                 (QStringList{QString::fromUtf8("📁 alpha"), "a [CD+G]", "clip"}));

        // A folder that does not exist is refused with a message, and the saved one stays.
        w()._video_search_use_folder(_tree + "/missing");
        QCOMPARE(status(), QStringLiteral("Invalid folder: ") + _tree + "/missing");
        QCOMPARE(w().config->video_search_folders(), QStringList{_tree});
    }

    void add_folder_button_asks_for_a_folder() {
        w()._video_search_use_folder(_tree);
        // Answers the folder dialog the button opens: cancel first, then the folder alpha.
        QString dialog_title;
        // The click on the button does not return while the modal dialog is open, so the answer
        // has to come from a timer started beforehand. It looks every 20 ms until the dialog is
        // there. An empty folder means cancel.
        const auto answer_dialog = [&](const QString& folder) {
            auto* poll = new QTimer(this);
            connect(poll, &QTimer::timeout, this, [poll, folder, &dialog_title] {
                auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                if (!dialog) return;
                // Stopped before the dialog is answered, so it cannot fire a second time. The
                // timer is deleted later because its own signal is still being handled here.
                poll->stop();
                poll->deleteLater();
                dialog_title = dialog->windowTitle();
                if (folder.isEmpty()) {
                    dialog->reject();
                } else {
                    dialog->setDirectory(folder);
                    // QFileDialog makes accept() protected while QDialog has it public. The call
                    // is virtual, so the file dialog's own version still runs.
                    static_cast<QDialog*>(dialog)->accept();
                }
            });
            poll->start(20);
        };
        answer_dialog(QString());
        QTest::mouseClick(w().btn_vs_add_folder, Qt::LeftButton);
        QCOMPARE(dialog_title, QStringLiteral("Add Folder (Video Search LOCAL)"));
        QCOMPARE(w().config->video_search_folders(), QStringList{_tree});

        answer_dialog(_tree + "/alpha");
        QTest::mouseClick(w().btn_vs_add_folder, Qt::LeftButton);
        // The chosen folder replaces the earlier one; it is not added beside it.
        QCOMPARE(w().config->video_search_folders(), QStringList{_tree + "/alpha"});
        QCOMPARE(status(), QStringLiteral("Video Search LOCAL: alpha"));
        // The new first folder has no up row.
        QCOMPARE(titles(w().yt_table), (QStringList{QString::fromUtf8("📁 inner"), "Song Karaoke"}));
        w()._video_search_use_folder(_tree);
    }

    // A LOCAL browse of a folder of 20,000 files leaves the console answering: a 5 ms timer of
    // the GUI thread is never late by more than a fraction of the listing's time.
    void browse_of_a_big_folder_leaves_the_console_answering() {
        const QString big = env().make_dir(QStringLiteral("big videos"));
        for (int i = 0; i < 20000; ++i) {
            QFile file(big + QStringLiteral("/Clip %1.mp4").arg(i));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        w()._video_search_use_folder(big);
        GuiTurns turns;
        turns.start();
        w()._browse_video_search_local(big);
        // This text with the file count comes from the browse, not from choosing the folder, so
        // waiting for it covers the whole listing while the timer measures.
        QTRY_COMPARE_WITH_TIMEOUT(status(), QString::fromUtf8("LOCAL: big videos — 20000 file(s)"),
                                  30000);
        const double worst = turns.stop();
        QCOMPARE(w().yt_table->rowCount(), 20000);
        QVERIFY2(worst < 250, qPrintable(QStringLiteral("%1 ms").arg(worst)));
        w()._video_search_use_folder(_tree);
    }

    void browse_walks_down_and_up_the_tree() {
        w()._video_search_use_folder(_tree);
        QCOMPARE(status(), QStringLiteral("Video Search LOCAL: videos"));
        w()._browse_video_search_local();
        // The count covers the rows "a [CD+G]" and "clip"; the folder alpha is listed but not
        // counted.
        QCOMPARE(status(), QString::fromUtf8("LOCAL: videos — 2 file(s)"));
        QVERIFY(w().yt_thumbnails.isEmpty());

        // With signals blocked the text gets into the box without starting the type-ahead, so the
        // test sees that entering a folder clears it.
        w().yt_search_box->blockSignals(true);
        w().yt_search_box->setText("stale");
        w().yt_search_box->blockSignals(false);
        double_click_row(0); // alpha
        const QString up = QString::fromUtf8("📁 .. (up)");
        const QStringList alpha{up, QString::fromUtf8("📁 inner"), "Song Karaoke"};
        QCOMPARE(titles(w().yt_table), alpha);
        QCOMPARE(status(), QString::fromUtf8("LOCAL: alpha — 1 file(s)"));
        QVERIFY(w().yt_search_box->text().isEmpty());

        // Below the first folder row 0 is the up row, so inner is row 1 here while alpha was row 0
        // above.
        double_click_row(1); // inner
        QCOMPARE(titles(w().yt_table), (QStringList{up, "other"}));
        QCOMPARE(w()._vs_local_current_dir, _tree + "/alpha/inner");

        double_click_row(0); // up to alpha
        QCOMPARE(w()._vs_local_current_dir, _tree + "/alpha");
        QCOMPARE(titles(w().yt_table), alpha);
        QCOMPARE(w().yt_table->item(2, 1)->toolTip(), _tree + "/alpha/Song Karaoke.mp4");

        double_click_row(0); // up to the first folder, which has no up row
        QCOMPARE(w()._vs_local_current_dir, _tree);
        QCOMPARE(titles(w().yt_table).first(), QString::fromUtf8("📁 alpha"));

        // Local rows fetch no pictures and keep their own status.
        const int asked = _pictures->requests().size();
        let_pictures_arrive();
        QCOMPARE(_pictures->requests().size(), asked);
        QCOMPARE(status(), QString::fromUtf8("LOCAL: videos — 2 file(s)"));
    }

    void double_click_on_a_local_file_adds_it_or_says_it_is_gone() {
        w()._video_search_use_folder(_tree);
        double_click_row(1); // a [CD+G]
        QCOMPARE(status(), QStringLiteral("Added: a [CD+G]..."));
        const SongPtr head = w().dj_playlist.at(0);
        // The pair of files is added by its audio file, with the graphics noted in has_cdg, and
        // the folder's name stands in as artist.
        QCOMPARE(head->path, _tree + "/a.mp3");
        QCOMPARE(head->artist, QStringLiteral("videos"));
        QCOMPARE(head->source, QStringLiteral("local"));
        QVERIFY(head->has_cdg);

        // Renamed after the listing was drawn, so the row points to a file that is gone. The
        // playlist keeps its single song, and the name is put back for the later tests.
        QVERIFY(QFile::rename(_tree + "/clip.m4v", _tree + "/clip.gone"));
        double_click_row(2);
        QCOMPARE(status(), QStringLiteral("Local file not found: ") + _tree + "/clip.m4v");
        QCOMPARE(w().dj_playlist.size(), 1);
        QVERIFY(QFile::rename(_tree + "/clip.gone", _tree + "/clip.m4v"));
    }

    void type_ahead_searches_the_folders_after_the_last_key() {
        w()._video_search_use_folder(_tree);
        const QStringList browsed = titles(w().yt_table);
        QTest::keyClicks(w().yt_search_box, "oth");
        // The pause starts again with each key: 340 ms after "oth" and 340 ms after "e" bring no
        // search although 680 ms have passed, and 10 ms more complete the 350 ms since the last
        // key.
        _console.pass(340);
        QTest::keyClick(w().yt_search_box, Qt::Key_E);
        _console.pass(340);
        QCOMPARE(titles(w().yt_table), browsed);
        _console.pass(10);
        QCOMPARE(status(), QStringLiteral("Searching LOCAL for 'othe'..."));
        QTRY_COMPARE_WITH_TIMEOUT(titles(w().yt_table), QStringList{"other"}, 15000);
        QCOMPARE(status(), QStringLiteral("LOCAL search: 1 file(s) for 'othe'"));
        // For a local file the uploader field carries the name of the folder it lies in, here
        // alpha/inner.
        QCOMPARE(w().yt_search_results.first().toMap().value("uploader").toString(),
                 QStringLiteral("inner"));

        // Clearing the box shows the current folder again at once.
        w().yt_search_box->clear();
        QCOMPARE(titles(w().yt_table), browsed);
        // Goes past the 350 ms pause once more, so a search left waiting from the typing would
        // show up here.
        _console.pass(400);
        QCOMPARE(titles(w().yt_table), browsed);
    }

    void karaoke_in_local_mode_only_hints() {
        w()._video_search_use_folder(_tree);
        // The karaoke switch is remembered in LOCAL mode but changes only the status text; its
        // placeholder appears once LOCAL is off again.
        set_karaoke_mode(true);
        QCOMPARE(status(),
                 QStringLiteral("KARAOKE mode applies to YouTube search (turn LOCAL off)"));
        QCOMPARE(w().yt_search_box->placeholderText(),
                 QStringLiteral("Search in this folder (LOCAL)..."));
        set_local_mode(false);
        QCOMPARE(status(), QStringLiteral("Video Search: LOCAL mode OFF (YouTube)"));
        QCOMPARE(w().yt_search_box->placeholderText(),
                 QStringLiteral("Search karaoke on YouTube..."));
        QCOMPARE(w().yt_table->rowCount(), 3); // the local rows stay until the next search

        // Set while LOCAL is off, so no type-ahead starts. Switching LOCAL on then searches the
        // folders for the text already in the box.
        w().yt_search_box->setText("karaoke");
        set_local_mode(true);
        QCOMPARE(status(), QStringLiteral("Video Search: LOCAL mode ON"));
        QTRY_COMPARE_WITH_TIMEOUT(titles(w().yt_table), QStringList{"Song Karaoke"}, 15000);
    }

    // Last: it closes the console.
    void close_ends_running_searches_and_downloads() {
        const QString gate = env().home() + "/never-opened";
        ordered_json hanging = answer("hangs-on", {entry("red0000008", "Never")});
        // The gate file is never written, so this search can end only by being stopped.
        hanging["wait_for"] = gate.toStdString();
        _fake->add_rule(hanging);
        _fake->add_rule(
            answer("slow pictures", {entry("slow000001", "One"), entry("slow000002", "Two"),
                                     entry("slow000003", "Three"), entry("slow000004", "Four")}));
        search_for("hangs-on");
        QTRY_COMPARE_WITH_TIMEOUT(processes_with_argument("ytsearch15:hangs-on"), 1, 15000);
        search_for("slow pictures");
        QTRY_COMPARE_WITH_TIMEOUT(w().yt_table->rowCount(), 4, 15000);
        _console.pass(30);
        const auto asked = [&] {
            return QStringLiteral("%1 %2 %3 %4")
                .arg(requests_for("slow000001"))
                .arg(requests_for("slow000002"))
                .arg(requests_for("slow000003"))
                .arg(requests_for("slow000004"));
        };
        // Three of the four downloads are under way and the fourth waits in the queue, so the
        // close meets a running search, running downloads and one not yet started.
        QTRY_VERIFY2_WITH_TIMEOUT(requests_for("slow000001") + requests_for("slow000002") +
                                          requests_for("slow000003") ==
                                      3,
                                  qPrintable(asked()), 15000);

        // The pictures answer after 30 s and the search never: the close waits for neither.
        QElapsedTimer closing;
        closing.start();
        _console.close();
        // The limit is half of the pictures' 30 s delay, so a close that waited for them would
        // fail.
        QVERIFY2(closing.elapsed() < 15000, qPrintable(QString::number(closing.elapsed())));
        QCOMPARE(processes_with_argument("ytsearch15:hangs-on"), 0);
        // The queued fourth download must be discarded, not started while the console shuts down.
        QCOMPARE(requests_for("slow000004"), 0);
    }
};

MORVELIN_TEST_MAIN(TestMainWindowVideoSearch)
#include "tst_mainwindow_video_search.moc"
