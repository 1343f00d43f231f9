// ctest-labels: gui
// The DJ PLAYLIST panel of the console on scripted players, with the stand-in yt-dlp: rows and
// filter, the selection that stays on the operator's entry, drops on the list, D1/D2 loads of
// local and video-site entries, and the list extraction's ready and failure ends.
#include "autodj/dj_list_view.h"
#include "autodj/dj_playlist.h"
#include "console/deck_widget.h"
#include "console/mainwindow.h"
#include "core/media_cache.h"
#include "support/scripted_console.h"
#include "support/stdout_capture.h"
#include "support/test_env.h"
#include "support/video_site_fixtures.h"

#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QTreeWidget>
#include <QtTest/QtTest>

using namespace morvelin;
using namespace morvelin::test;

namespace {

const QString kIdA = QStringLiteral("AAAAAAAAAAA");
const QString kIdB = QStringLiteral("BBBBBBBBBBB");

QStringList row_texts(DjListView* list) {
    QStringList texts;
    for (int i = 0; i < list->row_count(); ++i)
        texts << list->row_text(i);
    return texts;
}

QStringList titles(const DjPlaylist& playlist) {
    QStringList out;
    for (const SongPtr& song : playlist.entries())
        out << song->title;
    return out;
}

QString selected_row_text(DjListView* list) {
    const int row = list->selected_row();
    return row < 0 ? QString() : list->row_text(row);
}

} // namespace

class TestMainWindowDjPlaylist : public ScriptedSiteTest {
    Q_OBJECT

public:
    TestMainWindowDjPlaylist() : ScriptedSiteTest(3000) {}

private:
    int _count = 0;

    SongPtr local_song(const QString& title) { return _site.local_song(title); }

    void set_list(std::vector<SongPtr> songs) {
        w().dj_playlist.assign(std::move(songs));
        w()._refresh_dj_list();
    }

    // The row's button where the operator sees it: the list is scrolled to the row first.
    QPushButton* deck_button(int row, int deck) {
        w().dj_list->scroll_to_row(row);
        return w().dj_list->deck_button(row, deck);
    }

    void click_row(int row) {
        const QRect rect = w().dj_list->visualRect(w().dj_list->model()->index(row, 0));
        QTest::mouseClick(w().dj_list->viewport(), Qt::LeftButton, {}, rect.center());
    }

    QString deck_path(int deck) { return _console.deck_player(deck)->path(); }

    // Sends a drag and a drop of `urls` to the list's viewport as the window system would.
    bool drop(const QList<QUrl>& urls, bool* entered = nullptr) {
        QMimeData data;
        data.setUrls(urls);
        QWidget* viewport = w().dj_list->viewport();
        const QPoint at = viewport->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &enter);
        if (entered) *entered = enter.isAccepted();
        QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &dropped);
        return dropped.isAccepted();
    }

    // Waits for the drop's walk to report its status.
    bool drop_reported(QSignalSpy& spy, const QString& text) {
        return QTest::qWaitFor(
            [&] {
                for (const auto& args : spy)
                    if (args.value(0).toString() == text) return true;
                return false;
            },
            10000);
    }

    void clear_case() override {
        for (int deck : {1, 2})
            w()._clear_deck_completely(deck);
        w().auto_dj = false;
        w()._crossfade_active = false;
        w().dj_search->clear();
        w()._clear_dj();
        w().config->dj_history.clear();
        w().status->clearMessage();
    }

