// The VIDEO SEARCH panel of the window: the site search with its result table and pictures, the
// click and double-click on a row, and the LOCAL side (ADD FOLDER, the LOCAL and KARAOKE
// toggles, the folder browse, the type-ahead and the recursive search).
#include "console/mainwindow.h"

#include "autodj/dj_list_view.h"
#include "core/config_manager.h"
#include "core/crash_guard.h"
#include "core/discovery.h"
#include "core/log.h"
#include "core/scheduler.h"
#include "core/settings.h"
#include "core/text_utils.h"
#include "library/library_rules.h"
#include "library/video_search_jobs.h"
#include "library/video_search_local.h"
#include "library/video_search_rules.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QTableWidget>
#include <QTextDocument>
#include <QTreeWidget>
#include <exception>

namespace morvelin {

namespace {

// Wait in milliseconds between a redraw of the table and the queueing of its pictures. Redraws
// that follow each other within it end in one round of requests, since each redraw voids the wait
// before it.
constexpr int kThumbQueueDelayMs = 30;
// Pause in typing, in milliseconds, after which the text in the box is searched in LOCAL mode.
constexpr int kTypeAheadMs = 350;
// The picture is scaled to cover this size with its proportions kept and is not cropped: 160x90
// comes out 65x37, so the height fits and the width runs over.
const QSize kThumbSize(50, 37);

const QString k_local_placeholder = QStringLiteral("Search in this folder (LOCAL)...");
const QString k_karaoke_placeholder = QStringLiteral("Search karaoke on YouTube...");
const QString k_site_placeholder = QStringLiteral("Search videos...");

QString failure_text(const std::exception& e) {
    return QString::fromUtf8(e.what());
}

// The status bar pointer may be null, in which case the text is dropped without a word.
void show_status(MainWindow& w, const QString& text) {
    if (w.status) w.status->showMessage(text);
}

// Tool tips render rich text when it looks like markup; outside text must show as typed.
QString plain_tooltip(const QString& text) {
    // Control characters go first, so the test for markup sees the text that will be shown. Text
    // without markup is returned as it is; other text is escaped and wrapped, so "<b>x" is read as
    // those four characters and not as a bold x. The pre style keeps runs of spaces.
    const QString clean = strip_control_characters(text);
    if (!Qt::mightBeRichText(clean)) return clean;
    return QStringLiteral("<p style='white-space:pre'>") + clean.toHtmlEscaped() +
           QStringLiteral("</p>");
}

// "<name>", or the whole path when the folder has no name (a root).
QString folder_label(const QString& folder) {
    // QFileInfo gives an empty file name for "/" and also for a path that ends in a slash, and
    // both then show the whole path.
    const QString name = QFileInfo(folder).fileName();
    return strip_control_characters(name.isEmpty() ? folder : name);
}

// An index outside the list gives an empty row instead of a failed access, which matters for row
// numbers that come back later with a picture, when the list may have become shorter.
SearchResultRow row_at(const QVariantList& rows, int index) {
    if (index < 0 || index >= rows.size()) return {};
    return rows.at(index).toMap();
}

// The box's textChanged signal drives the LOCAL type-ahead, so text set by the program is written
// with signals blocked. Otherwise emptying the box in LOCAL mode would start a browse of its own
// beside the one the caller starts.
void set_box_text_quietly(QLineEdit* box, const QString& text) {
    if (!box) return;
    const QSignalBlocker block(box);
    box->setText(text);
}

// A folder with more entries than this is listed on a worker: the listing looks at every file's
// type and CD+G partner, which for 20,000 files holds the GUI thread most of a second.
constexpr int kBrowseOnWorkerEntries = 1000;


} // namespace

// Wires the panel once its widgets exist. A null table means the panel was not built and nothing
// is connected; with a table present, the buttons and the search box are taken to exist as well.
void MainWindow::_connect_video_search() {
    if (!yt_table) return;
    connect(btn_yt_search, &QPushButton::clicked, this, [this] { _video_search(); });
    connect(yt_search_box, &QLineEdit::returnPressed, this, [this] { _video_search(); });
    connect(yt_search_box, &QLineEdit::textChanged, this, &MainWindow::_on_vs_search_text_changed);
    connect(btn_vs_add_folder, &QPushButton::clicked, this, [this] { _video_search_add_folder(); });
    connect(btn_vs_local, &QPushButton::clicked, this, [this] { _video_search_toggle_local(); });
    connect(btn_vs_karaoke, &QPushButton::clicked, this,
            [this] { _video_search_toggle_karaoke(); });
    connect(yt_table, &QTableWidget::clicked, this, &MainWindow::_on_yt_song_selected);
    connect(yt_table, &QTableWidget::doubleClicked, this, [this] { _on_yt_double(); });
    // A row the karaoke queue took leaves the table.
    connect(this, &MainWindow::karaoke_search_song_taken, this, [this] {
        // The signal carries no row, so the row meant is the one last clicked. The range test
        // covers -1 and an index left over from a longer list.
        if (selected_yt_song_index < 0 || selected_yt_song_index >= yt_search_results.size())
            return;
        // The rows below move up by one while the pictures stay stored under their old numbers.
        // The redraw that follows compares links and drops the pictures that no longer match their
        // row.
        yt_search_results.removeAt(selected_yt_song_index);
        _update_yt_table();
    });
    // The workers' results reach the GUI thread first and are checked against the list there;
    // they are raised on it, so these run at once, before another search can replace the list.
    connect(this, &MainWindow::yt_results_ready, this, &MainWindow::_on_yt_results_ready);
    connect(this, &MainWindow::yt_search_failed, this, &MainWindow::_yt_search_error);
    connect(this, &MainWindow::yt_thumbnail_ready, this, &MainWindow::_update_yt_thumbnail);
}

// The jobs object is made on first use, with the window and its thumbnail thread pool, so callers
// go through this method and not through the pointer.
VideoSearchJobs& MainWindow::_video_search_jobs() {
    if (!_vs_jobs) _vs_jobs = std::make_unique<VideoSearchJobs>(this, thumbnail_threadpool);
    return *_vs_jobs;
}

// Goes by the pointer and not through _video_search_jobs(), so that stopping does not create the
// object when nothing was ever searched.
void MainWindow::_stop_video_search_jobs() {
    if (_vs_jobs) _vs_jobs->stop_all();
}

// --- the site search ---

void MainWindow::_search_youtube_direct() {
    // Starts a site search and returns at once; the rows arrive later through yt_results_ready.
    // The tool and the query are checked before anything is cleared, so a refused search leaves
    // the present list on screen.
    crash_protect(this, "_search_youtube_direct", [&] {
        if (!tools().YTDLP_AVAILABLE) {
            show_status(*this, QStringLiteral("Error: yt-dlp not installed"));
            return;
        }
        // The box text and the karaoke flag together make the query. The flag is read here, so
        // switching KARAOKE afterwards affects the next search and not the one running.
        const QString query = site_search_query(yt_search_box ? yt_search_box->text() : QString(),
                                                video_search_karaoke_mode);
        if (query.isEmpty()) return;
        show_status(*this, QStringLiteral("Searching: %1...").arg(strip_control_characters(query)));
        // Whatever an earlier search or browse still delivers belongs to a list that is gone.
        const quint64 run = _vs_list_runs.next();
        if (yt_table) yt_table->setRowCount(0);
        // Rows, pictures and picture links are emptied together because the pictures are keyed by
        // row number alone; a leftover entry 0 would otherwise belong to whatever row 0 shows
        // next.
        yt_search_results.clear();
        yt_thumbnails.clear();
        _yt_thumbnail_links.clear();
        _video_search_jobs().new_thumbnail_round();
        _video_search_jobs().start_search(query, [this, run](const SiteSearchOutcome& outcome) {
            // The number taken when the search began must still be the newest. If search 5 is
            // running and a browse takes 6, the outcome of 5 finds 6 here and is dropped, its
            // failure message included.
            if (_vs_list_runs.value() != run) return;
            if (outcome.ok)
                Q_EMIT yt_results_ready(outcome.entries);
            else
                Q_EMIT yt_search_failed(outcome.failure);
        });
    });
}

void MainWindow::_on_yt_results_ready(const QVariantList& entries) {
    crash_protect(this, "_on_yt_results_ready", [&] {
        yt_search_results = entries;
        _update_yt_table();
    });
}

// Reports the failure in the status bar only. The table was already emptied when the search began
// and stays empty.
void MainWindow::_yt_search_error(const QString& message) {
    crash_protect(this, "_yt_search_error", [&] {
        show_status(*this, QStringLiteral("YouTube error: ") + strip_control_characters(message));
    });
}

// Rebuilds the table from yt_search_results, which is the one source of the rows; code that
// changes that list calls this afterwards. Column 0 holds the picture and column 1 the title.
// Pictures are not fetched here but by _queue_yt_thumbnails after a short wait.
void MainWindow::_update_yt_table() {
    crash_protect(this, "_update_yt_table", [&] {
        if (!yt_table) return;
        // Pictures still on their way were fetched for the rows as they were.
        _video_search_jobs().new_thumbnail_round();
        yt_table->setRowCount(static_cast<int>(yt_search_results.size()));
        bool any_local = false;
        for (int i = 0; i < yt_search_results.size(); ++i) {
            const SearchResultRow row = yt_search_results.at(i).toMap();
            any_local = any_local || row_is_local(row);
            const QString link = row_link(row);
            auto* thumb = new QTableWidgetItem();
            thumb->setTextAlignment(Qt::AlignCenter);
            // Both cells carry the row's link as user data. _on_yt_double falls back on it when
            // the row itself yields no path.
            thumb->setData(Qt::UserRole, link);
            thumb->setFlags(thumb->flags() & ~Qt::ItemIsEditable);
            // A row that now shows another item (one above it was removed) keeps no picture.
            if (yt_thumbnails.contains(i) && _yt_thumbnail_links.value(i) != link) {
                yt_thumbnails.remove(i);
                _yt_thumbnail_links.remove(i);
            }
            if (yt_thumbnails.contains(i)) thumb->setIcon(QIcon(yt_thumbnails.value(i)));
            auto* title = new QTableWidgetItem(row_title_text(row));
            title->setData(Qt::UserRole, link);
            title->setFlags(title->flags() & ~Qt::ItemIsEditable);
            if (!link.isEmpty()) {
                thumb->setToolTip(plain_tooltip(link));
                title->setToolTip(plain_tooltip(link));
            }
            // setItem hands the cell over to the table, which deletes the one it replaces, so
            // neither item is freed here.
            yt_table->setItem(i, 0, thumb);
            yt_table->setItem(i, 1, title);
        }
        yt_table->resizeColumnsToContents();
        // The title column is widened only when its contents leave it narrow: 200 becomes 400,
        // while 300 stays 300.
        if (yt_table->columnWidth(1) < 280) yt_table->setColumnWidth(1, 400);
        // Lists with local rows get their own status text from the browse or the search that
        // filled them. An empty list has no local row, so it reports 0 results here until its
        // caller writes another message.
        if (!any_local)
            show_status(*this, QStringLiteral("Found %1 results").arg(yt_search_results.size()));
        // An earlier redraw's wait still pending would fetch every picture a second time.
        _vs_table_draws.next();
        // The guard holds the draw number as it is after the step above, so the wait lapses if
        // another redraw happens within the 30 ms.
        schedule_guarded(kThumbQueueDelayMs, this, {_vs_table_draws.unchanged()},
                         [this] { _queue_yt_thumbnails(); });
    });
}

// Asks for the pictures of the site rows. Each request carries its row number, and the bytes come
// back with that number through yt_thumbnail_ready, so the numbering must match the table as last
// drawn.
void MainWindow::_queue_yt_thumbnails() {
    crash_protect(this, "_queue_yt_thumbnails", [&] {
        VideoSearchJobs& jobs = _video_search_jobs();
        jobs.new_thumbnail_round();
        const QString base = settings::video_site_thumbnail_base();
        for (int i = 0; i < yt_search_results.size(); ++i) {
            const SearchResultRow row = yt_search_results.at(i).toMap();
            // Local rows have no picture on the site, and a row without an id gives no address to
            // ask for; both keep an empty picture cell.
            if (row_is_local(row)) continue;
            const QString id = row_thumbnail_id(row);
            if (id.isEmpty()) continue;
            // Caught per row, so one request that cannot be queued costs that row its picture and
            // the loop goes on with the next.
            try {
                jobs.queue_thumbnail(thumbnail_url(base, id), i,
                                     [this](int at, const QByteArray& bytes) {
                                         Q_EMIT yt_thumbnail_ready(at, bytes);
                                     });
            } catch (const std::exception& e) {
                console_log(QStringLiteral("[THUMB] queue %1: %2").arg(i).arg(failure_text(e)));
            }
        }
    });
}

void MainWindow::_update_yt_thumbnail(int row, const QByteArray& bytes) {
    crash_protect(this, "_update_yt_thumbnail", [&] { _on_thumbnail_downloaded(row, bytes); });
}

// Decodes the bytes, scales the picture, stores it for later redraws and puts it in the cell if
// the row is there. Empty bytes are ignored silently; bytes that are not a picture are logged and
// the cell stays as it was.
void MainWindow::_on_thumbnail_downloaded(int row, const QByteArray& bytes) {
    crash_protect(this, "_on_thumbnail_downloaded", [&] {
        if (row < 0 || bytes.isEmpty()) return;
        QImage image;
        if (!image.loadFromData(bytes) || image.isNull()) {
            console_log(QStringLiteral("[THUMB] decode %1: not a picture").arg(row));
            return;
        }
        const QPixmap picture = QPixmap::fromImage(
            image.scaled(kThumbSize, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation));
        yt_thumbnails.insert(row, picture);
        // The link is stored beside the picture so that _update_yt_table can tell whether the row
        // number still stands for the same item.
        _yt_thumbnail_links.insert(row, row_link(row_at(yt_search_results, row)));
        // The picture is already stored at this point, so a row the table does not have merely
        // skips the cell update.
        if (!yt_table || row >= yt_table->rowCount()) return;
        QTableWidgetItem* cell = yt_table->item(row, 0);
        if (!cell) {
            console_log(QStringLiteral("[THUMB] set %1: no cell").arg(row));
            return;
        }
        cell->setIcon(QIcon(picture));
        cell->setTextAlignment(Qt::AlignCenter);
    });
}

// Makes the clicked row the current choice and clears the other lists' selections, so that one
// source at a time counts as selected.
void MainWindow::_on_yt_song_selected(const QModelIndex& index) {
    crash_protect(this, "_on_yt_song_selected", [&] {
        selected_yt_song_index = index.row();
        // What the karaoke queue's Add takes: the row's song, never a folder row.
        selected_song.reset();
        if (index.row() >= 0 && index.row() < yt_search_results.size()) {
            const SearchResultRow row = row_at(yt_search_results, index.row());
            const bool local = row_is_local(row);
            // A local row stands for its file path and a site row for its page link. A site row
            // without a page link falls back on whatever the row resolves to.
            QString path = local ? _vs_resolve_path(row) : row_site_page_link(row);
            if (path.isEmpty()) path = _vs_resolve_path(row);
            // A folder is recognised either by the row's own mark or by a look at the disk, so a
            // local row without the mark is still kept out if its path is a directory.
            if (!(local && (row_is_dir(row) || QFileInfo(path).isDir())))
                selected_song = song_from_row(row, path);
        }
        dj_playlist.clear_selection();
        selected_local_song_index = -1;
        // This names the panel and not the origin of the song: local rows clicked here get the
        // same value.
        selected_song_source = QStringLiteral("youtube");
        if (dj_list) dj_list->clearSelection();
        if (local_tree) local_tree->clearSelection();
    });
}

// A double-click on a local folder opens it in the table; on a local file or a site row it adds
// the song to the DJ list.
void MainWindow::_on_yt_double() {
    crash_protect(this, "_on_yt_double", [&] {
        if (!yt_table) return;
        const int current = yt_table->currentRow();
        if (current < 0 || current >= yt_search_results.size()) return;
        const SearchResultRow row = row_at(yt_search_results, current);
        const bool local = row_is_local(row);
        QString path = _vs_resolve_path(row);
        if (path.isEmpty()) {
            // The title cell is asked first and the picture cell only when there is no title cell;
            // both were given the same link when the row was drawn.
            QTableWidgetItem* cell = yt_table->item(current, 1);
            if (!cell) cell = yt_table->item(current, 0);
            if (cell) path = _vs_resolve_path(cell->data(Qt::UserRole).toString());
        }
        if (local && (row_is_dir(row) || (!path.isEmpty() && QFileInfo(path).isDir()))) {
            try {
                _vs_local_current_dir = path;
                // The box is emptied because its words belonged to the list being left. Done
                // quietly, or the change would itself browse the folder and it would be listed
                // twice.
                set_box_text_quietly(yt_search_box, QString());
                _browse_video_search_local(path);
            } catch (const std::exception& e) {
                console_log(QStringLiteral("[VIDEO SEARCH] enter folder: ") + failure_text(e));
            }
            return;
        }
        // For a site row the page link replaces the resolved path when there is one. A local row
        // must be a file on disk at this moment, since it may have been moved or deleted after it
        // was listed.
        if (!local) {
            const QString page = row_site_page_link(row);
            if (!page.isEmpty()) path = page;
        } else if (path.isEmpty() || !QFileInfo(path).isFile()) {
            show_status(*this, QStringLiteral("Local file not found: %1")
                                   .arg(path.isEmpty() ? QStringLiteral("?")
                                                       : strip_control_characters(path)));
            console_log(QStringLiteral("[VIDEO SEARCH] missing path: \"%1\"").arg(path));
            return;
        }
        const SongPtr song = song_from_row(row, path);
        // A push that is refused ends here, so the "Added" message appears only after a push that
        // succeeded.
        if (!_dj_push(song)) return;
        show_status(*this,
                    QStringLiteral("Added: %1...")
                        .arg(truncate_code_points(strip_control_characters(song->title), 30)));
    });
}

// --- the LOCAL side ---

QStringList MainWindow::_vs_get_folders() {
    // Joins the folders held in memory with those in the settings and writes the joined list back
    // to both, so the two agree after each call. Without a config the list in memory is all there
    // is. Callers should therefore expect this getter to change state.
    return crash_protect(this, "_vs_get_folders", [&] {
        const QStringList store = config ? config->video_search_folders() : QStringList();
        const QStringList folders = merge_video_search_folders(video_search_folders, store);
        video_search_folders = folders;
        if (config) config->set_video_search_folders(folders);
        return folders;
    });
}

QString MainWindow::_vs_resolve_path(const SearchResultRow& row) const {
    return resolve_row_path(row);
}

QString MainWindow::_vs_resolve_path(const QString& text) const {
    return resolve_path_text(text);
}

const QStringList& MainWindow::_vs_media_extensions() const {
    return video_search_extensions();
}

// Shared by the search button and the Enter key. An empty box lists the current folder in LOCAL
// mode and does nothing in site mode.
void MainWindow::_video_search() {
    crash_protect(this, "_video_search", [&] {
        const QString query = yt_search_box ? yt_search_box->text().trimmed() : QString();
        if (video_search_local_mode) {
            if (query.isEmpty())
                _browse_video_search_local();
            else
                _search_video_local(query);
            return;
        }
        if (!query.isEmpty()) _search_youtube_direct();
    });
}

// Type-ahead works in LOCAL mode only; a site search waits for the button or Enter.
void MainWindow::_on_vs_search_text_changed(const QString& text) {
    try {
        if (!video_search_local_mode) return;
        // Taken before the test for empty text, so clearing the box also voids a wait that is
        // still running. Without that, a pending step could fire after the browse.
        const quint64 run = _vs_typeahead_runs.next();
        if (text.trimmed().isEmpty()) {
            _browse_video_search_local();
            return;
        }
        // Each keystroke starts the wait again; only the last one's step searches.
        schedule(kTypeAheadMs, this, [this, run] {
            // Example: keys at 0 and 200 ms take runs 1 and 2. The step due at 350 ms holds 1,
            // finds 2 and does nothing; the one due at 550 ms searches. The mode is tested again
            // because LOCAL may be switched off during the wait, and the box is read afresh at
            // that point.
            if (_vs_typeahead_runs.value() != run || !video_search_local_mode) return;
            _search_video_local(yt_search_box ? yt_search_box->text().trimmed() : QString());
        });
    } catch (const std::exception& e) {
        console_log(QStringLiteral("[VIDEO SEARCH] textChanged: ") + failure_text(e));
    }
}

// Cancelling the dialog returns an empty string and leaves folders, modes and table untouched.
void MainWindow::_video_search_add_folder() {
    const QString start =
        QFileInfo(_vs_local_current_dir).isDir() ? _vs_local_current_dir : QString();
    const QString chosen = QFileDialog::getExistingDirectory(
        this, QStringLiteral("Add Folder (Video Search LOCAL)"), start);
    if (chosen.isEmpty()) return;
    _video_search_use_folder(chosen);
}

// Makes the chosen folder the only LOCAL folder, saves it, switches the panel to LOCAL and lists
// the folder. An invalid choice is refused before any state changes.
void MainWindow::_video_search_use_folder(const QString& chosen) {
    const QString folder = normalize_path(chosen.trimmed());
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        show_status(*this,
                    QStringLiteral("Invalid folder: %1").arg(strip_control_characters(chosen)));
        return;
    }
    // Memory and settings are both replaced before the browse below, because _vs_get_folders joins
    // the two: a folder left in either would come back into the list.
    video_search_folders = {folder};
    if (config) {
        config->set_video_search_folders({folder});
        // A failed save is logged and the folder is used all the same; it is already set in memory
        // and in the config object.
        try {
            config->save_video_search_folders();
        } catch (const std::exception& e) {
            console_log(QStringLiteral("[VIDEO SEARCH] save folders: ") + failure_text(e));
        }
    }
    _vs_local_current_dir = folder;
    video_search_local_mode = true;
    video_search_karaoke_mode = false;
    // The flags were set directly above, so the buttons only have to show them. Their signals are
    // blocked while they do, and a missing button is passed over.
    for (auto [button, on] : {std::pair{btn_vs_local, true}, std::pair{btn_vs_karaoke, false}}) {
        if (!button) continue;
        const QSignalBlocker block(button);
        button->setChecked(on);
    }
    set_box_text_quietly(yt_search_box, QString());
    if (yt_search_box) yt_search_box->setPlaceholderText(k_local_placeholder);
    _browse_video_search_local(folder);
    show_status(*this, QStringLiteral("Video Search LOCAL: ") + folder_label(folder));
    console_log(QString::fromUtf8("[VIDEO SEARCH] Add Folder → ") + folder);
}

