// The DJ PLAYLIST panel of the window: its rows with the D1 and D2 buttons, the filter, the
// selection, Up, Down, Delete and Clear, drops of files and folders, and the deck loads with the
// list's own video-site extraction.
#include "console/mainwindow.h"

#include "autodj/dj_list_view.h"
#include "console/deck_widget.h"
#include "core/crash_guard.h"
#include "core/log.h"
#include "core/owned_threads.h"
#include "core/scheduler.h"
#include "core/text_utils.h"
#include "core/youtube_extract_thread.h"

#include <QAbstractItemView>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QTableWidget>
#include <QThread>
#include <QTreeWidget>
#include <algorithm>
#include <atomic>
#include <exception>

namespace morvelin {

namespace {

// The exception text is read as UTF-8, so non-ASCII characters in it reach the log and the status
// bar intact.
QString failure_text(const std::exception& e) {
    return QString::fromUtf8(e.what());
}

// Without a status bar the text is dropped. No timeout is passed, so a message stays until another
// one replaces it.
void show_status(MainWindow& w, const QString& text) {
    if (w.status) w.status->showMessage(text);
}

// Handed as the disk test to the path repair and to the extraction check. A folder gives false, as
// does an empty path.
bool is_file(const QString& path) {
    return !path.isEmpty() && QFileInfo(path).isFile();
}

// Drags and drops on the list's viewport go to the window's handlers.
class DjListDropFilter : public QObject {
public:
    DjListDropFilter(MainWindow* w, QObject* parent) : QObject(parent), _w(w) {}

    // Returning true ends the delivery, so the view's own drag handling does not run after the
    // window's handler and cannot change its accept or ignore. Other events, drag-leave among
    // them, take the normal route.
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::DragEnter:
            _w->_dj_list_drag_enter(static_cast<QDragEnterEvent*>(event));
            return true;
        case QEvent::DragMove:
            _w->_dj_list_drag_move(static_cast<QDragMoveEvent*>(event));
            return true;
        case QEvent::Drop:
            _w->_dj_list_drop(static_cast<QDropEvent*>(event));
            return true;
        default:
            return QObject::eventFilter(watched, event);
        }
    }

private:
    MainWindow* _w;
};

// Thrown out of a folder walk that was told to stop.
struct ScanStopped {};

// Owns the walks of dropped folders, which read the disk off the GUI thread; a walk still
// running when the window goes is told to stop and waited for.
class DjDropScans : public QObject {
public:
    explicit DjDropScans(MainWindow* w) : QObject(w), _w(w) {}
    // The flag has to go up before the wait: a running walk looks at it in its callbacks and gives
    // up there, while waiting first would last until the whole folder tree is read.
    ~DjDropScans() override {
        _stop->store(true);
        _workers.wait_all();
    }

