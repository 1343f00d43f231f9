// ctest-labels: gui
// The KARAOKE QUEUE panel of the console on scripted players with the stand-in yt-dlp: adding a
// singer from each song list, the key buttons, moving and deleting, D1/D2 loads with the key
// shift 600 ms later, re-queueing from the history, guest text shown as text, and the restore
// at start (within and after 7 hours) with the fetch of uncached video-site songs.
#include "autodj/dj_list_view.h"
#include "console/deck_widget.h"
#include "console/mainwindow.h"
#include "core/media_cache.h"
#include "karaoke/karaoke_queue_rules.h"
#include "support/scripted_console.h"
#include "support/test_env.h"
#include "support/video_site_fixtures.h"

#include <QDateTime>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QStatusBar>
#include <QTreeWidget>
#include <QtTest/QtTest>

using namespace morvelin;
using namespace morvelin::test;

namespace {

const QString kIdA = QStringLiteral("AAAAAAAAAAA");
const QString kIdB = QStringLiteral("BBBBBBBBBBB");

} // namespace

// Drives the real window through its buttons and checks four places that must agree: the status
// line, the drawn rows, the queue in memory and singers.json on disk. Most cases fill the queue
// through queue() and act on a row through select_row() or deck_button(). Timed steps use pass()
// to go just short of a delay and then just beyond it. clear_case() empties what the cases share.
class TestMainWindowKaraokeQueue : public ScriptedSiteTest {
    Q_OBJECT

public:
    TestMainWindowKaraokeQueue() : ScriptedSiteTest(1000) {}

private:
    // Asks for the window anew on each call, as the other helpers do: restart_with_queue closes
    // the console and opens another, so a kept window pointer would go stale.
    QString status() { return w().status->currentMessage(); }
    SongPtr local_song(const QString& title) { return _site.local_song(title); }

    // A row's text sits in a label inside the widget set on the list item, not in the item itself.
    // Gives null when the row has no widget.
    QLabel* row_label(int row) {
        QWidget* widget = w().karaoke_list->itemWidget(w().karaoke_list->item(row));
        return widget ? widget->findChild<QLabel*>() : nullptr;
    }

    // A row without a label is listed as "?" rather than left out, so the later rows keep their
    // places and a failed comparison shows where the gap is.
    QStringList rows() {
        QStringList out;
        for (int i = 0; i < w().karaoke_list->count(); ++i)
            out << (row_label(i) ? row_label(i)->text() : QStringLiteral("?"));
        return out;
    }

    // Finds the button by its visible text, D1 or D2. The row must exist and have its widget. A
    // load removes the row, so the button has to be looked up again for the next one.
    QPushButton* deck_button(int row, int deck) {
        QWidget* widget = w().karaoke_list->itemWidget(w().karaoke_list->item(row));
        for (QPushButton* b : widget->findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("D%1").arg(deck)) return b;
        return nullptr;
    }

    // Puts a singer straight into the queue, past the add button and its checks, and redraws the
    // list. The entry keeps exactly the keys given, so a case can leave out the pitch or the path.
    void queue(const QString& name, ordered_json entry) {
        SingerPtr singer = Singer::make(name);
        singer->songs.push_back(std::move(entry));
        w().config->add_singer(singer);
        w()._load_karaoke();
    }

    ScriptedPlayer* deck_player(int deck) { return _console.deck_player(deck); }

    // Reads the file from disk instead of the queue in memory, so a change that was made but not
    // saved fails the check.
    ordered_json saved_queue() {
        return ordered_json::parse(
            read_all(w().config->file_path(QStringLiteral("singers.json"))).toStdString());
    }

    // The handler is called directly as well, because Qt reports no change when the row was
    // already the current one.
    void select_row(int row) {
        w().karaoke_list->setCurrentRow(row);
        w()._on_karaoke_item_selected(row);
    }