// Switches between the site and LOCAL. The click has already flipped the button, so its checked
// state is the new mode; without a button the flag itself is flipped. Switching off changes the
// flag and the hint text and leaves the rows in the table.
void MainWindow::_video_search_toggle_local() {
    crash_protect(this, "_video_search_toggle_local", [&] {
        video_search_local_mode =
            btn_vs_local ? btn_vs_local->isChecked() : !video_search_local_mode;
        if (!video_search_local_mode) {
            if (yt_search_box)
                yt_search_box->setPlaceholderText(video_search_karaoke_mode ? k_karaoke_placeholder
                                                                            : k_site_placeholder);
            show_status(*this, QStringLiteral("Video Search: LOCAL mode OFF (YouTube)"));
            return;
        }
        if (yt_search_box) yt_search_box->setPlaceholderText(k_local_placeholder);
        const QStringList folders = _vs_get_folders();
        if (folders.isEmpty()) {
            // A new list number also when there is nothing to show, so a search still running
            // cannot fill the table just emptied.
            _vs_list_runs.next();
            yt_search_results.clear();
            _update_yt_table();
            show_status(*this, QStringLiteral("Video Search LOCAL: press ADD FOLDER first"));
            return;
        }
        // Keeps the folder last opened if it still exists, and otherwise starts from the first one
        // in the list.
        if (!QFileInfo(_vs_local_current_dir).isDir()) _vs_local_current_dir = folders.first();
        const QString query = yt_search_box ? yt_search_box->text().trimmed() : QString();
        if (!query.isEmpty()) {
            // Words already in the box, perhaps typed for the site, are searched in the folders
            // straight away.
            _search_video_local(query);
        } else {
            try {
                _browse_video_search_local();
            } catch (const std::exception& e) {
                console_log(QStringLiteral("[VIDEO SEARCH] toggle local: ") + failure_text(e));
                // The second attempt names the first folder explicitly, in case the trouble lay
                // with the current one. If that fails too it is logged and the mode stays on.
                try {
                    _browse_video_search_local(folders.first());
                } catch (const std::exception& again) {
                    console_log(QStringLiteral("[VIDEO SEARCH] browse fallback: ") +
                                failure_text(again));
                }
            }
        }
        show_status(*this, QStringLiteral("Video Search: LOCAL mode ON"));
    });
}