    // Called on the GUI thread. The paths already listed are copied here, so the worker compares
    // against that snapshot and does not touch the playlist from its own thread.
    void start(const QStringList& paths) {
        const QSet<QString> listed = _w->dj_playlist.paths();
        auto stop = _stop;
        QPointer<DjDropScans> self(this);
        QThread* worker = QThread::create([self, stop, paths, listed] {
            // Posts a step to the thread of this object, where widgets and the playlist may be
            // used. The object can go between posting and running, hence the second test of self.
            // Steps must capture by value, since the worker's locals may be gone when they run.
            const auto tell = [self](std::function<void(MainWindow&)> step) {
                if (!self) return;
                QMetaObject::invokeMethod(
                    self.data(),
                    [self, step] {
                        if (self) step(*self->_w);
                    },
                    Qt::QueuedConnection);
            };
            // Declared outside the try so that the report below has something to send after a
            // failure: the assignment then never completes, the songs stay empty and the exception
            // text becomes an error entry.
            DjDrop drop;
            try {
                drop = dj_drop_songs(
                    paths, listed,
                    [&](const QString& name) {
                        // Both callbacks serve as the points where a walk can be stopped; the
                        // throw unwinds out of dj_drop_songs from whatever depth it has reached.
                        if (stop->load()) throw ScanStopped{};
                        tell([name](MainWindow& w) {
                            show_status(w, QStringLiteral("Scanning folder: %1...")
                                               .arg(strip_control_characters(name)));
                        });
                    },
                    [&](int found) {
                        if (stop->load()) throw ScanStopped{};
                        tell([found](MainWindow& w) {
                            show_status(w,
                                        QStringLiteral("Found %1 files in folder...").arg(found));
                        });
                    });
            } catch (const ScanStopped&) {
                // ScanStopped does not derive from std::exception, so a stop is not mistaken for a
                // scan error. The worker ends without posting its report, and nothing is appended.
                return;
            } catch (const std::exception& e) {
                drop.errors << failure_text(e);
            }
            // One queued step delivers the whole result, so the list is redrawn once for the drop
            // and not once per song. Errors are logged even when songs were found.
            tell([drop](MainWindow& w) {
                for (const QString& error : drop.errors)
                    console_log(QStringLiteral("Error scanning folder: ") + error);
                for (const SongPtr& song : drop.songs)
                    w.dj_playlist.append(song);
                const int added = static_cast<int>(drop.songs.size());
                // With nothing added the rows are unchanged and the redraw is skipped, but the
                // status still replaces the last scanning message.
                if (added > 0) w._refresh_dj_list();
                show_status(w, dj_drop_status(added));
            });
        });
        // The worker is handed to the owner whose wait_all the destructor calls, which keeps the
        // thread from outliving this object.
        _workers.start(this, worker);
    }

private:
    MainWindow* _w;
    std::shared_ptr<std::atomic<bool>> _stop = std::make_shared<std::atomic<bool>>(false);
    OwnedThreads _workers;
};

// The pending fields of the list extraction, back to "none runs".
void end_list_extraction(MainWindow& w) {
    // _pending_deck_num is left as it is: the next extraction overwrites it before starting its
    // worker.
    w._yt_extract_busy = false;
    w._pending_playlist_index = -1;
    w._pending_dj_song = nullptr;
}

} // namespace

// Without the list nothing here is connected, the buttons and the search field included. The
// handlers share one rule: a view row is turned into a playlist index through the song and index
// it was drawn with, because filtering and later changes make the two numbers differ.
void MainWindow::_connect_dj_playlist() {
    if (!dj_list) return;
    dj_list->setAcceptDrops(true);
    dj_list->viewport()->setAcceptDrops(true);
    dj_list->setDragDropMode(QAbstractItemView::DropOnly);
    // The filter sits on the viewport because that is the widget Qt sends an item view's drag
    // events to. As a child of the list it is deleted with it.
    dj_list->viewport()->installEventFilter(new DjListDropFilter(this, dj_list));
    (new DjDropScans(this))->setObjectName(QStringLiteral("dj_drop_scans"));
    connect(dj_search, &QLineEdit::textChanged, this, &MainWindow::_on_dj_search_changed);
    connect(dj_list, &QAbstractItemView::clicked, this, &MainWindow::_on_dj_tree_clicked);
    connect(dj_list, &DjListView::row_selection_changed, this,
            &MainWindow::_on_dj_tree_selection_changed);
    // A row's button acts on the entry that row was drawn for, wherever it is in the list now.
    connect(dj_list, &DjListView::deck_pressed, this, [this](int row, int deck) {
        // A negative answer means the entry has left the list since the row was drawn, and the
        // press does nothing.
        const int now = dj_playlist.index_of(dj_list->row_song(row), dj_list->row_index(row));
        if (now >= 0) _load_dj_song_to_deck(now, deck);
    });
    connect(btn_dj_up, &QPushButton::clicked, this, [this] { _move_dj_song_up(); });
    connect(btn_dj_down, &QPushButton::clicked, this, [this] { _move_dj_song_down(); });
    connect(btn_dj_delete, &QPushButton::clicked, this, [this] { _delete_dj_song(); });
    connect(btn_clear_dj, &QPushButton::clicked, this, [this] { _clear_dj(); });
}

QString MainWindow::_dj_search_query() const {
    return dj_search ? dj_search->text() : QString();
}

