// DJ SET mode: Auto DJ fed set folder by set folder, in path order, with up to 3 random MP3s of
// each, nothing played within 4 hours. The set folders' MP3s are walked on a worker only; the
// GUI thread builds its folder map from memory, so a large library never holds the tick.
#include "console/mainwindow.h"

#include "autodj/auto_dj_refill_rules.h"
#include "autodj/dj_set_rules.h"
#include "console/deck_widget.h"
#include "core/clock.h"
#include "core/crash_guard.h"
#include "core/log.h"
#include "core/scheduler.h"
#include "library/library_rules.h"

#include <QApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSignalBlocker>
#include <QStatusBar>

namespace morvelin {

namespace {

constexpr int kDjSetWorkerFolders = 800;
// DJ SET ON's own scan of each root, which its seed of 30 is drawn from.
constexpr int kDjSetSeedFolders = 400;

QString failure_text() {
    return describe_failure(std::current_exception()).text;
}

void dj_set_status(MainWindow& w, const QString& text) {
    if (w.status) w.status->showMessage(text);
}

} // namespace

void MainWindow::_connect_dj_set() {
    _set_dj_set_button_ui(false);
    if (btn_add_dj)
        connect(btn_add_dj, &QPushButton::clicked, this,
                [this](bool checked) { _on_dj_set_clicked(checked); });
    if (btn_add_files)
        connect(btn_add_files, &QPushButton::clicked, this, [this] { _add_dj_set_folder(); });
}

void MainWindow::_add_dj_set_folder() {
    const QString chosen =
        choose_library_folder
            ? choose_library_folder(this, QString::fromUtf8("Add Set — folder for DJ SET"))
            : QString();
    if (chosen.trimmed().isEmpty() || !config) return;
    const QString folder = normalize_path(chosen.trimmed());
    QStringList roots = config->dj_set_roots();
    if (!roots.contains(folder)) roots.append(folder);
    config->set_dj_set_roots(roots);
    try {
        config->save_dj_set_roots();
    } catch (...) {
        console_log(QStringLiteral("[DJ SET] save roots: ") + failure_text());
    }
    try {
        _schedule_dj_set_cache_rebuild(_get_dj_set_roots());
    } catch (...) {
        console_log(QStringLiteral("[DJ SET] cache: ") + failure_text());
    }
    dj_set_status(*this, QString::fromUtf8("Add Set: %1 (%2 folder(s)) — press DJ SET")
                             .arg(QFileInfo(folder).fileName())
                             .arg(roots.size()));
    console_log(QString::fromUtf8("[DJ SET] Add Set → %1 total=%2").arg(folder).arg(roots.size()));
}

QStringList MainWindow::_get_dj_set_roots() {
    if (!config) return {};
    const QStringList set_roots = refill_roots(config->dj_set_roots());
    return set_roots.isEmpty() ? refill_roots(config->library_roots()) : set_roots;
}

void MainWindow::_set_dj_set_button_ui(bool on) {
    crash_protect(this, "_set_dj_set_button_ui", [&] {
        if (!btn_add_dj) return;
        const QSignalBlocker block(btn_add_dj);
        btn_add_dj->setChecked(on);
        btn_add_dj->setText(on ? QStringLiteral("DJ SET: ON") : QStringLiteral("DJ SET: OFF"));
        btn_add_dj->setStyleSheet(
            on ? QStringLiteral("QPushButton { background-color: #ff9500; color: #000; border: "
                                "2px solid #ffcc66; border-radius: 6px; font-weight: bold; "
                                "padding: 4px 12px; }QPushButton:hover { background-color: "
                                "#ffb84d; }")
               : QStringLiteral("QPushButton { background-color: #333; color: #aaa; border: 1px "
                                "solid #555; border-radius: 6px; font-weight: bold; padding: "
                                "4px 12px; }QPushButton:hover { border-color: #ff9500; color: "
                                "#ddd; }"));
    });
}

void MainWindow::_on_dj_set_clicked(bool checked) {
    const bool wanted = btn_add_dj ? btn_add_dj->isChecked() : checked;
    if (wanted) {
        _dj_set_from_library();
        _set_dj_set_button_ui(_dj_set_mode);
        return;
    }
    _dj_set_mode = false;
    _dj_set_queue.clear();
    _set_dj_set_button_ui(false);
    dj_set_status(*this, QString::fromUtf8("DJ SET: OFF — Auto DJ keeps mixing random MP3s"));
    console_log(QStringLiteral("[DJ SET] OFF (Auto DJ continues)"));
    if (auto_dj) _ensure_playlist_loaded(true);
}

void MainWindow::_dj_set_from_library() {
    crash_protect(this, "_dj_set_from_library", [&] {
        QStringList roots;
        try {
            roots = _get_dj_set_roots();
        } catch (...) {
        }
        if (roots.isEmpty()) {
            _dj_set_mode = false;
            _set_dj_set_button_ui(false);
            dj_set_status(*this, QStringLiteral("DJ SET: use Add Set to choose folders first"));
            console_log(QStringLiteral("[DJ SET] No Add Set roots"));
            return;
        }
        _dj_set_used.clear();
        _dj_set_queue.clear();
        _dj_set_mode = true;

        QSet<QString> on_deck;
        for (int deck : {1, 2}) {
            DeckWidget* panel = deck_panel(deck);
            if (!panel || !panel->current_song) continue;
            const SongPtr& song = panel->current_song;
            on_deck.insert(refill_key(song->path.isEmpty() ? song->direct_url : song->path));
        }
        if (on_deck.isEmpty())
            dj_playlist.clear();
        else
            dj_playlist.remove_if(
                [&](const SongPtr& s) { return !s || !on_deck.contains(refill_key(s->path)); });

        _set_dj_set_button_ui(true);
        try {
            auto_dj = true;
            if (auto_dj_btn) {
                const QSignalBlocker block(auto_dj_btn);
                auto_dj_btn->setChecked(true);
                auto_dj_btn->setText(QStringLiteral("AUTO DJ: ON"));
            }
            // The same fresh start as AUTO DJ ON: a pause left from before must not keep the
            // keep-alive off, and no old hold or refill stamp carries over.
            _auto_dj_state.switched();
            _auto_dj_user_paused = false;
            _auto_dj_refill_last_ts = 0.0;
            if (_playlist_refill_timer && !_playlist_refill_timer->isActive())
                _playlist_refill_timer->start(3000);
        } catch (...) {
            console_log(QStringLiteral("[DJ SET] auto-dj on: ") + failure_text());
        }

        console_log(QStringLiteral("[DJ SET] roots=[%1]").arg(roots.join(QStringLiteral(", "))));
        try {
            _dj_set_folder_cache.reset();
            _start_dj_set_seed(roots);
        } catch (...) {
            console_log(QStringLiteral("[DJ SET] scan: ") + failure_text());
        }
        try {
            _refresh_dj_list();
        } catch (...) {
            console_log(QStringLiteral("[DJ SET] refresh list: ") + failure_text());
        }
    });
}

namespace {
// The song list's paths as values, for a worker: the worker never reads a Song.
QStringList song_paths_now(ConfigManager* config) {
    if (!config) return {};
    return config->with_songs(
        [](const std::vector<SongPtr>& songs) { return dj_set_song_paths(songs); });
}
} // namespace

// The folder map that DJ SET ON forgot is made anew on a worker, from the song list and a scan
// of each root, so set folders not in the song list yet seed too: on a large library that pass
// alone would hold the GUI thread past a frame. The seed follows its arrival.
void MainWindow::_start_dj_set_seed(const QStringList& roots) {
    const quint64 seed = ++_dj_set_seeds;
    _dj_set_seed_busy = true;
    const QStringList wanted = refill_roots(roots);
    const QPointer<MainWindow> window(this);
    QThreadPool::globalInstance()->start(
        [window, seed, roots, wanted, paths = song_paths_now(config.get())] {
            DjSetFolderCache cache;
            try {
                cache = make_dj_set_folder_cache(
                    scan_dj_set_roots(wanted, kDjSetSeedFolders, console_log), paths, wanted);
            } catch (...) {
                console_log(QStringLiteral("[DJ SET] scan: ") + failure_text());
            }
            QMetaObject::invokeMethod(
                qApp,
                [window, seed, roots, cache] {
                    if (window) window->_on_dj_set_seed_ready(seed, roots, cache);
                },
                Qt::QueuedConnection);
        });
}

void MainWindow::_on_dj_set_seed_ready(quint64 seed, const QStringList& roots,
                                       const DjSetFolderCache& cache) {
    if (seed != _dj_set_seeds) return; // a later DJ SET ON has its own
    _dj_set_seed_busy = false;
    if (!_dj_set_mode) return;
    crash_protect(this, "_dj_set_from_library", [&] {
        // A background rebuild that came in first holds the disk's folders as well.
        if (!_dj_set_folder_cache.has_value()) _dj_set_folder_cache = cache;
        try {
            _schedule_dj_set_cache_rebuild(roots);
        } catch (...) {
            console_log(QStringLiteral("[DJ SET] scan: ") + failure_text());
        }

        const int added = _refill_dj_set_batch(30);
        try {
            _refresh_dj_list();
        } catch (...) {
            console_log(QStringLiteral("[DJ SET] refresh list: ") + failure_text());
        }
        if (added == 0) {
            dj_set_status(*this, QString::fromUtf8("DJ SET ON — scanning folders for MP3s…"));
            console_log(
                QString::fromUtf8("[DJ SET] Pool empty for now — waiting for folder cache"));
            // The folder cache's arrival refills at once; one retry waits meanwhile.
            _schedule_forced_refill(800);
        } else {
            dj_set_status(*this, QString::fromUtf8("DJ SET ON + AUTO DJ — %1 tracks (3 random per "
                                                   "subfolder)")
                                     .arg(added));
            console_log(QString::fromUtf8("[DJ SET] ON — seeded %1 tracks, playlist=%2")
                            .arg(added)
                            .arg(dj_playlist.size()));
        }
        schedule(150, this, [this] { _start_auto_dj_if_idle(); });
    });
}

DjSetFolderMap MainWindow::_collect_dj_set_folder_map(const QStringList& roots) {
    // DJ SET ON's worker is making the forgotten map: it is not made a second time here.
    if (_dj_set_seed_busy && !_dj_set_folder_cache.has_value()) return {};
    const QStringList wanted = refill_roots(roots);
    // The last map is kept as it is; of the song list only paths it has not seen yet are
    // tested, so a large library costs a pass of look-ups.
    if (config)
        config->with_songs([&](const std::vector<SongPtr>& songs) {
            _dj_set_folder_cache.add_songs(songs, wanted);
        });
    else
        _dj_set_folder_cache.add_songs({}, wanted);
    // The disk itself is walked by the background rebuild only.
    _dj_set_folder_cache.drop_empty_folders();
    const DjSetFolderMap& map = _dj_set_folder_cache.map();
    console_log(QStringLiteral("[DJ SET] folder map: %1 folders / %2 mp3 (roots=%3)")
                    .arg(map.size())
                    .arg(folder_map_path_count(map))
                    .arg(wanted.size()));
    return map;
}

bool MainWindow::_dj_set_blocked_4h(const QString& path, const QString& title) {
    if (!config) return false;
    try {
        const QString name = title.isEmpty() ? file_stem(QFileInfo(path).fileName()) : title;
        return _played_within_hours(path, kDjSetBlockHours) ||
               _played_within_hours(QString(), kDjSetBlockHours, name, QString());
    } catch (...) {
        return false;
    }
}

DjSetQueue MainWindow::_build_dj_set_pool(const QSet<QString>& exclude) {
    _dj_set_rng.seed(quint32(QDateTime::currentMSecsSinceEpoch() * 1000003) ^
                     (QRandomGenerator::global()->generate() & 0xffff));
    QSet<QString> excluded;
    for (const QString& path : exclude)
        excluded.insert(refill_key(path));
    QStringList roots;
    try {
        roots = _get_dj_set_roots();
    } catch (...) {
        roots = config ? refill_roots(config->library_roots()) : QStringList();
    }
    if (roots.isEmpty()) {
        console_log(QStringLiteral("[DJ SET] No Add Set folders"));
        return {};
    }
    const DjSetFolderMap map = _collect_dj_set_folder_map(roots);
    if (map.isEmpty()) {
        _schedule_dj_set_cache_rebuild(roots);
        return {};
    }
    return DjSetQueue(
        map, excluded, [this](const QString& path) { return _dj_set_blocked_4h(path); },
        _dj_set_rng);
}

void MainWindow::_schedule_dj_set_cache_rebuild(const QStringList& roots) {
    const QStringList wanted = refill_roots(roots);
    if (_dj_set_cache_busy || wanted.isEmpty()) return;
    _dj_set_cache_busy = true;
    console_log(QString::fromUtf8("[DJ SET] Background cache (%1 root(s))…").arg(wanted.size()));
    const QPointer<MainWindow> window(this);
    QThreadPool::globalInstance()->start([window, wanted, paths = song_paths_now(config.get())] {
        DjSetFolderCache cache;
        try {
            cache = make_dj_set_folder_cache(scan_dj_set_roots(wanted, kDjSetWorkerFolders), paths,
                                             wanted);
        } catch (...) {
            console_log(QStringLiteral("[DJ SET] bg cache: ") + failure_text());
            cache = make_dj_set_folder_cache({}, {}, wanted);
        }
        QMetaObject::invokeMethod(
            qApp,
            [window, cache] {
                if (window) window->_on_dj_set_cache_ready(cache);
            },
            Qt::QueuedConnection);
    });
}

// The disk's map arrives with the song list's paths already entered, so the next pass on the
// GUI thread finds them known.
void MainWindow::_on_dj_set_cache_ready(const DjSetFolderCache& cache) {
    struct Release {
        bool& busy;
        ~Release() { busy = false; }
    } release{_dj_set_cache_busy};
    _dj_set_folder_cache = cache;
    const DjSetFolderMap& map = _dj_set_folder_cache.map();
    console_log(QStringLiteral("[DJ SET] Full folder cache ready: %1 folders / %2 mp3")
                    .arg(map.size())
                    .arg(folder_map_path_count(map)));
    if (!_dj_set_mode) return;
    try {
        _dj_set_queue.clear();
        _ensure_playlist_loaded(true);
        _refresh_dj_list();
    } catch (...) {
        console_log(QStringLiteral("[DJ SET] cache ready refill: ") + failure_text());
    }
}

int MainWindow::_refill_dj_set_batch(int count) {
    const RefillHistoryScope history(*this);
    if (_dj_set_queue.empty()) {
        _dj_set_queue = _build_dj_set_pool(_dj_set_used);
        if (_dj_set_queue.empty() && !_dj_set_used.isEmpty()) {
            console_log(QString::fromUtf8(
                "[DJ SET REFILL] Folder cycle complete — new cycle (no repeat <4h)"));
            _dj_set_used.clear();
            _dj_set_queue = _build_dj_set_pool();
        }
        if (_dj_set_queue.empty()) {
            _dj_set_queue.clear();
            _schedule_dj_set_cache_rebuild(_get_dj_set_roots());
            console_log(QStringLiteral("[DJ SET REFILL] No tracks yet (empty or all blocked 4h)"));
            return 0;
        }
        // The pool is built as far as the log line shows; the songs counted are those of the
        // folders built so far.
        _dj_set_queue.build_stats(12);
        console_log(QString::fromUtf8("[DJ SET REFILL] Queue %1 · %2")
                        .arg(_dj_set_queue.built_songs())
                        .arg(dj_set_stats_text(_dj_set_queue.stats(), 12)));
    }
    int added = 0;
    // Songs of the queue join the list until `count` are added, each file once per cycle.
    const auto take_from = [&](DjSetQueue& queue) {
        while (added < count) {
            const SongPtr song = queue.take_front();
            if (!song) break;
            const QString key = refill_key(song->path);
            if (key.isEmpty() || _dj_set_used.contains(key)) continue;
            _dj_set_used.insert(key);
            dj_playlist.append(song);
            ++added;
        }
    };
    take_from(_dj_set_queue);
    if (added < count && _dj_set_queue.empty()) {
        DjSetQueue pool = _build_dj_set_pool(_dj_set_used);
        take_from(pool);
        pool.build_stats(8);
        if (pool.built_songs() > 0)
            console_log(QString::fromUtf8("[DJ SET REFILL] top-up +%1 · %2")
                            .arg(added)
                            .arg(dj_set_stats_text(pool.stats(), 8)));
    }
    return added;
}

} // namespace morvelin