void MainWindow::_video_search_toggle_karaoke() {
    crash_protect(this, "_video_search_toggle_karaoke", [&] {
        video_search_karaoke_mode =
            btn_vs_karaoke ? btn_vs_karaoke->isChecked() : !video_search_karaoke_mode;
        // The flag has been changed by now and is kept, but it has no effect on LOCAL lists. When
        // LOCAL is turned off, the hint text is chosen by it.
        if (video_search_local_mode) {
            show_status(*this,
                        QStringLiteral("KARAOKE mode applies to YouTube search (turn LOCAL off)"));
            return;
        }
        if (yt_search_box)
            yt_search_box->setPlaceholderText(video_search_karaoke_mode ? k_karaoke_placeholder
                                                                        : k_site_placeholder);
        show_status(*this, video_search_karaoke_mode
                               ? QStringLiteral("Video Search: KARAOKE mode ON")
                               : QStringLiteral("Video Search: KARAOKE mode OFF"));
    });
}

// Lists one folder. The target is the argument, or the current folder when the argument is empty;
// if that is not a directory, the first of the LOCAL folders is used. There is no crash_protect
// here, so what is thrown reaches the caller, and several callers catch it themselves.
void MainWindow::_browse_video_search_local(const QString& folder) {
    const QStringList folders = _vs_get_folders();
    QString target = normalize_path((folder.isEmpty() ? _vs_local_current_dir : folder).trimmed());
    if (target.isEmpty() || !QFileInfo(target).isDir())
        target = folders.isEmpty() ? QString() : folders.first();
    if (target.isEmpty()) {
        _vs_list_runs.next();
        yt_search_results.clear();
        _update_yt_table();
        show_status(*this, QStringLiteral("Video Search LOCAL: Add Folder first"));
        return;
    }
    // Stored before the listing is made, so a later browse without an argument, or a search,
    // starts from this folder even while the worker is busy.
    _vs_local_current_dir = target;
    const QString first = folders.isEmpty() ? target : folders.first();
    // Shared by the direct and the worker path. It captures the target by value because the
    // worker's call comes after this method has returned, when the current folder may be another.
    const auto show = [this, target](const LocalBrowse& browse) {
        if (!browse.listing_error.isEmpty())
            console_log(QStringLiteral("[VIDEO SEARCH] listdir: ") + browse.listing_error);
        yt_search_results = browse.rows;
        // The old pictures go before the redraw, since they are keyed by the row numbers of the
        // list just replaced.
        yt_thumbnails.clear();
        _yt_thumbnail_links.clear();
        try {
            _update_yt_table();
        } catch (const std::exception& e) {
            console_log(QStringLiteral("[VIDEO SEARCH] table: ") + failure_text(e));
        }
        show_status(*this, QString::fromUtf8("LOCAL: %1 — %2 file(s)")
                               .arg(folder_label(target))
                               .arg(browse.file_count));
        console_log(QString::fromUtf8("[VIDEO SEARCH] browse %1 → %2 entries")
                        .arg(target)
                        .arg(browse.rows.size()));
    };
    // Taken before the choice of path, so a small folder listed directly also voids the searches
    // and listings still running.
    const quint64 run = _vs_list_runs.next();
    // A folder with 1000 entries is listed here and now; one with 1001 goes to the worker and the
    // old rows stay until it delivers.
    if (!folder_has_more_entries_than(target, kBrowseOnWorkerEntries)) {
        show(browse_video_folder(target, first));
        return;
    }
    // Rows of a list that was replaced meanwhile are dropped.
    _video_search_jobs().start_local_browse(target, first,
                                            [this, run, show](const LocalBrowse& browse) {
                                                if (_vs_list_runs.value() == run) show(browse);
                                            });
}