private Q_SLOTS:
    void rows_carry_whole_list_numbers_and_deck_buttons() {
        auto karaoke = local_song("Night Song");
        karaoke->has_cdg = true;
        auto site = video_site_song(kIdA, "Night Video");
        site->artist = "Blue Band";
        set_list({local_song("Morning"), karaoke, site});
        QCOMPARE(row_texts(w().dj_list),
                 (QStringList{"1. Morning", "2. Night Song [CD+G]", "3. Night Video [YT]"}));
        for (int row = 0; row < 3; ++row)
            for (int deck : {1, 2}) {
                QPushButton* button = deck_button(row, deck);
                QVERIFY(button);
                QCOMPARE(button->text(), QStringLiteral("D%1").arg(deck));
                QCOMPARE(button->objectName(), QStringLiteral("deck_load_btn"));
                // 36 x 24 unstyled; the skin applied at start narrows them. Either way a
                // button fits its column and its row.
                QVERIFY2(
                    button->width() <= w().dj_list->columnWidth(deck) && button->height() <= 24,
                    qPrintable(QStringLiteral("%1x%2").arg(button->width()).arg(button->height())));
            }
        // Two words, found across title and artist, in any case; the numbers stay.
        QTest::keyClicks(w().dj_search, "BAND night");
        QCOMPARE(row_texts(w().dj_list), QStringList{"3. Night Video [YT]"});
        QCOMPARE(w().dj_list->row_index(0), 2);
    }

    // The selection is the entry, not a row number: whatever happens to the list in between,
    // Delete, Up and Down act on the entry the operator picked, or on none when it left.
    void selection_stays_on_the_selected_entry() {
        set_list({local_song("A"), local_song("B"), local_song("C"), local_song("D")});
        click_row(2);
        QCOMPARE(w().selected_dj_song_index(), 2);
        QCOMPARE(w().selected_song_source.value_or(QString()), QStringLiteral("dj"));

        // Auto DJ takes the head and redraws.
        w().dj_playlist.take_head();
        w()._refresh_dj_list();
        QCOMPARE(w().selected_dj_song_index(), 1);
        QCOMPARE(selected_row_text(w().dj_list), QStringLiteral("2. C"));

        w().btn_dj_down->click();
        QCOMPARE(titles(w().dj_playlist), (QStringList{"B", "D", "C"}));
        QCOMPARE(selected_row_text(w().dj_list), QStringLiteral("3. C"));
        w().btn_dj_down->click(); // the last entry does not move
        QCOMPARE(titles(w().dj_playlist), (QStringList{"B", "D", "C"}));
        w().btn_dj_up->click();
        w().btn_dj_up->click();
        QCOMPARE(titles(w().dj_playlist), (QStringList{"C", "B", "D"}));
        w().btn_dj_up->click(); // the first entry does not move
        QCOMPARE(titles(w().dj_playlist), (QStringList{"C", "B", "D"}));
        pass(10);
        QCOMPARE(selected_row_text(w().dj_list), QStringLiteral("1. C"));

        // A new head moves the entry down: Delete still removes it.
        w().dj_playlist.push_front(local_song("New"));
        w()._refresh_dj_list();
        w().btn_dj_delete->click();
        QCOMPARE(titles(w().dj_playlist), (QStringList{"New", "B", "D"}));
        QCOMPARE(w().status->currentMessage(), QStringLiteral("Deleted: C"));
        QCOMPARE(w().selected_dj_song_index(), -1);
        QVERIFY(w().dj_list->selected_row() < 0);
        w().btn_dj_delete->click(); // nothing selected: nothing goes
        QCOMPARE(w().dj_playlist.size(), 3);

        // The selected entry leaves the list by another way: nothing is selected any more.
        click_row(1);
        const SongPtr b = w().dj_playlist.at(1);
        w().dj_playlist.remove_song(b);
        w()._refresh_dj_list();
        QCOMPARE(w().selected_dj_song_index(), -1);
        QVERIFY(w().dj_list->selected_row() < 0);
        w().btn_clear_dj->click();
        QVERIFY(w().dj_playlist.empty());
        QCOMPARE(w().dj_list->row_count(), 0);
    }

    // Auto DJ takes the head and the refill appends while the operator looks at the list's end:
    // the view stays where it was, and each row's buttons load the entry that row now shows,
    // also after a filter took rows away and gave them back.
    void redraws_keep_the_view_and_rows_load_what_they_show() {
        std::vector<SongPtr> songs;
        for (int i = 1; i <= 40; ++i)
            songs.push_back(local_song(QStringLiteral("Song %1").arg(i)));
        set_list(songs);
        QScrollBar* bar = w().dj_list->verticalScrollBar();
        w().dj_list->doItemsLayout(); // the view lays its rows out later, and only then scrolls
        QVERIFY(bar->maximum() > 0);
        bar->setValue(bar->maximum());
        const int at = bar->value();

        w().dj_playlist.take_head();
        auto fresh = local_song("Fresh");
        w().dj_playlist.append(fresh);
        w()._refresh_dj_list();
        w().dj_list->doItemsLayout();
        QCOMPARE(bar->value(), at);
        const QStringList rows = row_texts(w().dj_list);
        QCOMPARE(rows.size(), 40);
        QCOMPARE(rows.first(), QStringLiteral("1. Song 2"));
        QCOMPARE(rows.last(), QStringLiteral("40. Fresh"));
        deck_button(39, 2)->click();
        pass(2000);
        QCOMPARE(w().deck_songs.value(2), fresh);
        QCOMPARE(w().dj_playlist.size(), 39);
        QCOMPARE(w().dj_list->row_count(), 39);

        QTest::keyClicks(w().dj_search, "song 3");
        QCOMPARE(row_texts(w().dj_list).first(), QStringLiteral("2. Song 3"));
        w().dj_search->clear();
        QCOMPARE(row_texts(w().dj_list).size(), 39);
        for (int row = 0; row < 39; ++row)
            for (int deck : {1, 2})
                QVERIFY(deck_button(row, deck));
        deck_button(20, 1)->click();
        pass(2000);
        QCOMPARE(w().deck_songs.value(1), songs[21]);
        QCOMPARE(titles(w().dj_playlist).value(20), QStringLiteral("Song 23"));
    }

    void drops_on_the_list_data() {
        QTest::addColumn<QStringList>("files");   // made under the drop folder
        QTest::addColumn<QStringList>("dropped"); // relative to it; "" is the folder itself
        QTest::addColumn<QStringList>("listed");  // rows after the drop
        QTest::addColumn<QString>("status");
        QTest::newRow("folder with a CD+G pair")
            << QStringList{"one.mp3", "one.cdg", "sub/deep/two.wav", "notes.txt", "lone.cdg"}
            << QStringList{""} << QStringList{"1. one [CD+G]", "2. two"}
            << "Added 2 items to DJ playlist";
        QTest::newRow("a lone cdg file") << QStringList{"solo.cdg"} << QStringList{"solo.cdg"}
                                         << QStringList{} << "No media files found";
        QTest::newRow("the same file twice")
            << QStringList{"twice.ogg"} << QStringList{"twice.ogg", "twice.ogg"}
            << QStringList{"1. twice", "2. twice"} << "Added 2 items to DJ playlist";
        QTest::newRow("a pair dropped as files")
            << QStringList{"duet.mp3", "duet.CDG"} << QStringList{"duet.mp3", "duet.CDG"}
            << QStringList{"1. duet [CD+G]"} << "Added 1 items to DJ playlist";
    }
    void drops_on_the_list() {
        QFETCH(QStringList, files);
        QFETCH(QStringList, dropped);
        QFETCH(QStringList, listed);
        QFETCH(QString, status);
        const QString root = env().make_dir(QStringLiteral("drop%1").arg(++_count));
        for (const QString& file : files)
            QVERIFY(write_text(root + "/" + file, QByteArray(2048, 'x')));
        QList<QUrl> urls;
        for (const QString& name : dropped)
            urls << QUrl::fromLocalFile(name.isEmpty() ? root : root + "/" + name);
        QSignalSpy spy(w().status, &QStatusBar::messageChanged);
        bool entered = false;
        QVERIFY(drop(urls, &entered));
        QVERIFY(entered);
        QVERIFY(drop_reported(spy, status));
        QCOMPARE(row_texts(w().dj_list), listed);
        for (const SongPtr& song : w().dj_playlist.entries()) {
            QCOMPARE(song->artist, QStringLiteral("Unknown"));
            QCOMPARE(song->source, QStringLiteral("local"));
            QCOMPARE(song->is_karaoke, song->has_cdg);
        }
    }

    void folder_drop_appends_only_unlisted_files() {
        const QString root = env().make_dir(QStringLiteral("again"));
        for (const char* name : {"a.mp3", "b.mp3"})
            QVERIFY(write_text(root + "/" + name, QByteArray(2048, 'x')));
        set_list({local_song("Head")});
        QSignalSpy spy(w().status, &QStatusBar::messageChanged);
        QVERIFY(drop({QUrl::fromLocalFile(root + "/a.mp3")}));
        QVERIFY(drop_reported(spy, "Added 1 items to DJ playlist"));
        spy.clear();
        QVERIFY(drop({QUrl::fromLocalFile(root)}));
        QVERIFY(drop_reported(spy, "Added 1 items to DJ playlist"));
        QCOMPARE(titles(w().dj_playlist), (QStringList{"Head", "a", "b"}));
        QVERIFY(spy.first().value(0).toString() == "Scanning folder: again...");
    }

    void drags_without_a_local_target_are_refused() {
        bool entered = true;
        drop({QUrl("https://www.youtube.com/watch?v=" + kIdA)}, &entered);
        QVERIFY(!entered);
        drop({QUrl::fromLocalFile(_site.dir() + "/missing.mp3")}, &entered);
        QVERIFY(!entered);
        QMimeData text;
        text.setText("plain words");
        QWidget* viewport = w().dj_list->viewport();
        QDropEvent dropped(QPointF(viewport->rect().center()), Qt::CopyAction, &text,
                           Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &dropped);
        QVERIFY(!dropped.isAccepted());
        QVERIFY(w().dj_playlist.empty());
    }

    // D1/D2 on a local entry: the autoplay rule decides whether the deck plays; the entry goes
    // and the load is in the DJ history.
    void local_entry_loads_by_the_autoplay_rule_data() {
        QTest::addColumn<bool>("auto_dj");
        QTest::addColumn<bool>("other_deck_holds_a_song");
        QTest::addColumn<bool>("crossfade_into_this_deck");
        QTest::addColumn<bool>("plays");
        QTest::newRow("Auto DJ off") << false << false << false << false;
        QTest::newRow("Auto DJ off, other deck on air") << false << true << false << false;
        QTest::newRow("Auto DJ on, both decks empty") << true << false << false << true;
        QTest::newRow("Auto DJ on, a song on air") << true << true << false << false;
        QTest::newRow("Auto DJ crossfading into this deck") << true << true << true << true;
    }
    void local_entry_loads_by_the_autoplay_rule() {
        QFETCH(bool, auto_dj);
        QFETCH(bool, other_deck_holds_a_song);
        QFETCH(bool, crossfade_into_this_deck);
        QFETCH(bool, plays);
        if (other_deck_holds_a_song) {
            w()._load_track(1, _site.media("on_air.mp3"), nullptr, true);
            pass(2000);
        }
        w().auto_dj = auto_dj;
        if (crossfade_into_this_deck) {
            w()._crossfade_active = true;
            w()._crossfade_target_deck = 2;
        }
        auto first = local_song("First");
        auto second = local_song("Second");
        set_list({first, second});
        deck_button(1, 2)->click();
        w().auto_dj = false;
        w()._crossfade_active = false;
        pass(2000);
        QCOMPARE(w().deck_songs.value(2), second);
        QCOMPARE(deck_path(2), second->path);
        QCOMPARE(!w().dual_screen->deck_player(2)->pause(), plays);
        QCOMPARE(w().deck_b->btn_play->isChecked(), plays);
        QCOMPARE(titles(w().dj_playlist), QStringList{"First"});
        QCOMPARE(row_texts(w().dj_list), QStringList{"1. First"});
        QCOMPARE(w().dj_history_list->count(), other_deck_holds_a_song ? 2 : 1);
        QVERIFY(w().dj_history_list->item(0)->text().endsWith("] Second - Artist"));
    }

    // A local file in a folder named after the video site is played from the disk, also when
    // the entry found it through the DJ history.
    void local_paths_naming_the_site_load_locally_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("from_history");
        QTest::newRow("domain") << QStringLiteral("youtube.com rips") << false;
        QTest::newRow("site name, path from the history")
            << QStringLiteral("YouTube mixes") << true;
    }
    void local_paths_naming_the_site_load_locally() {
        QFETCH(QString, folder);
        QFETCH(bool, from_history);
        _site->set_default(ytdlp_download_rule(QStringLiteral("-")));
        const QString path = _site.dir() + "/" + folder + "/x.mp3";
        QVERIFY(write_text(path, QByteArray(4096, 'x')));
        auto song =
            Song::make("Rip", "Artist", from_history ? _site.dir() + "/gone/x.mp3" : path, "local");
        if (from_history)
            w().config->dj_history.push_back({{"title", "Rip"},
                                              {"artist", "Artist"},
                                              {"date", "2026-12-16T10:00:00"},
                                              {"source", "local"},
                                              {"path", path.toStdString()}});
        set_list({song});
        deck_button(0, 1)->click();
        pass(1000);
        QCOMPARE(w().deck_songs.value(1), song);
        QCOMPARE(deck_path(1), path);
        QCOMPARE(song->path, path);
        QCOMPARE(song->source, QStringLiteral("local"));
        QTest::qWait(300);
        QVERIFY(_site->calls().isEmpty());
    }

    // A video-site entry goes through the list's extraction; a second D1 meanwhile is refused;
    // the ready file plays from the cache while the song keeps its page link.
    void video_site_entry_through_the_list_extraction() {
        _site->add_rule(ytdlp_download_rule(kIdA, 1200));
        auto site = video_site_song(kIdA, "Site");
        site->webpage_url.clear();
        auto local = local_song("Local");
        // Another entry of the same title stays: the removal takes the song itself.
        auto namesake = local_song("Site");
        set_list({local, namesake, site});
        deck_button(2, 1)->click();
        QCOMPARE(w().status->currentMessage(), QString::fromUtf8("Extracting YouTube URL…"));
        QVERIFY(w()._yt_extract_busy);
        QCOMPARE(w()._pending_dj_song, site);
        QCOMPARE(w()._pending_playlist_index, 2);
        QCOMPARE(w()._pending_deck_num.value_or(0), 1);

        deck_button(0, 2)->click();
        QCOMPARE(w().status->currentMessage(),
                 QString::fromUtf8("Please wait — loading previous track…"));
        QVERIFY(!w().deck_songs.value(2));
        QCOMPARE(w().dj_playlist.size(), 3);

        QTRY_COMPARE_WITH_TIMEOUT(w().deck_songs.value(1), site, 20000);
        pass(1000);
        const QString cached = _yt_cache_dir() + "/" + kIdA + ".mp4";
        QCOMPARE(site->direct_url, cached);
        QCOMPARE(site->path, video_site_watch(kIdA));
        QCOMPARE(site->webpage_url, video_site_watch(kIdA));
        QCOMPARE(deck_path(1), cached);
        QVERIFY(w().dual_screen->deck_player(1)->pause());
        QCOMPARE(w().dj_playlist.entries(), (std::vector<SongPtr>{local, namesake}));
        QCOMPARE(row_texts(w().dj_list), (QStringList{"1. Local", "2. Site"}));
        QVERIFY(!w()._yt_extract_busy);
        QCOMPARE(w()._pending_playlist_index, -1);
        QVERIFY(!w()._pending_dj_song);
        // The history keeps the page link, not the cache file.
        QCOMPARE(w().config->dj_history.size(), size_t(1));
        QCOMPARE(QString::fromStdString(w().config->dj_history.back()["path"].get<std::string>()),
                 video_site_watch(kIdA));
        QCOMPARE(_site->calls().size(), 1);
    }

    void failed_list_extraction_removes_its_entry() {
        _site->add_rule(ytdlp_failing_rule(kIdA));
        auto site = video_site_song(kIdA, "Gone");
        auto keep = local_song("Keep");
        set_list({site, keep});
        w()._auto_dj_loading = true;
        w()._auto_dj_load_lock = true;
        w().next_song_triggered = true;
        StdoutCapture out;
        deck_button(0, 1)->click();
        QTRY_VERIFY_WITH_TIMEOUT(!w()._yt_extract_busy, 20000);
        QCOMPARE(w().status->currentMessage(),
                 QString::fromUtf8("YouTube unavailable — removed from playlist. Could not "
                                   "download or extract YouTube media"));
        QVERIFY(out.lines().contains(
            "[YOUTUBE] DJ extract failed: Could not download or extract YouTube media"));
        QCOMPARE(titles(w().dj_playlist), QStringList{"Keep"});
        QCOMPARE(row_texts(w().dj_list), QStringList{"1. Keep"});
        QVERIFY(!w()._auto_dj_loading && !w()._auto_dj_load_lock && !w().next_song_triggered);
        QCOMPARE(w()._pending_playlist_index, -1);
        QVERIFY(!w()._pending_dj_song);
        QVERIFY(!w().deck_songs.value(1));
    }

    // Another deck's video-site load failing for good leaves the list's own extraction, and
    // its entry, alone; that extraction still loads its deck.
    void unrelated_load_failure_leaves_the_list_extraction() {
        const QString gate = _site.dir() + "/gate" + QString::number(++_count);
        ordered_json held = ytdlp_download_rule(kIdA);
        held["wait_for"] = gate.toStdString();
        _site->add_rule(held);
        _site->add_rule(ytdlp_failing_rule(kIdB));
        auto listed = video_site_song(kIdA, "Listed");
        auto other = video_site_song(kIdB, "Other");
        set_list({listed});
        deck_button(0, 1)->click();
        QVERIFY(w()._yt_extract_busy);
        w()._load_track(2, other->webpage_url, other, false);
        // The load fails three times, its retries 800 ms apart.
        const QString final_text =
            QStringLiteral("YouTube error: Could not download or extract YouTube media");
        QVERIFY(QTest::qWaitFor(
            [&] {
                pass(100);
                return w().status->currentMessage() == final_text;
            },
            30000));
        QVERIFY(w()._yt_extract_busy);
        QCOMPARE(w()._pending_dj_song, listed);
        QCOMPARE(titles(w().dj_playlist), QStringList{"Listed"});

        QVERIFY(write_text(gate, "open"));
        QTRY_COMPARE_WITH_TIMEOUT(w().deck_songs.value(1), listed, 20000);
        QVERIFY(w().dj_playlist.empty());
        QVERIFY(!w()._yt_extract_busy);
    }

    // After the list extraction is done, a later failure of the load pipeline names no list
    // entry: the handler removes nothing.
    void later_pipeline_failure_removes_no_entry() {
        _site->add_rule(ytdlp_download_rule(kIdA));
        auto done = video_site_song(kIdA, "Done");
        auto keep = local_song("Keep");
        set_list({done, keep});
        deck_button(0, 1)->click();
        QTRY_COMPARE_WITH_TIMEOUT(w().deck_songs.value(1), done, 20000);
        QCOMPARE(titles(w().dj_playlist), QStringList{"Keep"});
        w()._on_dj_youtube_extract_error(QString(101, QLatin1Char('m')));
        QCOMPARE(titles(w().dj_playlist), QStringList{"Keep"});
        QCOMPARE(w().status->currentMessage(),
                 QString::fromUtf8("YouTube unavailable — removed from playlist. ") +
                     QString(80, QLatin1Char('m')) + QString::fromUtf8("…"));
    }

    void entry_without_a_path_stays_and_says_so() {
        auto lost = Song::make("Lost", "Nobody", QString(), "local");
        lost->path.clear();
        set_list({lost});
        StdoutCapture out;
        deck_button(0, 1)->click();
        QCOMPARE(w().status->currentMessage(),
                 QStringLiteral("Cannot load: no file path for this track (history)"));
        QVERIFY(out.lines().contains("[DJ LOAD] FAIL empty path title=Lost"));
        QCOMPARE(w().dj_playlist.size(), 1);
        QVERIFY(!w().deck_songs.value(1));
    }

    void moved_file_loads_from_the_library_song() {
        const QString moved = _site.media("moved_here.mp3");
        auto library = Song::make("Wander", "Band", moved, "local");
        w().config->add_song(library);
        auto entry = Song::make("Wander", "Band", _site.dir() + "/gone/wander.mp3", "local");
        set_list({entry});
        StdoutCapture out;
        deck_button(0, 2)->click();
        pass(1000);
        QCOMPARE(entry->path, moved);
        QCOMPARE(deck_path(2), moved);
        QVERIFY(out.lines().contains("[DJ LOAD] Resolved path from library: " + moved.left(60)));
    }
};

MORVELIN_TEST_MAIN(TestMainWindowDjPlaylist)
#include "tst_mainwindow_dj_playlist.moc"
