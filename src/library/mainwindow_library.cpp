// The LOCAL LIBRARY panel of the window: the folder browser with its history, Add Folder and
// Refresh, the saved-songs view, the recursive search, and the click and double-click on a row.
#include "console/mainwindow.h"

#include "core/audio_metadata.h"
#include "core/clock.h"
#include "core/crash_guard.h"
#include "core/log.h"
#include "core/owned_threads.h"
#include "core/paths.h"
#include "core/scheduler.h"
#include "core/text_utils.h"
#include "core/track_analysis_worker.h"
#include "library/library_item_data.h"
#include "library/library_rules.h"
#include "library/library_search.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QTableWidget>
#include <QTextDocument>
#include <QThread>
#include <QTreeWidget>
#include <algorithm>
#include <exception>

namespace morvelin {

namespace {

// Fits the Title column to the titles, not only to the rows laid out so far (in a browse those
// are the folder rows, sorted first): every row shown, at most a few thousand, each with its
// indentation, never below the column's width at start; a name longer than a line of the tree
// is cut, the other columns scroll into view.
void fit_title_column(QTreeWidget* tree) {
    // Widths are in pixels. The row limit bounds the time spent measuring text, since this runs on
    // the GUI thread after each browse, folder fill and search.
    constexpr int kStartWidth = 220;
    constexpr int kMeasuredRows = 4000;
    constexpr int kMostWidth = 600;
    const QFontMetrics metrics(tree->font());
    const int padding =
        2 * tree->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, tree) + 12;
    int widest = 0;
    int measured = 0;
    // A stack of rows still to measure, each with its indentation depth. It replaces recursion, so
    // one counter can stop the walk at any level.
    std::vector<std::pair<QTreeWidgetItem*, int>> pending;
    // Pushed last to first, so that popping from the back visits rows from the top of the tree
    // down. If the limit is reached, the rows left unmeasured are the lowest ones.
    for (int i = tree->topLevelItemCount() - 1; i >= 0; --i)
        pending.emplace_back(tree->topLevelItem(i), tree->rootIsDecorated() ? 1 : 0);
    while (!pending.empty() && measured < kMeasuredRows) {
        // The pair is copied out before pop_back, because a reference into the vector would dangle
        // after it.
        const auto [item, depth] = pending.back();
        pending.pop_back();
        ++measured;
        // Indentation counts as part of the column. With an indentation of 20 pixels, a row at
        // depth 2 needs 40 pixels more than its text and padding.
        widest = std::max(widest, metrics.horizontalAdvance(item->text(0)) +
                                      depth * tree->indentation() + padding);
        // Children of a collapsed row are not visible and do not widen the column. The fit is
        // therefore run again after an expanded folder gets its rows.
        if (!item->isExpanded()) continue;
        for (int i = item->childCount() - 1; i >= 0; --i)
            pending.emplace_back(item->child(i), depth + 1);
    }
    // A widest row of 180 gives 220, one of 450 gives 450, and one of 750 is held at 600.
    tree->setColumnWidth(0, std::clamp(widest, kStartWidth, kMostWidth));
}

constexpr int kSearchLimit = 800;
// A second browse of the same folder within this time keeps the tree already drawn. Views that
// replace the browse rows reset _local_redraw_time, so going back to the folder is not swallowed.
constexpr double kRedrawDebounceSeconds = 0.35;

// The browse and search views share these headers, so the column numbers in write_file_row (1
// artist, 3 BPM, 4 time) fit both. The saved-songs view has its own headers, with BPM in column 2
// and key in column 3.
const QStringList& browse_headers() {
    static const QStringList headers = {QStringLiteral("Title"), QStringLiteral("Artist"),
                                        QStringLiteral("Type"), QStringLiteral("BPM"),
                                        QStringLiteral("Time")};
    return headers;
}

QString failure_text(const std::exception& e) {
    return QString::fromUtf8(e.what());
}

QString dash() {
    return QString::fromUtf8("—");
}

// A folder's shown name: its last component, or the whole path (a file-system root).
QString folder_name(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    return name.isEmpty() ? path : name;
}

// A tooltip shows rich text when it looks like markup; a file name never is.
QString plain_tooltip(const QString& text) {
    // Plain names pass through unchanged. A name such as "<b>x</b>.mp3" is escaped, so its
    // characters are shown literally, and the pre style keeps runs of spaces as they are.
    if (!Qt::mightBeRichText(text)) return text;
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() +
           QStringLiteral("</p>");
}

QTreeWidgetItem* folder_row(const QString& path) {
    auto* row = new QTreeWidgetItem(
        QStringList{QString::fromUtf8("📁 ") + strip_control_characters(folder_name(path)),
                    QString(), QStringLiteral("FOLDER"), QString(), QString()});
    // The full path travels in the item's data. The visible title is only the last component with
    // an icon and control characters removed, so it can't be used to find the folder again.
    LibraryItemData::dir(path).write(row);
    // An unfilled mark makes _on_local_item_expanded read the folder on first expansion.
    // Subfolders are thus listed only when opened, not with their parent.
    set_fill_mark(row, FillMark::unfilled);
    row->setToolTip(0, plain_tooltip(path));
    // The arrow is forced on because the folder's contents are not known yet. put_folder_rows
    // takes it away if the folder turns out to have no rows to show.
    row->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    return row;
}

// Stands in as the only child of an unread folder, so that expanding it shows something until the
// real rows replace it.
QTreeWidgetItem* placeholder_row(const QString& folder) {
    auto* row = new QTreeWidgetItem(
        QStringList{QString::fromUtf8("…"), QString(), QString(), QString(), QString()});
    LibraryItemData::placeholder(folder).write(row);
    return row;
}

bool has_cdg_partner(const QString& path) {
    const QFileInfo info(path);
    // completeBaseName cuts only the last extension, so "Song.v2.mp3" looks for "Song.v2.cdg" in
    // the same directory. Both spellings are tried because a file system may tell upper from lower
    // case.
    const QString base = info.path() + QLatin1Char('/') + info.completeBaseName();
    return QFileInfo(base + QStringLiteral(".cdg")).isFile() ||
           QFileInfo(base + QStringLiteral(".CDG")).isFile();
}

// The row path of an item (row numbers from the top level down), and back.
std::vector<int> row_path(const QTreeWidget* tree, const QTreeWidgetItem* item) {
    std::vector<int> rows;
    while (item) {
        QTreeWidgetItem* parent = item->parent();
        // The const_casts are there because Qt's index lookups take a non-const pointer; the item
        // is not changed. An item with no parent is looked up among the top-level rows, and gives
        // -1 if it isn't there.
        rows.push_back(parent ? parent->indexOfChild(const_cast<QTreeWidgetItem*>(item))
                              : tree->indexOfTopLevelItem(const_cast<QTreeWidgetItem*>(item)));
        item = parent;
    }
    // The walk went from the item up to the root, so the numbers are turned round. Child 3 of
    // top-level row 0 is collected as 3, 0 and returned as 0, 3.
    std::reverse(rows.begin(), rows.end());
    return rows;
}

// Work that finishes later holds this index instead of an item pointer. Qt moves a persistent
// index along when rows shift and invalidates it when its row is removed, whereas a plain pointer
// would dangle after the tree is cleared.
QPersistentModelIndex persistent_index(QTreeWidget* tree, QTreeWidgetItem* item) {
    if (!tree || !item) return {};
    QModelIndex index;
    for (int row : row_path(tree, item)) {
        if (row < 0) return {};
        // Each index becomes the parent of the next, so the loop descends one level per row
        // number. Column 0 is used throughout, because child rows hang from the first column.
        index = tree->model()->index(row, 0, index);
    }
    return QPersistentModelIndex(index);
}

QTreeWidgetItem* item_at(QTreeWidget* tree, const QPersistentModelIndex& index) {
    // An index whose row was removed is invalid and yields null here, which callers take as the
    // sign that their row is gone. The model comparison turns away an index belonging to another
    // tree.
    if (!tree || !index.isValid() || index.model() != tree->model()) return nullptr;
    std::vector<int> rows;
    for (QModelIndex at = index; at.isValid(); at = at.parent())
        rows.push_back(at.row());
    std::reverse(rows.begin(), rows.end());
    QTreeWidgetItem* item = nullptr;
    for (int row : rows) {
        // The first number picks a top-level row and each later one a child of the row just found.
        // For 0, 3 this gives top-level row 0, then its child 3.
        item = item ? item->child(row) : tree->topLevelItem(row);
        if (!item) return nullptr;
    }
    return item;
}

// A tempo as the file rows show it: the shortest decimal form with at least one decimal,
// cut to 6 characters (128.0, 127.96).
QString tempo_text(double bpm) {
    // Written as a negated comparison so that NaN is caught as well as zero and negative values.
    // Infinity passes that test and is stopped by isfinite.
    if (!(bpm > 0.0) || !std::isfinite(bpm)) return dash();
    QString text = QString::number(bpm, 'f', QLocale::FloatingPointShortest);
    // 128 becomes "128" and then "128.0". The cut below does not round: 127.956 is shown as
    // "127.95".
    if (!text.contains(QLatin1Char('.'))) text += QStringLiteral(".0");
    return text.left(6);
}

void write_file_row(QTreeWidgetItem* row, const Song& song) {
    row->setText(3, tempo_text(song.bpm));
    const QString artist = strip_control_characters(song.artist);
    // An unknown artist or duration leaves the cell's present text in place, so the folder name a
    // search puts in column 1 survives until a real artist is known.
    if (!artist.isEmpty()) row->setText(1, truncate_code_points(artist, 20));
    if (song.duration > 0.0) row->setText(4, minutes_seconds_text(song.duration, QString()));
}

// Writes a saved-songs row and answers its status text.
QString write_saved_row(QTreeWidgetItem* row, const Song& song) {
    const QStringList texts = saved_song_row_texts(song, true);
    // Column 0 keeps what was drawn when the row was made; only the cells a measurement can change
    // are rewritten.
    row->setText(1, texts[1]);
    row->setText(2, texts[2]);
    row->setText(3, texts[3]);
    row->setText(4, texts[4]);
    // All four texts go into one arg call, which replaces the markers in a single pass. With
    // chained calls, a title containing "%2" would have that part replaced by the next value.
    return QStringLiteral("Selected: %1  |  BPM %2  Key %3  %4")
        .arg(truncate_code_points(strip_control_characters(song.title), 28), texts[2], texts[3],
             texts[4]);
}

// No library song picked.
void clear_local_selection(MainWindow& w) {
    // Both fields go together, since either could name a song. selected_song is left as it was.
    w.selected_local_song_id.clear();
    w.selected_local_song_index = -1;
}

bool is_link(const QString& path) {
    return path.startsWith(QLatin1String("http"));
}

} // namespace