// Searches the LOCAL folders for the typed words on a worker. Text that yields no words is treated
// like an empty box and lists the current folder.
void MainWindow::_search_video_local(const QString& query) {
    crash_protect(this, "_search_video_local", [&] {
        const QString typed = query.trimmed();
        const QStringList words = local_search_words(typed);
        if (words.isEmpty()) {
            _browse_video_search_local();
            return;
        }
        QStringList folders = _vs_get_folders();
        const QString current = normalize_path(_vs_local_current_dir);
        // The open folder is searched too when it is not itself in the list. The comparison is on
        // whole paths: with "/music" in the list and "/music/live" open, the search gets
        // "/music/live" and then "/music". This copy is local, so the stored folders do not
        // change.
        if (!current.isEmpty() && QFileInfo(current).isDir() && !folders.contains(current))
            folders.prepend(current);
        if (folders.isEmpty()) {
            show_status(*this, QStringLiteral("Video Search LOCAL: Add Folder first"));
            return;
        }
        const QString shown = strip_control_characters(typed);
        show_status(*this, QStringLiteral("Searching LOCAL for '%1'...").arg(shown));
        // The walk may meet big trees, so it runs off the GUI thread; rows of a list that was
        // replaced meanwhile are dropped.
        const quint64 run = _vs_list_runs.next();
        // The typed text is captured by value, so the result message quotes the words that were
        // searched even if the box has changed since.
        _video_search_jobs().start_local_search(
            folders, words, [this, run, typed](const LocalSearch& search, const QString& failure) {
                if (_vs_list_runs.value() == run) _show_local_search(typed, search, failure);
            });
    });
}