// Redraws the rows for the current filter and leaves restoring the selection to the callback. The
// callback tests dj_list again and asks for the selected index when it runs, so it does not depend
// on values from the time of this call.
void MainWindow::_refresh_dj_list() {
    if (!dj_list) return;
    dj_list->show_entries(dj_playlist.entries(), dj_search_words(_dj_search_query()), [this] {
        if (!dj_list) return;
        // With the list's signals blocked, restoring the row cannot run
        // _on_dj_tree_selection_changed, which would switch selected_song_source to "dj" on a mere
        // redraw.
        const QSignalBlocker block(dj_list);
        // The operator's selection is the entry itself: its row, wherever it went, else none.
        const int selected = dj_playlist.selected_index();
        // Index and row differ under a filter. If just entries 1 and 4 are shown, index 4 maps to
        // row 1, while a selected index 2 has no row and the highlight is cleared.
        const int row = selected < 0 ? -1 : dj_list->rows()->row_of_index(selected);
        if (row < 0) {
            // Qt keeps the current index apart from the selection, so both are reset. The
            // playlist's own selection is untouched, and the entry is highlighted again once a
            // redraw gives it a row.
            dj_list->select_row(-1);
            dj_list->setCurrentIndex({});
        } else if (dj_list->selected_row() != row || dj_list->currentIndex().row() != row) {
            dj_list->select_row(row);
        }
    });
}

// The argument is not needed, since the refresh reads the search field itself.
void MainWindow::_on_dj_search_changed(const QString&) {
    crash_protect(this, "_on_dj_search_changed", [&] {
        try {
            _refresh_dj_list();
        } catch (const std::exception& e) {
            console_log(QStringLiteral("[DJ SEARCH] ") + failure_text(e));
        }
    });
}

// A click makes the DJ list the one active source: the indexes of the other two lists are reset
// and their highlights cleared. This happens even if the clicked entry is no longer in the
// playlist.
void MainWindow::_on_dj_tree_clicked(const QModelIndex& index) {
    try {
        if (dj_list && index.isValid()) {
            const int row = index.row();
            const int now = dj_playlist.index_of(dj_list->row_song(row), dj_list->row_index(row));
            if (now >= 0) dj_playlist.select(now);
        }
        selected_yt_song_index = -1;
        selected_local_song_index = -1;
        selected_song_source = QStringLiteral("dj");
        if (yt_table) yt_table->clearSelection();
        if (local_tree) local_tree->clearSelection();
    } catch (const std::exception& e) {
        console_log(QStringLiteral("[DJ] click: ") + failure_text(e));
    }
}

// Takes over a selection change that comes without a click, such as one by keyboard. It leaves the
// other tables alone, unlike the click handler.
void MainWindow::_on_dj_tree_selection_changed() {
    if (!dj_list) return;
    const int row = dj_list->selected_row();
    // An emptied highlight is not passed on, so the playlist keeps its selected entry when the
    // view merely shows no row for it.
    if (row < 0) return;
    const int index = dj_playlist.index_of(dj_list->row_song(row), dj_list->row_index(row));
    if (index < 0) return;
    dj_playlist.select(index);
    selected_song_source = QStringLiteral("dj");
}

// The argument is a playlist index despite its name, and is turned into a view row below. A
// negative value clears the selection in both the playlist and the view.
void MainWindow::_dj_select_row(int row) {
    try {
        dj_playlist.select(row);
        selected_song_source = QStringLiteral("dj");
        if (!dj_list) return;
        if (row < 0) {
            dj_list->select_row(-1);
            return;
        }
        int at = dj_list->rows()->row_of_index(row);
        // When the view knows no row for the index, the index itself serves as the row number,
        // provided the list has that many rows.
        if (at < 0 && row < dj_list->row_count()) at = row;
        if (at >= 0) {
            // The playlist and the source were already set above, so the selection signal has
            // nothing to add and is held back.
            const QSignalBlocker block(dj_list);
            dj_list->select_row(at);
            dj_list->scroll_to_row(at);
        }
        // A second pass is scheduled because the rows may be redrawn after this one; it carries
        // the index, not the row, so that it can look up the row afresh.
        schedule(0, this, [this, row] { _dj_select_row_again(row); });
    } catch (const std::exception& e) {
        console_log(QStringLiteral("[DJ] select row: ") + failure_text(e));
    }
}