    // Opens the console again on the same data folder, the wall clock at `saved_ago` seconds
    // after the queue was written.
    void restart_with_queue(const ordered_json& singers, double saved_ago) {
        // The file name is taken while the window still exists. The file itself is written after
        // the close, so that nothing saved while closing can replace it.
        const QString file = w().config->file_path(QStringLiteral("singers.json"));
        _console.close();
        // The age is made by dating the file back, not by waiting: 6.5 hours puts saved_at 23400 s
        // in the past, which leaves 1800 s of the 7 hours.
        const double now = static_cast<double>(QDateTime::currentSecsSinceEpoch());
        write_text(file, QByteArray::fromStdString(ordered_json{
                             {"saved_at", now - saved_ago},
                             {"ttl_hours", 7},
                             {"singers", singers}}.dump(2)));
        QString error;
        QVERIFY2(_console.open(&error), qPrintable(error));
    }

    // Empties the decks, the playlists, the histories, the library and the selection. The stored
    // data goes before _load_karaoke, which then draws an empty list, and the status line is
    // cleared last, so messages from the steps before are gone as well.
    void clear_case() override {
        for (int deck : {1, 2})
            w()._clear_deck_completely(deck);
        w()._clear_dj();
        w().config->singers.clear();
        // Writes the empty queue to disk too, so saved_queue() cannot return singers of an earlier
        // case.
        w().config->save_singers();
        w().config->karaoke_history.clear();
        w().config->dj_history.clear();
        w().config->set_songs({});
        w().selected_song_source.reset();
        w().selected_song.reset();
        w().singer_name->clear();
        w()._load_karaoke();
        w().status->clearMessage();
    }

private Q_SLOTS:
    // The name is checked before the song: the first click lacks both and reports the name. The
    // later clicks each have a name but no usable song, and each must leave the queue empty.
    void add_refuses_without_name_or_song() {
        w().dj_playlist.assign({local_song("Morning")});
        w()._refresh_dj_list();
        w().btn_add_singer->click();
        QCOMPARE(status(), QStringLiteral("Error: Enter singer name first"));
        // The blanks around the name do not count against it; this click gets as far as the song
        // check.
        w().singer_name->setText("  Ana ");
        w().btn_add_singer->click();
        QCOMPARE(status(), QStringLiteral("Error: Select a song first"));
        // The picked entry left the list meanwhile.
        w()._dj_select_row(0);
        w().dj_playlist.take_head();
        w()._refresh_dj_list();
        // The source is set again by hand after the refresh, so the click does look for a DJ song
        // and finds the playlist empty.
        w().selected_song_source = QStringLiteral("dj");
        w().btn_add_singer->click();
        QCOMPARE(status(), QStringLiteral("Error: Select a song first"));
        // A library song that is not in the library.
        w().selected_song_source = QStringLiteral("local");
        w().selected_song = local_song("Stranger");
        w().btn_add_singer->click();
        QCOMPARE(status(), QStringLiteral("Error: Select a song first"));
        QVERIFY(w().config->singers.empty());
        QCOMPARE(w().karaoke_list->count(), 0);
    }

    // Adding from the DJ playlist moves the song: it leaves the playlist and becomes the singer's
    // entry. The name stays in its field, while the song selection is cleared, so a second click
    // cannot add the same song by accident.
    void add_from_the_dj_playlist() {
        SongPtr duet = local_song("Duet");
        duet->has_cdg = true;
        w().dj_playlist.assign({local_song("Morning"), duet});
        w()._refresh_dj_list();
        w()._dj_select_row(1);
        QCOMPARE(w().selected_song_source.value_or(QString()), QStringLiteral("dj"));
        w().singer_name->setText("Ana");
        w().btn_add_singer->click();
        QCOMPARE(status(), QStringLiteral("Added Ana to karaoke queue"));
        QCOMPARE(rows(), QStringList{"1. ANA - Duet [CD+G]"});
        QCOMPARE(w().dj_playlist.size(), 1);
        QCOMPARE(w().dj_playlist.at(0)->title, QStringLiteral("Morning"));
        QCOMPARE(w().singer_name->text(), QStringLiteral("Ana"));
        QVERIFY(!w().selected_song_source);
        QVERIFY(w().dj_list->selected_row() < 0);
        const ordered_json saved = saved_queue()["singers"][0]["songs"][0];
        QCOMPARE(entry_text(saved, "path"), duet->path);
        QCOMPARE(entry_text(saved, "id"), duet->id);
        // A new entry is saved with a pitch of 0.0, not without the key.
        QCOMPARE(saved["pitch"].get<double>(), 0.0);
    }