// --- wiring ---

void MainWindow::_connect_library() {
    // The search object is made and connected once, however often this runs. Its finished signal
    // is what draws the results, so it has to be connected before a search starts.
    if (!_library_search) {
        _library_search = new LibrarySearch(this);
        connect(_library_search, &LibrarySearch::finished, this,
                &MainWindow::_on_local_search_finished);
    }
    // A chooser that is already set is kept; the Qt folder dialog is only the default. _add_folder
    // goes through this function, so the dialog can be replaced without touching it.
    if (!choose_library_folder)
        choose_library_folder = [](QWidget* parent, const QString& title) {
            return QFileDialog::getExistingDirectory(parent, title);
        };
    if (local_search_box) {
        connect(local_search_box, &QLineEdit::returnPressed, this, &MainWindow::_search_local);
        connect(local_search_box, &QLineEdit::textChanged, this,
                &MainWindow::_on_local_search_text_changed);
    }
    if (btn_local_search)
        connect(btn_local_search, &QPushButton::clicked, this, [this] { _search_local(); });
    if (btn_local_back)
        connect(btn_local_back, &QPushButton::clicked, this, [this] { _local_nav_back(); });
    if (btn_local_fwd)
        connect(btn_local_fwd, &QPushButton::clicked, this, [this] { _local_nav_forward(); });
    if (btn_add_folder)
        connect(btn_add_folder, &QPushButton::clicked, this, [this] { _add_folder(); });
    if (btn_refresh_lib)
        connect(btn_refresh_lib, &QPushButton::clicked, this, [this] { _refresh_library(); });
    if (local_tree) {
        connect(local_tree, &QTreeWidget::clicked, this, [this] { _on_local_song_selected(); });
        connect(local_tree, &QTreeWidget::doubleClicked, this, [this] { _on_local_double(); });
    }
    // No history position may exist yet, so the Back and Forward buttons are brought into line
    // with it at once.
    _local_nav_update_buttons();
}