// Stricter than the first pass: an entry without a row is left alone and its index is not tried as
// a row number.
void MainWindow::_dj_select_row_again(int row) {
    try {
        // The list may have changed since the first pass: only the same entry is selected.
        if (dj_playlist.selected_index() != row || !dj_list) return;
        const int at = dj_list->rows()->row_of_index(row);
        if (at < 0) return;
        const QSignalBlocker block(dj_list);
        dj_list->select_row(at);
        dj_list->scroll_to_row(at);
    } catch (const std::exception& e) {
        console_log(QStringLiteral("[DJ] select again: ") + failure_text(e));
    }
}

namespace {
// Up and Down act on the row the operator has selected now, when there is one, and keep it
// selected where it went.
void move_selected_row(MainWindow& w, bool up) {
    // The highlighted row is copied into the playlist first, because the move works on the
    // playlist's selection. With no row highlighted, the entry selected there earlier is the one
    // that moves.
    if (w.dj_list) {
        const int row = w.dj_list->selected_row();
        const int index =
            row < 0 ? -1
                    : w.dj_playlist.index_of(w.dj_list->row_song(row), w.dj_list->row_index(row));
        if (index >= 0) w.dj_playlist.select(index);
    }
    // A false result means nothing moved, so there is nothing to redraw.
    if (!(up ? w.dj_playlist.move_selected_up() : w.dj_playlist.move_selected_down())) return;
    // The redraw comes before the selection so that the index is looked up among rows in the new
    // order.
    w._refresh_dj_list();
    w._dj_select_row(w.dj_playlist.selected_index());
}
} // namespace

void MainWindow::_move_dj_song_up() {
    crash_protect(this, "_move_dj_song_up", [&] { move_selected_row(*this, true); });
}

void MainWindow::_move_dj_song_down() {
    crash_protect(this, "_move_dj_song_down", [&] { move_selected_row(*this, false); });
}

// Deletes the playlist's selected entry without asking the view, so it also works on an entry the
// filter hides. With nothing selected the list and the status stay as they are.
void MainWindow::_delete_dj_song() {
    crash_protect(this, "_delete_dj_song", [&] {
        const SongPtr removed = dj_playlist.remove_selected();
        if (!removed) return;
        _refresh_dj_list();
        // The returned pointer keeps the song alive for its title. Control characters are stripped
        // before the cut, so they do not use up any of the 30 code points.
        show_status(*this, QStringLiteral("Deleted: ") +
                               truncate_code_points(strip_control_characters(removed->title), 30));
    });
}

// A running extraction is not cancelled by this: its pending fields stay, and its result is still
// loaded to the deck.
void MainWindow::_clear_dj() {
    dj_playlist.clear();
    _refresh_dj_list();
}

// Accepts a drag only when its links include a local target. Qt sends no moves or drop to a widget
// that refused the enter, so this is the main gate.
void MainWindow::_dj_list_drag_enter(QDragEnterEvent* event) {
    crash_protect(this, "_dj_list_drag_enter", [&] {
        const QMimeData* data = event->mimeData();
        if (data && (data->hasUrls() || data->hasFormat(QStringLiteral("text/uri-list"))) &&
            dj_drag_has_local_target(data->urls()))
            event->acceptProposedAction();
        else
            event->ignore();
    });
}

// Runs for each mouse move over the list, so it makes do with the cheap test for links; local
// targets were looked for on entering.
void MainWindow::_dj_list_drag_move(QDragMoveEvent* event) {
    crash_protect(this, "_dj_list_drag_move", [&] {
        if (event->mimeData() && event->mimeData()->hasUrls())
            event->acceptProposedAction();
        else
            event->ignore();
    });
}

void MainWindow::_dj_list_drop(QDropEvent* event) {
    crash_protect(this, "_dj_list_drop", [&] {
        const QMimeData* data = event->mimeData();
        if (!data || !data->hasUrls()) {
            event->ignore();
            return;
        }
        QStringList paths;
        // Web links in a mixed drop are skipped here and files and folders go on together. If none
        // is local, the scan still starts with an empty list and reports its count.
        for (const QUrl& url : data->urls())
            if (url.isLocalFile()) paths << url.toLocalFile();
        event->acceptProposedAction();
        // The scanner is found by the object name given in _connect_dj_playlist. The static_cast
        // is unchecked, so no other direct child of the window may carry that name.
        if (QObject* scans =
                findChild<QObject*>(QStringLiteral("dj_drop_scans"), Qt::FindDirectChildrenOnly))
            static_cast<DjDropScans*>(scans)->start(paths);
    });
}

