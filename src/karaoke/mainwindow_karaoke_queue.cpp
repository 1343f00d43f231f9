// The KARAOKE QUEUE panel of the window: adding singers from the three song lists, the key
// shift, moving and deleting singers, loading a singer's song onto a deck, re-queueing from the
// karaoke history, and the restore after start with the fetch of video-site songs.
#include "console/mainwindow.h"

#include "autodj/dj_list_view.h"
#include "console/deck_widget.h"
#include "core/clock.h"
#include "core/crash_guard.h"
#include "core/log.h"
#include "core/media_cache.h"
#include "core/scheduler.h"
#include "core/text_utils.h"
#include "core/youtube_extract_thread.h"
#include "karaoke/karaoke_queue_rules.h"
#include "transport/load_rules.h"

#include <QAbstractItemView>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QStatusBar>
#include <QTableWidget>
#include <QTreeWidget>
#include <algorithm>
#include <cmath>
#include <exception>

namespace morvelin {

namespace {

QString failure_text(const std::exception& e) {
    return QString::fromUtf8(e.what());
}

// Strips control characters here, so callers may pass raw text such as a singer name, as the move
// and delete messages do. Without a status bar the text is dropped.
void show_status(MainWindow& w, const QString& text) {
    if (w.status) w.status->showMessage(strip_control_characters(text));
}

// False for an empty path and for a folder, true for an existing file. It is also handed to
// plan_karaoke_load and karaoke_prefetch_link as their file check, so all of them judge a cached
// file the same way.
bool file_exists(const QString& path) {
    return !path.isEmpty() && QFileInfo(path).isFile();
}

QString plain(const QString& text) {
    return strip_control_characters(text);
}

// Removes the singers without songs; whether any went.
bool purge_empty_singers(std::vector<SingerPtr>& singers) {
    // erase_if gives no yes or no, so the size before and after tells whether the caller has
    // something to save. Null pointers go too, which is what lets _load_karaoke dereference each
    // singer afterwards.
    const auto before = singers.size();
    std::erase_if(singers, [](const SingerPtr& s) { return !s || s->songs.empty(); });
    return singers.size() != before;
}

} // namespace

// Wires whichever widgets exist, fills the list at once and leaves the restore with its fetches
// for later. Call it once: a second call would connect the lambdas again, and one click would then
// act twice.
void MainWindow::_connect_karaoke_queue() {
    if (btn_add_singer)
        connect(btn_add_singer, &QPushButton::clicked, this, [this] { _add_singer_with_song(); });
    if (btn_pitch_minus)
        connect(btn_pitch_minus, &QPushButton::clicked, this,
                [this] { _change_karaoke_pitch(-1); });
    if (btn_pitch_plus)
        connect(btn_pitch_plus, &QPushButton::clicked, this, [this] { _change_karaoke_pitch(1); });
    if (btn_k_up) connect(btn_k_up, &QPushButton::clicked, this, [this] { _move_singer_up(); });
    if (btn_k_down)
        connect(btn_k_down, &QPushButton::clicked, this, [this] { _move_singer_down(); });
    if (btn_k_delete)
        connect(btn_k_delete, &QPushButton::clicked, this, [this] { _delete_singer(); });
    // The row is looked up at the time of the click, because rows change place whenever the queue
    // is rebuilt.
    if (karaoke_list)
        connect(karaoke_list, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
            _on_karaoke_item_selected(karaoke_list->row(item));
        });
    if (karaoke_history_list)
        connect(karaoke_history_list, &QListWidget::itemDoubleClicked, this,
                &MainWindow::_on_karaoke_history_double_click);
    _load_karaoke();
    // Delayed so that the queue is already listed before any cache check or download begins; the
    // resume step draws the list again itself.
    schedule(800, this, [this] { _resume_karaoke_queue_cache(); });
}

QString MainWindow::_format_pitch_label(double pitch) const {
    return format_pitch_label(pitch);
}