// --- paths and listing ---

QString MainWindow::_normalize_fs_path(const QString& path) const {
    return normalize_fs_path(path);
}

const QStringList& MainWindow::_local_media_extensions() const {
    return library_media_extensions();
}

// Answers nullopt when the folder could not be read, which differs from an empty vector for a
// folder with nothing in it. The failure is logged here, with the normalized path.
std::optional<std::vector<LibraryEntry>> MainWindow::_list_dir_entries_fast(const QString& folder) {
    QString failure;
    auto entries = list_dir_entries(folder, &failure);
    if (!entries)
        console_log(QStringLiteral("[LIBRARY] list failed '%1': %2")
                        .arg(normalize_fs_path(folder), failure));
    return entries;
}

// --- the browse view ---

namespace {

// The rows one folder level becomes: its subfolders, then its media files, each sorted by
// lower-case name. Reads the disk and makes rows not yet in any tree: runs on any thread.
struct FolderRows {
    bool listed = false;
    QString failure;
    QList<QTreeWidgetItem*> rows;
};

// A failed listing returns with listed false and the reason in failure, so the caller can tell it
// from an empty folder. The caller must put the rows into a tree or delete them.
FolderRows folder_rows(const QString& folder) {
    FolderRows out;
    const auto entries = list_dir_entries(folder, &out.failure);
    if (!entries) return out;
    out.listed = true;
    // Sorted by lower-case name, each key made once.
    std::vector<std::pair<QString, const LibraryEntry*>> folders;
    std::vector<std::pair<QString, const LibraryEntry*>> files;
    // The pairs point into entries instead of copying it. That holds because entries is not
    // changed and lives until the function returns.
    for (const LibraryEntry& entry : *entries)
        (entry.is_dir ? folders : files).emplace_back(entry.name.toLower(), &entry);
    const auto by_key = [](const auto& a, const auto& b) { return a.first < b.first; };
    // Stable, so names that differ only in case, such as "Mix" and "mix", stay in the order the
    // listing gave them.
    std::stable_sort(folders.begin(), folders.end(), by_key);
    std::stable_sort(files.begin(), files.end(), by_key);

    for (const auto& [key, entry] : folders) {
        try {
            QTreeWidgetItem* row = folder_row(entry->path);
            // The child goes in while the row is still outside any tree, so building it touches no
            // view and can happen on a worker.
            row->addChild(placeholder_row(entry->path));
            out.rows << row;
        } catch (const std::exception&) {
        }
    }
    for (const auto& [key, entry] : files) {
        try {
            const int dot = entry->name.lastIndexOf(QLatin1Char('.'));
            // Skips names with no dot and names whose only dot comes first, such as ".mp3", which
            // have no stem to show. For "Song.MP3" the extension taken below is ".MP3", dot
            // included.
            if (dot <= 0) continue;
            const QString ext = entry->name.mid(dot);
            if (!is_library_media_extension(ext)) continue;
            auto* row = new QTreeWidgetItem(QStringList{
                strip_control_characters(file_stem(entry->name)), QString(),
                is_library_audio_extension(ext) ? QStringLiteral("AUDIO") : QStringLiteral("VIDEO"),
                dash(), dash()});
            LibraryItemData::file(entry->path).write(row);
            row->setToolTip(0, plain_tooltip(entry->path));
            out.rows << row;
        } catch (const std::exception&) {
        }
    }
    return out;
}

// A folder row gets its rows, or the read-error row when the folder could not be listed.
void put_folder_rows(QTreeWidgetItem* item, const QString& folder, FolderRows rows) {
    // takeChildren only detaches the items, so they have to be deleted here. This clears the
    // placeholder, or older rows, before new ones go in, and prevents duplicates.
    qDeleteAll(item->takeChildren());
    if (!rows.listed) {
        console_log(QStringLiteral("[LIBRARY] list failed '%1': %2").arg(folder, rows.failure));
        auto* error = new QTreeWidgetItem(
            QStringList{QString::fromUtf8("(no se pudo leer — ¿volumen externo?)"), QString(),
                        QString(), QString(), QString()});
        error->setToolTip(0, plain_tooltip(folder));
        item->addChild(error);
        return;
    }
    // From here the tree item owns the rows, and the caller must not delete them.
    item->addChildren(rows.rows);
    // Happens when the folder holds neither subfolders nor media files. Without this the forced
    // arrow would stay on a folder that opens to nothing.
    if (item->childCount() == 0) item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
}

// A folder with more entries than this is listed on a worker when it is expanded: listing and
// sorting 20,000 names and making their rows holds the GUI thread about 100 ms.
constexpr int kFillOnWorkerEntries = 1000;


// Owns the listings of expanded folders on workers; one still running when the window goes is
// waited for and its rows dropped.
class FolderFills : public QObject {
public:
    explicit FolderFills(QObject* parent) : QObject(parent) {
        setObjectName(QStringLiteral("library_folder_fills"));
    }
    // Makes the object on first use, as a child of the window. The class has no Q_OBJECT, so
    // findChild can't tell its type from another QObject child: the object name is what identifies
    // it, and it must match the constructor's and stay unique among the window's children.
    static FolderFills* of(QObject* window) {
        auto* fills = window->findChild<FolderFills*>(QStringLiteral("library_folder_fills"),
                                                      Qt::FindDirectChildrenOnly);
        return fills ? fills : new FolderFills(window);
    }