// Says whether a load should start playing at once. With Auto DJ on, it does if both decks are
// free, or if a crossfade is running towards this deck. For example, with deck 1 at 42.0 seconds
// and no crossfade, a load to deck 2 waits; during a crossfade to deck 2 it plays.
bool MainWindow::_auto_dj_should_autoplay_deck(int deck_num) {
    return crash_protect(this, "_auto_dj_should_autoplay_deck", [&] {
        if (!auto_dj) return false;
        bool busy = false;
        for (int deck : {1, 2}) {
            const DeckWidget* panel = deck_panel(deck);
            // A deck holding a song counts as busy even when paused, and the deck being loaded is
            // looked at too.
            if (deck_songs.value(deck) || (panel && panel->current_song)) busy = true;
            // An idle player reads as not paused: only one that has a position plays.
            if (dual_screen && dual_screen->is_deck_playing(deck))
                if (PlayerBackend* player = dual_screen->deck_player(deck))
                    if (player->time_pos().value_or(0.0) > 0.0) busy = true;
        }
        if (!busy) return true;
        if (_crossfade_active) return _crossfade_target_deck == deck_num;
        return false;
    });
}

// Loads an entry in one of two ways: a playable one goes to the deck at once and leaves the list,
// while one needing extraction stays listed until the worker reports to _on_yt_extracted_for_load
// or _on_dj_youtube_extract_error.
void MainWindow::_load_dj_song_to_deck(int index, int deck_num) {
    if (deck_num != 1 && deck_num != 2) return;
    const SongPtr song = dj_playlist.at(index);
    if (!song) return;
    // The pending fields have room for one request, so a second load is turned away while one
    // runs, even for a local file.
    if (_yt_extract_busy) {
        show_status(*this, QString::fromUtf8("Please wait — loading previous track…"));
        return;
    }
    try {
        try {
            const auto history = config ? config->dj_history : std::vector<ordered_json>{};
            // The repair works on the entry itself, so the path used below is the repaired one. It
            // runs inside with_songs when there is a config, and otherwise against an empty
            // library and history.
            const auto repair = [&](std::vector<SongPtr>& library) {
                return repair_dj_entry_path(*song, library, history, is_file);
            };
            std::vector<SongPtr> none;
            const DjPathRepair from = config ? config->with_songs(repair) : repair(none);
            const QString shown = truncate_code_points(song->path, 60);
            if (from == DjPathRepair::library)
                console_log(QStringLiteral("[DJ LOAD] Resolved path from library: ") + shown);
            else if (from == DjPathRepair::history)
                console_log(QStringLiteral("[DJ LOAD] Resolved path from history: ") + shown);
        } catch (const std::exception& e) {
            // A failed repair does not stop the load; it goes on with the path the entry has.
            console_log(QStringLiteral("[DJ LOAD] path resolve: ") + failure_text(e));
        }

        const QString location = dj_entry_location(*song);
        // An entry with no location stays in the list, unlike one that _remove_bad_dj_song takes
        // out.
        if (location.isEmpty()) {
            show_status(*this,
                        QStringLiteral("Cannot load: no file path for this track (history)"));
            console_log(QStringLiteral("[DJ LOAD] FAIL empty path title=") + song->title);
            return;
        }

        if (dj_entry_needs_extraction(*song, is_file)) {
            // The prefix also covers https. A location such as "/music/a.mp3" gives an empty link,
            // and since there is nothing to extract from, the entry is removed.
            const QString link = location.startsWith(QLatin1String("http")) ? location : QString();
            if (link.isEmpty()) {
                _remove_bad_dj_song(index, QStringLiteral("No YouTube URL"));
                return;
            }
            // The pending fields are filled before the worker starts, because its handlers read
            // them to find the entry and the deck.
            _yt_extract_busy = true;
            _pending_playlist_index = index;
            _pending_dj_song = song;
            _pending_deck_num = deck_num;
            show_status(*this, QString::fromUtf8("Extracting YouTube URL…"));
            try {
                const QString title =
                    song->title.isEmpty() ? QStringLiteral("YouTube") : song->title;
                auto* worker =
                    new YouTubeExtractThread(ordered_json{{"webpage_url", link.toStdString()},
                                                          {"url", link.toStdString()},
                                                          {"title", title.toStdString()}},
                                             deck_num, song);
                // The owner says whether a report still belongs to this deck's newest request.
                connect(worker, &YouTubeExtractThread::ready, this,
                        [this, worker](const QString& result, const QString& deck, SongPtr item) {
                            // A dropped result must not disturb a newer request. If song A was
                            // superseded and B is now pending, the fields belong to B and stay;
                            // they are reset only while they still name A.
                            if (!_extractions->take(worker)) {
                                console_log(QStringLiteral("[DJ LOAD] Dropped result of a "
                                                           "superseded request deck=") +
                                            deck);
                                if (_pending_dj_song == item) end_list_extraction(*this);
                                return;
                            }
                            _on_yt_extracted_for_load(result, deck, item);
                        });
                connect(worker, &YouTubeExtractThread::failed, this,
                        [this, worker, song](const QString& message) {
                            // The failure signal carries just a message, so the song is captured
                            // to make the same comparison as for a dropped result.
                            if (!_extractions->take(worker)) {
                                console_log(QStringLiteral("[DJ LOAD] Dropped failure of a "
                                                           "superseded request: ") +
                                            message);
                                if (_pending_dj_song == song) end_list_extraction(*this);
                                return;
                            }
                            _on_dj_youtube_extract_error(message);
                        });
                extract_thread2 = worker;
                ExtractRequest request;
                request.deck_num = deck_num;
                request.purpose = QStringLiteral("dj list");
                request.song = song;
                request.autoplay = auto_dj;
                // Started last, after both signals are connected, so that a quick report is not
                // lost.
                _extractions->start(worker, std::move(request));
            } catch (const std::exception& e) {
                // If the worker could not be set up, no report will come to release the list. The
                // entry is removed with the exception text as the reason, which also resets the
                // pending fields.
                _yt_extract_busy = false;
                console_log(QStringLiteral("[DJ LOAD] extract start: ") + failure_text(e));
                _remove_bad_dj_song(index, failure_text(e));
            }
            return;
        }

        const QString target = song->direct_url.isEmpty() ? song->path : song->direct_url;
        // The autoplay question is answered while the arguments are evaluated, before the load
        // begins, so the new song does not make its own deck look busy.
        _load_track(deck_num, target, song, _auto_dj_should_autoplay_deck(deck_num), false);
        // The load may have changed the list (Auto DJ, a failure): the song itself goes.
        dj_playlist.remove_song(song, index);
        _refresh_dj_list();
        // The song is already on the deck and out of the list, so a history failure is ignored.
        // Recording comes before reloading so that the reload can include the new entry.
        try {
            _record_dj_history(song);
            _load_histories();
        } catch (...) {
        }
    } catch (const std::exception& e) {
        console_log(QStringLiteral("[DJ LOAD] ") + failure_text(e));
        show_status(*this, QStringLiteral("Load error: ") + failure_text(e));
    }
}

