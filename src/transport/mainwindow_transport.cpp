// The deck tick and the transport controls of the console: PLAY, CUE, STOP, REW/FORW, waveform
// seeks, pitch, the soft start of video-site items, the play confirmation and the control deck.
#include "console/deck_widget.h"
#include "console/mainwindow.h"
#include "console/mini_waveform.h"
#include "console/panel_rules.h"
#include "console/super_dj_widget.h"
#include "core/clock.h"
#include "core/crash_guard.h"
#include "core/log.h"
#include "core/scheduler.h"
#include "core/settings.h"
#include "screen/dual_screen_support.h"
#include "transport/deck_tick_rules.h"
#include "transport/player_writes.h"

#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>

namespace morvelin {

namespace {

// The text of the failure being handled (call inside a catch block).
QString failure_text() {
    return describe_failure(std::current_exception()).text;
}

// Every number other than 2 reads as deck A.
QString deck_letter(int deck_num) {
    return deck_num == 2 ? QStringLiteral("B") : QStringLiteral("A");
}

void show_play_state(DeckWidget* panel, bool playing) {
    if (panel) panel->show_play_state(playing);
}

// Both labels come from one position and duration, so elapsed and remaining time agree. Either
// label may be missing.
void show_times(DeckWidget* panel, double position, double duration) {
    if (!panel) return;
    const DeckTimeLabels labels = deck_time_labels(position, duration);
    if (panel->time) panel->time->setText(labels.time);
    if (panel->remain) panel->remain->setText(labels.remain);
}

// time_pos, falling back to an absolute seek when the write fails.
void place_player_at(PlayerBackend* player, double position) {
    try {
        player->set_time_pos(position);
    } catch (...) {
        // This seek is not guarded itself: when it fails too, the exception goes on to the caller.
        player->seek(position, QStringLiteral("absolute"));
    }
}

// The player's own speed for the stall rule; 1.0 when it gives none.
double player_speed(PlayerBackend* player) {
    if (!player) return 1.0;
    try {
        const double speed = player->speed();
        // Zero, negative, infinite and NaN speeds all become 1.0, so the stall rule gets a usable
        // speed.
        return std::isfinite(speed) && speed > 0.0 ? speed : 1.0;
    } catch (...) {
        return 1.0;
    }
}

// Whether the engine itself says the deck's item played to its end.
bool engine_reports_end(PlayerBackend* player, bool playing, bool near_end) {
    if (!player) return false;
    try {
        // The argument is true only for a deck that plays and is not in its last seconds. For a
        // 180 s item at 179 s near_end is set, so false is passed.
        return player->item_ended(playing && !near_end);
    } catch (...) {
        return false;
    }
}

} // namespace

// One tick in three stages: read both decks and refresh their displays, clear decks whose item
// ended or stalled, then hand the readings to Auto DJ. The order matters, because the later stages
// work from the readings of the first and do not ask the players for them again.
void MainWindow::_update() {
    crash_protect(this, "_update", [&] {
        // Kept for the outer catch: recovery is scheduled only when Auto DJ was on as the tick
        // began and is still on after the failure.
        const bool auto_dj_at_start = auto_dj;
        try {
            if (!dual_screen || !dual_screen->player_a || !dual_screen->player_b) return;

            TickReadings readings;
            for (int deck : {1, 2}) {
                // Each deck has its own try, so a failing deck leaves its reading empty while the
                // other one is still read and shown.
                try {
                    const double now = monotonic_now();
                    DeckReading reading;
                    // While mpv still opens the deck's item (or a picture track added to it)
                    // it holds every answer: until then the deck reads as it did last for this
                    // load (a new load at its start), with the length known and its button.
                    const bool opening = dual_screen->deck_opening(deck);
                    // The load number lets the next tick tell whether this reading belongs to the
                    // item then on the deck.
                    reading.load = _deck_loads(deck).value();
                    double position = 0.0;
                    if (!opening) {
                        position = dual_screen->get_deck_position(deck);
                    } else if (const std::optional<DeckReading>& last = _tick_readings.of(deck);
                               last && last->load == reading.load) {
                        position = last->reported_position;
                    }
                    // Stored before the waveform target is laid over it. The end and stall rules
                    // use this value, so a position that was only asked for cannot count as
                    // played.
                    reading.reported_position = position;
                    std::optional<double> target;
                    if (const auto it = _wave_seek_optimistic.target.find(deck);
                        it != _wave_seek_optimistic.target.end())
                        target = it->second;
                    // After a waveform seek the player may still answer with the old position for
                    // a moment; the target is shown meanwhile, so the display does not jump back.
                    const OptimisticReading shown =
                        optimistic_position(position, target, now, _wave_seek_optimistic.until);
                    if (shown.drop_target) _wave_seek_optimistic.target.erase(deck);
                    position = shown.position;
                    // Holds the shown position, with the waveform target included. The loop code
                    // falls back on this value, and the software loop on mpv decides by it.
                    _cached_pos[deck] = position;

                    double duration = opening ? 0.0 : dual_screen->get_deck_duration(deck);
                    // A positive length is remembered and stands in whenever the player reports
                    // none. After 240.0 has been seen once, a later 0.0 still gives 240.0.
                    if (duration > 0.0)
                        known_durations[deck] = duration;
                    else if (known_durations.contains(deck))
                        duration = known_durations.value(deck);

                    DeckWidget* panel = deck_panel(deck);
                    // An idle engine reads as unpaused; a deck without a song never plays.
                    const bool has_song = deck_songs.value(deck) || (panel && panel->current_song);
                    // While the item opens, the panel's last state stands in for the player's
                    // answer, so the PLAY button does not flicker.
                    const bool playing = has_song && (opening ? panel && panel->is_playing
                                                              : dual_screen->is_deck_playing(deck));
                    reading.opening = opening;
                    show_times(panel, position, duration);
                    if (panel && panel->wave) panel->wave->set_position(position, duration);
                    // The button is touched only on a change, not on every tick.
                    if (panel && panel->is_playing != playing) show_play_state(panel, playing);

                    reading.position = position;
                    reading.duration = duration;
                    reading.playing = playing;
                    // Stored as the last step: a throw anywhere above leaves this deck without a
                    // reading, which readings.complete() notices further down.
                    readings.of(deck) = reading;
                } catch (...) {
                    console_log(QStringLiteral("[UPDATE] Error deck %1: %2")
                                    .arg(deck_letter(deck), failure_text()));
                }
            }

            const double now = monotonic_now();
            // Just after a waveform seek the reported position can still be the old one, so end
            // and stall checks wait on both decks. They also rest while Auto DJ crossfades.
            const bool hold = now < _user_wave_seek_until;
            if (!hold && !(auto_dj && _crossfade_active)) {
                for (int deck : {1, 2}) {
                    // The software loop keeps moving this deck back to A; such jumps must not be
                    // judged as an end or a stall.
                    if (_loop_soft_active && _loop_soft_deck == deck) continue;
                    // The readings of this tick serve again: each read is a round trip to
                    // the mpv process, and a tick must stay well inside its 100 ms.
                    const std::optional<DeckReading>& read = readings.of(deck);
                    // An item still opening has neither ended nor stalled; its stall count
                    // starts once it plays.
                    if (read && read->opening) {
                        _last_pos_check.remove(deck);
                        _last_pos_check_time.remove(deck);
                        continue;
                    }
                    // The player is asked directly only when this deck's reading failed earlier in
                    // the tick.
                    const double position =
                        read ? read->reported_position : dual_screen->get_deck_position(deck);
                    double length = read ? read->duration : 0.0;
                    // Written as a negation so that NaN counts as unknown too.
                    // _get_effective_duration can also fall back on the length stored in the song.
                    if (!(length > 0.0)) length = _get_effective_duration(deck);
                    if (position < 0.0) continue;
                    DeckWidget* panel = deck_panel(deck);
                    const bool has_song = panel && panel->current_song;
                    const bool playing = read ? read->playing : dual_screen->is_deck_playing(deck);

                    // True in the last two seconds: a 240 s item counts from 238.0 on. Without the
                    // length test, an unknown length of 0.0 would put position 0.0 near the end,
                    // since 0.0 is above -2.0.
                    const bool near_end = length > 1.0 && position >= length - 2.0;
                    const bool engine_end =
                        has_song &&
                        engine_reports_end(dual_screen->deck_player(deck), playing, near_end);
                    // Takes has_song because the code below uses panel->current_song without a
                    // check: a true answer for an empty deck would dereference a panel that may be
                    // null.
                    if (track_has_ended(has_song, length, position, !playing, engine_end)) {
                        // Under Auto DJ the ended song stays for the crossfade into the next.
                        if (engine_end && _auto_dj_takes_end_as_force_next(deck)) continue;
                        console_log(QStringLiteral("[CLEANUP] Deck %1 terminado (pos=%2, dur=%3)")
                                        .arg(deck)
                                        .arg(position, 0, 'f', 1)
                                        .arg(length, 0, 'f', 1));
                        // Held here before the deck is cleared, so the event can still name the
                        // song that ended.
                        const SongPtr ended = panel->current_song;
                        _clear_deck_completely(deck);
                        _stuck_counter[deck] = 0;
                        _last_pos_check.remove(deck);
                        _last_pos_check_time.remove(deck);
                        // Raised after the clearing and the resets. A handler that loads the next
                        // item would otherwise have it wiped by them.
                        _raise_deck_event(DeckEventKind::ItemEnded, deck, ended);
                        continue;
                    }

                    // Stalls are judged only under Auto DJ and only on a deck that should be
                    // moving; a paused or empty deck stands still rightly.
                    if (!auto_dj || !has_song || !playing) continue;
                    // A deck that Auto DJ is loading right now is not judged, since its position
                    // may rest until the load is done.
                    if (_auto_dj_load_lock && _auto_dj_loading_deck == deck) continue;
                    std::optional<StallSample> previous;
                    // Both the position and its time are needed for a comparison. The first look
                    // at an item has neither and passes no previous sample.
                    if (_last_pos_check.contains(deck) && _last_pos_check_time.contains(deck))
                        previous = StallSample{_last_pos_check.value(deck),
                                               _last_pos_check_time.value(deck)};
                    // The speed matters because a slower deck covers less ground between ticks: at
                    // 0.5x, 100 ms of real time moves the position by only 0.05 s.
                    const StallVerdict verdict = stall_check(
                        previous, {position, now}, player_speed(dual_screen->deck_player(deck)),
                        _stuck_counter.value(deck, 0));
                    // Counter and sample are stored on every judged tick, so each comparison spans
                    // one step; a stall removes the sample again below.
                    _stuck_counter[deck] = verdict.counter;
                    _last_pos_check[deck] = position;
                    _last_pos_check_time[deck] = now;
                    if (verdict.stalled) {
                        const QString reason =
                            QStringLiteral("[STUCK] Deck %1 atascado en pos %2, limpiando...")
                                .arg(deck)
                                .arg(position);
                        console_log(reason);
                        const SongPtr stalled = panel->current_song;
                        _clear_deck_completely(deck);
                        // A new item on this deck starts its own count.
                        _stuck_counter[deck] = 0;
                        _last_pos_check.remove(deck);
                        _last_pos_check_time.remove(deck);
                        _raise_deck_event(DeckEventKind::Stalled, deck, stalled, reason);
                    }
                }
            }

            // A failure in the preview is dropped here, so that it does not cost Auto DJ its tick.
            if (mixer_preview_mode) {
                try {
                    _apply_mixer_preview_opposite(false);
                } catch (...) {
                }
            }

            // Replaced only once both decks have been handled. The next tick takes the position of
            // a still opening deck from here, if its load number is unchanged.
            _tick_readings = readings;
            if (auto_dj && !readings.complete()) {
                // Auto DJ cannot act on a tick that lacks a deck's readings; its load and fade
                // state is released so that it starts clean on a later tick.
                console_log(QStringLiteral("[AUTO DJ ERROR] deck %1 readings missing this tick\n")
                                .arg(readings.deck_a ? QStringLiteral("B") : QStringLiteral("A")) +
                            capture_trace());
                _auto_dj_state.engine_call_failed();
                _schedule_auto_dj_step(1000, [this] { _auto_dj_recovery(); });
            } else if (auto_dj) {
                // Reached only with readings for both decks, so _auto_dj_tick can rely on having
                // them.
                _auto_dj_tick(readings);
            }
        } catch (...) {
            console_log(QStringLiteral("[CRITICAL ERROR] _update: ") + failure_text() +
                        QLatin1Char('\n') + capture_trace());
            // An exception that got past the inner guards ends the tick. Recovery waits 2000 ms
            // here, against 1000 ms when only a reading was missing.
            if (auto_dj_at_start && auto_dj) {
                console_log(QStringLiteral("[AUTO DJ EMERGENCY RECOVERY]"));
                _auto_dj_state.tick_failed();
                _schedule_auto_dj_step(2000, [this] { _auto_dj_recovery(); });
            }
        }
    });
}

// Tries the player, then the remembered length, then the length stored in the song. A positive
// answer from the player is remembered on the way. 0.0 means unknown, also after a failure, so
// callers must test for a value above zero.
double MainWindow::_get_effective_duration(int deck_num) {
    try {
        if (dual_screen) {
            const double reported = dual_screen->get_deck_duration(deck_num);
            if (reported > 0.0) {
                known_durations[deck_num] = reported;
                return reported;
            }
        }
        if (const double known = known_durations.value(deck_num, 0.0); known > 0.0) return known;
        // The deck's song list goes first; the panel's song is used only when the list has none.
        SongPtr song = deck_songs.value(deck_num);
        if (!song)
            if (DeckWidget* panel = deck_panel(deck_num)) song = panel->current_song;
        if (song && song->duration > 0.0) return song->duration;
    } catch (...) {
        console_log(
            QStringLiteral("[UPDATE] duration deck %1: %2").arg(deck_num).arg(failure_text()));
    }
    return 0.0;
}

// Toggles the deck between playing and paused, then brings Auto DJ, button, volumes, mixer twin
// and visible layer in line with the state the toggle returned.
void MainWindow::_manual_play(int deck_num) {
    try {
        if (!dual_screen || !dual_screen->player_a || !dual_screen->player_b) {
            if (status) status->showMessage(QStringLiteral("Players not available!"));
            return;
        }
        DeckWidget* panel = deck_panel(deck_num);
        PlayerBackend* player = dual_screen->deck_player(deck_num);
        SongPtr song = panel ? panel->current_song : nullptr;
        if (!song) song = deck_songs.value(deck_num);
        if (song &&
            is_video_site_song(song->source, song->path, song->webpage_url,
                               settings::video_site_domain(), settings::video_site_short_host())) {
            // Soft starts of this item only: a new load or a clear of the deck ends them.
            for (int ms : {300, 1500})
                _schedule_deck_step(deck_num, ms, [this, deck_num] { _force_yt_play(deck_num); });
        }

        // Taken before the toggle, while the panel still shows the old state: the cue point
        // applies to a start, and a press that pauses must not move the deck.
        const bool from_cue = panel && !panel->is_playing && panel->cue_active;
        if (from_cue) {
            const double cue = std::max(0.0, panel->cue_point);
            place_player_at(player, cue);
            console_log(
                QStringLiteral("[PLAY] Deck %1 from CUE %2s").arg(deck_num).arg(cue, 0, 'f', 2));
        }

        const bool playing = dual_screen->toggle_play_deck(deck_num);
        // Under Auto DJ a manual pause is remembered as the user's wish, and playing again
        // withdraws it.
        if (auto_dj) {
            _auto_dj_user_paused = !playing;
            if (status)
                status->showMessage(playing
                                        ? QStringLiteral("Auto DJ resumed (Deck %1)").arg(deck_num)
                                        : QStringLiteral("Auto DJ paused (Deck %1)").arg(deck_num));
        }
        // Must come before _ensure_deck_playing: outside Auto DJ that method gives up when the
        // panel does not show the deck as playing.
        show_play_state(panel, playing);
        _apply_crossfader_volumes(false);
        if (playing) {
            _last_play_deck = deck_num;
            _ensure_deck_playing(deck_num);
        }
        _sync_deck_mixer_twin(deck_num);
        if (mixer_preview_mode)
            _apply_mixer_preview_opposite(true);
        else
            _apply_mixer_visible_layer(true);

        QString text = playing ? QStringLiteral("Deck %1: Playing").arg(deck_num)
                               : QStringLiteral("Deck %1: Paused").arg(deck_num);
        if (playing && panel && panel->cue_active)
            text +=
                QStringLiteral(" (from CUE %1s)").arg(std::max(0.0, panel->cue_point), 0, 'f', 1);
        if (status) status->showMessage(text);
    } catch (...) {
        console_log(QStringLiteral("[PLAY] Deck %1: %2").arg(deck_num).arg(failure_text()));
    }
}

// A checked CUE button sets the point at the current position and pauses there; unchecking it
// switches the cue off. The button already has its new state when this runs.
void MainWindow::_cue(int deck_num) {
    crash_protect(this, "_cue", [&] {
        if (!dual_screen || !dual_screen->player_a || !dual_screen->player_b) return;
        DeckWidget* panel = deck_panel(deck_num);
        if (!panel || !panel->btn_cue) return;
        PlayerBackend* player = dual_screen->deck_player(deck_num);
        if (panel->btn_cue->isChecked()) {
            double point = 0.0;
            try {
                point = player->time_pos().value_or(0.0);
            } catch (...) {
                point = 0.0;
            }
            // Catches NaN as well as negative positions, which a plain test for below zero would
            // let through.
            if (!(point >= 0.0)) point = 0.0;
            panel->cue_point = point;
            panel->cue_active = true;
            player->set_pause(true);
            // The player may have run on between reading the position and pausing, so it is put
            // back on the exact point.
            place_player_at(player, point);
            show_play_state(panel, false);
            panel->btn_cue->setText(QStringLiteral("CUE ON"));
            _sync_deck_mixer_twin(deck_num, true, std::nullopt, point);
            console_log(
                QStringLiteral("[CUE] Deck %1 ON @ %2s").arg(deck_num).arg(point, 0, 'f', 2));
            if (status)
                status->showMessage(QStringLiteral("Deck %1: CUE set at %2s (PLAY starts here)")
                                        .arg(deck_num)
                                        .arg(point, 0, 'f', 1));
        } else {
            // Only the flag is dropped: the player neither moves nor resumes, and cue_point keeps
            // its value without being used for PLAY or STOP.
            panel->cue_active = false;
            panel->btn_cue->setText(QStringLiteral("CUE"));
            _sync_deck_mixer_twin(deck_num);
            console_log(QStringLiteral("[CUE] Deck %1 OFF").arg(deck_num));
            if (status) status->showMessage(QStringLiteral("Deck %1: CUE off").arg(deck_num));
        }
    });
}

void MainWindow::_stop_deck(int deck_num) {
    crash_protect(this, "_stop_deck", [&] {
        // Comes before the player check, so STOP holds Auto DJ even when the players are missing.
        if (auto_dj) {
            _auto_dj_user_paused = true;
            console_log(QStringLiteral("[AUTO DJ] User STOP on Deck %1").arg(deck_num));
            if (status)
                status->showMessage(
                    QString::fromUtf8("Auto DJ stopped (Deck %1) — press PLAY to resume")
                        .arg(deck_num));
        }
        if (!dual_screen || !dual_screen->player_a || !dual_screen->player_b) return;
        DeckWidget* panel = deck_panel(deck_num);
        const bool to_cue = panel && panel->cue_active;
        // With an active cue at 12.5 the deck stops at 12.5; without one it goes to 0.0.
        const double target = to_cue ? std::max(0.0, panel->cue_point) : 0.0;
        const QString label = to_cue ? QStringLiteral("CUE %1s").arg(target, 0, 'f', 1)
                                     : QStringLiteral("start (0:00)");
        show_play_state(panel, false);
        // The only call here that receives the target position, so the stop position depends on
        // it. It must stay even though its name speaks only of the twin.
        _sync_deck_mixer_twin(deck_num, true, std::nullopt, target);
        if (mixer_preview_mode)
            _apply_mixer_preview_opposite(true);
        else
            _apply_mixer_visible_layer(true);
        console_log(
            QString::fromUtf8("[STOP] Deck %1 → %2 (mixer synced)").arg(deck_num).arg(label));
        if (status)
            status->showMessage(QStringLiteral("Deck %1: Stopped at %2").arg(deck_num).arg(label));
    });
}

void MainWindow::_seek_deck(int deck_num, double seconds) {
    try {
        if (!dual_screen || !dual_screen->player_a || !dual_screen->player_b) return;
        PlayerBackend* player = dual_screen->deck_player(deck_num);
        const std::optional<double> old = player->time_pos();
        // The current position may be unknown and is passed on as an empty value; step_seek_target
        // settles the result from position, step and length.
        const double target = step_seek_target(old, seconds, player->duration());
        place_player_at(player, target);
        // The twin gets the same absolute target instead of the step, so a small difference
        // between the two players is not carried along.
        _sync_deck_mixer_twin(deck_num, false, std::nullopt, target);
        const QString word = seconds > 0.0 ? QStringLiteral("FORW") : QStringLiteral("REW");
        if (status)
            status->showMessage(QString::fromUtf8("Deck %1: %2 → %3s")
                                    .arg(deck_num)
                                    .arg(word)
                                    .arg(target, 0, 'f', 1));
        console_log(QString::fromUtf8("[%1] Deck %2: %3 → %4")
                        .arg(word)
                        .arg(deck_num)
                        .arg(old.value_or(0.0), 0, 'f', 2)
                        .arg(target, 0, 'f', 2));
    } catch (...) {
        console_log(QStringLiteral("[SEEK] Deck %1: %2").arg(deck_num).arg(failure_text()));
    }
}

// Handles a click on the waveform. Display and bookkeeping move to the target first, then the
// player is asked to seek, so the click shows at once even when the player is slow.
void MainWindow::_seek_deck_to_ratio(int deck_num, double ratio) {
    try {
        // NaN has to be refused before the clamp, which would pass it on unchanged. Finite values
        // outside the range are pulled in, so 1.2 becomes 1.0.
        if (!std::isfinite(ratio)) return;
        ratio = std::clamp(ratio, 0.0, 1.0);
        const int deck = deck_num == 2 ? 2 : 1;
        if (!dual_screen) return;
        PlayerBackend* player = dual_screen->deck_player(deck);
        if (!player) return;
        DeckWidget* panel = deck_panel(deck);
        std::optional<double> known;
        // The length comes from remembered values and the drawn waveform, without asking the
        // player, so the click does not wait for its answer.
        if (known_durations.contains(deck)) known = known_durations.value(deck);
        const double length =
            wave_seek_length(known, panel && panel->wave ? panel->wave->duration : 0.0);
        const std::optional<double> target = wave_seek_target(ratio, length);
        // Without a usable length there is no target, and nothing has been changed yet at this
        // point.
        if (!target) return;

        const double now = monotonic_now();
        // Both decks' targets are dropped because they share one end time; an older target on the
        // other deck would otherwise be held longer.
        _wave_seek_optimistic.target.clear();
        _wave_seek_optimistic.target[deck] = *target;
        _wave_seek_optimistic.until = now + kWaveSeekOptimisticHold;
        // A second, separate hold: it keeps the end and stall checks of _update away until the
        // player has had time to follow.
        _user_wave_seek_until = now + kWaveSeekCheckHold;
        // Auto DJ's own last position moves along, so its next comparison starts from the target
        // instead of the place before the jump.
        _auto_dj_last_pos[deck] = *target;
        _auto_dj_last_pos_time[deck] = now;
        _auto_dj_silence_since = 0.0;
        _cached_pos[deck] = *target;

        if (panel && panel->wave) panel->wave->show_position_now(*target, length);
        show_times(panel, *target, length);

        try {
            // A click on the waveform also starts a paused deck.
            set_pause_noreply(player, false);
            seek_noreply(player, *target);
        } catch (...) {
            console_log(QStringLiteral("[WAVE] seek: ") + failure_text());
            // When the main player fails, the twin is not moved either, so it does not run ahead
            // alone.
            return;
        }
        const double twin_target = *target;
        // The twin follows 30 ms later with the same target. As this runs later, it looks up the
        // screen and the twin again instead of keeping pointers.
        _schedule_deck_step(deck, 30, [this, deck, twin_target] {
            try {
                if (!dual_screen) return;
                if (PlayerBackend* twin = dual_screen->twin_player(deck))
                    seek_noreply(twin, twin_target);
            } catch (...) {
                console_log(QStringLiteral("[WAVE] seek: ") + failure_text());
            }
        });
    } catch (...) {
        console_log(QStringLiteral("[WAVE] seek: ") + failure_text());
    }
}

// Deck player and mixer twin each have their own try, so a failure on one does not keep the other
// from getting the speed.
void MainWindow::_on_deck_pitch_changed(int deck_num, double speed) {
    crash_protect(this, "_on_deck_pitch_changed", [&] {
        if (!dual_screen) return;
        if (PlayerBackend* player = dual_screen->deck_player(deck_num)) {
            try {
                player->set_speed(speed);
                console_log(QStringLiteral("[PITCH] Deck %1: speed set to %2x")
                                .arg(deck_num)
                                .arg(speed, 0, 'f', 2));
            } catch (...) {
                console_log(QStringLiteral("[PITCH] Error setting speed for deck %1: %2")
                                .arg(deck_num)
                                .arg(failure_text()));
            }
        }
        if (PlayerBackend* twin = dual_screen->twin_player(deck_num)) {
            try {
                twin->set_speed(speed);
            } catch (...) {
                console_log(QStringLiteral("[PITCH] mixer twin: ") + failure_text());
            }
        }
    });
}

void MainWindow::_switch_deck_control(int deck_num) {
    crash_protect(this, "_switch_deck_control", [&] {
        // Control moves first and in every case; the checks below decide only whether the picture
        // follows.
        current_deck = deck_num;
        if (deck_a) deck_a->set_active(deck_num == 1);
        if (deck_b) deck_b->set_active(deck_num == 2);
        try {
            if (super_dj) super_dj->set_current_deck(deck_num);
        } catch (...) {
        }
        // The crossfader can keep the picture on the other deck. Then only the control changes,
        // the visible layer is applied again and the screen is not switched.
        if (_crossfader_protects_screen(deck_num)) {
            console_log(QString::fromUtf8("[XF] Control → Deck %1 but video stays on Deck %2")
                            .arg(deck_num)
                            .arg(_mixer_visible_deck()));
            _apply_mixer_visible_layer(true);
            return;
        }
        try {
            if (dual_screen) dual_screen->switch_to_deck(deck_num);
        } catch (...) {
            console_log(QStringLiteral("[XF] switch_deck_control: ") + failure_text());
        }
    });
}

void MainWindow::_force_yt_play(int deck_num) {
    crash_protect(this, "_force_yt_play", [&] {
        try {
            if (!dual_screen) return;
            PlayerBackend* player = dual_screen->deck_player(deck_num);
            if (!player) return;
            // From 0.2 s on the item counts as started. This keeps the second soft start from
            // undoing a pause the user made meanwhile; an unknown position counts as 0.0.
            if (player->time_pos().value_or(0.0) >= 0.2) return;
            player->set_pause(false);
            player->_set_property(QStringLiteral("pause"), false);
            // Under Auto DJ the deck goes to full volume; otherwise the crossfader position
            // decides.
            if (auto_dj)
                dual_screen->set_deck_volume(deck_num, 100);
            else
                _apply_crossfader_volumes(false);
            show_play_state(deck_panel(deck_num), true);
        } catch (...) {
            console_log(QStringLiteral("[YOUTUBE] force play: ") + failure_text());
        }
    });
}

// Confirms a start and helps it along if needed. True means playing, told to play or still waiting
// for the item to open; false means no live player, a deck not shown as playing, or a failure.
bool MainWindow::_ensure_deck_playing(int deck_num) {
    try {
        if (!dual_screen) return false;
        PlayerBackend* player = dual_screen->deck_player(deck_num);
        if (!player || !player->alive()) return false;
        DeckWidget* panel = deck_panel(deck_num);
        // Tested again on every retry, so a user who pauses while the item opens ends the waiting.
        // Under Auto DJ the panel is not consulted.
        if (!auto_dj) {
            const bool shown_playing =
                panel && (panel->is_playing || (panel->btn_play && panel->btn_play->isChecked()));
            if (!shown_playing) return false;
        }
        // mpv would hold the answer until it has opened the item: the check waits for that.
        if (player->opening_item()) {
            // Calls itself every 100 ms while the item opens. The chain ends when opening
            // finishes, the player is gone, the panel shows a pause outside Auto DJ, or the deck
            // step is dropped by a new load.
            _schedule_deck_step(deck_num, 100,
                                [this, deck_num] { _ensure_deck_playing(deck_num); });
            return true;
        }
        const double position = player->time_pos().value_or(0.0);
        if (position >= 0.2) {
            console_log(QStringLiteral("[PLAY] ensure Deck %1 OK pos=%2")
                            .arg(deck_num)
                            .arg(position, 0, 'f', 1));
            return true;
        }
        // Below 0.2 s the player is told once more to play. No further check follows, so true here
        // means asked, not confirmed.
        player->set_pause(false);
        player->_set_property(QStringLiteral("pause"), false);
        _apply_crossfader_volumes(false);
        show_play_state(panel, true);
        console_log(QStringLiteral("[PLAY] ensure Deck %1 playing (soft)").arg(deck_num));
        return true;
    } catch (...) {
        console_log(QStringLiteral("[PLAY] ensure: ") + failure_text());
        return false;
    }
}

} // namespace morvelin
