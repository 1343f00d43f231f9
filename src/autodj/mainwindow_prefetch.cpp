// The DJ playlist's background prefetch: video-site entries are downloaded into the media cache
// while they wait, one at a time and in list order, and a 3 s tick sweeps out broken entries.
#include "console/mainwindow.h"

#include "autodj/auto_dj_next_song.h"
#include "autodj/prefetch_rules.h"
#include "core/clock.h"
#include "core/config_manager.h"
#include "core/crash_guard.h"
#include "core/log.h"
#include "core/media_cache.h"
#include "core/scheduler.h"
#include "core/text_utils.h"
#include "core/youtube_extract_thread.h"

#include <QFileInfo>
#include <QStatusBar>
#include <QTimer>

namespace morvelin {

namespace {

// Call this from inside a catch block: std::current_exception() is null once the handler has
// ended.
QString caught_text() {
    return describe_failure(std::current_exception()).text;
}

bool is_file(const QString& path) {
    return !path.isEmpty() && QFileInfo(path).isFile();
}

void show_status(MainWindow& w, const QString& text) {
    if (w.status) w.status->showMessage(text);
}

QString cut(const QString& text, int count) {
    return truncate_code_points(text, count);
}

} // namespace

// The timer has this window as its parent, so it is deleted with it. The extra call at 500 ms
// gives waiting entries an early pass instead of leaving them until the first 3000 ms timeout.
void MainWindow::_connect_playlist_prefetch() {
    try {
        _playlist_prep_timer = new QTimer(this);
        connect(_playlist_prep_timer, &QTimer::timeout, this, [this] { _playlist_prep_tick(); });
        _playlist_prep_timer->start(3000);
        schedule(500, this, [this] { _playlist_prep_tick(); });
    } catch (...) {
        console_log(QStringLiteral("[PLAYLIST] prep timer: ") + caught_text());
    }
}

// Takes one entry through the cheap answers first: already started or broken, then a plain file
// check, then a copy already prepared or cached, and a download last. `force` skips just the check
// for another running download; _playlist_prep_next passes true because it has made that check
// itself. An entry turned away here keeps its flags unchanged, so a later pass can pick it up.
void MainWindow::_prepare_playlist_entry(const SongPtr& song, bool force) {
    if (!song || song->_prep_started || _song_is_broken(song)) return;
    if (!force && prefetch_other_download_running(dj_playlist.entries(), song.get())) {
        console_log(QStringLiteral("[PLAYLIST] Wait (another download running): ") +
                    cut(song->title, 36));
        return;
    }
    // Entries that are not from a video site need no download. A local path must exist as a file,
    // while an empty path or an http link is left untested. A missing file is flagged here but
    // stays in the list.
    if (!prefetch_is_video_site_item(*song)) {
        try {
            if (!song->path.isEmpty() &&
                !song->path.startsWith(QLatin1String("http"), Qt::CaseInsensitive) &&
                !is_file(song->path)) {
                song->_broken = true;
                console_log(QStringLiteral("[PLAYLIST] Broken file: ") + song->path);
            }
        } catch (...) {
            // A path whose check throws is treated like a missing file.
            song->_broken = true;
            console_log(QStringLiteral("[PLAYLIST] Broken file: ") + song->path);
        }
        return;
    }
    const QString watch = song_watch_link(*song);
    try {
        if (prefetch_is_prepared(*song, wall_now(), is_file)) {
            console_log(QStringLiteral("[PLAYLIST] YT already cached: ") +
                        prefetch_file_name(song->direct_url));
            return;
        }
        // The entry itself is not prepared, but its watch link may have been fetched before. A hit
        // fills the song from that copy and no worker is started. If either cache check throws,
        // the code goes on to the download.
        if (const auto hit = _yt_cache_lookup(watch, kPrefetchPreparedFor)) {
            make_prepared_song(*song, *hit, wall_now());
            song->source = QStringLiteral("youtube");
            console_log(QStringLiteral("[PLAYLIST] YT CACHE HIT on add: ") +
                        prefetch_file_name(*hit));
            show_status(*this, QStringLiteral("YouTube ready (cache): ") + cut(song->title, 30));
            return;
        }
    } catch (...) {
        console_log(QStringLiteral("[PLAYLIST] cache check: ") + caught_text());
    }

    // Set before the worker exists, so a second call for the same song returns at the first guard.
    // The ready and failure handlers clear it again, as does the catch below when the start
    // throws.
    song->_prep_started = true;
    show_status(*this, QStringLiteral("Downloading YouTube MP4 (10h): ") + cut(song->title, 28) +
                           QStringLiteral("..."));
    try {
        const QString title = song->title.isEmpty() ? QStringLiteral("YouTube") : song->title;
        auto* worker = new YouTubeExtractThread(
            ordered_json{{"webpage_url", watch.toStdString()}, {"title", title.toStdString()}},
            QStringLiteral("prep"), song);
        connect(worker, &YouTubeExtractThread::ready, this,
                [this, worker](const QString& link, const QString& deck, SongPtr item) {
                    // A worker that can no longer be taken from _extractions has its signal
                    // dropped, so the song is not touched by it.
                    if (!_extractions->take(worker)) return;
                    _on_yt_prepared_for_playlist(link, deck, item);
                });
        // The failure signal carries a message alone, so the song is captured here to tell the
        // handler which entry failed.
        connect(worker, &YouTubeExtractThread::failed, this,
                [this, worker, song](const QString& message) {
                    if (!_extractions->take(worker)) return;
                    _on_yt_prepare_error(message, song);
                });
        _track_prep_worker(worker);
        ExtractRequest request;
        request.deck_num = 0;
        request.purpose = QStringLiteral("prep");
        request.song = song;
        _extractions->start(worker, std::move(request));
        console_log(QStringLiteral("[PLAYLIST] Download on add: ") + cut(song->title, 40));
    } catch (...) {
        song->_prep_started = false;
        console_log(QStringLiteral("[PLAYLIST] prep start: ") + caught_text());
    }
}

// Receives either a local file or an http link. An empty link marks the song as failed and returns
// without scheduling a successor, which leaves the next step to the 3 s tick. Otherwise the song's
// fields are stamped first, then its karaoke entry, and the list is refreshed before the next
// download is scheduled.
void MainWindow::_on_yt_prepared_for_playlist(const QString& link, const QString&, SongPtr song) {
    try {
        if (!song || link.isEmpty()) {
            if (song) {
                song->_prep_started = false;
                song->_yt_failed = true;
            }
            return;
        }
        // Separates a downloaded file from a stream link: the local path fields are filled in for
        // a file alone.
        const bool file =
            !link.startsWith(QLatin1String("http"), Qt::CaseInsensitive) && is_file(link);
        song->direct_url = link;
        song->source = QStringLiteral("youtube");
        song->_yt_prepared = true;
        song->_yt_ready_ts = wall_now();
        song->_yt_failed = false;
        song->_prep_started = false;
        if (file) song->_yt_local_path = link;
        // Runs after direct_url has been replaced, so the page link falls back to the song's path,
        // and to the new link when that is empty too.
        if (song->webpage_url.isEmpty())
            song->webpage_url = song->path.isEmpty() ? link : song->path;

        // Songs that carry a karaoke entry get the same result written into it. "path" is replaced
        // for a real file, whereas a stream link leaves it as it was. Errors here, including a
        // failed save, do not stop the playlist from carrying on.
        if (song->_karaoke_song_dict.is_object()) {
            try {
                ordered_json& entry = song->_karaoke_song_dict;
                entry["direct_url"] = link.toStdString();
                entry["_yt_prepared"] = true;
                if (file) {
                    entry["_yt_local_path"] = link.toStdString();
                    entry["path"] = link.toStdString();
                }
                console_log(QStringLiteral("[REMOTE K] cache linked to karaoke queue: ") +
                            cut(song->title, 40));
                try {
                    if (config) config->save_singers();
                } catch (...) {
                }
            } catch (...) {
                console_log(QStringLiteral("[REMOTE K] stamp cache dict: ") + caught_text());
            }
        }

        console_log(QStringLiteral("[PLAYLIST] YT READY (%1, 10h): %2")
                        .arg(file ? QStringLiteral("MP4") : QStringLiteral("stream"),
                             cut(song->title, 40)));
        show_status(*this, (file ? QStringLiteral("YouTube MP4 cached 10h: ")
                                 : QStringLiteral("YouTube ready (stream): ")) +
                               cut(song->title, 30));
        _refresh_dj_list();
        // The chain moves on 150 ms after a success instead of waiting up to 3000 ms for the tick.
        // The catch below schedules it as well, after 300 ms, so an error in this handler does not
        // stall the queue.
        schedule(150, this, [this] { _playlist_prep_next(); });
    } catch (...) {
        console_log(QStringLiteral("[PLAYLIST] prep finish: ") + caught_text());
        schedule(300, this, [this] { _playlist_prep_next(); });
    }
}

// A failed entry is flagged and taken out of the list, with no retry here. The list is refreshed
// if the song was still in it.
void MainWindow::_on_yt_prepare_error(const QString& message, SongPtr song) {
    console_log(QStringLiteral("[PLAYLIST] YT FAIL: ") + message);
    if (!song) return;
    try {
        song->_yt_failed = true;
        song->_broken = true;
        song->_prep_started = false;
        if (dj_playlist.remove_song(song) >= 0) _refresh_dj_list();
        show_status(*this, QStringLiteral("Removed broken link: ") + cut(song->title, 28));
    } catch (...) {
        console_log(QStringLiteral("[PLAYLIST] prep err: ") + caught_text());
    }
    // Placed after the try block so the next entry gets its turn even when the removal throws.
    schedule(250, this, [this] { _playlist_prep_next(); });
}

// Drops workers that are gone or no longer busy before adding the new one. The order matters: the
// caller tracks the worker before starting it, so a sweep after the append could remove it as
// idle.
void MainWindow::_track_prep_worker(QThread* worker) {
    std::erase_if(_yt_prep_threads,
                  [this](const QPointer<QThread>& t) { return !t || !_extractions->is_busy(t); });
    _yt_prep_threads.emplace_back(worker);
}

// Asks both the songs' own state and the tracked workers, since either may show a download the
// other does not. The nullptr means no song is left out of the check. If the check throws, the
// answer is false.
bool MainWindow::_playlist_yt_download_running() {
    try {
        if (prefetch_other_download_running(dj_playlist.entries(), nullptr)) return true;
        // One waiting its turn or on another's fetch counts as running.
        for (const QPointer<QThread>& worker : _yt_prep_threads)
            if (worker && _extractions->is_busy(worker.data())) return true;
    } catch (...) {
    }
    return false;
}

// Starts at most one download per call. The tick and the delayed calls from both handlers may
// overlap, so it is safe to call at any time: it returns while a download runs.
void MainWindow::_playlist_prep_next() {
    try {
        if (_playlist_yt_download_running()) return;
        // A deck is fetching a list entry itself: a second download of it would write the same
        // cache file at the same time.
        if (_yt_extract_busy) return;
        const int index = prefetch_next_index(
            dj_playlist.entries(), [this](const SongPtr& song) { return _song_is_broken(song); });
        // A negative index means no entry is left to prepare.
        if (index < 0) return;
        const SongPtr song = dj_playlist.at(index);
        console_log(QStringLiteral("[PLAYLIST] Sequential next: ") + cut(song->title, 40));
        _prepare_playlist_entry(song, true);
    } catch (...) {
        console_log(QStringLiteral("[PLAYLIST] prep_next: ") + caught_text());
    }
}

// Sweeps first, so the pick that follows works on the shortened list. The view is refreshed when
// something was dropped, not on each 3 s pass.
void MainWindow::_playlist_prep_tick() {
    try {
        if (dj_playlist.empty()) return;
        const int dropped =
            dj_playlist.remove_if([this](const SongPtr& song) { return _song_is_broken(song); });
        if (dropped > 0) _refresh_dj_list();
        _playlist_prep_next();
    } catch (...) {
        console_log(QStringLiteral("[PLAYLIST] tick: ") + caught_text());
    }
}

} // namespace morvelin