    void add_from_the_video_search_and_the_library() {
        _site->add_rule(ytdlp_download_rule(kIdA));
        // The spy has to exist before the click, as it records only signals sent from then on.
        QSignalSpy taken(&w(), &MainWindow::karaoke_search_song_taken);
        w().singer_name->setText("Bea");
        w().selected_song_source = QStringLiteral("youtube");
        w().selected_song = video_site_song(kIdA, "Site Song");
        w().btn_add_singer->click();
        QCOMPARE(taken.count(), 1);
        // A local row of the video search: no page link, no fetch.
        SongPtr local_video = Song::make("Clip", "", _site.media("clip.mp4"));
        w().singer_name->setText("Cid");
        w().selected_song_source = QStringLiteral("youtube");
        w().selected_song = local_video;
        w().btn_add_singer->click();
        // The library's own song is taken; the library stays as it was.
        SongPtr lib = local_song("Library Song");
        w().config->set_songs({lib});
        w().singer_name->setText("Dee");
        w().selected_song_source = QStringLiteral("local");
        // The selected song is a copy, a different object from the one in the library, so the
        // match cannot rest on the pointer. It must still be found and give the library song's id.
        w().selected_song = std::make_shared<Song>(*lib);
        w().btn_add_singer->click();
        QCOMPARE(w().config->song_count(), size_t(1));
        QCOMPARE(rows(),
                 (QStringList{"1. BEA - Site Song", "2. CID - Clip", "3. DEE - Library Song"}));
        const auto& s = w().config->singers;
        QVERIFY(entry_flag(s[0]->songs[0], "is_youtube"));
        QCOMPARE(entry_text(s[0]->songs[0], "webpage_url"), video_site_watch(kIdA));
        QVERIFY(!entry_flag(s[1]->songs[0], "is_youtube"));
        QCOMPARE(entry_text(s[1]->songs[0], "webpage_url"), QString());
        // Although the song was picked in the video search, it has no page link, so its entry is
        // made as a local one with the fallback artist.
        QCOMPARE(entry_text(s[1]->songs[0], "artist"), QStringLiteral("Local"));
        QCOMPARE(entry_text(s[2]->songs[0], "id"), lib->id);
        // The search fetch only fills the cache; the entry is not stamped.
        QVERIFY(extractions_done(w()));
        QTRY_VERIFY(_yt_cache_lookup(video_site_watch(kIdA)).has_value());
        // Three singers were added and one download ran: the local clip and the library song start
        // none.
        QCOMPARE(_site->calls().size(), 1);
        QVERIFY(!w().config->singers[0]->songs[0].contains("_yt_prepared"));
    }

    void key_buttons_step_and_hold() {
        queue("Ana", {{"title", "My Song"}, {"path", _site.media("a.mp3").toStdString()}});
        w().btn_pitch_plus->click();
        QCOMPARE(status(), QStringLiteral("Select a song in the karaoke queue"));
        // Until a row is selected, the label keeps the text it started with, which is spelled
        // differently from the one the key rules produce.
        QCOMPARE(w().lbl_karaoke_pitch->text(), QStringLiteral("Tone: 0"));
        select_row(0);
        QCOMPARE(w().lbl_karaoke_pitch->text(), QStringLiteral("Tono: 0"));
        w().btn_pitch_minus->click();
        QCOMPARE(w().lbl_karaoke_pitch->text(), QStringLiteral("Tono: -0.5"));
        // From -0.5, seven presses reach +3 and the last two must change nothing. Without the
        // limit, nine half steps would end at +4.
        for (int i = 0; i < 9; ++i)
            w().btn_pitch_plus->click();
        QCOMPARE(w().lbl_karaoke_pitch->text(), QStringLiteral("Tono: +3"));
        QCOMPARE(status(), QStringLiteral("Tono de 'My Song': Tono: +3"));
        QCOMPARE(rows(), QStringList{"1. ANA - My Song [+3]"});
        // The row text changed with each press, yet the row must stay selected; otherwise the
        // second press would find no song to act on.
        QCOMPARE(w().karaoke_list->currentRow(), 0);
        QCOMPARE(saved_queue()["singers"][0]["songs"][0]["pitch"].get<double>(), 3.0);
    }