    // `done` runs on the GUI thread with the rows; it owns them.
    void start(const QString& folder, std::function<void(FolderRows)> done) {
        // Folder and callback are captured by value, because start returns while the thread is
        // still listing.
        QThread* worker = QThread::create([this, folder, done] {
            FolderRows rows = folder_rows(folder);
            // Queued to this object, so the callback runs in its thread, where tree items may be
            // touched. The rows pass as plain pointers, and done becomes responsible for them.
            QMetaObject::invokeMethod(
                this, [done, rows] { done(rows); }, Qt::QueuedConnection);
        });
        _workers.start(this, worker);
    }

private:
    OwnedThreads _workers;
};

} // namespace

// Lists and fills at once on the calling thread. The mark is set before the rows go in, so an
// expansion signal arriving afterwards does not read the folder again. A folder that could not be
// read stays marked too, and is tried again when the tree is redrawn.
void MainWindow::_fill_local_dir_item(QTreeWidgetItem* item, const QString& folder_text) {
    const QString folder = normalize_fs_path(folder_text);
    if (folder.isEmpty() || !item) return;
    set_fill_mark(item, FillMark::filled);
    put_folder_rows(item, folder, folder_rows(folder));
}

void MainWindow::_fill_local_dir_item_safe(const QPersistentModelIndex& row,
                                           const QString& folder_text) {
    try {
        // The row is gone when a newer browse or search redrew the tree meanwhile.
        QTreeWidgetItem* item = item_at(local_tree, row);
        // Checked again here because this call was scheduled: several expansions of the same row
        // may have queued up before the first one filled it.
        if (!item || fill_mark_of(item) == FillMark::filled) return;
        const QString folder = normalize_fs_path(folder_text);
        if (folder.isEmpty() || !folder_has_more_entries_than(folder, kFillOnWorkerEntries)) {
            _fill_local_dir_item(item, folder);
            fit_title_column(local_tree);
            return;
        }
        // Marked now, so a second expansion while the worker lists does not list again.
        set_fill_mark(item, FillMark::filled);
        // Only the persistent index and the path are captured, not the item. The tree may be
        // redrawn while the worker lists, and item_at then answers null.
        FolderFills::of(this)->start(folder, [this, row, folder](FolderRows rows) {
            QTreeWidgetItem* still = local_tree ? item_at(local_tree, row) : nullptr;
            if (!still) {
                // These rows never entered a tree, so no parent will delete them.
                qDeleteAll(rows.rows);
                return;
            }
            put_folder_rows(still, folder, std::move(rows));
            fit_title_column(local_tree);
        });
    } catch (const std::exception& e) {
        console_log(QStringLiteral("[LIBRARY] fill safe: ") + failure_text(e));
    }
}

void MainWindow::_on_local_item_expanded(QTreeWidgetItem* item) {
    try {
        const LibraryItemData data = LibraryItemData::of(item);
        if (data.kind != LibraryItemData::Kind::dir || fill_mark_of(item) == FillMark::filled)
            return;
        const QPersistentModelIndex row = persistent_index(local_tree, item);
        const QString folder = data.value;
        // Filling is put off until the expansion signal has returned, so the row's children are
        // not replaced while the tree is still handling the expansion.
        schedule(0, this, [this, row, folder] { _fill_local_dir_item_safe(row, folder); });
    } catch (const std::exception& e) {
        console_log(QStringLiteral("[LIBRARY] expand: ") + failure_text(e));
    }
}