// Works by index, so the caller must pass one that is still current. An index with no entry
// removes nothing, but the message is still shown, with an empty title.
void MainWindow::_remove_bad_dj_song(int index, const QString& reason) {
    try {
        const SongPtr song = dj_playlist.at(index);
        const QString title = song ? strip_control_characters(song->title) : QString();
        if (song) {
            dj_playlist.remove_at(index);
            _refresh_dj_list();
        }
        show_status(*this, QStringLiteral("Removed from playlist (unavailable): ") +
                               truncate_code_points(title, 40));
        console_log(
            QString::fromUtf8("[DJ PLAYLIST] Removed bad item: %1 — %2").arg(title, reason));
    } catch (const std::exception& e) {
        console_log(QStringLiteral("[DJ PLAYLIST] remove: ") + failure_text(e));
    }
    // Outside the try on purpose: if removal throws, the busy flag must still fall, or later loads
    // from the list would be refused.
    end_list_extraction(*this);
}

void MainWindow::_on_yt_extracted_for_load(const QString& link, const QString& deck_num_str,
                                           SongPtr song) {
    crash_protect(this, "_on_yt_extracted_for_load", [&] {
        try {
            // Cleared ahead of the load, because _load_dj_song_to_deck refuses requests while it
            // is set.
            _yt_extract_busy = false;
            bool ok = false;
            // The deck number arrives as text. "2" gives 2, while an empty text, "x" or "3" falls
            // back to the deck noted at the request, and to deck 1 if none was.
            int deck = deck_num_str.toInt(&ok);
            if (!ok || (deck != 1 && deck != 2)) deck = _pending_deck_num.value_or(1);
            // The page link stays the song's path: a library song keeps its link in the store.
            if (song) apply_extraction_result(*song, link);
            // Auto DJ is read now, when the result arrives, so switching it during the extraction
            // takes effect.
            _load_track(deck, link, song, auto_dj, false);
            // The deck is loaded by this point, so a failure in tidying the list is only logged.
            // Reaching the outer catch would treat the track as failed. Without a song, the
            // pending index is all that identifies the entry.
            try {
                if (song)
                    dj_playlist.remove_after_extraction(song, song->path, _pending_playlist_index);
                else if (dj_playlist.at(_pending_playlist_index))
                    dj_playlist.remove_at(_pending_playlist_index);
                _refresh_dj_list();
                if (song) {
                    try {
                        _record_dj_history(song);
                        _load_histories();
                    } catch (...) {
                    }
                }
            } catch (const std::exception& e) {
                console_log(QStringLiteral("[DJ LOAD] post-extract: ") + failure_text(e));
            }
            // Reset after the removal, which needs the index.
            _pending_playlist_index = -1;
            _pending_dj_song = nullptr;
        } catch (const std::exception& e) {
            console_log(QStringLiteral("[DJ LOAD] on extract: ") + failure_text(e));
            _yt_extract_busy = false;
            // When the load throws, the pending fields are still set, so the error handler can
            // find the entry, remove it and then reset them.
            _on_dj_youtube_extract_error(failure_text(e));
        }
    });
}