// Puts the outcome of a search in the table, on condition that its caller has checked that the
// list is still the current one. A failure is reported and leaves the earlier rows in place.
void MainWindow::_show_local_search(const QString& query, const LocalSearch& search,
                                    const QString& failure) {
    crash_protect(this, "_show_local_search", [&] {
        if (!failure.isEmpty()) {
            console_log(QStringLiteral("[VIDEO SEARCH LOCAL] ") + failure);
            show_status(*this, QStringLiteral("Local search error: ") + failure);
            return;
        }
        // Errors met on the walk do not count as a failure: they are logged, and the rows that
        // were found are still shown.
        for (const QString& error : search.walk_errors)
            console_log(QStringLiteral("[VIDEO SEARCH LOCAL] walk ") + error);
        yt_search_results = search.rows;
        yt_thumbnails.clear();
        _yt_thumbnail_links.clear();
        try {
            _update_yt_table();
        } catch (const std::exception& e) {
            console_log(QStringLiteral("[VIDEO SEARCH LOCAL] table: ") + failure_text(e));
        }
        const int n = static_cast<int>(search.rows.size());
        // Written after the redraw, because _update_yt_table puts its own "Found 0 results" in the
        // status bar when the search found nothing.
        show_status(*this,
                    QStringLiteral("LOCAL search: %1 file(s) for '%2'%3")
                        .arg(n)
                        .arg(strip_control_characters(query))
                        .arg(search.reached_limit ? QStringLiteral(" (limit 800)") : QString()));
        console_log(QString::fromUtf8("[VIDEO SEARCH LOCAL] '%1' → %2").arg(query).arg(n));
    });
}

} // namespace morvelin