// Checks the name first, then finds the picked song according to the list it came from. A refusal
// by _karaoke_add_song gives the same "Select a song first" message as having no selection.
void MainWindow::_add_singer_with_song() {
    const QString name = singer_name ? singer_name->text().trimmed() : QString();
    if (name.isEmpty()) {
        show_status(*this, QStringLiteral("Error: Enter singer name first"));
        return;
    }
    const QString source = selected_song_source.value_or(QString());
    SongPtr song;
    // A DJ pick is held as a position and resolved only now, while the other two sources keep the
    // song itself in selected_song. An unknown source leaves the song null, which
    // _karaoke_add_song rejects.
    if (source == QLatin1String("dj"))
        song = dj_playlist.at(selected_dj_song_index());
    else if (source == QLatin1String("youtube") || source == QLatin1String("local"))
        song = selected_song;
    if (source.isEmpty() || !_karaoke_add_song(song, source))
        show_status(*this, QStringLiteral("Error: Select a song first"));
}

// Builds a new singer with one entry, made according to the source, and adds it to the end of the
// work. Every false return comes before add_singer, so false means that no singer was added. The
// song pointer is taken by value, which keeps it alive when selected_song is reset below.
bool MainWindow::_karaoke_add_song(SongPtr song, const QString& source) {
    const QString name = singer_name ? singer_name->text().trimmed() : QString();
    if (!song || name.isEmpty() || !config) return false;
    SingerPtr singer = Singer::make(name);
    // A DJ song moves to the karaoke queue instead of being copied: it must leave the playlist
    // first, and a negative result from remove_song stops the whole add.
    if (source == QLatin1String("dj")) {
        // The song must still be in the list it was picked from.
        if (dj_playlist.remove_song(song, selected_dj_song_index()) < 0) return false;
        singer->songs.push_back(karaoke_entry_from_dj_song(*song));
        _refresh_dj_list();
    } else if (source == QLatin1String("youtube")) {
        // All three tests must hold for a local file. A song whose source says otherwise but whose
        // page link or path mentions a video site is still treated as a video-site item.
        const bool local = song->source != QLatin1String("youtube") &&
                           !mentions_video_site(song->webpage_url) &&
                           !mentions_video_site(song->path);
        // The first link that is not empty wins: path, then webpage_url, then youtube_url. For a
        // local file this is its path.
        const QString link =
            song->path.isEmpty()
                ? (song->webpage_url.isEmpty() ? song->youtube_url : song->webpage_url)
                : song->path;
        // The song is turned back into the shape of a search row, so the entry and the prefetch
        // song below are both derived from the same data by the shared rules.
        ordered_json row{{"id", song->id.toStdString()},
                         {"title", song->title.toStdString()},
                         {"path", link.toStdString()},
                         {"is_local", local},
                         {"has_cdg", song->has_cdg}};
        if (!song->artist.isEmpty()) row["uploader"] = song->artist.toStdString();
        singer->songs.push_back(karaoke_entry_from_search_row(row));
        // A local row or one without a link gives no prefetch song. A fetch that cannot start is
        // only logged, and the singer is still added.
        if (SongPtr prefetch = karaoke_search_row_prefetch(row)) {
            try {
                _prepare_karaoke_entry(prefetch);
            } catch (const std::exception& e) {
                console_log(QStringLiteral("[KARAOKE] pre-download: ") + failure_text(e));
            }
        }
        Q_EMIT karaoke_search_song_taken(song);
    } else if (source == QLatin1String("local")) {
        // Matched by id against the library, so the entry is made from the library's own record.
        // If that song is gone, the add is refused.
        const std::vector<SongPtr> library = config->songs();
        const auto it = std::find_if(library.begin(), library.end(),
                                     [&](const SongPtr& s) { return s && s->id == song->id; });
        if (it == library.end()) return false;
        singer->songs.push_back(karaoke_entry_from_library_song(**it));
    } else {
        return false;
    }
    config->add_singer(singer);
    // The selection is cleared in all three lists, both the stored state and the visible
    // highlight. The next add therefore needs a fresh pick and cannot queue the same song by
    // accident.
    dj_playlist.clear_selection();
    selected_yt_song_index = -1;
    selected_local_song_index = -1;
    selected_song_source.reset();
    selected_song.reset();
    if (dj_list) dj_list->clearSelection();
    if (yt_table) yt_table->clearSelection();
    if (local_tree) local_tree->clearSelection();
    _load_karaoke();
    show_status(*this, QStringLiteral("Added %1 to karaoke queue").arg(plain(name)));
    return true;
}

