// The DJ HISTORY and KARAOKE HISTORY lists of the window: recording a loaded song, drawing both
// lists, and putting a DJ history entry back at the head of the DJ playlist.
#include "console/mainwindow.h"

#include "core/crash_guard.h"
#include "core/log.h"
#include "library/history_rules.h"

#include <QFileInfo>
#include <QListWidget>
#include <QStatusBar>
#include <exception>

namespace morvelin {

namespace {

QString failure_text(const std::exception& e) {
    return QString::fromUtf8(e.what());
}

// Each item carries the row's index under Qt::UserRole, so a double-click finds the entry by that
// stored number and not by its place in the list. A null list is skipped, which lets
// _load_histories run when only one of the two lists exists.
void fill(QListWidget* list, const std::vector<HistoryRow>& rows) {
    if (!list) return;
    list->clear();
    for (const HistoryRow& row : rows) {
        auto* item = new QListWidgetItem(row.text, list);
        item->setData(Qt::UserRole, row.index);
    }
}

} // namespace

void MainWindow::_connect_histories() {
    if (dj_history_list)
        connect(dj_history_list, &QListWidget::itemDoubleClicked, this,
                &MainWindow::_on_dj_history_double_click);
}

void MainWindow::_record_dj_history(const SongPtr& song) {
    crash_protect(this, "_record_dj_history", [&] {
        if (!song) return;
        // The stamp and the save are caught apart, so a song whose duration could not be stamped
        // is still recorded.
        try {
            stamp_known_duration(song, known_durations, deck_songs);
        } catch (const std::exception& e) {
            console_log(QStringLiteral("[HISTORY] stamp: ") + failure_text(e));
        }
        try {
            if (config) config->add_to_dj_history(song);
        } catch (const std::exception& e) {
            console_log(QStringLiteral("[HISTORY] save: ") + failure_text(e));
        }
    });
}

void MainWindow::_load_histories() {
    crash_protect(this, "_load_histories", [&] {
        if (!config) return;
        fill(dj_history_list, dj_history_rows(config->dj_history));
        fill(karaoke_history_list, karaoke_history_rows(config->karaoke_history));
    });
}

void MainWindow::_on_dj_history_double_click(QListWidgetItem* item) {
    crash_protect(this, "_on_dj_history_double_click", [&] {
        if (!item || !config) return;
        bool ok = false;
        const int index = item->data(Qt::UserRole).toInt(&ok);
        // An item whose stored data does not convert to an integer leaves ok false and stops here.
        // Without the check toInt would give 0, and the entry with index 0 would be restored
        // instead.
        if (!ok) return;
        const auto exists = [](const QString& path) {
            return !path.isEmpty() && QFileInfo(path).isFile();
        };
        // A library song may be changed in place, under the store's lock.
        const std::optional<HistoryRestore> restore =
            config->with_songs([&](std::vector<SongPtr>& library) {
                // The exists check lets the restore tell a path that still names a regular file
                // from an empty path, a directory or a deleted file.
                return restore_history_entry(config->dj_history, index, library, exists);
            });
        if (!restore || !restore->song) return;
        // Nothing has touched the playlist before this point, so a failed restore leaves it as it
        // was. The list is redrawn last, once the song is at the head.
        dj_playlist.push_front(restore->song);
        if (status) status->showMessage(history_restore_status(*restore->song));
        _refresh_dj_list();
    });
}

} // namespace morvelin