    // The selection follows the moved singer, so the buttons can be pressed in a row without
    // selecting again. Cid goes from the third place to the first, one step back down, and is then
    // the one deleted.
    void moving_and_deleting() {
        for (const char* name : {"Ana", "Bea", "Cid"})
            queue(name, {{"title", "Song"}});
        // Nothing is selected yet, so moving and deleting must refuse instead of falling back to
        // some row.
        w().btn_k_up->click();
        QCOMPARE(status(), QStringLiteral("Cannot move up - no selection or already at top"));
        w().btn_k_delete->click();
        QCOMPARE(status(), QStringLiteral("No singer selected"));
        select_row(2);
        w().btn_k_down->click();
        QCOMPARE(status(), QStringLiteral("Cannot move down - no selection or already at bottom"));
        w().btn_k_up->click();
        QCOMPARE(status(), QStringLiteral("Moved up: Cid"));
        QCOMPARE(w().karaoke_list->currentRow(), 1);
        w().btn_k_up->click();
        QCOMPARE(rows(), (QStringList{"1. CID - Song", "2. ANA - Song", "3. BEA - Song"}));
        w().btn_k_down->click();
        QCOMPARE(status(), QStringLiteral("Moved down: Cid"));
        w().btn_k_delete->click();
        QCOMPARE(status(), QStringLiteral("Deleted: Cid"));
        QCOMPARE(rows(), (QStringList{"1. ANA - Song", "2. BEA - Song"}));
        QCOMPARE(saved_queue()["singers"].size(), size_t(2));
    }

    // D1 loads paused, from karaoke: the row goes, the rest is numbered again, the karaoke
    // history has the whole title and the DJ history nothing; the key moves 600 ms later.
    void deck_load_with_key_shift() {
        const QString long_title = QStringLiteral("Always Longer Than Twenty-Five Letters");
        // The title is longer than the 25 characters a row shows. The row ends after "Twenty",
        // while the history must keep the full text, so it cannot be filled from the row.
        queue("Ana", {{"title", long_title.toStdString()},
                      {"path", _site.media("ana.mp3").toStdString()},
                      {"pitch", 1.0}});
        queue("Bea", {{"title", "Next"}, {"path", _site.media("bea.mp3").toStdString()}});
        QCOMPARE(rows().first(), QStringLiteral("1. ANA - Always Longer Than Twenty [+1]"));
        // Sets a known speed first; the check just before the shift is due relies on it.
        deck_player(1)->set_speed(1.0);
        deck_button(0, 1)->click();
        QTRY_COMPARE(deck_player(1)->path(), _site.media("ana.mp3"));
        QVERIFY(deck_player(1)->pause());
        QCOMPARE(rows(), QStringList{"1. BEA - Next"});
        QCOMPARE(w().config->karaoke_history.size(), size_t(1));
        QCOMPARE(entry_text(w().config->karaoke_history[0], "song"), long_title);
        QVERIFY(w().config->dj_history.empty());
        QCOMPARE(w().karaoke_history_list->count(), 1);
        QVERIFY(w().karaoke_history_list->item(0)->text().endsWith("Ana: " + long_title));
        // The two waits enclose the 600 ms delay: at 590 ms the speed is still 1.0, and at 610 ms
        // it has changed.
        pass(590);
        QCOMPARE(deck_player(1)->speed(), 1.0);
        pass(20);
        // One tone is two semitones: 2^(2/12) = 1.122462. The slider shows this as 12 percent, and
        // the text beside it gives the tones.
        QVERIFY(qAbs(deck_player(1)->speed() - 1.122462) < 1e-4);
        QCOMPARE(w().deck_a->pitch_slider->value(), 12);
        QCOMPARE(w().deck_a->pitch_val->text(), QStringLiteral("+1.0"));
        // A song without a key shift leaves the deck's speed as it is.
        deck_button(0, 1)->click();
        QTRY_COMPARE(deck_player(1)->path(), _site.media("bea.mp3"));
        // Waits well beyond 600 ms, so a late reset of the speed would be noticed.
        pass(1000);
        QVERIFY(qAbs(deck_player(1)->speed() - 1.122462) < 1e-4);
        QCOMPARE(w().karaoke_list->count(), 0);
        QVERIFY(saved_queue()["singers"].empty());
    }