// Changes the stored key of the selected singer's first song; delta counts half tones, so each
// click moves 0.5. From 1.0, +1 gives 1.5 and the label "Tono: +1.5"; at 3.0, +1 stays at 3.0. A
// deck that is already playing is not touched, as the key is applied when the song is loaded.
void MainWindow::_change_karaoke_pitch(int delta) {
    crash_protect(this, "_change_karaoke_pitch", [&] {
        try {
            const int row = karaoke_list ? karaoke_list->currentRow() : -1;
            // A missing list reads as row -1, so this test also covers the uses of karaoke_list
            // further down.
            if (!config || row < 0 || row >= static_cast<int>(config->singers.size())) {
                show_status(*this, QStringLiteral("Select a song in the karaoke queue"));
                return;
            }
            const SingerPtr singer = config->singers[static_cast<size_t>(row)];
            if (!singer || singer->songs.empty()) return;
            // A reference, not a copy: the new pitch must land in the queued entry itself for
            // save_singers to store it.
            ordered_json& entry = singer->songs.front();
            const double pitch = shifted_karaoke_pitch(entry_number(entry, "pitch"), delta);
            entry["pitch"] = pitch;
            config->save_singers();
            _load_karaoke();
            // Rebuilding the list loses the current row. Setting it again lets repeated clicks
            // keep shifting the same singer.
            karaoke_list->setCurrentRow(row);
            const QString label = format_pitch_label(pitch);
            if (lbl_karaoke_pitch) set_plain_text(lbl_karaoke_pitch, label);
            show_status(*this, QStringLiteral("Tono de '%1': %2")
                                   .arg(truncate_code_points(plain(entry_text(entry, "title")), 25),
                                        label));
        } catch (const std::exception& e) {
            console_log(QStringLiteral("[KARAOKE] pitch: ") + failure_text(e));
        }
    });
}

// Remembers the clicked row and shows the key of that singer's first song, with 0 when there is
// none. It runs on clicks only, so code that changes the row itself must update
// current_singer_index too.
void MainWindow::_on_karaoke_item_selected(int row) {
    crash_protect(this, "_on_karaoke_item_selected", [&] {
        if (!config || row < 0 || row >= static_cast<int>(config->singers.size())) return;
        current_singer_index = row;
        const SingerPtr singer = config->singers[static_cast<size_t>(row)];
        const double pitch =
            singer && !singer->songs.empty() ? entry_number(singer->songs.front(), "pitch") : 0.0;
        if (lbl_karaoke_pitch) set_plain_text(lbl_karaoke_pitch, format_pitch_label(pitch));
        console_log(QStringLiteral("[KARAOKE] Selected singer index: %1 pitch=%2")
                        .arg(row)
                        .arg(QString::number(pitch, 'f', 1)));
    });
}

// The amount is in whole tones, despite the method's name. 1.0 tone is 2 semitones, a ratio of
// 2^(2/12) = 1.122 and slider value 12; -0.5 gives about 0.944 and, cut toward zero, slider value
// -5.
void MainWindow::_apply_pitch_semitones(int deck_num, double tones) {
    try {
        PlayerBackend* player = dual_screen ? dual_screen->deck_player(deck_num) : nullptr;
        if (!player) return;
        const double ratio = karaoke_pitch_ratio(tones);
        // A player that refuses this option must not stop the key change, so the error is
        // swallowed and the steps below still run.
        try {
            player->set(QStringLiteral("audio-pitch-correction"), true);
        } catch (...) {
        }
        // If the direct call throws, the same ratio is sent as a property command. Should that
        // fail as well, it is logged and the pitch ratio and the panel are still updated.
        try {
            player->set_speed(ratio);
        } catch (const std::exception&) {
            try {
                player->command({QStringLiteral("set_property"), QStringLiteral("speed"), ratio});
            } catch (const std::exception& e) {
                console_log(QStringLiteral("[PITCH] Error: ") + failure_text(e));
            }
        }
        // The speed keeps the key; the key moves by the same ratio on its own.
        player->set_pitch_ratio(ratio);
        if (DeckWidget* panel = deck_panel(deck_num)) {
            if (panel->pitch_slider) {
                // The slider only mirrors the ratio here. With its signals blocked, setValue
                // cannot set off handlers that would treat it as a move by the user.
                const QSignalBlocker block(panel->pitch_slider);
                panel->pitch_slider->setValue(karaoke_pitch_slider_percent(ratio));
            }
            if (panel->pitch_val) set_plain_text(panel->pitch_val, karaoke_pitch_value_text(tones));
        }
        console_log(karaoke_pitch_log(deck_num, tones));
    } catch (const std::exception& e) {
        console_log(QStringLiteral("[PITCH] apply error: ") + failure_text(e));
    }
}

