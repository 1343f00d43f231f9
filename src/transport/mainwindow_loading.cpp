// Putting an item on a deck: the CD+G pick, the song record, the video-site extraction with its
// retries, the load finalisation with its timed follow-ups, and the clearing of a deck.
#include "console/mainwindow.h"

#include "console/deck_widget.h"
#include "console/mini_waveform.h"
#include "console/mixer_widget.h"
#include "console/panel_rules.h"
#include "core/audio_metadata.h"
#include "core/clock.h"
#include "core/crash_guard.h"
#include "core/discovery.h"
#include "core/heap.h"
#include "core/log.h"
#include "core/media_cache.h"
#include "core/scheduler.h"
#include "core/text_utils.h"
#include "core/youtube_extract_thread.h"
#include "screen/media_rules.h"
#include "transport/load_rules.h"

#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QStatusBar>
#include <algorithm>
#include <exception>
#include <stdexcept>

namespace morvelin {

namespace {

// Ends the finalisation with the text the failure path logs.
struct LoadFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Serves directly as a check and as the file test handed to the pairing, reuse, cover and twin
// rules, so they agree on what counts as present. An empty path and a folder both give false.
bool is_file(const QString& path) {
    return !path.isEmpty() && QFileInfo(path).isFile();
}

// The text must be UTF-8 to survive. LoadFailure messages are built with toStdString, which writes
// UTF-8, so a path with accents comes out of the log unchanged.
QString failure_text(const std::exception& e) {
    return QString::fromUtf8(e.what());
}

// Format 'g' with ten significant digits drops trailing zeros: 215.5 gives "215.5" and 180.0 gives
// "180".
QString seconds_text(double seconds) {
    return QString::number(seconds, 'g', 10);
}

// Without a status bar the text is dropped, so callers need no check of their own.
void show_status(MainWindow& w, const QString& text) {
    if (w.status) w.status->showMessage(text);
}

void set_play_button(DeckWidget* panel, bool playing) {
    if (panel) panel->show_play_state(playing);
}

// The page link an item is fetched and retried by.
QString watch_link_of(const Song& song, const QString& fallback) {
    // The page link wins over the older youtube_url, and the caller's fallback comes last.
    // direct_url is deliberately not considered: it holds the downloaded result, while an
    // extraction has to start from the page.
    if (!song.webpage_url.isEmpty()) return song.webpage_url;
    if (!song.youtube_url.isEmpty()) return song.youtube_url;
    return fallback;
}

// After a prepared or extracted video-site item went on the deck: the soft starts for autoplay,
// else the pause that holds it at its start.
void settle_video_site_load(MainWindow* w, int deck_num, bool autoplay, int pause_ms,
                            const QString& ready_status) {
    // Callers come here only after _finalize_load_track returned true, so the deck holds the item.
    // Volume errors are logged and do not stop the starts from being scheduled.
    if (autoplay) {
        try {
            if (w->dual_screen) w->dual_screen->set_deck_volume(deck_num, 100);
        } catch (const std::exception& e) {
            console_log(QStringLiteral("[YOUTUBE] volume: ") + failure_text(e));
        }
        // Play is requested twice, at 800 ms and again at 2500 ms, so that a player which was not
        // ready for the first request gets a second. Both lambdas copy deck_num because they run
        // after this function has returned.
        for (int ms : {800, 2500})
            w->_schedule_deck_step(deck_num, ms, [w, deck_num] { w->_force_yt_play(deck_num); });
        return;
    }
    // The pause waits pause_ms: 400 for a prepared item, 500 for a fresh download. ready_status is
    // captured by value, since the caller's string is a temporary that is gone by then.
    w->_schedule_deck_step(deck_num, pause_ms, [w, deck_num, ready_status] {
        try {
            if (w->dual_screen)
                if (PlayerBackend* player = w->dual_screen->deck_player(deck_num))
                    player->set_pause(true);
        } catch (const std::exception& e) {
            console_log(QStringLiteral("[YOUTUBE] pause: ") + failure_text(e));
        }
        // Stands outside the try, so the button shows the stopped state even when the player
        // refused the pause.
        set_play_button(w->deck_panel(deck_num), false);
        if (!ready_status.isEmpty()) show_status(*w, ready_status);
    });
}

// The end of a video-site load that will not be retried: the Auto DJ load is released, the item
// leaves the playlist and the deck tells its listeners.
void video_site_load_failed(MainWindow& w, int deck_num, const QString& err, const SongPtr& song) {
    // The DJ list's own extraction of another entry, still running, is left to finish.
    if (w._yt_extract_busy && w._pending_dj_song && w._pending_dj_song != song) {
        show_status(w, QStringLiteral("YouTube error: ") + err);
    } else {
        w._on_dj_youtube_extract_error(err);
        w._yt_extract_busy = false;
    }
    w._auto_dj_state.extraction_failed();
    try {
        // The song of the request comes first; the pending Auto DJ song stands in when the report
        // carried none. A negative result from remove_song means the item was not in the playlist,
        // and then neither the refresh nor the log line is needed.
        const SongPtr failed = song ? song : w._pending_auto_dj_song;
        if (failed && w.dj_playlist.remove_song(failed) >= 0) {
            w._refresh_dj_list();
            console_log(QStringLiteral("[AUTO DJ] Dropped failed item: ") +
                        truncate_code_points(failed->title, 40));
        }
    } catch (const std::exception& e) {
        console_log(QStringLiteral("[AUTO DJ] playlist remove: ") + failure_text(e));
    }
    // Emptied only now, because the removal above may still need it as its fallback.
    w._pending_auto_dj_song = nullptr;
    if (w.auto_dj)
        console_log(QStringLiteral(
            "[AUTO DJ] YouTube failed — continue with next playlist entry (not only MP3)"));
    w._raise_deck_event(DeckEventKind::LoadFailed, deck_num, song, err, true);
}

// Which request a worker's report belongs to, while its result may still be applied: none and
// `dropped` for a worker whose request was superseded or whose deck was loaded since.
std::optional<ExtractRequest> request_of(MainWindow& w, QObject* sender, bool* dropped) {
    *dropped = false;
    // There are three outcomes. No sender gives none with dropped false, and the caller falls back
    // to pending_request. A sender with a live request gives that request. A sender whose request
    // is gone gives none with dropped true, and the caller must ignore the report instead of
    // falling back.
    if (!sender) return std::nullopt;
    std::optional<ExtractRequest> request = w._extractions->take(sender);
    *dropped = !request;
    return request;
}

// The pending slot, for reports that come without a known worker.
ExtractRequest pending_request(MainWindow& w, const QString& deck_num_str) {
    ExtractRequest request;
    request.deck_num = 1;
    bool ok = false;
    const int signalled = deck_num_str.toInt(&ok);
    // The pending deck wins, then a signalled number of 1 or 2, then deck 1. With no pending deck,
    // "2" gives 2, while "7" or an empty string gives 1. The retry count is not filled in, since
    // the pending slot does not keep one.
    request.deck_num =
        w._pending_deck_num.value_or(ok && (signalled == 1 || signalled == 2) ? signalled : 1);
    request.song = w._pending_song;
    request.autoplay = w._pending_autoplay;
    request.from_karaoke = w._pending_from_karaoke;
    return request;
}

// The screen hand-over of an autoplay load.
void hand_over_screens(MainWindow* w, int deck_num) {
    // Each step has its own try, so a failure in one does not keep the later ones from running.
    // The order matters: the last-play deck is noted first, then the screens move, and the visible
    // layer is applied last.
    try {
        w->_last_play_deck = deck_num;
    } catch (...) {
    }
    try {
        w->_sync_screen_mode_for_deck(deck_num);
    } catch (...) {
    }
    try {
        // If this fails, the screens are still cut to the deck directly, so the picture follows
        // the autoplay even without the full bookkeeping.
        w->_mark_last_play_deck(deck_num, true);
    } catch (...) {
        try {
            if (w->dual_screen)
                w->dual_screen->switch_to_deck(deck_num, QStringLiteral("cut"), true);
        } catch (...) {
        }
    }
    try {
        w->_apply_mixer_visible_layer(true);
    } catch (...) {
    }
}

// The twin refresh after a load: the screens settle on the visible deck and the loaded deck's
// twin is made to show the kind of item it now holds, at the deck's place.
void refresh_twin_after_load(MainWindow* w, int deck_num, TwinKind kind) {
    try {
        DualScreenManager* ds = w->dual_screen.get();
        if (!ds) return;
        // Should the mixer be unable to name its visible deck, the last-play deck decides, and a
        // value other than 2 counts as deck 1.
        int visible = 1;
        try {
            visible = w->_mixer_visible_deck();
        } catch (...) {
            visible = w->_last_play_deck == 2 ? 2 : 1;
        }
        // With deck 1 visible and deck 2 loaded outside preview mode, active_deck goes back to 1,
        // the layers are redone and the function returns before it touches the twin. Going further
        // would adjust the picture of a deck that is not on air.
        if (!w->mixer_preview_mode && deck_num != visible) {
            ds->active_deck = visible;
            ds->_update_layering();
            w->_apply_mixer_visible_layer(true);
            console_log(QStringLiteral("[XF] post-load refresh: Deck %1 background only — on-air "
                                       "stays Deck %2 (crossfader)")
                            .arg(deck_num)
                            .arg(visible));
            return;
        }
        w->_apply_mixer_visible_layer(true);
        ds->switch_to_deck(visible, QStringLiteral("cut"), true);

        PlayerBackend* twin = ds->twin_player(deck_num);
        if (!twin) return;
        switch (kind) {
        case TwinKind::Cdg:
            twin->set(QStringLiteral("vid"), QStringLiteral("auto"));
            console_log(QStringLiteral("[MIXER] CDG layer keep lyrics deck %1").arg(deck_num));
            break;
        case TwinKind::Audio: {
            // The manager's own picture comes first and the default stands in when none is set. If
            // the chosen path is not a file, nothing is added and the twin stays as it is.
            QString picture = ds->background_image;
            if (picture.isEmpty()) picture = tools().DEFAULT_BACKGROUND_IMAGE;
            if (is_file(picture)) {
                twin->command_nowait({QStringLiteral("video-add"), picture});
                // mpv would otherwise show a still picture for a limited time only; "inf" keeps it
                // up for the whole song.
                twin->set(QStringLiteral("image-display-duration"), QStringLiteral("inf"));
                console_log(QStringLiteral("[MIXER] BG for audio deck %1").arg(deck_num));
            }
            break;
        }
        case TwinKind::Video:
            // A second remove where the item has one picture track fails harmlessly.
            for (int i = 0; i < 2; ++i)
                twin->command_nowait({QStringLiteral("video-remove"), QStringLiteral("1")});
            twin->set(QStringLiteral("vid"), QStringLiteral("auto"));
            console_log(QStringLiteral("[MIXER] Video layer clean deck %1").arg(deck_num));
            break;
        }
        // While mpv still opens the deck's item it would hold these answers; the twin sync
        // follows the deck once it has opened it.
        if (PlayerBackend* player = ds->deck_player(deck_num); player && !player->opening_item()) {
            // The twin takes over pause state, speed and place from the deck's player, in that
            // order. A speed of zero or less is replaced by 1.0, and without a known position the
            // seek is left out.
            twin->set_pause(player->pause());
            const double speed = player->speed();
            twin->set_speed(speed > 0.0 ? speed : 1.0);
            if (const auto pos = player->time_pos()) twin->seek(*pos, QStringLiteral("absolute"));
        }
    } catch (const std::exception& e) {
        console_log(QStringLiteral("[SCREEN] post-load sync: ") + failure_text(e));
    } catch (...) {
        console_log(QStringLiteral("[SCREEN] post-load sync: unknown error"));
    }
}

} // namespace

// The entry for a new load: it starts the retry count at 0. Retries go straight to
// _load_track_retry with their raised count, as coming through here would reset it and lift the
// limit.
void MainWindow::_load_track(int deck_num, const QString& filepath, SongPtr song_data,
                             bool autoplay, bool from_karaoke) {
    _load_track_retry(deck_num, filepath, std::move(song_data), autoplay, from_karaoke, 0);
}

// Sorts a load into one of several paths. A lone graphics file ends it, an ordinary item is
// finalised at once, and a video-site item with a usable download is finalised and settled. Other
// video-site items go to a worker whose signals continue in _on_yt_extracted_for_loadtrack or
// _on_yt_extract_loadtrack_error, so returning from here does not mean that the deck is loaded.
void MainWindow::_load_track_retry(int deck_num, const QString& filepath, SongPtr song_data,
                                   bool autoplay, bool from_karaoke, int retries) {
    crash_protect(this, "_load_track", [&] {
        if (config) config->add_to_cache(filepath);

        QString path = filepath;
        bool picked_cdg = false;
        // If song.cdg is picked and its partner is song.mp3, path becomes song.mp3 and the rest of
        // the load works on the audio, with picked_cdg remembering the graphics. Without a partner
        // the load stops here, before the deck is touched, so its present item stays.
        if (ends_with_cdg(path)) {
            const auto partner = cdg_partner_audio(path, is_file);
            if (!partner) {
                show_status(*this, QStringLiteral("Error: CD+G file without matching audio"));
                return;
            }
            console_log(QStringLiteral("[LOAD_TRACK] CD+G: Using audio file ") + *partner);
            path = *partner;
            picked_cdg = true;
        }

        // An item is CD+G only when its graphics file is there: a karaoke song (or one marked
        // CD+G earlier) without one plays as the audio or video it is.
        const bool link = is_http_link(path);
        // A picked graphics file has already proved its pair. Links skip the check, because it
        // looks for files on the disk.
        const bool has_cdg = picked_cdg || (!link && _path_is_cdg_karaoke(path));
        const QString ext = lower_extension(path);
        // Graphics turn audio into a picture item: song.mp3 with its graphics file gives is_video
        // true and is_audio_only false, and without it the reverse. An extension in neither list
        // leaves both false.
        const bool is_video = is_video_extension(ext) || has_cdg;
        const bool is_audio_only = is_audio_extension(ext) && !has_cdg;

        SongPtr song = song_data;
        if (song) {
            // The record is shared, so the change reaches other holders of the same song. has_cdg
            // is set or cleared to match the disk, whereas is_karaoke is only raised: a karaoke
            // song without graphics keeps its mark.
            song->has_cdg = has_cdg;
            if (has_cdg) song->is_karaoke = true;
        } else {
            if (config) {
                // Looks for an exact path match and skips null entries. The stored object itself
                // is returned, not a copy, so what this load learns about the song lands in the
                // library's record.
                song = config->with_songs([&](std::vector<SongPtr>& songs) -> SongPtr {
                    for (const SongPtr& s : songs)
                        if (s && s->path == path) return s;
                    return nullptr;
                });
            }
            if (song) {
                song->has_cdg = has_cdg;
            } else {
                // completeBaseName cuts only the last extension, so "Artist.Live.mp3" gets the
                // title "Artist.Live". Here is_karaoke can only come from the graphics file, as
                // nothing else is known about the item.
                song = Song::make(QFileInfo(path).completeBaseName(), QStringLiteral("Unknown"),
                                  path, QStringLiteral("local"));
                song->has_cdg = has_cdg;
                song->is_karaoke = has_cdg;
                // Measured with deck 0 and load 0, since this is for the library record and not
                // yet for a deck. A failure is swallowed on purpose: the song is still stored and
                // loaded without those values.
                try {
                    _measure_track(song, 0, 0, true);
                } catch (...) {
                }
                if (config) {
                    // Written on the store's thread: the load never waits for the disk.
                    config->with_songs([&](std::vector<SongPtr>& songs) { songs.push_back(song); });
                    config->save_songs_in_background();
                }
            }
        }

        if (!is_video_site_load(song.get(), path)) {
            _finalize_load_track(deck_num, path, song, autoplay, from_karaoke, is_video,
                                 is_audio_only, has_cdg);
            return;
        }

        QString page = watch_link_of(*song, path);
        // All three fields take the page link, so the record does not point at a cache file or
        // stream that may vanish. A link that is not a video-site page leaves the record unchanged
        // and is judged further down.
        if (is_video_site_page(page)) {
            song->webpage_url = page;
            song->youtube_url = page;
            song->path = page;
            song->source = QStringLiteral("youtube");
        }
        QString watch = watch_link_of(*song, page);
        if (watch.isEmpty()) watch = path;

        // The clock is read once, so the age in the log is the one the reuse rule decided on.
        const double now = wall_now();
        if (may_reuse_prepared(*song, now, is_file)) {
            const double age = prepared_age(song->_yt_ready_ts, now);
            console_log(
                QStringLiteral("[YOUTUBE] Using prepared stream age=%1s deck=%2 autoplay=%3")
                    .arg(whole_number_text(age))
                    .arg(deck_num)
                    .arg(flag_text(autoplay)));
            // The downloaded file is passed as the path to play while song->path keeps the page
            // link. The flags are fixed to video and not audio only, because the extension of the
            // page link says nothing about the item.
            const bool loaded = _finalize_load_track(deck_num, song->direct_url, song, autoplay,
                                                     from_karaoke, true, false, has_cdg);
            // A link the player refused leaves the cleared deck alone: no soft start and no pause
            // may make it look loaded.
            if (loaded) settle_video_site_load(this, deck_num, autoplay, 400, QString());
            return;
        }

        console_log(QStringLiteral("[YOUTUBE] Extracting stream deck=%1 autoplay=%2 karaoke=%3")
                        .arg(deck_num)
                        .arg(flag_text(autoplay), flag_text(from_karaoke)));
        // There is one slot for both decks, and a newer load overwrites it. It serves only reports
        // without a known worker; otherwise the request kept for each worker below decides.
        _pending_deck_num = deck_num;
        _pending_song = song;
        _pending_autoplay = autoplay;
        _pending_from_karaoke = from_karaoke;

        // Only links of the video site's own hosts go to yt-dlp; anything else fails here.
        if (!is_video_site_item_link(watch)) {
            // The link is cut to 200 characters to keep the message short. No worker exists yet
            // and another attempt could not change the link, so the load goes straight to its
            // final failure without a retry.
            const QString err = QStringLiteral("Not a YouTube video link: ") + watch.left(200);
            console_log(QStringLiteral("[YOUTUBE] Extract failed: ") + err);
            video_site_load_failed(*this, deck_num, err, song);
            return;
        }

        show_status(*this, QStringLiteral("Downloading YouTube (temp cache 10h)..."));
        const QString title = song->title.isEmpty() ? QStringLiteral("YouTube") : song->title;
        auto* worker = new YouTubeExtractThread(
            ordered_json{{"webpage_url", watch.toStdString()}, {"title", title.toStdString()}},
            deck_num, song);
        // Both signals are connected before the worker is handed to start, so a quick result or
        // failure cannot be emitted while nobody listens.
        connect(worker, &YouTubeExtractThread::ready, this,
                &MainWindow::_on_yt_extracted_for_loadtrack);
        connect(worker, &YouTubeExtractThread::failed, this,
                &MainWindow::_on_yt_extract_loadtrack_error);
        extract_thread_main = worker;
        // The newest request of a deck wins: an earlier worker for it runs out unheard.
        ExtractRequest request;
        request.deck_num = deck_num;
        request.song = song;
        request.autoplay = autoplay;
        request.from_karaoke = from_karaoke;
        // Carries the count along with the worker, so the error handler can tell how many attempts
        // this load has already used.
        request.retries = retries;
        _extractions->start(worker, std::move(request));
    });
}

// Takes the worker's result and, if the request still stands, puts the downloaded file on the
// deck. Deck, autoplay and karaoke flag come from the request and not from the pending slot, which
// a load for the other deck may have overwritten meanwhile.
void MainWindow::_on_yt_extracted_for_loadtrack(const QString& direct_url,
                                                const QString& deck_num_str, SongPtr song) {
    crash_protect(this, "_on_yt_extracted_for_loadtrack", [&] {
        bool dropped = false;
        std::optional<ExtractRequest> request = request_of(*this, sender(), &dropped);
        if (dropped) {
            console_log(
                QStringLiteral("[YOUTUBE] Dropped result of a superseded request deck=%1: %2")
                    .arg(deck_num_str, direct_url.left(80)));
            return;
        }
        if (!request) request = pending_request(*this, deck_num_str);
        const int deck = request->deck_num;
        const bool autoplay = request->autoplay;
        const bool from_karaoke = request->from_karaoke;
        // A song sent with the signal wins; the one in the request fills in for null.
        if (!song) song = request->song;

        if (!song || direct_url.isEmpty()) {
            console_log(QStringLiteral("[YOUTUBE] Extract finished but missing song/url"));
            show_status(*this, QStringLiteral("YouTube extract failed"));
            return;
        }
        // Tested before the file check, so a stream address gets its own message and not "not
        // found". Only a downloaded file may reach the player from here.
        if (direct_url.startsWith(QLatin1String("http"))) {
            console_log(
                QStringLiteral("[YOUTUBE] Got stream URL, not a file — will not send to VLC: ") +
                direct_url.left(80));
            show_status(*this,
                        QStringLiteral("YouTube: download failed (no local file). Try again."));
            return;
        }
        if (!is_file(direct_url)) {
            console_log(QStringLiteral("[YOUTUBE] Cache path missing: ") + direct_url);
            show_status(*this, QStringLiteral("YouTube file not found after download"));
            return;
        }

        // These marks let the next load of the song consider the download for reuse: the file, the
        // prepared flag and the time its age is counted from.
        try {
            song->direct_url = direct_url;
            song->source = QStringLiteral("youtube");
            song->_yt_prepared = true;
            song->_yt_ready_ts = wall_now();
            // A record without a page link takes its path, or the file if the path is empty too.
            // song->path is then replaced only when the result really is a video-site page, so a
            // plain file path is not lost.
            if (song->webpage_url.isEmpty())
                song->webpage_url = song->path.isEmpty() ? direct_url : song->path;
            if (is_video_site_page(song->webpage_url)) song->path = song->webpage_url;
        } catch (const std::exception& e) {
            console_log(QStringLiteral("[YOUTUBE] song update: ") + failure_text(e));
        }

        // A download has no graphics file beside it, so a mark left from earlier is cleared and
        // the item is finalised as plain video.
        song->has_cdg = false;
        console_log(QStringLiteral("[YOUTUBE] Ready deck=%1 autoplay=%2 karaoke=%3")
                        .arg(deck)
                        .arg(flag_text(autoplay), flag_text(from_karaoke)));
        // On false the finaliser has already cleared the deck and raised the failure event, so
        // only a true result is settled.
        const bool loaded = _finalize_load_track(deck, direct_url, song, autoplay, from_karaoke,
                                                 true, false, false);
        if (loaded)
            settle_video_site_load(this, deck, autoplay, 500,
                                   QStringLiteral("Ready on Deck %1 — press PLAY").arg(deck));
    });
}

void MainWindow::_on_yt_extract_loadtrack_error(const QString& err) {
    crash_protect(this, "_on_yt_extract_loadtrack_error", [&] {
        console_log(QStringLiteral("[YOUTUBE] Extract failed: ") + err);
        bool dropped = false;
        std::optional<ExtractRequest> request = request_of(*this, sender(), &dropped);
        if (dropped) {
            console_log(QStringLiteral("[YOUTUBE] Dropped failure of a superseded request: ") +
                        err);
            return;
        }
        // An empty deck text cannot be read as a number, so the pending deck is used, or deck 1 if
        // there is none.
        if (!request) request = pending_request(*this, QString());
        const SongPtr song = request->song;
        const int deck = request->deck_num;

        // The first request carries 0. With a limit of 2, for example, failures at counts 0 and 1
        // are retried and one at 2 is final, which makes three extractions in all. Without a song
        // there is nothing to fetch again, so that failure is final at once.
        if (song && deck > 0 && request->retries < kYtExtractMaxRetries) {
            // Forgets the earlier download, because the retry passes through the reuse check again
            // and must not carry an old file path into it.
            song->direct_url.clear();
            show_status(*this, QStringLiteral("YouTube error — retrying…"));
            // The retry stays the request it retries: a newer load or request of the deck in
            // the meantime supersedes it like any other.
            ++request->retries;
            // Stores the request with its raised count and gets a number for it. The timer holds
            // only that number, so a newer load can withdraw the request and the late step then
            // finds nothing to start.
            const quint64 retry = _extractions->keep(*request);
            _schedule_deck_step(
                deck, 800,
                [this, retry] {
                    const std::optional<ExtractRequest> again = _extractions->take(retry);
                    if (!again || !again->song) return;
                    const SongPtr item = again->song;
                    _load_track_retry(again->deck_num, watch_link_of(*item, item->path), item,
                                      again->autoplay, again->from_karaoke, again->retries);
                },
                {[this, retry] { return _extractions->holds(retry); }});
            return;
        }
        video_site_load_failed(*this, deck, err, song);
    });
}

// Only an existing file is accepted; dropped text such as a link is ignored. No record is passed,
// so the load finds the song in the library by its path or makes a new one. The item does not
// start by itself.
void MainWindow::_handle_deck_drop(int deck_num, const QString& drop_data) {
    crash_protect(this, "_handle_deck_drop", [&] {
        if (!is_file(drop_data)) return;
        if (config) config->add_to_cache(drop_data);
        _load_track(deck_num, drop_data, nullptr, false);
    });
}

// Puts a resolved item on the deck and schedules its follow-ups. It returns true only after the
// player accepted the item. A standard exception that escapes the inner handlers ends in the one
// catch at the bottom, which clears the deck, so callers must not touch the deck as loaded after
// false. Optional steps such as histories, lengths and screen refresh catch their own errors and
// do not undo a load.
bool MainWindow::_finalize_load_track(int deck_num, const QString& filepath, SongPtr song,
                                      bool autoplay, bool from_karaoke, bool is_video,
                                      bool is_audio_only, bool has_cdg) {
    return crash_protect(this, "_finalize_load_track", [&]() -> bool {
        // A new load number is drawn before anything else and handed to the measurement below, so
        // its result can be told apart from that of an earlier item on the same deck.
        const quint64 load = _deck_loads(deck_num).next();
        _release_loop_for_new_item(deck_num);
        DeckWidget* panel = deck_panel(deck_num);
        try {
            // Must come before the length lookup below, which falls back to known_durations and
            // would otherwise give the new item the length of the previous one.
            if (known_durations.contains(deck_num)) {
                known_durations.remove(deck_num);
                console_log(
                    QString::fromUtf8("[LOAD] Deck %1: Limpiando duración anterior").arg(deck_num));
            }
            if (!song) throw LoadFailure("File not found: (empty path)");

            QString path = filepath;
            // The fields are tried only while path is empty, with the downloaded file first and
            // the page links last. A filepath given by the caller is kept.
            for (const QString* candidate :
                 {&song->direct_url, &song->path, &song->webpage_url, &song->youtube_url}) {
                if (!path.isEmpty()) break;
                path = *candidate;
            }
            path = path.trimmed();
            if (path.isEmpty()) {
                console_log(QStringLiteral("[LOAD ERROR] Empty path for deck %1 title=%2")
                                .arg(deck_num)
                                .arg(song->title));
                throw LoadFailure("File not found: (empty path)");
            }
            // A link cannot be checked on the disk and is passed on; a local path must exist now,
            // before the player is asked.
            if (!is_http_link(path) && !is_file(path)) {
                console_log(QStringLiteral("[LOAD ERROR] File does not exist: ") + path);
                throw LoadFailure(("File not found: " + path).toStdString());
            }

            const QString display = deck_display_title(song->title, has_cdg);

            // While the tempo or key is measured the deck shows what the song knows ("---" for
            // nothing yet); the labels and the "[META] Deck" line follow the measurement.
            bool measuring = false;
            // If the measurement throws, measuring stays false and the load goes on with the
            // values the song already has.
            try {
                measuring = _measure_track(song, deck_num, load, false);
            } catch (const std::exception& e) {
                console_log(QStringLiteral("[META] enrich error: ") + failure_text(e));
            }

            const int pitch = panel && panel->pitch_slider ? panel->pitch_slider->value() : 0;
            const DeckSongTexts texts = deck_song_texts(*song, display, pitch);
            if (!measuring)
                console_log(QStringLiteral("[META] Deck %1: BPM=%2 (base=%3) KEY=%4")
                                .arg(deck_num)
                                .arg(texts.bpm, whole_number_text(texts.base_bpm), texts.key));

            if (panel) panel->show_song(song, texts);
            // The song is entered before the player has accepted it. If the load fails later,
            // _clear_deck_completely sets the entry back to null.
            deck_songs[deck_num] = song;

            // This entry is made before the player is asked, so it does not depend on the outcome.
            // last_played_song is set only in the second pass below, after the load succeeded.
            // Karaoke loads skip both.
            if (!from_karaoke) {
                try {
                    _record_dj_history(song);
                    _load_histories();
                } catch (const std::exception& e) {
                    console_log(QStringLiteral("[HISTORY] early: ") + failure_text(e));
                }
            }

            // Decides whether the load may change what the mixer and the external screen show. In
            // preview mode the preview target counts, otherwise the visible deck: with deck 1
            // visible, a load on deck 2 stays in the background.
            bool update_mixer = mixer_preview_mode ? deck_num == _mixer_preview_target_deck()
                                                   : deck_num == _mixer_visible_deck();
            const bool cdg_item = has_cdg || _path_is_cdg_karaoke(path);
            if (cdg_item) {
                // A CD+G item may take the screen even on a deck the crossfader hides, if it is
                // the current deck under Auto DJ or the last-play deck. With no last-play deck
                // recorded, the current deck stands in. The changed is_audio_only also reaches
                // load_to_deck and the choice of twin further down.
                const int last_play = _last_play_deck ? _last_play_deck : current_deck;
                if ((auto_dj && deck_num == current_deck) || deck_num == last_play)
                    update_mixer = true;
                is_audio_only = false;
                song->has_cdg = true;
            }

            if (update_mixer) {
                if (mixer) mixer->set_video_mode(is_http_link(path) || is_video, song->title);
            } else {
                console_log(QStringLiteral("[LOAD] Mixer/external protected by crossfader — Deck "
                                           "%1 loads in background only")
                                .arg(deck_num));
            }

            try {
                if (song->duration > 0.0) {
                    known_durations[deck_num] = song->duration;
                    console_log(
                        QString::fromUtf8("[LOAD] Deck %1: Usando duración de metadatos: %2")
                            .arg(deck_num)
                            .arg(seconds_text(song->duration)));
                }
                // The length comes from the song, then from known_durations, then from the file's
                // metadata. The test !(length > 0.0) also catches NaN. For a video-site item
                // song->path is a page link, so the file lookup gives 0.0 and the length stays
                // unknown. This runs before load_to_deck because that call is given
                // song->duration.
                double length = song->duration;
                if (!(length > 0.0)) length = known_durations.value(deck_num, 0.0);
                if (!(length > 0.0)) length = _quick_file_duration(song->path);
                if (length > 0.0) {
                    known_durations[deck_num] = length;
                    song->duration = length;
                    if (panel) {
                        if (panel->wave) panel->wave->show_position_now(0.0, length);
                        if (panel->time) panel->time->setText(QStringLiteral("00:00"));
                        if (panel->remain)
                            panel->remain->setText(QStringLiteral("-") + format_clock(length));
                    }
                }
            } catch (const std::exception& e) {
                console_log(QStringLiteral("[LOAD] wave preload: ") + failure_text(e));
            }

            // A missing screen manager counts as a failed load. The code after this line uses
            // dual_screen without another check.
            if (!dual_screen) throw LoadFailure("Load returned False");
            const bool loaded = dual_screen->load_to_deck(deck_num, path, autoplay, song->duration,
                                                          has_cdg, is_audio_only, update_mixer);

            if (loaded && (update_mixer || autoplay)) {
                _sync_screen_mode_for_deck(deck_num);
                _schedule_deck_step(deck_num, 100, [this] { _apply_mixer_visible_layer(true); });
            }
            if (loaded && cdg_item) {
                try {
                    dual_screen->deck_state(deck_num).media_kind = media_kind::cdg;
                    if (update_mixer) dual_screen->_update_mixer_layering(deck_num, true);
                    console_log(
                        QStringLiteral("[MIXER] CDG ready Deck %1 (no re-sync)").arg(deck_num));
                } catch (const std::exception& e) {
                    console_log(QStringLiteral("[MIXER] CDG force: ") + failure_text(e));
                }
            }
            // The blocks above test loaded themselves; from here on the steps may assume that the
            // player has the item.
            if (!loaded) throw LoadFailure("Load returned False");

            if (mixer) {
                // A filter chosen on the mixer is set again after the item went on, so the new
                // song does not start without it.
                if (const auto filter = mixer->get_pending_audio_filter()) {
                    dual_screen->set_audio_filter(static_cast<int>(*filter));
                    console_log(
                        QString::fromUtf8("[AF] Aplicando filtro %1 en Deck %2 (nueva canción)")
                            .arg(audio_filter_name(static_cast<int>(*filter)))
                            .arg(deck_num));
                }
            }

            set_play_button(panel, autoplay);
            if (autoplay) {
                _last_play_deck = deck_num;
                // A PLAY or a cut made after this load stands: each hand-over acts only while
                // neither the last-play deck nor the screens changed since the one before it.
                auto screens = std::make_shared<quint64>(dual_screen->screen_generation());
                for (int ms : {80, 250})
                    _schedule_deck_step(deck_num, ms, [this, deck_num, screens] {
                        if (_last_play_deck != deck_num || !dual_screen ||
                            dual_screen->screen_generation() != *screens)
                            return;
                        hand_over_screens(this, deck_num);
                        *screens = dual_screen->screen_generation();
                    });
            }

            // The entry leaves the playlist only now that the load succeeded, and only if it is
            // the very object Auto DJ was waiting for. Song and deck are released together after
            // the removal.
            if (auto_dj && _pending_auto_dj_song && song == _pending_auto_dj_song) {
                try {
                    if (dj_playlist.remove_song(song) >= 0) _refresh_dj_list();
                    console_log(QStringLiteral("[AUTO DJ] Removed from playlist after OK: ") +
                                truncate_code_points(song->title, 40));
                    _pending_auto_dj_song = nullptr;
                    _pending_auto_dj_deck.reset();
                } catch (const std::exception& e) {
                    console_log(QStringLiteral("[AUTO DJ] playlist remove: ") + failure_text(e));
                }
            }

            if (panel) {
                // Without a cover the panel is told so explicitly, as skipping the call would say
                // nothing about the picture it had before.
                const auto cover = choose_cover(song->path, is_file);
                if (cover) {
                    console_log(QStringLiteral("[VINYL] Cover encontrado: ") +
                                QFileInfo(*cover).fileName());
                    panel->set_song_cover(*cover);
                } else {
                    panel->set_song_cover(std::nullopt);
                }
            }

            if (!from_karaoke) {
                try {
                    _record_dj_history(song);
                    _load_histories();
                    last_played_song = song;
                } catch (const std::exception& e) {
                    console_log(QStringLiteral("[HISTORY] record on load: ") + failure_text(e));
                }
            }

            // While Auto DJ fades, loads or has triggered the next song, the screens are left to
            // that transition; a cut here would interrupt it.
            const bool auto_dj_switching =
                auto_dj && (_crossfade_active || _auto_dj_loading || next_song_triggered);
            if (!auto_dj_switching) {
                try {
                    const auto visible_layer_later = [this, deck_num](int ms) {
                        _schedule_deck_step(deck_num, ms,
                                            [this] { _apply_mixer_visible_layer(true); });
                    };
                    // With deck 1 on air and deck 2 loaded, active_deck returns to 1 and the
                    // visible layer is applied again at 50, 200 and 500 ms, in case opening the
                    // item disturbs the picture later. The other branches take control to the
                    // loaded deck, or cut to it when it already has control.
                    if (_crossfader_protects_screen(deck_num)) {
                        const int visible = _mixer_visible_deck();
                        console_log(
                            QStringLiteral("[LOAD] Screen protected by crossfader — stay on "
                                           "Deck %1, loaded Deck %2 in background")
                                .arg(visible)
                                .arg(deck_num));
                        dual_screen->active_deck = visible;
                        dual_screen->_update_layering();
                        if (!mixer_preview_mode)
                            for (int ms : {50, 200, 500})
                                visible_layer_later(ms);
                    } else if (deck_num != current_deck) {
                        _switch_deck_control(deck_num);
                        if (!mixer_preview_mode) visible_layer_later(50);
                    } else {
                        dual_screen->switch_to_deck(deck_num, QStringLiteral("cut"), true);
                        if (!mixer_preview_mode) visible_layer_later(50);
                    }
                } catch (const std::exception& e) {
                    console_log(QStringLiteral("[LOAD] screen refresh: ") + failure_text(e));
                }
            }

            const TwinKind kind = twin_kind_after_load(filepath, has_cdg, is_audio_only, is_file);
            std::vector<int> twin_delays{80, 350};
            // An audio item gets a third refresh at 900 ms, after those at 80 and 350; it is the
            // kind whose picture has to be added to the twin separately.
            if (kind == TwinKind::Audio) twin_delays.push_back(900);
            for (int ms : twin_delays)
                _schedule_deck_step(deck_num, ms, [this, deck_num, kind] {
                    refresh_twin_after_load(this, deck_num, kind);
                });

            // For an autoplayed video-site item, settle_video_site_load sets the deck volume to
            // 100 right after this method returns. These later steps apply the crossfader's
            // volumes again after that.
            for (int ms : {50, 250})
                _schedule_deck_step(deck_num, ms, [this] { _apply_crossfader_volumes(false); });

            // Checks that playback really began. For a video-site item they alternate with the
            // soft starts: 400 check, 800 start, 1500 check, 2500 start.
            if (autoplay)
                for (int ms : {400, 1500})
                    _schedule_deck_step(deck_num, ms,
                                        [this, deck_num] { _ensure_deck_playing(deck_num); });
            // Auto DJ stays in its loading state for another 800 ms, so the early follow-ups above
            // run before the load counts as done.
            if (auto_dj && _auto_dj_loading)
                _schedule_auto_dj_step(
                    800, [this] { _auto_dj_loading_done(); }, deck_num);
            return true;
        } catch (const std::exception& e) {
            console_log(QStringLiteral("[ERROR] en _finalize_load_track Deck %1: %2\n%3")
                            .arg(deck_num)
                            .arg(failure_text(e), capture_trace()));
            console_log(
                QString::fromUtf8("[LOAD FAIL] Limpiando Deck %1 después de error").arg(deck_num));
            // The deck is cleared before Auto DJ is told and before the event is raised, so
            // listeners that react by loading the next item find it empty and their load is not
            // wiped afterwards.
            _clear_deck_completely(deck_num);
            if (auto_dj) {
                console_log(
                    QString::fromUtf8("[AUTO DJ RECOVERY] Carga falló, intentando siguiente..."));
                _auto_dj_state.finaliser_failed();
                _failed_deck_num = deck_num;
            }
            _raise_deck_event(DeckEventKind::LoadFailed, deck_num, song, failure_text(e));
            return false;
        }
    });
}

// Empties a deck on request and after a failed finalisation. It works without a panel or a screen
// manager, and on a deck that is already empty.
void MainWindow::_clear_deck_completely(int deck_num) {
    crash_protect(this, "_clear_deck_completely", [&] {
        console_log(QStringLiteral("[CLEAR] Deck %1 - Limpiando completamente").arg(deck_num));
        // Drawing a new load number and telling the extractions come first, so work still under
        // way for the old item is outdated before the deck is emptied.
        _deck_loads(deck_num).next();
        _extractions->deck_cleared(deck_num);
        _release_loop_for_new_item(deck_num);
        if (dual_screen) dual_screen->stop_deck(deck_num);
        if (DeckWidget* panel = deck_panel(deck_num)) panel->show_empty();
        deck_songs[deck_num] = nullptr;
        known_durations.remove(deck_num);
        // The screen manager keeps the last length for the tick; an empty deck has none.
        if (dual_screen) dual_screen->deck_state(deck_num).duration = 0.0;
        // Stopping the player directly is a last extra step; its errors are swallowed because the
        // deck's own state has been reset by now.
        try {
            if (dual_screen)
                if (PlayerBackend* player = dual_screen->deck_player(deck_num)) player->stop();
        } catch (...) {
        }
        // Once a song: what the items before it freed goes back to the system.
        give_back_free_heap();
        console_log(QStringLiteral("[CLEAR] Deck %1 - Limpio").arg(deck_num));
    });
}

// An error during the check counts as no graphics, so the item loads as the plain audio or video
// it is and the load does not fail.
bool MainWindow::_path_is_cdg_karaoke(const QString& filepath) {
    try {
        return path_is_cdg_pair(filepath, is_file);
    } catch (...) {
        return false;
    }
}

// Returns 0.0 for an unknown length, which covers links, missing files, unreadable metadata and
// values that are not positive. It opens the file, so the finaliser asks it last.
double MainWindow::_quick_file_duration(const QString& path) {
    try {
        if (!is_file(path)) return 0.0;
        const double length = extract_audio_metadata(path).duration;
        return length > 0.0 ? length : 0.0;
    } catch (...) {
        return 0.0;
    }
}

} // namespace morvelin