    // A restored singer is looked up in the library by song title. When the song is found, the
    // entry gets its path and CD+G mark; when it is not, the singer is queued all the same, with
    // an empty path.
    void requeue_from_the_history() {
        SongPtr lib = local_song("Found Song");
        lib->has_cdg = true;
        w().config->set_songs({lib});
        w().config->add_to_karaoke_history("Ana", "Found Song");
        w().config->add_to_karaoke_history("Bea", "Gone Song");
        w()._load_histories();
        // Newest first: row 0 is Bea's.
        w()._on_karaoke_history_double_click(w().karaoke_history_list->item(1));
        QCOMPARE(status(), QStringLiteral("Restored to karaoke: Ana - Found Song"));
        // Row 0 is still Bea's after Ana was restored: restoring adds nothing to the history and
        // takes nothing out.
        w()._on_karaoke_history_double_click(w().karaoke_history_list->item(0));
        QCOMPARE(status(), QStringLiteral("Restored to karaoke: Bea - Gone Song"));
        QCOMPARE(rows(), (QStringList{"1. ANA - Found Song [CD+G]", "2. BEA - Gone Song"}));
        QCOMPARE(entry_text(w().config->singers[0]->songs[0], "path"), lib->path);
        QCOMPARE(entry_text(w().config->singers[1]->songs[0], "path"), QString());
        // The song not in the library fails to load, and the singer is gone all the same.
        deck_button(1, 2)->click();
        QCOMPARE(rows(), QStringList{"1. ANA - Found Song [CD+G]"});
        // Two entries were there from the start, and the load adds a third although there was no
        // file to play.
        QCOMPARE(w().config->karaoke_history.size(), size_t(3));
    }

    void guest_text_is_plain() {
        const QString markup = QStringLiteral("<img src=\"/dev/zero\">");
        // The name and the title each carry a control character that has to vanish, while the
        // markup stays as typed. With the final x the title is 22 characters long, short enough
        // not to be cut.
        queue(markup + "\x1b", {{"title", (markup + "\x07x").toStdString()}});
        QLabel* label = row_label(0);
        QVERIFY(label);
        QCOMPARE(label->textFormat(), Qt::PlainText);
        // The capitals apply to the name alone; the title keeps its case.
        QCOMPARE(label->text(), "1. " + markup.toUpper() + " - " + markup + "x");
        select_row(0);
        w().btn_pitch_plus->click();
        QCOMPARE(status(), "Tono de '" + markup + "x': Tono: +0.5");
        QCOMPARE(w().lbl_karaoke_pitch->textFormat(), Qt::PlainText);
        deck_button(0, 1)->click();
        // The history shows the name as it was entered, not in the capitals of the queue row, and
        // without the control characters.
        QVERIFY(w().karaoke_history_list->item(0)->text().endsWith(markup + ": " + markup + "x"));
    }