// Rebuilds every row from config->singers. The deck buttons hold the singer's position at this
// moment, so each change to the order or number of singers must be followed by this call, or a
// button would load another singer's song. The current row is lost, and callers that need it set
// it again.
void MainWindow::_load_karaoke() {
    crash_protect(this, "_load_karaoke", [&] {
        if (!karaoke_list || !config) return;
        // The purge changes the queue in memory before saving, so when the save throws, the list
        // is still built from the purged queue.
        try {
            karaoke_list->clear();
            if (purge_empty_singers(config->singers)) config->save_singers();
        } catch (...) {
        }
        // A copy of the pointers keeps the singers alive and the loop steady while the row widgets
        // are made.
        const std::vector<SingerPtr> singers = config->singers;
        for (size_t i = 0; i < singers.size(); ++i) {
            const SingerPtr& singer = singers[i];
            // Giving the list as parent inserts the item right away, which setItemWidget needs
            // below.
            auto* item = new QListWidgetItem(karaoke_list);
            item->setSizeHint(QSize(300, 42));
            auto* row = new QWidget(karaoke_list);
            auto* layout = new QHBoxLayout(row);
            layout->setContentsMargins(5, 2, 5, 2);
            auto* label = new QLabel(row);
            label->setStyleSheet(QStringLiteral("font-size: 14px;"));
            set_plain_text(label, karaoke_row_label(static_cast<int>(i) + 1, *singer));
            layout->addWidget(label, 1);
            for (int deck : {1, 2}) {
                auto* button = new QPushButton(QStringLiteral("D%1").arg(deck), row);
                button->setObjectName(QStringLiteral("deck_load_btn"));
                button->setFixedWidth(35);
                // The button keeps the position counted from 0, while the label shows it counted
                // from 1: the first row reads "1." and loads index 0.
                const int index = static_cast<int>(i);
                connect(button, &QPushButton::clicked, this,
                        [this, index, deck] { _load_karaoke_song_to_deck(index, deck); });
                layout->addWidget(button);
            }
            karaoke_list->setItemWidget(item, row);
        }
    });
}

// Takes the singer's first song out of the queue, notes it in the history, loads it and then saves
// and redraws. A singer with three songs stays in place with two left; one whose last song was
// taken is purged.
void MainWindow::_load_karaoke_song_to_deck(int singer_index, int deck_num) {
    crash_protect(this, "_load_karaoke_song_to_deck", [&] {
        if (!config || singer_index < 0 || singer_index >= static_cast<int>(config->singers.size()))
            return;
        // This pointer keeps the singer alive after the purge below may have dropped it from the
        // queue; its name is still needed for the load.
        const SingerPtr singer = config->singers[static_cast<size_t>(singer_index)];
        if (!singer || singer->songs.empty()) return;
        // Copied before the erase, which destroys the stored entry. The title, load plan and pitch
        // are all read from this copy.
        const ordered_json entry = singer->songs.front();
        singer->songs.erase(singer->songs.begin());
        config->add_to_karaoke_history(singer->name, entry_text(entry, "title"));
        try {
            purge_empty_singers(config->singers);
        } catch (const std::exception& e) {
            console_log(QStringLiteral("[KARAOKE] purge empty singer: ") + failure_text(e));
        }
        const KaraokeLoad load = plan_karaoke_load(entry, singer->name, file_exists);
        if (load.cached)
            console_log(QStringLiteral("[KARAOKE] Using pre-cached file: ") +
                        QFileInfo(load.cached_file).fileName());
        console_log(QStringLiteral("[KARAOKE] Load D%1 yt=%2 cached=%3 path=%4")
                        .arg(deck_num)
                        .arg(load.is_youtube ? "True" : "False", load.cached ? "True" : "False",
                             truncate_code_points(plain(load.file), 70)));
        _load_track(deck_num, load.file, load.song, false, true);
        const double pitch = entry_number(entry, "pitch");
        // Anything under 0.01 counts as no shift; the smallest step the buttons make is 0.5. The
        // shift is delayed so that it reaches the player after the load has been asked for, and
        // the pitch is captured by value because the entry is gone by then.
        if (std::fabs(pitch) >= 0.01)
            schedule(600, this,
                     [this, deck_num, pitch] { _apply_pitch_semitones(deck_num, pitch); });
        config->save_singers();
        // The positions of later singers may have moved up by one, so the rows and their button
        // indexes must be made anew.
        _load_karaoke();
        _load_histories();
    });
}