// Draws the given folder and the library roots as expanded top-level rows. With record_nav the
// folder also enters the history; Back, Forward and _local_nav_go pass false because they set the
// position themselves. History and search state are updated before the redraw is considered, so
// they hold even when the tree is left as it is.
void MainWindow::_browse_local_root(const QString& folder_text, bool record_nav) {
    const QString folder = normalize_fs_path(folder_text);
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        console_log(QStringLiteral("[LIBRARY] browse: not a directory: ") + folder);
        return;
    }
    if (record_nav) {
        try {
            if (_local_nav_history.isEmpty() ||
                normalize_fs_path(_local_nav_history.last()) != folder)
                _local_nav_history << folder;
            _local_nav_pos = static_cast<int>(_local_nav_history.size()) - 1;
            _local_current_dir = folder;
            _local_nav_update_buttons();
        } catch (const std::exception& e) {
            console_log(QStringLiteral("[LIBRARY] nav seed: ") + failure_text(e));
        }
    }
    _local_search_mode = false;
    // A search still walking would replace this view when it ends.
    if (_library_search) _library_search->cancel();

    const double now = monotonic_now();
    // The comparison needs the same folder and a recent time. After 0.2 seconds the same folder is
    // skipped, while another folder is drawn at once.
    if (_local_redraw_time && _local_redraw_dir == folder &&
        now - *_local_redraw_time < kRedrawDebounceSeconds)
        return;
    // Taken before the two fields are overwritten. It decides only whether the browse is logged,
    // so redrawing the same folder does not repeat the line.
    const QString previous = _local_redraw_time ? _local_redraw_dir : QString();
    _local_redraw_time = now;
    _local_redraw_dir = folder;

    if (!local_tree) return;
    // The waiting entries refer to rows that the next line deletes.
    _local_row_measurements.clear();
    local_tree->clear();
    local_tree->setColumnCount(5);
    local_tree->setHeaderLabels(browse_headers());
    local_tree->setUniformRowHeights(true);
    local_tree->setItemsExpandable(true);
    local_tree->setRootIsDecorated(true);
    // A double-click opens the folder through _on_local_double. If it also expanded the row, the
    // folder would be listed just before the tree is redrawn.
    local_tree->setExpandsOnDoubleClick(false);

    const QStringList roots =
        config ? existing_library_roots(config->library_roots()) : QStringList();
    QStringList top;
    // A folder that isn't itself a root comes first, above the roots. With roots A and B, browsing
    // C gives C, A, B, while browsing B gives A, B.
    if (!roots.contains(folder)) top << folder;
    top << roots;

    // The function runs for each browse, and a second connection would call the expansion handler
    // twice per click.
    if (!_local_expand_connected) {
        connect(local_tree, &QTreeWidget::itemExpanded, this, &MainWindow::_on_local_item_expanded);
        _local_expand_connected = true;
    }

    for (const QString& path : top) {
        QTreeWidgetItem* row = folder_row(path);
        // The order matters: an item can be expanded only once it is in a tree, and it must be
        // filled before setExpanded, whose signal would otherwise schedule a second listing.
        local_tree->addTopLevelItem(row);
        _fill_local_dir_item(row, path);
        row->setExpanded(true);
    }
    fit_title_column(local_tree);
    if (folder != previous)
        console_log(
            QStringLiteral("[LIBRARY] browse OK roots=%1 path=%2").arg(top.size()).arg(folder));
}

// Shows the first library root that exists. Only when there is none, or browsing throws, does it
// fall back to the saved songs, grouped by saved_songs_view.
void MainWindow::_load_library() {
    const QStringList roots =
        config ? existing_library_roots(config->library_roots()) : QStringList();
    if (!roots.isEmpty()) {
        try {
            _browse_local_root(roots.first(), true);
            return;
        } catch (const std::exception& e) {
            console_log(QStringLiteral("[LIBRARY] browse root: ") + failure_text(e));
        }
    }
    if (!local_tree || !config) return;
    if (_library_search) _library_search->cancel();
    _local_search_mode = false;
    // The tree no longer shows the last browsed folder, so the time is cleared; otherwise a browse
    // of that folder right after this would be skipped.
    _local_redraw_time.reset();
    _local_row_measurements.clear();
    local_tree->clear();
    local_tree->setColumnCount(5);
    local_tree->setHeaderLabels({QStringLiteral("Library"), QStringLiteral("Artist"),
                                 QStringLiteral("BPM"), QStringLiteral("Key"),
                                 QStringLiteral("Time")});

    const std::vector<SongPtr> songs = config->songs();
    const SavedSongsView view = saved_songs_view(songs, resource_dir());
    const auto song_row = [](const SongPtr& song) {
        const bool exists = QFileInfo(song->path).isFile();
        auto* row = new QTreeWidgetItem(saved_song_row_texts(*song, exists));
        // Rows carry the song's id, not its path, so a click finds the song again through the
        // store.
        LibraryItemData::song(song->id).write(row);
        row->setToolTip(0, plain_tooltip(song->path));
        // Greyed rows are songs whose file is not on disk now. They stay in the list and keep
        // their id.
        if (!exists) {
            row->setForeground(0, QColor(QStringLiteral("#666")));
            row->setForeground(1, QColor(QStringLiteral("#666")));
        }
        return row;
    };
    for (const SongPtr& song : view.loose)
        local_tree->addTopLevelItem(song_row(song));
    for (const auto& [name, group] : view.groups) {
        auto* row = new QTreeWidgetItem(
            QStringList{QString::fromUtf8("📁 ") + strip_control_characters(name),
                        QStringLiteral("%1 songs").arg(group.size())});
        for (const SongPtr& song : group)
            row->addChild(song_row(song));
        local_tree->addTopLevelItem(row);
    }
    console_log(QStringLiteral("[LIBRARY] UI folders=%1 loose=%2 songs=%3")
                    .arg(view.groups.size())
                    .arg(view.loose.size())
                    .arg(songs.size()));
}

void MainWindow::_refresh_library() {
    crash_protect(this, "_refresh_library", [&] {
        if (status)
            status->showMessage(QStringLiteral("Refreshing library - checking active files..."));
        _load_library();
        if (status) status->showMessage(QStringLiteral("Library refreshed"));
    });
}

void MainWindow::_add_folder() {
    crash_protect(this, "_add_folder", [&] {
        const QString chosen = choose_library_folder
                                   ? choose_library_folder(this, QStringLiteral("Add Folder"))
                                   : QString();
        if (chosen.isEmpty()) return;
        const QString folder = normalize_fs_path(chosen);
        if (!QFileInfo(folder).isDir()) {
            if (status)
                status->showMessage(QStringLiteral("Invalid folder: ") +
                                    strip_control_characters(folder));
            return;
        }
        if (config) {
            // The list passed holds just this folder, so it takes the place of the earlier roots
            // and does not join them.
            config->set_library_roots({folder});
            // A failed save is ignored here, so the new folder is still browsed and used in this
            // session.
            try {
                config->save_songs_in_background();
            } catch (...) {
            }
        }
        // Auto DJ learns the new folder's MP3 files.
        schedule(300, this, [this] { _ensure_auto_dj_mp3_pool(); });
        _browse_local_root(folder, true);
        if (status)
            status->showMessage(QStringLiteral("Local Library: ") +
                                strip_control_characters(folder_name(folder)));
    });
}