    // Each singer stands for one kind of entry: Ana's song has to be fetched, Bea's is in the
    // cache, Cid's is fetched but he leaves meanwhile, and Dee's is local. Ana's entry also has a
    // key the program does not use, which must survive the stamp.
    void restart_within_seven_hours_fetches_uncached_songs() {
        _site->add_rule(ytdlp_download_rule(kIdA));
        _site->add_rule(ytdlp_download_rule(kIdB, 1500));
        const QString cached = _site.media("cached.mp4");
        const ordered_json singers = ordered_json::array(
            {{{"id", "s1"},
              {"name", "Ana"},
              {"songs",
               {{{"id", "e1"},
                 {"title", "Uncached"},
                 {"is_youtube", true},
                 {"path", video_site_watch(kIdA).toStdString()},
                 {"webpage_url", video_site_watch(kIdA).toStdString()},
                 {"pitch", 0.5},
                 {"extra", "kept"}}}}},
             {{"id", "s2"},
              {"name", "Bea"},
              {"songs",
               {{{"id", "e2"},
                 {"title", "Cached"},
                 {"is_youtube", true},
                 {"path", cached.toStdString()},
                 {"webpage_url", video_site_watch("CCCCCCCCCCC").toStdString()},
                 {"_yt_local_path", cached.toStdString()}}}}},
             {{"id", "s3"},
              {"name", "Cid"},
              {"songs",
               {{{"id", "e3"},
                 {"title", "Leaves"},
                 {"is_youtube", true},
                 {"path", video_site_watch(kIdB).toStdString()}}}}},
             {{"id", "s4"},
              {"name", "Dee"},
              {"songs", {{{"title", "Local"}, {"path", _site.media("l.mp3").toStdString()}}}}}});
        restart_with_queue(singers, 6.5 * 3600);
        // Drawn while the window is built; the restore comes 800 ms later.
        QCOMPARE(rows(), (QStringList{"1. ANA - Uncached [+0.5]", "2. BEA - Cached",
                                      "3. CID - Leaves", "4. DEE - Local"}));
        // Nothing may be fetched before the restore: at 790 ms there is no call, and at 810 ms the
        // downloads are announced.
        pass(790);
        QVERIFY(_site->calls().isEmpty());
        pass(20);
        // Compares just the first 25 characters, up to the bracket; what follows is left open.
        QCOMPARE(status().left(25), QStringLiteral("Downloading YouTube MP4 ("));
        // Ana's and Cid's songs make two calls. A third would mean that the cached or the local
        // song was fetched as well.
        QTRY_COMPARE(_site->calls().size(), 2);
        // Cid leaves before his download ends: nothing is written for him.
        select_row(2);
        w().btn_k_delete->click();
        QVERIFY(extractions_done(w()));
        QTRY_VERIFY(entry_flag(w().config->singers[0]->songs[0], "_yt_prepared"));
        // This refers to the entry inside the live queue, so it may be used only until the D1
        // click below removes Ana. The file name is copied out because it is still needed after
        // that.
        const ordered_json& ana = w().config->singers[0]->songs[0];
        const QString file = entry_text(ana, "path");
        QVERIFY2(file.startsWith(_yt_cache_dir()), qPrintable(file));
        QCOMPARE(entry_text(ana, "_yt_local_path"), file);
        QCOMPARE(entry_text(ana, "direct_url"), file);
        QCOMPARE(entry_text(ana, "extra"), QStringLiteral("kept"));
        QCOMPARE(w().config->singers.size(), size_t(3));
        const ordered_json saved = saved_queue()["singers"];
        // Three singers on disk show that saving Ana's stamp did not bring Cid back.
        QCOMPARE(saved.size(), size_t(3));
        QCOMPARE(entry_text(saved[0]["songs"][0], "path"), file);
        for (const QStringList& call : _site->calls())
            QVERIFY(!call.join(' ').contains("CCCCCCCCCCC"));
        // The stamped entry loads from the cache, its key shifted.
        deck_button(0, 1)->click();
        QTRY_COMPARE(deck_player(1)->path(), file);
    }

    // At 7.2 hours the queue is past its limit: no row is drawn, no restore is reported and
    // nothing is fetched. Opening the same singers again at half an hour shows that the age alone
    // made the difference.
    void restart_after_seven_hours_starts_empty() {
        const ordered_json singers =
            ordered_json::array({{{"id", "s1"}, {"name", "Ana"}, {"songs", {{{"title", "Old"}}}}}});
        restart_with_queue(singers, 7.2 * 3600);
        QCOMPARE(w().karaoke_list->count(), 0);
        // Waits beyond the 800 ms after which a restore would come, so its absence is a real
        // result.
        pass(1000);
        QVERIFY(!status().startsWith("Karaoke List restored"));
        QVERIFY(_site->calls().isEmpty());
        restart_with_queue(singers, 0.5 * 3600);
        // Just past the restore delay. The hours shown are what is left of the limit: 7 - 0.5 =
        // 6.5.
        pass(810);
        QCOMPARE(status(),
                 QStringLiteral("Karaoke List restored (1 in queue, ~6.5h of 7h cache left)"));
    }
};

MORVELIN_TEST_MAIN(TestMainWindowKaraokeQueue)
#include "tst_mainwindow_karaoke_queue.moc"