void MainWindow::_move_singer_up() {
    crash_protect(this, "_move_singer_up", [&] {
        const int row = karaoke_list ? karaoke_list->currentRow() : -1;
        // Row -1 means no selection and row 0 is already at the top, so both stop here. From row 2
        // the singer trades places with row 1.
        if (!config || row <= 0 || row >= static_cast<int>(config->singers.size())) {
            show_status(*this, QStringLiteral("Cannot move up - no selection or already at top"));
            return;
        }
        std::swap(config->singers[row], config->singers[row - 1]);
        config->save_singers();
        _load_karaoke();
        karaoke_list->setCurrentRow(row - 1);
        // setCurrentRow emits no itemClicked, so _on_karaoke_item_selected does not run and the
        // index has to follow by hand.
        current_singer_index = row - 1;
        show_status(*this, QStringLiteral("Moved up: ") + config->singers[row - 1]->name);
    });
}

void MainWindow::_move_singer_down() {
    crash_protect(this, "_move_singer_down", [&] {
        const int row = karaoke_list ? karaoke_list->currentRow() : -1;
        // The size is cast to int before 1 is taken off; unsigned, an empty queue would wrap to a
        // huge number. With three singers, row 1 is the last that can move down.
        if (!config || row < 0 || row >= static_cast<int>(config->singers.size()) - 1) {
            show_status(*this,
                        QStringLiteral("Cannot move down - no selection or already at bottom"));
            return;
        }
        std::swap(config->singers[row], config->singers[row + 1]);
        config->save_singers();
        _load_karaoke();
        karaoke_list->setCurrentRow(row + 1);
        current_singer_index = row + 1;
        show_status(*this, QStringLiteral("Moved down: ") + config->singers[row + 1]->name);
    });
}

// Removes the singer with all of their queued songs. Nothing is written to the karaoke history,
// unlike a load onto a deck.
void MainWindow::_delete_singer() {
    crash_protect(this, "_delete_singer", [&] {
        const int row = karaoke_list ? karaoke_list->currentRow() : -1;
        if (!config || row < 0 || row >= static_cast<int>(config->singers.size())) {
            show_status(*this, QStringLiteral("No singer selected"));
            return;
        }
        // The name is copied first, because the erase may free the singer and the message still
        // needs it.
        const QString name = config->singers[row]->name;
        config->singers.erase(config->singers.begin() + row);
        config->save_singers();
        // The stored position would now point at the next singer or past the end, so it goes back
        // to none.
        current_singer_index = -1;
        _load_karaoke();
        show_status(*this, QStringLiteral("Deleted: ") + name);
    });
}

// Queues a past performance again as a new singer with one song; the history record stays. The
// list item carries its index into config->karaoke_history, and missing or outdated data is
// ignored.
void MainWindow::_on_karaoke_history_double_click(QListWidgetItem* item) {
    crash_protect(this, "_on_karaoke_history_double_click", [&] {
        if (!item || !config) return;
        bool ok = false;
        const int index = item->data(Qt::UserRole).toInt(&ok);
        if (!ok || index < 0 || index >= static_cast<int>(config->karaoke_history.size())) return;
        const ordered_json& record = config->karaoke_history[static_cast<size_t>(index)];
        // Only a missing key, or a record that is no object, reads as "Unknown". A key that is
        // present with another type reads as empty text.
        const auto text_of = [&](const char* key) {
            return record.is_object() && record.contains(key) ? entry_text(record, key)
                                                              : QStringLiteral("Unknown");
        };
        const QString singer_text = text_of("singer");
        const QString song_text = text_of("song");
        SingerPtr singer = Singer::make(singer_text);
        const std::vector<SongPtr> library = config->songs();
        // The history is matched by title alone, which must be equal to the letter. With several
        // songs of that title the first one is used; with none, the entry gets an empty path.
        const auto it = std::find_if(library.begin(), library.end(),
                                     [&](const SongPtr& s) { return s && s->title == song_text; });
        singer->songs.push_back(
            karaoke_entry_from_history(song_text, it == library.end() ? nullptr : it->get()));
        config->add_singer(singer);
        _load_karaoke();
        show_status(*this,
                    QStringLiteral("Restored to karaoke: %1 - %2")
                        .arg(plain(singer_text), truncate_code_points(plain(song_text), 30)));
    });
}

