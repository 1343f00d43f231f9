// The Auto DJ refill: keeps the DJ playlist at 10 entries with random plain MP3s from the song
// list, a shallow scan and a background walk of the library roots, else from the DJ history,
// and the background MP3 pool index that grows the song list.
#include "console/mainwindow.h"

#include "autodj/auto_dj_refill_rules.h"
#include "core/clock.h"
#include "core/crash_guard.h"
#include "core/log.h"
#include "core/scheduler.h"
#include "library/history_rules.h"
#include "library/library_rules.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QStatusBar>
#include <algorithm>
#include <numeric>
#include <random>

namespace morvelin {

namespace {

// The fast refill checks at most this many files per wanted song, so a song list of missing
// files never holds the GUI thread for long.
constexpr int kFastChecksPerSong = 40;

// Call it inside a catch block: std::current_exception is null when no exception is being handled.
QString failure_text() {
    return describe_failure(std::current_exception()).text;
}

bool file_exists(const QString& path) {
    return !path.isEmpty() && QFileInfo(path).isFile();
}

void refill_status(MainWindow& w, const QString& text) {
    if (w.status) w.status->showMessage(text);
}

// One generator, seeded at the first call and shared by the refill steps on the GUI thread. It has
// no lock, so the background walk makes its own instead of calling this.
std::mt19937& refill_rng() {
    static std::mt19937 rng(std::random_device{}());
    return rng;
}

SongPtr refill_song(const QString& title, const QString& artist, const QString& path) {
    return Song::make(title, artist, path, QStringLiteral("local"));
}

QString stem_of(const QString& path) {
    return file_stem(QFileInfo(path).fileName());
}

// A snapshot of the playlist at the time of the call; a loop that appends songs has to insert
// their keys itself if it wants to see them.
QSet<QString> listed_keys(const DjPlaylist& list) {
    QSet<QString> keys;
    for (const SongPtr& song : list.entries())
        if (song) keys.insert(refill_key(song->path));
    return keys;
}

// Runs `step` on the window's thread later, unless the window is gone by then.
void hand_back(const QPointer<MainWindow>& window, std::function<void(MainWindow&)> step) {
    // The call is queued on qApp because the window may be destroyed while the worker runs. The
    // pointer is tested inside the queued step, on the GUI thread, where no widget can be deleted
    // between the test and the call.
    QMetaObject::invokeMethod(
        qApp,
        [window, step = std::move(step)] {
            if (window) step(*window);
        },
        Qt::QueuedConnection);
}

} // namespace

// Call it once per window: connections to lambdas are not recognised as duplicates, so a second
// call would run each handler twice per signal.
void MainWindow::_connect_refill() {
    if (_playlist_refill_timer)
        connect(_playlist_refill_timer, &QTimer::timeout, this,
                [this] { _ensure_playlist_loaded(false); });
    connect(
        this, &MainWindow::auto_dj_scan_ready, this,
        [this](const QStringList& paths, int need) { _on_auto_dj_root_scan_done(paths, need); },
        Qt::QueuedConnection);
}

// Requests made while one is waiting are dropped, whatever their delay: after a request for 1500
// ms, one for 200 ms does not bring the refill forward.
void MainWindow::_schedule_forced_refill(int ms) {
    if (_auto_dj_forced_refill_pending) return;
    _auto_dj_forced_refill_pending = true;
    schedule(ms, this, [this] {
        // Cleared before the refill runs, since a refill that stays short asks for the next retry
        // from inside this call and a set flag would drop it.
        _auto_dj_forced_refill_pending = false;
        _ensure_playlist_loaded(true);
    });
}

// Tops the playlist up to kRefillTarget. Each source is asked just for what the one before it left
// open, and what is still missing is left to background work and a forced retry. `force` skips the
// 0.8 s pause but not the other conditions.
void MainWindow::_ensure_playlist_loaded(bool force) {
    crash_protect(this, "_ensure_playlist_loaded", [&] {
        if (!auto_dj || _auto_dj_refill_busy || dj_playlist.size() >= kRefillTarget) return;
        const double now = monotonic_now();
        // The pause counts from the end of the last refill: if that ended at 100.0, an unforced
        // call at 100.5 returns and one at 100.9 goes on. A time of 0 means there is nothing to
        // wait for.
        if (!force && _auto_dj_refill_last_ts > 0.0 && now - _auto_dj_refill_last_ts < 0.8) return;
        _auto_dj_refill_busy = true;
        // The destructor frees the busy flag and stamps the time on every way out, exceptions
        // included; a flag left set would stop all later refills. It is declared after the early
        // returns, so a call turned away does not renew the pause.
        struct Release {
            MainWindow* w;
            ~Release() {
                w->_auto_dj_refill_busy = false;
                w->_auto_dj_refill_last_ts = monotonic_now();
            }
        } release{this};
        // Keeps one parsed history index alive for all the repeat tests of this refill.
        const RefillHistoryScope history(*this);
        const int need = kRefillTarget - dj_playlist.size();
        console_log(QString::fromUtf8("[AUTO DJ REFILL] Playlist=%1 → need %2 (force=%3)")
                        .arg(dj_playlist.size())
                        .arg(need)
                        .arg(force ? QStringLiteral("True") : QStringLiteral("False")));
        int added = 0;
        if (_dj_set_mode) {
            added = _refill_dj_set_batch(need);
            if (added < need) {
                _schedule_dj_set_cache_rebuild(_get_dj_set_roots());
                _schedule_forced_refill(1500);
            }
        } else {
            const QStringList roots =
                config ? refill_roots(config->library_roots()) : QStringList();
            console_log(QStringLiteral("[AUTO DJ REFILL] Add Folder roots=[%1] history=%2")
                            .arg(roots.join(QStringLiteral(", ")))
                            .arg(config ? int(config->dj_history.size()) : 0));
            // Example: with 10 missing, if the fast step adds 6, the shallow scan is asked for 4;
            // if that adds 1, the background walk is asked for 3.
            added = _refill_auto_dj_fast(need);
            if (added < need) added += _refill_auto_dj_shallow(need - added);
            if (added < need && !roots.isEmpty()) {
                _schedule_auto_dj_root_scan(need - added);
                // The 4 s retry of a short refill is the 1.5 s one again when that one finds
                // the list still short; one waits at a time.
                _schedule_forced_refill(1500);
            }
        }
        console_log(QStringLiteral("[AUTO DJ REFILL] +%1 immediate. Total: %2")
                        .arg(added)
                        .arg(dj_playlist.size()));
        if (added > 0) {
            // The songs are already in the playlist, so a failed redraw is logged here and does
            // not undo or abort the refill.
            try {
                _refresh_dj_list();
            } catch (...) {
                console_log(QStringLiteral("[AUTO DJ REFILL] UI refresh: ") + failure_text());
            }
        }
    });
}

// Scopes may nest: the one that finds no index builds it and becomes the owner, while an inner one
// changes nothing, so the index lives until the outermost scope ends.
MainWindow::RefillHistoryScope::RefillHistoryScope(MainWindow& w)
    : window(w), owner(!w._refill_history_index && w.config) {
    if (owner)
        w._refill_history_index.emplace(w.config->dj_history,
                                        ConfigManager::history_lookback_entries);
}

MainWindow::RefillHistoryScope::~RefillHistoryScope() {
    if (owner) window._refill_history_index.reset();
}

// Asks the refill's index when a scope has built one, otherwise the store. Both give a play inside
// the time window as true, and without a config nothing counts as played.
bool MainWindow::_played_within_hours(const QString& path, double hours, const QString& title,
                                      const QString& artist) {
    if (!config) return false;
    if (!_refill_history_index) return config->was_played_within_hours(path, hours, title, artist);
    // The cutoff is in epoch seconds, hence the wall clock and not the monotonic one: 2 hours
    // gives a cutoff 7200 seconds before now.
    if (_refill_history_index->played_since(path, title, wall_now() - hours * 3600.0)) return true;
    // The index answered for the DJ history; the store adds the plays it marked this run.
    return config->was_marked_played_within_hours(path, hours, title, artist);
}

// A null song is blocked, as there is nothing to play. If the history test throws, the last-15
// test still decides; if that one throws too, the song is let through, so an unreadable history
// does not leave the playlist empty.
bool MainWindow::_song_blocked_for_auto_dj_repeat(const SongPtr& song, double hours) {
    if (!song) return true;
    if (!config) return false;
    try {
        if (_played_within_hours(song->path, hours, song->title, song->artist)) return true;
    } catch (...) {
    }
    try {
        return config->is_in_last_15(song);
    } catch (...) {
        return false;
    }
}

// Picks random songs already in the song list that lie under a library root, and returns how many
// it appended. It may return fewer than `count`; the caller passes the rest to the next source.
int MainWindow::_refill_auto_dj_fast(int count) {
    if (count <= 0) return 0;
    const QStringList roots = config ? refill_roots(config->library_roots()) : QStringList();
    const QSet<QString> listed = listed_keys(dj_playlist);
    // An empty list also covers a missing config, so the code below may use config without testing
    // it.
    if (roots.isEmpty()) return _refill_auto_dj_from_history(count, listed);
    // The songs are drawn in random order and tested as they come, which takes them in the
    // order a shuffle of the whole pool would: a refill of 10 tests a few dozen songs, not the
    // whole list. The list is a copy of shared pointers only.
    const std::vector<SongPtr> songs = config->songs();
    std::vector<size_t> order(songs.size());
    std::iota(order.begin(), order.end(), size_t(0));
    size_t drawn = 0;
    const RootMatcher under(roots);
    // A shuffle done one step at a time: slots before `drawn` are used up, and the next is swapped
    // in from the rest. With 5 songs and drawn = 2 it picks a slot from 2 to 4, swaps it into slot
    // 2 and moves on to 3, so no slot is drawn twice.
    const auto next_in_pool = [&]() -> SongPtr {
        while (drawn < order.size()) {
            std::uniform_int_distribution<size_t> pick(drawn, order.size() - 1);
            std::swap(order[drawn], order[pick(refill_rng())]);
            const SongPtr& song = songs[order[drawn++]];
            if (song && is_auto_refill_mp3(*song) && under.contains(song->path)) return song;
        }
        return nullptr;
    };
    int added = 0;
    int checks = 0;
    while (added < count && checks < kFastChecksPerSong * count) {
        const SongPtr song = next_in_pool();
        if (!song) break;
        if (listed.contains(refill_key(song->path))) continue;
        // Counted after the listed test, so songs already in the playlist cost nothing. For 10
        // wanted songs the loop stops after 400 tested ones, even if the pool has more.
        ++checks;
        if (!file_exists(song->path)) {
            const QString repaired = _resolve_local_media_path(song->path);
            if (!file_exists(repaired)) continue;
            // The Song is shared with the song list, so the repaired path is kept there too and
            // later refills need no second repair.
            song->path = repaired;
            // The first listed test used the old path; the repaired one may belong to a file that
            // is already in the playlist.
            if (listed.contains(refill_key(repaired))) continue;
        }
        if (_song_blocked_for_auto_dj_repeat(song)) continue;
        dj_playlist.append(song);
        ++added;
    }
    if (added > 0)
        console_log(QStringLiteral("[AUTO DJ] fast +%1 from Add Folder index").arg(added));
    return added;
}

// Makes new songs from files found near the top of the library roots, for when the song list could
// not fill the gap. Without roots it falls back to the DJ history.
int MainWindow::_refill_auto_dj_shallow(int count) {
    if (count <= 0) return 0;
    const QStringList roots = config ? refill_roots(config->library_roots()) : QStringList();
    if (roots.isEmpty()) return _refill_auto_dj_from_history(count);
    // Asks for 30 paths per wanted song, 120 for 4, to leave spares for those that are listed
    // already or were played recently. The memo is a member, so it carries over from one refill to
    // the next.
    QStringList paths = shallow_scan_mp3s(roots, 30 * count, console_log, &_refill_shallow_memo);
    std::shuffle(paths.begin(), paths.end(), refill_rng());
    QSet<QString> listed = listed_keys(dj_playlist);
    int added = 0;
    for (const QString& path : paths) {
        if (added >= count) break;
        const QString key = refill_key(path);
        if (listed.contains(key)) continue;
        // The folder's name stands in for the artist, as no tags are read: /music/Salsa/a.mp3 gets
        // the artist "Salsa".
        const QString folder = QFileInfo(path).dir().dirName();
        SongPtr song =
            refill_song(stem_of(path), folder.isEmpty() ? QStringLiteral("Local") : folder, path);
        if (_song_blocked_for_auto_dj_repeat(song)) continue;
        dj_playlist.append(song);
        // The playlist and the song list share this one Song, and later fast refills can draw it
        // without a scan.
        config->with_songs([&](std::vector<SongPtr>& songs) { songs.push_back(song); });
        _auto_dj_mp3_cache_paths.insert(key);
        listed.insert(key);
        ++added;
    }
    if (added > 0)
        console_log(QStringLiteral("[AUTO DJ] Add Folder scan +%1 (roots=[%2])")
                        .arg(added)
                        .arg(roots.join(QStringLiteral(", "))));
    return added;
}

// Rebuilds songs from past plays, newest first, and stops at `count`. A caller that has already
// collected the playlist's keys passes them in `listed`; otherwise they are collected here.
int MainWindow::_refill_auto_dj_from_history(int count, std::optional<QSet<QString>> listed) {
    if (count <= 0 || !config) return 0;
    QSet<QString> keys = listed ? *listed : listed_keys(dj_playlist);
    const auto& history = config->dj_history;
    // Looks at the newest 400 entries at most: with 1000 entries the loop runs from 999 down to
    // 600, with 250 from 249 down to 0.
    const int oldest = std::max(0, int(history.size()) - 400);
    int added = 0;
    for (int i = int(history.size()) - 1; i >= oldest && added < count; --i) {
        const ordered_json& entry = history[size_t(i)];
        const QString path = history_entry_path(entry);
        if (path.isEmpty() || path.startsWith(QStringLiteral("http")) ||
            !path.endsWith(QStringLiteral(".mp3"), Qt::CaseInsensitive))
            continue;
        const QString key = normalize_path(path).toLower();
        if (keys.contains(key)) continue;
        QString file = file_exists(path) ? path : _resolve_local_media_path(path);
        if (!file_exists(file)) continue;
        // A field that is missing or not a string gives an empty text, and the title and artist
        // below then take their fallbacks; reading a number as a string would throw.
        const auto text = [&entry](const char* field) {
            const auto it = entry.find(field);
            return it != entry.end() && it->is_string()
                       ? QString::fromStdString(it->get<std::string>()).trimmed()
                       : QString();
        };
        const QString title = text("title");
        const QString artist = text("artist");
        SongPtr song = refill_song(title.isEmpty() ? stem_of(file) : title,
                                   artist.isEmpty() ? QStringLiteral("History") : artist, file);
        if (_song_blocked_for_auto_dj_repeat(song)) continue;
        dj_playlist.append(song);
        keys.insert(key);
        ++added;
    }
    if (added > 0) console_log(QStringLiteral("[AUTO DJ] history fallback +%1").arg(added));
    return added;
}

// Starts one walk of the library roots on a pool thread and returns at once; the songs arrive
// later through auto_dj_scan_ready. Calls made while a walk is out are ignored.
void MainWindow::_schedule_auto_dj_root_scan(int need) {
    if (_auto_dj_root_scan_busy) return;
    const QStringList roots = config ? refill_roots(config->library_roots()) : QStringList();
    if (roots.isEmpty()) {
        console_log(QString::fromUtf8(
            "[AUTO DJ REFILL] No Add Folder roots — use Local Library → Add Folder"));
        _ensure_mp3_from_library_roots();
        return;
    }
    need = need <= 0 ? kRefillTarget : need;
    const QSet<QString> listed = listed_keys(dj_playlist);
    // Stays set until _on_auto_dj_root_scan_done runs, not just until the walk ends. With one walk
    // at a time, no older memo can overwrite a newer one.
    _auto_dj_root_scan_busy = true;
    console_log(QString::fromUtf8("[AUTO DJ REFILL] Background scan for %1 more MP3…").arg(need));
    const QPointer<MainWindow> window(this);
    // A small library is walked to its end every 1.5 s while it cannot fill the list: the walk
    // answers from the last one while no folder of the tree changed.
    QThreadPool::globalInstance()->start(
        [window, roots, listed, need, memo = _refill_walk_memo]() mutable {
            // The worker uses its captured copies and leaves the window's members alone. For need
            // = 4 it asks for 160 paths, shuffles them and hands back 12, so that some can be
            // dropped on arrival and the choice still varies.
            QStringList found = walk_roots_for_mp3s(roots, listed, 40 * need, console_log, &memo);
            std::mt19937 rng(std::random_device{}());
            std::shuffle(found.begin(), found.end(), rng);
            found = found.mid(0, 3 * need);
            hand_back(window, [found, need, memo = std::move(memo)](MainWindow& w) {
                w._refill_walk_memo = memo;
                Q_EMIT w.auto_dj_scan_ready(found, need);
            });
        });
}

// Takes the walk's result on the GUI thread. The playlist, the song list and Auto DJ itself may
// have changed since the walk began, so everything is tested again.
void MainWindow::_on_auto_dj_root_scan_done(const QStringList& paths, int need) {
    struct Release {
        bool& busy;
        ~Release() { busy = false; }
    } release{_auto_dj_root_scan_busy};
    if (!auto_dj || dj_playlist.size() >= kRefillTarget || !config) return;
    // Example: the walk was started for 4 songs, but the list has since grown to 8, so 2 are
    // taken.
    const int target = std::min(need, kRefillTarget - dj_playlist.size());
    QSet<QString> listed = listed_keys(dj_playlist);
    int added = 0;
    for (const QString& path : paths) {
        if (added >= target) break;
        const QString key = refill_key(path);
        if (key.isEmpty() || listed.contains(key) || !key.endsWith(QStringLiteral(".mp3")))
            continue;
        if (has_cdg_partner(path)) continue;
        SongPtr song = refill_song(stem_of(path), QStringLiteral("Unknown"), path);
        dj_playlist.append(song);
        config->with_songs([&](std::vector<SongPtr>& songs) { songs.push_back(song); });
        _auto_dj_mp3_cache_paths.insert(key);
        listed.insert(key);
        ++added;
    }
    if (added == 0) {
        console_log(QStringLiteral("[AUTO DJ REFILL] bg scan found nothing new"));
        return;
    }
    try {
        _refresh_dj_list();
    } catch (...) {
        console_log(QStringLiteral("[AUTO DJ REFILL] bg refresh: ") + failure_text());
    }
    console_log(
        QStringLiteral("[AUTO DJ REFILL] bg +%1. Total: %2").arg(added).arg(dj_playlist.size()));
    refill_status(*this, QStringLiteral("Auto DJ: +%1 tracks ready").arg(added));
    schedule(200, this, [this] { _start_auto_dj_if_idle(); });
}

// The 0 says nothing about the pool: the walk reports later through _on_mp3_scan_finished.
// Failures to start it are logged and not passed on.
int MainWindow::_ensure_auto_dj_mp3_pool() {
    try {
        _ensure_mp3_from_library_roots();
    } catch (...) {
        console_log(QStringLiteral("[AUTO DJ] pool alias: ") + failure_text());
    }
    return 0;
}

// Starts a full recursive walk that looks for MP3s missing from the song list, in the library
// roots and in the folders of known songs, history entries and cached files.
int MainWindow::_ensure_mp3_from_library_roots() {
    if (_auto_dj_scan_busy || !config) return 0;
    const std::vector<SongPtr> songs = config->songs();
    const auto plain = std::count_if(songs.begin(), songs.end(),
                                     [](const SongPtr& s) { return s && is_auto_refill_mp3(*s); });
    // With 12 plain MP3s and a walk that finished 100 seconds ago nothing is done; with 9 it walks
    // again whatever the time.
    if (plain >= 10 && _auto_dj_mp3_cache_ts > 0.0 &&
        monotonic_now() - _auto_dj_mp3_cache_ts < 300.0)
        return 0;
    // Value copies for the worker: it reads no song, no list and no setting of the window.
    QStringList candidates = config->library_roots();
    QSet<QString> known;
    for (const SongPtr& s : songs) {
        if (!s) continue;
        known.insert(normalize_path(s->path).toLower());
        if (!s->path.isEmpty() && !s->path.startsWith(QStringLiteral("http")))
            candidates.append(QFileInfo(s->path).path());
    }
    const auto folder_of = [](const QString& path) {
        return QFileInfo(path).isDir() ? path : QFileInfo(path).path();
    };
    for (const ordered_json& entry : config->dj_history) {
        const QString path = history_entry_path(entry);
        if (!path.isEmpty() && !path.startsWith(QStringLiteral("http")))
            candidates.append(folder_of(path));
    }
    for (const QString& path : config->file_cache)
        if (!path.isEmpty() && !path.startsWith(QStringLiteral("http")))
            candidates.append(folder_of(path));
    QStringList scan_roots;
    for (const QString& c : refill_roots(candidates))
        if (QFileInfo(c).isDir()) scan_roots.append(c);
    if (scan_roots.isEmpty()) {
        console_log(QStringLiteral("[AUTO DJ REFILL] No roots/history paths to scan"));
        return 0;
    }
    // Set after the last early return, since from here on it is _on_mp3_scan_finished that clears
    // it.
    _auto_dj_scan_busy = true;
    console_log(
        QStringLiteral("[AUTO DJ REFILL] Background scan (%1 roots)...").arg(scan_roots.size()));
    const QPointer<MainWindow> window(this);
    QThreadPool::globalInstance()->start([window, scan_roots, known]() mutable {
        QStringList found;
        for (const QString& root : scan_roots) {
            QDirIterator it(root,
                            QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString path = it.next();
                const QFileInfo info = it.fileInfo();
                // Drops files below a folder whose name starts with a dot, as well as such files
                // themselves.
                if (info.isDir() || path.contains(QStringLiteral("/."))) continue;
                if (!info.fileName().endsWith(QStringLiteral(".mp3"), Qt::CaseInsensitive))
                    continue;
                const QString n = normalize_path(path);
                if (known.contains(n.toLower()) || has_cdg_partner(n)) continue;
                // `known` is the worker's own copy. Adding each find to it keeps overlapping
                // roots, such as /m and /m/rock, from reporting a file twice.
                known.insert(n.toLower());
                found.append(n);
            }
        }
        hand_back(window, [found, scan_roots](MainWindow& w) {
            w._on_mp3_scan_finished(found, scan_roots);
        });
    });
    return 0;
}

void MainWindow::_on_mp3_scan_finished(const QStringList& paths, const QStringList& scan_roots) {
    struct Release {
        bool& busy;
        ~Release() { busy = false; }
    } release{_auto_dj_scan_busy};
    if (!config) return;
    // Collected afresh, because a refill may have added some of these files to the song list while
    // the walk ran.
    QSet<QString> known;
    for (const SongPtr& s : config->songs())
        if (s) known.insert(normalize_path(s->path).toLower());
    std::vector<SongPtr> fresh;
    for (const QString& path : paths) {
        const QString key = normalize_path(path).toLower();
        if (known.contains(key)) continue;
        known.insert(key);
        fresh.push_back(refill_song(stem_of(path), QStringLiteral("Unknown"), path));
    }
    // Stamped even when nothing new was found, so a fruitless walk also starts the 300 second
    // wait.
    _auto_dj_mp3_cache_ts = monotonic_now();
    if (!fresh.empty()) {
        config->with_songs([&](std::vector<SongPtr>& songs) {
            songs.insert(songs.end(), fresh.begin(), fresh.end());
        });
        // The walked folders become library roots, including those taken from the history. The
        // fast refill accepts only songs under a root, so it would otherwise pass over the ones
        // just indexed.
        QStringList roots = config->library_roots();
        for (const QString& root : scan_roots)
            if (!roots.contains(root)) roots.append(root);
        config->set_library_roots(roots);
        try {
            config->save_songs_in_background();
        } catch (...) {
            console_log(QStringLiteral("[AUTO DJ REFILL] save_songs: ") + failure_text());
        }
        console_log(QStringLiteral("[AUTO DJ REFILL] Indexed +%1 MP3 from roots/history")
                        .arg(int(fresh.size())));
    }
    // Forced, because the 0.8 s pause could turn away an unforced call and leave the new songs
    // unused until a later one.
    if (auto_dj && dj_playlist.size() < kRefillTarget)
        schedule(0, this, [this] { _ensure_playlist_loaded(true); });
}

} // namespace morvelin