// --- folder history ---

namespace {

// Back and Forward: browse the history entry at the position, without recording it.
void show_history_entry(MainWindow& w) {
    // The callers have already checked the history and moved the position, so the index is in
    // range.
    const QString folder = w._local_nav_history[w._local_nav_pos];
    w._local_current_dir = folder;
    w._browse_local_root(folder, false);
    w._local_nav_update_buttons();
    if (w.status)
        w.status->showMessage(QStringLiteral("Local: ") +
                              strip_control_characters(folder_name(folder)));
}

} // namespace

void MainWindow::_local_nav_go(const QString& folder_text, bool record) {
    const QString folder = QDir::toNativeSeparators(QDir::cleanPath(folder_text.trimmed()));
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) return;
    if (record) {
        // Entering a folder after going back drops the forward entries, as in a web browser. With
        // A, B, C and the position on A, going to D keeps A, appends D and puts the position at 1.
        if (_local_nav_pos >= 0 && _local_nav_pos < _local_nav_history.size() - 1)
            _local_nav_history = _local_nav_history.mid(0, _local_nav_pos + 1);
        // Entering the folder that is already last adds no duplicate, so Back doesn't seem to do
        // nothing. Both sides are normalized because the stored text may be written differently.
        if (_local_nav_history.isEmpty() ||
            normalize_fs_path(_local_nav_history.last()) != normalize_fs_path(folder))
            _local_nav_history << folder;
        _local_nav_pos = static_cast<int>(_local_nav_history.size()) - 1;
    }
    _local_current_dir = folder;
    _browse_local_root(folder, false);
    _local_nav_update_buttons();
}

void MainWindow::_local_nav_back() {
    if (_local_nav_pos <= 0 || _local_nav_history.isEmpty()) {
        _local_nav_update_buttons();
        return;
    }
    // The min brings a position past the end back inside the list. With three entries, position 2
    // gives 1, and a position of 5 gives 2, the last entry.
    _local_nav_pos = std::min<int>(_local_nav_pos, _local_nav_history.size()) - 1;
    show_history_entry(*this);
}

void MainWindow::_local_nav_forward() {
    // Nothing lies ahead at the last entry or when no position is set (-1). The buttons are
    // refreshed in case they were out of step.
    if (_local_nav_pos < 0 || _local_nav_pos >= _local_nav_history.size() - 1) {
        _local_nav_update_buttons();
        return;
    }
    ++_local_nav_pos;
    show_history_entry(*this);
}

void MainWindow::_local_nav_update_buttons() {
    if (btn_local_back) btn_local_back->setEnabled(_local_nav_pos > 0);
    if (btn_local_fwd)
        btn_local_fwd->setEnabled(_local_nav_pos >= 0 &&
                                  _local_nav_pos < _local_nav_history.size() - 1);
}

// --- the search view ---

void MainWindow::_search_local() {
    const QString query =
        local_search_box ? local_search_box->text().trimmed().toLower() : QString();
    const QStringList words = library_search_words(query);
    const QStringList roots =
        config ? existing_library_roots(config->library_roots()) : QStringList();
    // A folder that has since been deleted or unmounted counts as no current folder, so the search
    // and the restored view fall back to the library roots.
    const std::optional<QString> current =
        _local_current_dir && QFileInfo(*_local_current_dir).isDir()
            ? std::optional<QString>(normalize_fs_path(*_local_current_dir))
            : std::nullopt;

    // An empty box means leaving the search: the current folder is shown again, or else the first
    // root. roots.value(0) gives an empty string when there are no roots, which leads to the Add
    // Folder message.
    if (words.isEmpty()) {
        _local_search_mode = false;
        if (_library_search) _library_search->cancel();
        const QString folder = current ? *current : roots.value(0);
        if (!folder.isEmpty()) {
            try {
                // Not recorded, because coming back from a search is not a new step in the folder
                // history.
                _browse_local_root(folder, false);
            } catch (const std::exception& e) {
                console_log(QStringLiteral("[LOCAL SEARCH] restore browse: ") + failure_text(e));
            }
            return;
        }
        if (local_tree) local_tree->clear();
        if (status) status->showMessage(QStringLiteral("Local Library: Add Folder first"));
        return;
    }

    QStringList folders = roots;
    // The current folder is searched before the roots, so its files come up even when it lies
    // outside them.
    if (current && !folders.contains(*current)) folders.prepend(*current);
    if (folders.isEmpty()) {
        if (status)
            status->showMessage(QStringLiteral("Local Library: Add Folder first, then search"));
        return;
    }
    const QString shown = strip_control_characters(query);
    if (status) status->showMessage(QStringLiteral("Searching local files for '%1'...").arg(shown));
    // Kept for the result handler, which runs later, when the box may already hold other text.
    _local_search_query = query;
    _local_search_roots = static_cast<int>(folders.size());
    // _connect_library creates the search and connects its result signal, so the pointer is set
    // before the next line uses it.
    if (!_library_search) _connect_library();
    _library_search->start(folders, words, kSearchLimit);
}