// Shows the restored queue first, then looks for entries whose media must be fetched. Each stage
// has its own handler, so one bad entry is logged and the others still get their turn.
void MainWindow::_resume_karaoke_queue_cache() {
    try {
        if (!config) return;
        const int n = static_cast<int>(config->singers.size());
        double left = 0.0;
        try {
            // If the remaining time cannot be read, it stays 0 and the restore goes on. The texts
            // show hours: 12600 seconds reads as "3.5" in the status and "3.50" in the log.
            left = config->karaoke_queue_seconds_left();
        } catch (...) {
        }
        _load_karaoke();
        if (n > 0) {
            show_status(*this, QStringLiteral("Karaoke List restored (%1 in queue, ~%2h of 7h "
                                              "cache left)")
                                   .arg(n)
                                   .arg(QString::number(left / 3600.0, 'f', 1)));
            console_log(QStringLiteral("[KARAOKE CACHE] UI restored n=%1 left=%2h")
                            .arg(n)
                            .arg(QString::number(left / 3600.0, 'f', 2)));
        }
        try {
            bool stamped_ids = false;
            // The pointers are copied but the singers are shared, so an id set in this loop lands
            // in the real queue entry.
            const std::vector<SingerPtr> singers = config->singers;
            for (const SingerPtr& singer : singers) {
                if (!singer) continue;
                for (ordered_json& stored : singer->songs) {
                    try {
                        const auto link = karaoke_prefetch_link(stored, file_exists);
                        if (!link) continue;
                        // The write-back finds its entry by id: an older entry gets one now.
                        if (entry_text(stored, "id").isEmpty()) {
                            stored["id"] = Song::new_id().toStdString();
                            stamped_ids = true;
                        }
                        // Copied after the id is set, so the item and the write-back carry the
                        // same id. The copy also stays as it was when a cache hit stamps the
                        // stored entry during the call.
                        const ordered_json entry = stored;
                        _prepare_karaoke_entry(karaoke_prefetch_item(entry, singer->name, *link),
                                               singer->id, entry_text(entry, "id"));
                    } catch (const std::exception& e) {
                        console_log(QStringLiteral("[KARAOKE CACHE] prep: ") + failure_text(e));
                    }
                }
            }
            // One save after the loop covers all the ids given out, and without it they would not
            // be sure to outlast this session.
            if (stamped_ids) config->save_singers();
        } catch (const std::exception& e) {
            console_log(QStringLiteral("[KARAOKE CACHE] resume prep: ") + failure_text(e));
        }
    } catch (const std::exception& e) {
        console_log(QStringLiteral("[KARAOKE CACHE] resume: ") + failure_text(e));
    }
}