void MainWindow::_on_dj_youtube_extract_error(const QString& message) {
    crash_protect(this, "_on_dj_youtube_extract_error", [&] {
        console_log(QStringLiteral("[YOUTUBE] DJ extract failed: ") + message);
        try {
            // Holds the index of the removed entry, or -1 for none. The song is searched for
            // first, since its index may have shifted during the extraction.
            int removed = -1;
            if (_pending_dj_song)
                removed =
                    dj_playlist.remove_after_failure(_pending_dj_song, _pending_playlist_index);
            // A song already gone (its prefetch failed too) leaves the entry now at its index.
            if (removed < 0 && !_pending_dj_song && dj_playlist.at(_pending_playlist_index)) {
                dj_playlist.remove_at(_pending_playlist_index);
                removed = _pending_playlist_index;
            }
            if (removed >= 0) _refresh_dj_list();
            show_status(*this, dj_extract_failure_status(message));
        } catch (const std::exception& e) {
            console_log(QStringLiteral("[YOUTUBE] error handler: ") + failure_text(e));
        }
        // Runs even when the removal above threw, so that Auto DJ learns of the failure and the
        // list accepts loads again.
        _auto_dj_state.extraction_failed();
        end_list_extraction(*this);
    });
}

// Returns whether the song entered the list, at the front or the end. An empty path is not counted
// as missing, and neither is a link in any letter case; a local path such as "/music/gone.mp3"
// with no file behind it is rejected.
bool MainWindow::_dj_push(const SongPtr& song, bool front) {
    return crash_protect(this, "_dj_push", [&] {
        if (!song) return false;
        // A local entry must still be there; links are checked when they are fetched.
        const bool missing = !song->path.isEmpty() &&
                             !song->path.startsWith(QLatin1String("http"), Qt::CaseInsensitive) &&
                             !is_file(song->path);
        if (song->_broken || missing) {
            show_status(*this, QStringLiteral("Rejected: file missing or broken"));
            return false;
        }
        if (front)
            dj_playlist.push_front(song);
        else
            dj_playlist.append(song);
        // The entry is already in the list, so a failed preparation does not undo the push. The
        // redraw follows it and draws the entry as preparation left it.
        try {
            _prepare_playlist_entry(song, false);
        } catch (...) {
        }
        _refresh_dj_list();
        return true;
    });
}

} // namespace morvelin