void MainWindow::_on_local_search_finished(quint64, const LibrarySearchResult& result) {
    crash_protect(this, "_on_local_search_finished", [&] {
        for (const QString& failure : result.walk_failures)
            console_log(QStringLiteral("[LOCAL SEARCH] walk ") + failure);
        if (!result.failure.isEmpty()) {
            console_log(QStringLiteral("[LOCAL SEARCH] ") + result.failure);
            if (status) status->showMessage(QStringLiteral("Search error: ") + result.failure);
            // A failed search leaves the tree and the search mode as they were. Single folders
            // that could not be walked are only logged above and do not stop the results from
            // being shown.
            return;
        }
        if (!local_tree) return;
        _local_search_mode = true;
        // Clearing the box soon after a browse leads back to the same folder. Without the reset
        // that browse could fall within the redraw delay and leave the search rows standing.
        _local_redraw_time.reset();
        _local_row_measurements.clear();
        local_tree->clear();
        local_tree->setColumnCount(5);
        local_tree->setHeaderLabels(browse_headers());
        // Collected first and added in one call, so the tree does not update for each of up to 800
        // rows.
        QList<QTreeWidgetItem*> rows;
        for (const QString& path : result.paths) {
            try {
                const QFileInfo info(path);
                QString title = strip_control_characters(file_stem(info.fileName()));
                // The mark shows that a matching .cdg file lies beside this one. It belongs to the
                // visible title only; the path in the item's data stays as it is.
                if (has_cdg_partner(path)) title += QStringLiteral(" [CD+G]");
                auto* row = new QTreeWidgetItem(
                    QStringList{title, strip_control_characters(QFileInfo(info.path()).fileName()),
                                type_column_text(path), dash(), dash()});
                LibraryItemData::file(path).write(row);
                row->setToolTip(0, plain_tooltip(path));
                rows << row;
            } catch (const std::exception& e) {
                console_log(QStringLiteral("[LOCAL SEARCH] item: ") + failure_text(e));
            }
        }
        local_tree->addTopLevelItems(rows);
        fit_title_column(local_tree);
        const int hits = static_cast<int>(result.paths.size());
        const QString query = strip_control_characters(_local_search_query);
        QString text = QStringLiteral("Local search: %1 file(s) for '%2'").arg(hits).arg(query);
        // The number in the text is written by hand and has to change together with kSearchLimit.
        // Exactly 800 hits also get the note, because the count alone can't show whether more
        // files matched.
        if (hits >= kSearchLimit) text += QStringLiteral(" (limit 800)");
        if (status) status->showMessage(text);
        console_log(QString::fromUtf8("[LOCAL SEARCH] '%1' → %2 hits under %3 root(s)")
                        .arg(query)
                        .arg(hits)
                        .arg(_local_search_roots));
    });
}

void MainWindow::_on_local_search_text_changed(const QString& text) {
    crash_protect(this, "_on_local_search_text_changed", [&] {
        if (!text.trimmed().isEmpty()) return;
        // A search still walking counts as shown: its view would replace the cleared box's.
        if (_local_search_mode || (_library_search && _library_search->busy())) _search_local();
    });
}

// --- picking a song ---

SongPtr MainWindow::_song_from_local_path(const QString& path_text) {
    const QString path = normalize_fs_path(path_text);
    if (config) {
        SongPtr found = config->with_songs([&](std::vector<SongPtr>& songs) -> SongPtr {
            // Both paths are normalized, so two spellings of one file don't produce two songs. The
            // first match wins.
            for (const SongPtr& song : songs)
                if (song && normalize_fs_path(song->path) == path) return song;
            return nullptr;
        });
        if (found) {
            found->source = QStringLiteral("local");
            return found;
        }
    }
    SongPtr song = Song::make(file_stem(QFileInfo(path).fileName()), QStringLiteral("Unknown"),
                              path, QStringLiteral("local"));
    if (_path_is_cdg_karaoke(path)) {
        song->has_cdg = true;
        song->is_karaoke = true;
    }
    if (config) config->with_songs([&](std::vector<SongPtr>& songs) { songs.push_back(song); });
    return song;
}