// Makes an item's media ready: a cache hit finishes at once, otherwise a worker is started and its
// signals finish the job later. An item already being fetched or marked broken is left alone. The
// two ids name the queue entry to update.
void MainWindow::_prepare_karaoke_entry(SongPtr item, const QString& singer_id,
                                        const QString& entry_id) {
    if (!item || item->_prep_started || item->_broken) return;
    // One DJ playlist download at a time: a queue fetch asked meanwhile is left out.
    for (const SongPtr& other : dj_playlist.entries()) {
        // Started but not prepared means a download is running. The item itself is left out of the
        // test, as it may be a playlist entry too. A fetch turned away here is not put in a
        // waiting list.
        if (other && other != item && other->_prep_started && !other->_yt_prepared) {
            console_log(QStringLiteral("[PLAYLIST] Wait (another download running): ") +
                        truncate_code_points(plain(item->title), 36));
            return;
        }
    }
    QString link = item->webpage_url;
    if (link.isEmpty()) link = item->youtube_url;
    if (link.isEmpty()) link = item->path;
    const QString title = plain(item->title);
    // Writes a finished fetch into the entry it was made for, if that entry is still queued.
    const auto write_back = [this, singer_id, entry_id, title](const QString& result) {
        if (singer_id.isEmpty() || entry_id.isEmpty() || !config) return;
        try {
            for (const SingerPtr& singer : config->singers) {
                if (!singer || singer->id != singer_id) continue;
                for (ordered_json& entry : singer->songs) {
                    if (entry_text(entry, "id") != entry_id) continue;
                    // The file check decides what is stamped: an existing file also replaces the
                    // entry's path, while a stream link does not.
                    stamp_karaoke_entry(entry, result, file_exists(result));
                    console_log(QStringLiteral("[REMOTE K] cache linked to karaoke queue: ") +
                                truncate_code_points(title, 40));
                    try {
                        config->save_singers();
                    } catch (...) {
                    }
                    return;
                }
            }
        } catch (const std::exception& e) {
            console_log(QStringLiteral("[REMOTE K] stamp cache dict: ") + failure_text(e));
        }
    };
    try {
        // On a hit the same file serves as direct_url and as local path, and no worker is started.
        // If the lookup throws, the method goes on to the download.
        if (const auto hit = _yt_cache_lookup(link)) {
            item->direct_url = *hit;
            item->_yt_local_path = *hit;
            item->_yt_prepared = true;
            item->_yt_ready_ts = wall_now();
            item->source = QStringLiteral("youtube");
            console_log(QStringLiteral("[PLAYLIST] YT CACHE HIT on add: ") +
                        QFileInfo(*hit).fileName());
            show_status(*this, QStringLiteral("YouTube ready (cache): ") +
                                   truncate_code_points(title, 30));
            write_back(*hit);
            return;
        }
    } catch (const std::exception& e) {
        console_log(QStringLiteral("[PLAYLIST] cache check: ") + failure_text(e));
    }
    try {
        // Set before the worker exists, so another call for this item returns at the top. The
        // ready and failed handlers and the catch below clear it.
        item->_prep_started = true;
        show_status(*this, QStringLiteral("Downloading YouTube MP4 (10h): %1...")
                               .arg(truncate_code_points(title, 28)));
        auto* worker = new YouTubeExtractThread(
            ordered_json{
                {"webpage_url", link.toStdString()},
                {"title", (title.isEmpty() ? QStringLiteral("YouTube") : title).toStdString()}},
            QStringLiteral("prep"), item);
        connect(worker, &YouTubeExtractThread::ready, this,
                [this, worker, item, title, write_back](const QString& result, const QString&,
                                                        SongPtr) {
                    // A result whose worker is no longer accepted here is dropped whole, leaving
                    // item and queue as they are.
                    if (!_extractions->take(worker)) return;
                    item->_prep_started = false;
                    item->_yt_failed = false;
                    item->direct_url = result;
                    item->_yt_prepared = true;
                    item->source = QStringLiteral("youtube");
                    // The result may be a file path or a stream link. Only a real file becomes the
                    // local path; either one marks the item as prepared.
                    const bool is_file = file_exists(result);
                    if (is_file) item->_yt_local_path = result;
                    write_back(result);
                    console_log(
                        QStringLiteral("[PLAYLIST] YT READY (%1, 10h): %2")
                            .arg(is_file ? "MP4" : "stream", truncate_code_points(title, 40)));
                    show_status(*this, (is_file ? QStringLiteral("YouTube MP4 cached 10h: ")
                                                : QStringLiteral("YouTube ready (stream): ")) +
                                           truncate_code_points(title, 30));
                });
        connect(worker, &YouTubeExtractThread::failed, this,
                [this, worker, item, title](const QString& message) {
                    if (!_extractions->take(worker)) return;
                    console_log(QStringLiteral("[PLAYLIST] YT FAIL: ") + plain(message));
                    item->_prep_started = false;
                    item->_yt_failed = true;
                    // The broken mark makes later calls for this same item return at once. The
                    // queue entry is not written to, so it keeps its link.
                    item->_broken = true;
                    show_status(*this, QStringLiteral("Removed broken link: ") +
                                           truncate_code_points(title, 28));
                });
        // Counted with the playlist's own prefetches: the playlist's next download waits for it.
        _track_prep_worker(worker);
        ExtractRequest request;
        request.deck_num = 0;
        request.purpose = QStringLiteral("karaoke prep");
        request.song = item;
        // Started last, once both signals are connected and the worker is tracked, so that an
        // early result cannot be missed.
        _extractions->start(worker, std::move(request));
        console_log(QStringLiteral("[PLAYLIST] Download on add: ") +
                    truncate_code_points(title, 40));
    } catch (const std::exception& e) {
        // A start that throws must free the flag, or the item would look like a running download
        // and be refused from then on.
        item->_prep_started = false;
        console_log(QStringLiteral("[PLAYLIST] prep start: ") + failure_text(e));
    }
}

} // namespace morvelin