// A file row gets its song from the path and a saved row from the id. Either may leave a
// measurement running, in which case the row is remembered and finished by _on_local_row_measured.
// Branches that return early skip the connection at the end, having nothing to wait for.
void MainWindow::_on_local_song_selected() {
    crash_protect(this, "_on_local_song_selected", [&] {
        QTreeWidgetItem* item = local_tree ? local_tree->currentItem() : nullptr;
        if (!item) return;
        const LibraryItemData data = LibraryItemData::of(item);
        switch (data.kind) {
        case LibraryItemData::Kind::dir:
            clear_local_selection(*this);
            return;
        case LibraryItemData::Kind::file: {
            const SongPtr song = _song_from_local_path(data.value);
            selected_local_song_id = song->id;
            selected_song = song;
            // The index of the other source is cleared too, so that only one list counts as the
            // origin of the selected song.
            selected_local_song_index = -1;
            selected_yt_song_index = -1;
            selected_song_source = QStringLiteral("local");
            bool pending = false;
            try {
                // The tags now; the tempo and key come from a worker and fill the row later.
                pending = _measure_track(song, 0, 0, false);
                write_file_row(item, *song);
            } catch (const std::exception&) {
            }
            // The row is kept as a persistent index because the tree may be redrawn before the
            // worker answers. The false says it has the browse layout, not that of the saved
            // songs.
            if (pending)
                _local_row_measurements.push_back(
                    {song, persistent_index(local_tree, item), false});
            break;
        }
        case LibraryItemData::Kind::song_id: {
            if (data.value.isEmpty()) {
                clear_local_selection(*this);
                return;
            }
            selected_local_song_id = data.value;
            selected_local_song_index = -1;
            selected_yt_song_index = -1;
            selected_song_source = QStringLiteral("local");
            if (yt_table) yt_table->clearSelection();
            const SongPtr song =
                config ? config->with_songs([&](std::vector<SongPtr>& songs) -> SongPtr {
                    for (const SongPtr& s : songs)
                        if (s && s->id == data.value) return s;
                    return nullptr;
                })
                       : nullptr;
            // The id and source stay set although no song with that id was found; selected_song
            // keeps its earlier value.
            if (!song) return;
            selected_song = song;
            bool pending = false;
            // The file is read only if tempo, key or duration is missing, so clicking a complete
            // song costs no disk access. Links have no local file to read.
            if ((song->bpm <= 0.0 || song->key.trimmed().isEmpty() || song->duration <= 0.0) &&
                !song->path.isEmpty() && !is_link(song->path)) {
                try {
                    const AudioMetadata tags = extract_audio_metadata(song->path);
                    const QString stem = file_stem(QFileInfo(song->path).fileName());
                    // A tag fills a gap and does not overwrite a value already there: a song at
                    // 128 keeps it when the tag says 127, while one at 0 takes 127.
                    if (song->bpm <= 0.0 && tags.bpm > 0.0) song->bpm = tags.bpm;
                    if (song->key.trimmed().isEmpty() && !tags.key.isEmpty()) song->key = tags.key;
                    if (song->duration <= 0.0 && tags.duration > 0.0)
                        song->duration = tags.duration;
                    if ((song->artist.isEmpty() || song->artist == QLatin1String("Unknown")) &&
                        !tags.artist.isEmpty())
                        song->artist = tags.artist;
                    if ((song->title.isEmpty() || song->title == stem) && !tags.title.isEmpty())
                        song->title = tags.title;
                } catch (const std::exception& e) {
                    console_log(QStringLiteral("[LIBRARY] click tags: ") + failure_text(e));
                }
                try {
                    // Tested again because the tags may have closed the gap. Only a missing tempo
                    // or key starts a measurement; a missing duration alone does not.
                    if (song->bpm <= 0.0 || song->key.trimmed().isEmpty()) {
                        const QString title =
                            truncate_code_points(strip_control_characters(song->title), 30);
                        if (status)
                            status->showMessage((song->bpm <= 0.0
                                                     ? QStringLiteral("Detecting BPM: %1...")
                                                     : QStringLiteral("Detecting Key: %1..."))
                                                    .arg(title));
                        pending = _measure_track(song, 0, 0, true);
                    }
                } catch (const std::exception& e) {
                    console_log(QStringLiteral("[LIBRARY] click audio detect: ") + failure_text(e));
                }
                // With a measurement pending the values aren't final yet, so no save is started
                // here.
                if (!pending && config) {
                    try {
                        config->save_songs_in_background();
                    } catch (...) {
                    }
                }
            }
            const QString shown = write_saved_row(item, *song);
            if (pending)
                _local_row_measurements.push_back({song, persistent_index(local_tree, item), true});
            else if (status)
                status->showMessage(shown);
            break;
        }
        default:
            clear_local_selection(*this);
            return;
        }
        // Connected on first need and only once, since a second connection would run the handler
        // twice for each result. The flag stays set for later clicks.
        if (!_local_row_measurements.empty() && track_analysis && !_local_measured_connected) {
            // Connected after the window's own handler, which fills the song first.
            connect(track_analysis, &TrackAnalysisWorker::measured, this,
                    [this] { _on_local_row_measured(); });
            _local_measured_connected = true;
        }
    });
}

// The signal's arguments are ignored. Instead, each remembered row is checked against the
// measurements still running, so one call can finish several rows, including two that wait for the
// same song.
void MainWindow::_on_local_row_measured() {
    crash_protect(this, "_on_local_row_measured", [&] {
        const auto still_measured = [this](const SongPtr& song) {
            for (const auto& [token, request] : _track_measurements)
                if (request.song == song) return true;
            return false;
        };
        std::vector<LocalRowMeasurement> waiting;
        for (LocalRowMeasurement& entry : _local_row_measurements) {
            if (still_measured(entry.song)) {
                // Entries still being measured move to the new list and replace the old one at the
                // end. Finished entries, and those whose row is gone, are dropped by not being
                // moved.
                waiting.push_back(std::move(entry));
                continue;
            }
            QTreeWidgetItem* row = item_at(local_tree, entry.row);
            if (!row) continue;
            if (entry.saved_view) {
                const QString shown = write_saved_row(row, *entry.song);
                // Another row may have been picked during the measurement, and its status text
                // must not be replaced by this song's.
                if (status && local_tree->currentItem() == row) status->showMessage(shown);
            } else {
                write_file_row(row, *entry.song);
            }
        }
        _local_row_measurements = std::move(waiting);
    });
}

// A folder row is entered and recorded in the history; a song row goes to the DJ list. Works from
// the tree's current item, like the single click.
void MainWindow::_on_local_double() {
    crash_protect(this, "_on_local_double", [&] {
        QTreeWidgetItem* item = local_tree ? local_tree->currentItem() : nullptr;
        if (!item) return;
        const LibraryItemData data = LibraryItemData::of(item);
        SongPtr song;
        switch (data.kind) {
        case LibraryItemData::Kind::dir:
            try {
                _local_nav_go(data.value, true);
                if (status)
                    status->showMessage(QStringLiteral("Local: ") +
                                        strip_control_characters(folder_name(data.value)));
            } catch (const std::exception& e) {
                console_log(QStringLiteral("[LIBRARY] enter folder: ") + failure_text(e));
            }
            return;
        case LibraryItemData::Kind::file:
            song = _song_from_local_path(data.value);
            break;
        case LibraryItemData::Kind::song_id:
            // Looked up by id at the moment of the double-click, so a song removed from the store
            // since the row was drawn gives null and adds nothing.
            if (config)
                song = config->with_songs([&](std::vector<SongPtr>& songs) -> SongPtr {
                    for (const SongPtr& s : songs)
                        if (s && s->id == data.value) return s;
                    return nullptr;
                });
            break;
        default:
            return;
        }
        if (!song) return;
        song->source = QStringLiteral("local");
        // The message appears only when _dj_push answers true, so the status bar doesn't announce
        // a song that was not added.
        if (_dj_push(song) && status)
            status->showMessage(QStringLiteral("Added to DJ: ") +
                                truncate_code_points(strip_control_characters(song->title), 30));
    });
}

} // namespace morvelin
