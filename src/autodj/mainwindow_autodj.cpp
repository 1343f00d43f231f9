// Auto DJ on the window: the AUTO DJ switch, the engine and keep-alive of every deck tick, the
// safety check, fail-and-next, the skip after a failed load, the recovery, and the choice of the
// next playable song of the DJ playlist.
#include "console/mainwindow.h"

#include "autodj/auto_dj_next_song.h"
#include "autodj/auto_dj_rules.h"
#include "autodj/prefetch_rules.h"
#include "console/deck_widget.h"
#include "console/mixer_widget.h"
#include "console/super_dj_widget.h"
#include "core/clock.h"
#include "core/crash_guard.h"
#include "core/log.h"
#include "core/media_cache.h"
#include "core/scheduler.h"
#include "core/text_utils.h"
#include "core/youtube_extract_thread.h"

#include <QFileInfo>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QStatusBar>
#include <exception>

namespace morvelin {

namespace {

// For use inside a catch block only: it reads the exception being handled at that moment.
QString caught_text() {
    return describe_failure(std::current_exception()).text;
}

QString yes_no(bool value) {
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

bool is_file(const QString& path) {
    return !path.isEmpty() && QFileInfo(path).isFile();
}

void show_status(MainWindow& w, const QString& text) {
    if (w.status) w.status->showMessage(text);
}

// Whatever is not 2 counts as deck 1, so the result can index the three-element arrays used below.
int deck_number(int deck) {
    return deck == 2 ? 2 : 1;
}

bool panel_has_song(MainWindow& w, int deck) {
    DeckWidget* panel = w.deck_panel(deck);
    return panel && panel->current_song;
}

// Single player steps may fail; the tick goes on without them. The level is written again only
// when it changed or the deck took a load since (a load's autoplay sets the player itself).
void set_level(MainWindow& w, int deck, int level) {
    try {
        if (!w.dual_screen) return;
        const quint64 load = w._deck_loads(deck).value();
        const auto logical = w.dual_screen->_logical_vol.find(deck);
        const auto last = w._auto_dj_levels.find(deck);
        // The write is skipped only if the level, the load count and the screen's own logical
        // volume all still match. A deck at 100 that takes a new load is written again, and so is
        // one whose volume was moved elsewhere.
        if (last != w._auto_dj_levels.end() && last->second == std::make_pair(level, load) &&
            logical != w.dual_screen->_logical_vol.end() && logical->second == level)
            return;
        w.dual_screen->set_deck_volume(deck, level);
        // Recorded after the call, so a write that throws is not remembered and the next tick
        // tries it again.
        w._auto_dj_levels[deck] = {level, load};
    } catch (...) {
    }
}

// Empty when there is no player or it throws; the caller decides what an unknown state counts as.
std::optional<bool> player_paused(MainWindow& w, int deck) {
    try {
        if (w.dual_screen)
            if (PlayerBackend* player = w.dual_screen->deck_player(deck)) return player->pause();
    } catch (...) {
    }
    return std::nullopt;
}

// The length the deck's engine reads for its item, 0 when it reads none (or still opens it). A
// length from the song's tags says nothing of whether the engine opened the file.
double engine_length(MainWindow& w, int deck) {
    try {
        if (w.dual_screen)
            if (PlayerBackend* player = w.dual_screen->deck_player(deck);
                player && !player->opening_item())
                return player->duration().value_or(0.0);
    } catch (...) {
    }
    return 0.0;
}

void set_paused(MainWindow& w, int deck, bool paused) {
    try {
        if (w.dual_screen)
            if (PlayerBackend* player = w.dual_screen->deck_player(deck)) player->set_pause(paused);
    } catch (...) {
    }
}

// The control deck and its highlighted panel, without moving the screens.
void make_control_deck(MainWindow& w, int deck) {
    // Set before the panels and the super DJ widget are told, so the choice of deck stands even if
    // a widget throws.
    w.current_deck = deck;
    if (w.deck_a) w.deck_a->set_active(deck == 1);
    if (w.deck_b) w.deck_b->set_active(deck == 2);
    try {
        if (w.super_dj) w.super_dj->set_current_deck(deck);
    } catch (...) {
    }
}

bool song_is_cdg(MainWindow& w, const SongPtr& song) {
    return song && (song->has_cdg || song->is_karaoke || w._path_is_cdg_karaoke(song->path));
}

} // namespace

void MainWindow::_connect_auto_dj() {
    if (auto_dj_btn)
        connect(auto_dj_btn, &QPushButton::clicked, this, &MainWindow::_toggle_auto_dj);
    connect(this, &MainWindow::deck_event, this, &MainWindow::_on_auto_dj_deck_event);
}

void MainWindow::_schedule_auto_dj_step(int ms, std::function<void()> step,
                                        std::optional<int> deck_num) {
    // The guard is taken now, when the step is scheduled, not when it runs. With a deck number the
    // step also goes through that deck's own scheduling.
    StepGuards guards{_auto_dj_state.unchanged()};
    if (deck_num)
        _schedule_deck_step(*deck_num, ms, std::move(step), std::move(guards));
    else
        schedule_guarded(ms, this, std::move(guards), std::move(step));
}

void MainWindow::_auto_dj_center_crossfader() {
    crash_protect(this, "_auto_dj_center_crossfader", [&] {
        if (!mixer || !mixer->cross) return;
        // Without the blocker, moving the slider from code would run the handlers meant for a
        // user's move.
        const QSignalBlocker block(mixer->cross);
        mixer->cross->setValue(0);
    });
}

void MainWindow::_toggle_auto_dj(bool) {
    crash_protect(this, "_toggle_auto_dj", [&] {
        // The button has already changed its checked state when clicked arrives, so it is read and
        // not inverted. Only without a button does the flag flip itself.
        auto_dj = auto_dj_btn ? auto_dj_btn->isChecked() : !auto_dj;
        if (auto_dj_btn)
            auto_dj_btn->setText(auto_dj ? QStringLiteral("AUTO DJ: ON")
                                         : QStringLiteral("AUTO DJ: OFF"));
        _auto_dj_state.switched();
        if (auto_dj) {
            // A pause left from an earlier run would make _auto_dj_keep_alive return at once.
            _auto_dj_user_paused = false;
            _auto_dj_refill_last_ts = 0.0;
            show_status(*this, QStringLiteral("Auto DJ ON - Starting..."));
            if (_playlist_refill_timer && !_playlist_refill_timer->isActive()) {
                _playlist_refill_timer->start(3000);
                console_log(QStringLiteral("[AUTO DJ] Playlist refill timer activado"));
            }
            try {
                _ensure_playlist_loaded(true);
            } catch (...) {
                console_log(QStringLiteral("[AUTO DJ] initial refill: ") + caught_text());
            }
            // The list is asked for three times: at once, after 0.8 s and after 2.5 s. An error in
            // the first call is only logged, and the idle start at 150 ms does not wait for the
            // later two.
            for (int ms : {800, 2500})
                schedule(ms, this, [this] { _ensure_playlist_loaded(true); });
            // Not tied to the switch: a quick OFF after ON still lets the idle start load.
            schedule(150, this, [this] { _start_auto_dj_if_idle(); });
        } else {
            if (_playlist_refill_timer && _playlist_refill_timer->isActive()) {
                _playlist_refill_timer->stop();
                console_log(QStringLiteral("[AUTO DJ] Playlist refill timer detenido"));
            }
            // The engine holds the deck that is not on air at 0. Both go back to 100 here, or that
            // deck would stay silent once the engine no longer looks after it.
            for (int deck : {1, 2})
                set_level(*this, deck, 100);
            _dj_set_mode = false;
            _set_dj_set_button_ui(false);
            show_status(*this, QStringLiteral("Auto DJ OFF"));
        }
    });
}

// Keep-alive runs first because it may set _auto_dj_force_next, which the engine then uses in the
// same tick. Its errors are caught here so that the engine still gets its turn. A deck without a
// reading is passed on with default values.
void MainWindow::_auto_dj_tick(const TickReadings& readings) {
    const DeckReading a = readings.deck_a.value_or(DeckReading{});
    const DeckReading b = readings.deck_b.value_or(DeckReading{});
    try {
        _auto_dj_keep_alive(a.position, a.playing, b.position, b.playing);
    } catch (...) {
        console_log(QStringLiteral("[AUTO DJ keep_alive] ") + caught_text());
    }
    _auto_dj_engine(a.position, a.duration, a.playing, b.position, b.duration, b.playing);
}

// One pass picks the deck on air, keeps the other silent, and then either carries a crossfade on,
// waits for a load or starts the next crossfade. A running crossfade returns early, so the length
// and start checks further down do not see it.
void MainWindow::_auto_dj_engine(double pos1, double dur1, bool playing1, double pos2, double dur2,
                                 bool playing2) {
    crash_protect(this, "_auto_dj_engine", [&] {
        const double now = monotonic_now();
        // While a wave seek holds, the whole pass is left out. A crossfade under way is measured
        // by the clock, so it goes on from where the time has got to and not from where it was
        // halted.
        if (now < _user_wave_seek_until) return;
        AutoDjState& s = _auto_dj_state;
        // Index 0 is a filler so that deck numbers 1 and 2 can be used directly.
        const double pos[3] = {0.0, pos1, pos2};
        const double dur[3] = {0.0, dur1, dur2};
        const bool playing[3] = {false, playing1, playing2};

        const bool has[3] = {false, panel_has_song(*this, 1), panel_has_song(*this, 2)};
        for (int deck : {1, 2}) {
            // A length read in this tick wins over the stored one. The effective length is asked
            // for only if the tick has none and the deck holds a song; for an empty deck this loop
            // leaves the stored entry as it is.
            if (dur[deck] > 0.0) {
                known_durations[deck] = dur[deck];
            } else if (has[deck]) {
                if (const double effective = _get_effective_duration(deck); effective > 0.0)
                    known_durations[deck] = effective;
            }
        }

        const std::optional<int> on_air = auto_dj_active_deck(current_deck, has[1], has[2]);
        if (!on_air) {
            // With no deck on air a new start is tried on every tick, but not while a load or a
            // crossfade is still on its way to filling one.
            if (!s.loading && !s.load_lock && !s.crossfade_active) {
                _auto_dj_center_crossfader();
                _start_auto_dj_if_idle();
            }
            return;
        }
        const int active = *on_air;
        // Compared through deck_number, so a current_deck of any value but 2 is taken as deck 1
        // and causes no needless switch.
        if (active != deck_number(current_deck)) make_control_deck(*this, active);
        const int other = auto_dj_other_deck(active);

        if (!s.crossfade_active) {
            // PLAY on the deck that is not on air is undone here.
            set_level(*this, active, 100);
            // The level goes down before the pause, so a deck whose pause fails is not heard over
            // the one on air.
            set_level(*this, other, 0);
            if (playing[other]) set_paused(*this, other, true);
        }

        const double position = pos[active];
        double duration = known_durations.value(active, 0.0);
        // Written as "not greater than 0" so that a NaN also moves on to the next source. The
        // order is the stored length, this tick's reading, then the effective length.
        if (!(duration > 0.0)) duration = dur[active];
        if (!(duration > 0.0)) duration = _get_effective_duration(active);
        double remaining = auto_dj_remaining(duration, position);

        if (s.crossfade_active) {
            const double progress = auto_dj_fade_progress(now, s.crossfade_start_time);
            _auto_dj_center_crossfader();
            // The decks fixed at the start of the crossfade are used, since the deck on air may be
            // judged differently while both hold a song.
            const int source = s.crossfade_source_deck.value_or(active);
            const int target = s.crossfade_target_deck.value_or(other);
            // Only the outgoing deck is faded. The incoming one stays at 100 from the start, so
            // the songs overlap and the new one does not rise.
            set_level(*this, source, auto_dj_outgoing_level(progress));
            set_level(*this, target, 100);
            // Resumed only once its panel shows a song, because the load may still be running when
            // the crossfade begins.
            if (has[target] && !playing[target]) set_paused(*this, target, false);
            if (progress >= 1.0) {
                console_log(QString::fromUtf8("[AUTO DJ] ★ Crossfade 7s FIN D%1→D%2")
                                .arg(source)
                                .arg(target));
                // Moved before the crossfade is ended: the next tick works out the deck on air
                // from current_deck and silences the other.
                make_control_deck(*this, target);
                _last_play_deck = target;
                try {
                    if (dual_screen) {
                        // Lifts the freeze that was set when the crossfade began, before the
                        // screen is switched to the new deck.
                        dual_screen->_set_freeze_mixer_layer(false);
                        dual_screen->switch_to_deck(target, QStringLiteral("cut"), true);
                    }
                } catch (...) {
                }
                // Written again after the switch, whose errors are swallowed, so the new song is
                // audible and running even if the screen part failed.
                set_level(*this, target, 100);
                set_paused(*this, target, false);
                try {
                    _apply_mixer_visible_layer(true);
                } catch (...) {
                }
                // A load onto the outgoing deck within these 200 ms keeps its new song.
                _schedule_deck_step(source, 200,
                                    [this, source] { _clear_deck_completely(source); });
                s.crossfade_ends();
                // A request left over from the song that has just gone out must not cut short the
                // one that came in.
                _auto_dj_force_next = false;
                _auto_dj_center_crossfader();
                show_status(*this, QString::fromUtf8("Auto DJ → Deck %1").arg(target));
                console_log(QStringLiteral("[AUTO DJ] Activo ahora D%1").arg(target));
            }
            return;
        }

        if (s.busy()) {
            // Only Release goes on to the steps below, in this same tick. The other two answers
            // leave the load alone and end the pass.
            switch (auto_dj_hold(true, s.load_start_time, now)) {
            case AutoDjHold::Release:
                console_log(QString::fromUtf8("[AUTO DJ] Lock >25s — release flags"));
                s.hold_released();
                break;
            case AutoDjHold::Hold:
            case AutoDjHold::Proceed:
                return;
            }
        }

        // A length under 15 s, or none at all, is checked with the screen before it can trigger a
        // crossfade. Only a longer answer is taken: with 0 stored, 200 read and the position at
        // 50, the remaining time becomes 150. A negative position gives -1, for unknown.
        if (has[active] && duration < 15.0) {
            double fresh = 0.0;
            try {
                if (dual_screen) fresh = dual_screen->get_deck_duration(active);
            } catch (...) {
            }
            if (fresh > duration) {
                duration = fresh;
                known_durations[active] = fresh;
                remaining = position >= 0.0 ? duration - position : -1.0;
            }
        }

        AutoDjOnAir deck;
        deck.has_song = has[active];
        deck.playing = playing[active];
        deck.duration = duration;
        deck.position = position;
        deck.remaining = remaining;
        const bool needed = auto_dj_crossfade_needed(_auto_dj_force_next, deck);
        // Used up by this decision whatever its outcome, so one request leads to one attempt at
        // most.
        _auto_dj_force_next = false;
        if (!needed) {
            _auto_dj_center_crossfader();
            return;
        }

        // Cleared before a song is sought, so the deck is emptied even if none is found.
        if (has[other]) _clear_deck_completely(other);
        const auto [song, path] = _take_next_playable_song();
        if (!song || path.isEmpty()) {
            console_log(QString::fromUtf8("[AUTO DJ] No hay siguiente canción con archivo válido"));
            // The deck on air is left playing; later ticks come back here while a crossfade is
            // still needed.
            s.engine_finds_no_next_song();
            return;
        }
        console_log(
            QString::fromUtf8("[AUTO DJ] ★ INICIO crossfade 7s D%1→D%2 remain=%3s '%4' → %5")
                .arg(active)
                .arg(other)
                .arg(remaining, 0, 'f', 1)
                .arg(song->title, truncate_code_points(path, 50)));
        // Has to come before the levels and the load. From now on the ticks take the crossfade
        // branch, which does not pull the other deck down to 0.
        s.crossfade_starts(active, other, now);
        set_level(*this, active, 100);
        set_level(*this, other, 100);
        _auto_dj_center_crossfader();
        try {
            if (dual_screen) dual_screen->_set_freeze_mixer_layer(true);
        } catch (...) {
        }
        _last_play_deck = active;
        // The song's own length serves until a tick reads one from the player, which then replaces
        // it.
        if (song->duration > 0.0) known_durations[other] = song->duration;
        // The time counts from the request and not from the first sound, so a slow load uses up
        // part of its own limit.
        _auto_dj_load_watch = AutoDjLoadWatch{other, now, song->title};
        _pending_auto_dj_song = song;
        _load_track(other, path, song, true, false);
    });
}

void MainWindow::_start_auto_dj_if_idle() {
    crash_protect(this, "_start_auto_dj_if_idle", [&] {
        AutoDjState& s = _auto_dj_state;
        // Several delayed steps and the engine itself lead here. One that comes late finds the
        // work under way, or a song on a deck, and does nothing.
        if (s.loading || s.load_lock || s.crossfade_active) return;
        if (panel_has_song(*this, 1) || panel_has_song(*this, 2)) {
            s.idle_start_finds_no_song();
            return;
        }
        const int deck = deck_number(current_deck);
        // The start is announced before the song is sought, so each way out without a song has to
        // report back through idle_start_finds_no_song.
        s.idle_start_begins(deck, monotonic_now());
        const auto [song, path] = _take_next_playable_song();
        if (!song || path.isEmpty()) {
            s.idle_start_finds_no_song();
            return;
        }
        console_log(QStringLiteral("[AUTO DJ START] '%1' → Deck %2 path=%3")
                        .arg(song->title)
                        .arg(deck)
                        .arg(truncate_code_points(path, 60)));
        _pending_auto_dj_song = song;
        console_log(QString::fromUtf8("[AUTO DJ START] Loading: %1 → %2")
                        .arg(song->title, truncate_code_points(path, 60)));
        try {
            if (dual_screen) {
                // A crossfade that ends through a failed deck does not pass the step that lifts
                // the freeze, so it is lifted here as well.
                dual_screen->_set_freeze_mixer_layer(false);
                dual_screen->_xf_mixer_allow_cut = true;
            }
        } catch (...) {
        }
        _auto_dj_center_crossfader();
        _last_play_deck = deck;
        _load_track(deck, path, song, true, false);
        try {
            _mark_last_play_deck(deck, true);
        } catch (...) {
            _last_play_deck = deck;
        }
        // A deck cleared or loaded anew since (the song ended at once) keeps no lock either.
        const quint64 load = _deck_loads(deck).value();
        // The load count was read after _load_track, so this load is not mistaken for a later one.
        // If the count has moved on by then, only the state is freed: arming the watch would time
        // a song that is no longer there.
        _schedule_auto_dj_step(1200, [this, deck, load] {
            if (_deck_loads(deck).value() == load)
                _auto_dj_loading_done();
            else
                _auto_dj_state.loading_done();
        });
    });
}

void MainWindow::_auto_dj_loading_done() {
    crash_protect(this, "_auto_dj_loading_done", [&] {
        AutoDjState& s = _auto_dj_state;
        // Copied first, because the next call ends the load this number belongs to.
        const std::optional<int> deck = s.loading_deck;
        s.loading_done();
        // An idle start arms no watch of its own, so this is where its timing begins, 1.2 s after
        // the load. The check on the number keeps the watch to decks 1 and 2, as keep-alive
        // indexes its arrays with it.
        if (deck && (*deck == 1 || *deck == 2) && auto_dj)
            _auto_dj_load_watch = AutoDjLoadWatch{*deck, monotonic_now(), QString()};
        console_log(QStringLiteral("[AUTO DJ] Loading done (xf=%1, lock=%2, trig=%3)")
                        .arg(yes_no(s.crossfade_active), yes_no(s.load_lock),
                             yes_no(s.next_song_triggered)));
    });
}

// The state is gathered into one input, the verdict comes from auto_dj_safety_check, and only the
// outcome is carried out here. In both cases that free flags this happens before the recovery is
// scheduled, as a start from idle refuses to run while they are set.
void MainWindow::_check_auto_dj_stuck() {
    crash_protect(this, "_check_auto_dj_stuck", [&] {
        AutoDjState& s = _auto_dj_state;
        AutoDjSafetyInput in;
        in.now = monotonic_now();
        in.auto_dj = auto_dj;
        in.crossfade_active = s.crossfade_active;
        in.load_lock = s.load_lock;
        in.lock_since = s.lock_since;
        in.hold = in.now < _user_wave_seek_until;
        in.loading = s.loading;
        in.load_start_time = s.load_start_time;
        in.triggered = s.next_song_triggered;
        in.extraction_running = _extractions && _extractions->is_busy(extract_thread_main);
        try {
            in.any_song = panel_has_song(*this, 1) || panel_has_song(*this, 2);
        } catch (...) {
            // If the panels cannot be read, a song is assumed, so a failed look does not pass for
            // two empty decks.
            in.any_song = true;
        }
        const AutoDjSafetyVerdict verdict = auto_dj_safety_check(in);
        // Only the recovery depends on Auto DJ being on; the stuck flags are freed before it in
        // either case.
        const auto recover_later = [this] {
            if (auto_dj) _schedule_auto_dj_step(200, [this] { _auto_dj_recovery(); });
        };
        switch (verdict.action) {
        case AutoDjSafetyAction::Nothing:
            return;
        case AutoDjSafetyAction::ResetStuckLoad: {
            console_log(
                QStringLiteral("[AUTO DJ SAFETY] Resetting stuck loading flag (elapsed: %1s yt=%2)")
                    .arg(verdict.elapsed, 0, 'f', 1)
                    .arg(yes_no(verdict.extraction)));
            // A download that reports after this never replaces what plays by then.
            if (s.loading_deck && _extractions) _extractions->drop_deck(*s.loading_deck);
            // Comes after the download is dropped, since that step still needs loading_deck.
            s.stuck_load_reset();
            recover_later();
            return;
        }
        case AutoDjSafetyAction::ReleaseStaleLock:
            console_log(QString::fromUtf8("[AUTO DJ SAFETY] Lock held %1s outside a crossfade — "
                                          "release flags")
                            .arg(verdict.elapsed, 0, 'f', 1));
            s.stale_lock_released();
            recover_later();
            return;
        case AutoDjSafetyAction::RecoverIdle:
            console_log(
                QStringLiteral("[AUTO DJ SAFETY] Detectado estado idle, forzando recovery..."));
            recover_later();
            return;
        }
    });
}

void MainWindow::_auto_dj_keep_alive(double pos1, bool playing1, double pos2, bool playing2) {
    // A pause by the user stops the whole pass. Otherwise the unpause near the end would start the
    // song again on the next tick.
    if (!auto_dj || !dual_screen || _auto_dj_user_paused) return;
    const double now = monotonic_now();
    if (now < _user_wave_seek_until) return;
    AutoDjState& s = _auto_dj_state;
    const double pos[3] = {0.0, pos1, pos2};
    const bool playing[3] = {false, playing1, playing2};

    // The deck number is checked because it indexes pos below, and a start time of 0 means that no
    // watch is running.
    if (_auto_dj_load_watch && (_auto_dj_load_watch->deck == 1 || _auto_dj_load_watch->deck == 2) &&
        _auto_dj_load_watch->t0 > 0.0) {
        const int deck = _auto_dj_load_watch->deck;
        DeckWidget* panel = deck_panel(deck);
        const SongPtr song = panel ? panel->current_song : nullptr;
        const AutoDjSongKind kind =
            song ? auto_dj_song_kind(song->source, song->path, song_is_cdg(*this, song))
                 : AutoDjSongKind::Audio;
        const double limit = auto_dj_load_limit(kind);
        // The player is asked only once the limit is reached.
        bool paused = true;
        double length = 0.0;
        if (now - _auto_dj_load_watch->t0 >= limit) {
            // A player that is missing or throws counts as paused, just like the value used before
            // the limit is reached.
            paused = player_paused(*this, deck).value_or(true);
            length = engine_length(*this, deck);
        }
        switch (auto_dj_load_watch_verdict(now, _auto_dj_load_watch->t0, limit, pos[deck], paused,
                                           length > 0.0, song != nullptr)) {
        case AutoDjWatchVerdict::Fail:
            // Reset before the call and not after it, because _auto_dj_fail_deck_and_next arms a
            // new watch for the song it loads.
            _auto_dj_load_watch.reset();
            _auto_dj_fail_deck_and_next(
                deck, QStringLiteral("no progress in first %1s").arg(limit, 0, 'f', 0));
            return;
        // The song has passed, so the other checks still run in this tick. After Fail they do not,
        // as the readings then describe a deck that has been cleared.
        case AutoDjWatchVerdict::Disarm:
            _auto_dj_load_watch.reset();
            break;
        case AutoDjWatchVerdict::Wait:
            break;
        }
    }

    if (s.crossfade_active) {
        if (const std::optional<int> target = s.crossfade_target_deck;
            target && (*target == 1 || *target == 2)) {
            // The incoming deck may have been left paused by its load. It is started here as well
            // as in the engine, so an error in one of them does not leave it silent.
            if (panel_has_song(*this, *target) && !playing[*target])
                set_paused(*this, *target, false);
            set_level(*this, *target, 100);
        }
        // The silence check and the force-next test are left out during a crossfade, so a quiet
        // stretch in the overlap cannot fail a deck.
        return;
    }

    const bool has[3] = {false, panel_has_song(*this, 1), panel_has_song(*this, 2)};
    const std::optional<int> on_air = auto_dj_active_deck(current_deck, has[1], has[2]);
    if (!on_air) return;
    const int active = *on_air;
    if (active != deck_number(current_deck)) make_control_deck(*this, active);
    const int other = auto_dj_other_deck(active);
    const double p = pos[active];

    // A deck not seen before starts with position -1, which no real position equals, so its first
    // reading is not taken for a standstill.
    AutoDjSilenceMemory memory{_auto_dj_last_pos.value(active, -1.0),
                               _auto_dj_last_pos_time.value(active, 0.0)};
    const SongPtr song = deck_panel(active) ? deck_panel(active)->current_song : nullptr;
    const AutoDjSilence silence = auto_dj_silence_step(memory, p, playing[active], has[active],
                                                       song_is_cdg(*this, song), now);
    // Stored before the verdict is acted on, because two of its outcomes return early and the next
    // tick has to continue from this memory.
    _auto_dj_last_pos[active] = memory.last_position;
    _auto_dj_last_pos_time[active] = memory.since;
    // Ends the pass for this tick, so the level, the unpause and the force-next test below are
    // skipped too.
    if (silence == AutoDjSilence::CdgIgnored) {
        console_log(QStringLiteral("[AUTO DJ] CDG keep-alive: ignore silent watchdog"));
        return;
    }
    if (silence == AutoDjSilence::Fail) {
        _auto_dj_fail_deck_and_next(active, QStringLiteral("silent / stuck 12s"));
        return;
    }

    set_level(*this, active, 100);
    // Only an empty deck is silenced here. One that holds a song is left to the engine, which runs
    // right after this in the tick.
    if (!has[other]) set_level(*this, other, 0);

    const double known = known_durations.value(active, 0.0);
    // Uses the stored length alone; the player's own length is asked for only afterwards, for the
    // force-next test.
    if (auto_dj_should_unpause(!playing[active], has[active], known, p))
        set_paused(*this, active, false);

    double d = known;
    if (!(d > 0.0)) {
        try {
            d = dual_screen->get_deck_duration(active);
        } catch (...) {
            d = 0.0;
        }
    }
    // Only sets the flag. The engine clears it, so a request made earlier is not lost when this
    // test says no.
    if (auto_dj_force_next_due(d, p, s.loading)) _auto_dj_force_next = true;
}

// Turns the end of the song on air into a request for the next one; true tells the caller that the
// end was taken. The deck and its load count together name one song: if deck 1 with load 7 ends
// twice, the second end is shown to the rule as already handed over, while load 8 counts as new.
bool MainWindow::_auto_dj_takes_end_as_force_next(int deck_num) {
    const int deck = deck_number(deck_num);
    const std::pair<int, quint64> load{deck, _deck_loads(deck).value()};
    // An empty optional equals no deck, so with nothing on air this is false.
    const bool on_air = auto_dj_active_deck(current_deck, panel_has_song(*this, 1),
                                            panel_has_song(*this, 2)) == deck;
    const AutoDjState& s = _auto_dj_state;
    if (!auto_dj_end_is_force_next(auto_dj, on_air, s.busy() || s.crossfade_active,
                                   _auto_dj_end_handover == load))
        return false;
    _auto_dj_end_handover = load;
    _auto_dj_force_next = true;
    console_log(QString::fromUtf8("[AUTO DJ] Deck %1 ended on air → next now").arg(deck));
    return true;
}

void MainWindow::_auto_dj_fail_deck_and_next(int bad_deck, const QString& reason) {
    crash_protect(this, "_auto_dj_fail_deck_and_next", [&] {
        if (!auto_dj) return;
        const double now = monotonic_now();
        // The deck is left as it is and nothing is queued; a deck that is still stuck has to be
        // noticed again once the seek is over.
        if (now < _user_wave_seek_until) {
            console_log(QStringLiteral("[AUTO DJ FAIL] ignored during wave seek: ") + reason);
            return;
        }
        const int bad = deck_number(bad_deck);
        const int other = auto_dj_other_deck(bad);
        console_log(QString::fromUtf8("[AUTO DJ FAIL] Deck %1: %2 → jump to Deck %3")
                        .arg(bad)
                        .arg(reason)
                        .arg(other));
        try {
            _clear_deck_completely(bad);
            // A clear alone lets a pending download of the deck report later.
            if (_extractions) _extractions->drop_deck(bad);
        } catch (...) {
        }
        // The old load's state goes before a song is sought. fail_and_next_loads then marks the
        // new load, so it must not come first.
        _auto_dj_state.fail_and_next_resets();
        _auto_dj_force_next = false;
        _auto_dj_load_watch.reset();

        // The song has left the playlist once this returns, so it has to be loaded below or it is
        // lost.
        const SongPtr song = _get_next_song();
        if (!song) {
            console_log(QString::fromUtf8("[AUTO DJ FAIL] No next song — will retry from idle"));
            // The control deck moves even without a song, so the retry does not use the failed
            // deck again at once: if deck 1 failed, the idle start in half a second loads deck 2.
            make_control_deck(*this, other);
            _schedule_auto_dj_step(500, [this] { _start_auto_dj_if_idle(); });
            return;
        }
        make_control_deck(*this, other);
        _auto_dj_center_crossfader();
        set_level(*this, other, 100);
        set_level(*this, bad, 0);
        // Set before _load_track, so that the state already names the new deck when the load
        // begins.
        _auto_dj_state.fail_and_next_loads(other, now);
        _auto_dj_load_watch = AutoDjLoadWatch{other, now, song->title};
        if (song->duration > 0.0) known_durations[other] = song->duration;
        const QString path = _resolve_song_play_path(song).value_or(QString());
        _pending_auto_dj_song = song;
        console_log(QString::fromUtf8("[AUTO DJ] Loading to D%1: %2 → %3")
                        .arg(other)
                        .arg(song->title, truncate_code_points(path, 60)));
        // Without a resolved path the song's own is tried, and whether it can be opened is left to
        // the load.
        _load_track(other, path.isEmpty() ? song->path : path, song, true, false);
        try {
            if (dual_screen) dual_screen->switch_to_deck(other, QStringLiteral("cut"));
        } catch (...) {
        }
        show_status(*this, QString::fromUtf8("Auto DJ skip → Deck %1").arg(other));
    });
}

void MainWindow::_auto_dj_skip_failed_song() {
    crash_protect(this, "_auto_dj_skip_failed_song", [&] {
        if (!auto_dj) return;
        console_log(QString::fromUtf8("[AUTO DJ] Reintentando después de fallo..."));
        // Called before the song is sought, and followed by skip_loads only once there is one to
        // load.
        _auto_dj_state.skip_begins();
        const SongPtr song = _get_next_song();
        if (!song) {
            console_log(QString::fromUtf8("[AUTO DJ] No hay más canciones disponibles"));
            _schedule_auto_dj_step(1000, [this] { _auto_dj_recovery(); });
            return;
        }
        // Without a recorded failure the current deck is taken as the failed one.
        const int failed = deck_number(_failed_deck_num.value_or(current_deck));
        const int target = auto_dj_skip_target(failed, current_deck, panel_has_song(*this, 1),
                                               panel_has_song(*this, 2));
        _clear_deck_completely(target);
        // Clearing the target does not stop a download already asked for it, which could otherwise
        // report onto the new song.
        if (_extractions) _extractions->drop_deck(target);
        console_log(
            QStringLiteral("[AUTO DJ] Cargando '%1' en Deck %2").arg(song->title).arg(target));
        _auto_dj_state.skip_loads(target, monotonic_now());
        _pending_auto_dj_song = song;
        const QString path = _resolve_song_play_path(song).value_or(QString());
        _load_track(target, path.isEmpty() ? song->path : path, song, true, false);
        // _get_next_song has already taken the song off the head, so this removes a further entry
        // of the same song. A negative result means there was none and the list needs no redraw.
        if (dj_playlist.remove_song(song) >= 0) _refresh_dj_list();
    });
}

void MainWindow::_auto_dj_recovery() {
    crash_protect(this, "_auto_dj_recovery", [&] {
        if (!auto_dj) return;
        console_log(QStringLiteral("[AUTO DJ RECOVERY] Intentando recuperar..."));
        bool plays[3] = {false, false, false};
        for (int deck : {1, 2}) {
            const bool has = panel_has_song(*this, deck);
            bool playing = false;
            try {
                playing = has && dual_screen && dual_screen->is_deck_playing(deck);
            } catch (...) {
            }
            // A deck that cannot be asked counts as not playing. If both are in that state, the
            // silence branch below is taken.
            plays[deck] = playing;
            console_log(QStringLiteral("[AUTO DJ RECOVERY] Deck%1: has_song=%2, playing=%3")
                            .arg(deck)
                            .arg(yes_no(has), yes_no(playing)));
        }
        // Told before the idle start at the end, which does nothing while a load or a lock is
        // still marked.
        _auto_dj_state.recovery(plays[1] || plays[2]);
        if (plays[1] || plays[2]) {
            // If both decks play, deck 1 is kept. The other is turned down to 0 here and not
            // paused.
            const int deck = plays[1] ? 1 : 2;
            make_control_deck(*this, deck);
            set_level(*this, deck, 100);
            set_level(*this, auto_dj_other_deck(deck), 0);
            console_log(QStringLiteral("[AUTO DJ RECOVERY] Keeping Deck %1 on air").arg(deck));
            return;
        }
        console_log(QString::fromUtf8("[AUTO DJ RECOVERY] Silence — start ONE song"));
        _start_auto_dj_if_idle();
    });
}

void MainWindow::_on_auto_dj_deck_event(const DeckEvent& event) {
    if (!auto_dj) return;
    switch (event.kind) {
    case DeckEventKind::LoadFailed:
        // The skip is delayed so that it runs after the failure has been dealt with, and a failed
        // download gets a longer wait than a failed open.
        _schedule_auto_dj_step(event.from_extraction ? 500 : 100,
                               [this] { _auto_dj_skip_failed_song(); });
        return;
    case DeckEventKind::Stalled:
        // Under a load lock a stall is left alone, as the deck is still being filled. A lock that
        // lasts too long is the business of _check_auto_dj_stuck.
        if (!_auto_dj_state.load_lock) _schedule_auto_dj_step(500, [this] { _auto_dj_recovery(); });
        return;
    // Nothing to do for this event; _auto_dj_takes_end_as_force_next is what turns an end on air
    // into the next song.
    case DeckEventKind::ItemEnded:
        return;
    }
}

// --- next playable song ---

std::optional<QString> MainWindow::_resolve_song_play_path(const SongPtr& song) {
    return crash_protect(this, "_resolve_song_play_path", [&]() -> std::optional<QString> {
        if (!song) return std::nullopt;
        return resolve_song_play_path(*song);
    });
}

bool MainWindow::_song_is_youtube_item(const SongPtr& song) {
    return song && song_is_youtube_item(*song);
}

// Tries the local file first, then a prepared link, then the download cache. An error counts as
// not ready, so one bad entry does not stop the search through the playlist.
bool MainWindow::_yt_song_ready_for_auto_dj(const SongPtr& song) {
    try {
        if (!song) return false;
        if (!song_named_local_file(*song, is_file).isEmpty()) return true;
        if (song->_yt_prepared && !song->direct_url.isEmpty()) return true;
        const QString link = song_watch_link(*song);
        if (!auto_dj_is_video_site_link(link)) return false;
        if (const auto hit = _yt_cache_lookup(link, kYtCacheMaxAge)) {
            // The question has an effect: a cache hit is written into the song, so later checks
            // can find it prepared without looking it up again.
            make_prepared_song(*song, *hit, wall_now());
            return true;
        }
    } catch (...) {
        console_log(QStringLiteral("[AUTO DJ] yt ready check: ") + caught_text());
    }
    return false;
}

// An empty result means that nothing can be played yet, not that the song is bad; callers keep
// such an entry in the list.
QString MainWindow::_yt_local_play_path(const SongPtr& song) {
    if (!song) return {};
    const QString named = song_named_local_file(*song, is_file);
    if (!named.isEmpty()) return named;
    // A download that could only give a stream link plays from it while it is fresh.
    if (prefetch_is_prepared(*song, wall_now(), is_file)) return song->direct_url;
    const QString link = song_watch_link(*song);
    if (auto_dj_is_video_site_link(link))
        if (const auto hit = _yt_cache_lookup(link, kYtCacheMaxAge)) {
            make_prepared_song(*song, *hit, wall_now());
            return *hit;
        }
    return {};
}

QString MainWindow::_resolve_local_media_path(const QString& path) {
    return resolve_local_media_path(path, is_file);
}

bool MainWindow::_song_is_broken(const SongPtr& song) {
    return song_is_broken(song.get(), is_file);
}

std::pair<SongPtr, QString> MainWindow::_take_emergency_mp3() {
    const auto search = [this]() -> std::pair<SongPtr, QString> {
        // Starts at 1 because the head is the item being waited for and has to keep its place.
        for (int i = 1; i < dj_playlist.size(); ++i) {
            const SongPtr song = dj_playlist.at(i);
            if (!song || _song_is_youtube_item(song)) continue;
            if (!is_spare_mp3_path(song->path) || !is_file(song->path)) continue;
            // Removing shifts the later entries, which is harmless only because the loop is left
            // right after it.
            dj_playlist.remove_at(i);
            _refresh_dj_list();
            console_log(QStringLiteral("[AUTO DJ] Emergency MP3 while YT downloads: ") +
                        song->title);
            return {song, song->path};
        }
        return {};
    };
    if (auto found = search(); found.first) return found;
    // The engine asks on every tick while the item downloads; the scan walks the disk.
    const double now = monotonic_now();
    // A time of 0 means no scan has been made yet, so the first request is not held back.
    if (_auto_dj_emergency_scan_at > 0.0 &&
        now - _auto_dj_emergency_scan_at < kAutoDjEmergencyScanInterval)
        return {};
    // Noted before the refill, so a scan that fails or finds nothing also starts the waiting time.
    _auto_dj_emergency_scan_at = now;
    _refill_auto_dj_shallow(4);
    return search();
}

// Gives a song together with a path that can be played, and takes it off the list; an empty pair
// means there is nothing to play right now. The caller has to load what it gets, since the list no
// longer holds it.
std::pair<SongPtr, QString> MainWindow::_take_next_playable_song(int tries) {
    if (dj_playlist.size() <= 1) _ensure_playlist_loaded(false);
    const SongPtr head = dj_playlist.at(0);
    // A YouTube head is dealt with before _get_next_song is called, as that would move an unready
    // one to the end. Here it stays in front, its download is started, and a spare MP3 plays in
    // the meantime.
    if (head && _song_is_youtube_item(head)) {
        const QString file = _yt_local_play_path(head);
        if (!file.isEmpty()) {
            dj_playlist.take_head();
            _refresh_dj_list();
            console_log(QString::fromUtf8("[AUTO DJ] YouTube ready → ") + head->title);
            return {head, file};
        }
        try {
            // An error here is only logged, so the spare song is still looked for.
            _prepare_playlist_entry(head, false);
        } catch (...) {
            console_log(QStringLiteral("[AUTO DJ] YT prep kick: ") + caught_text());
        }
        auto spare = _take_emergency_mp3();
        if (spare.first) {
            show_status(*this, emergency_mp3_status(spare.first->title));
            return spare;
        }
        console_log(QStringLiteral("[AUTO DJ] Waiting for YouTube cache (no emergency MP3)"));
        return {};
    }
    // _get_next_song removes what it returns, so each attempt looks at a new entry. With three
    // tries and two missing files, the third song is returned; the two missing ones are gone from
    // the list.
    for (int attempt = 0; attempt < tries; ++attempt) {
        if (dj_playlist.size() <= 1) _ensure_playlist_loaded(false);
        const SongPtr song = _get_next_song();
        if (!song) return {};
        if (_song_is_youtube_item(song)) {
            const QString file = _yt_local_play_path(song);
            if (!file.isEmpty()) return {song, file};
            // The song passed the ready test but gave no path, so it goes back to the head it was
            // taken from. It has to be there before the spare search, which leaves the head out.
            dj_playlist.push_front(song);
            _refresh_dj_list();
            return _take_emergency_mp3();
        }
        QString path;
        try {
            path = _resolve_song_play_path(song).value_or(song->path);
        } catch (...) {
            path = song->path;
        }
        path = path.trimmed();
        if (path.isEmpty()) {
            console_log(QStringLiteral("[AUTO DJ] Skip empty path: ") + song->title);
            continue;
        }
        if (is_file(path)) return {song, path};
        console_log(QString::fromUtf8("[AUTO DJ] Skip missing file: %1 → %2")
                        .arg(song->title, truncate_code_points(path, 60)));
    }
    return {};
}

// Takes the first usable song off the list. Broken entries are dropped, YouTube items still
// downloading go to the end, and if a whole pass finds nothing the list is refilled once and
// searched again.
SongPtr MainWindow::_get_next_song() {
    if (dj_playlist.size() <= 1) _ensure_playlist_loaded(false);
    // A pass that only dropped or rotated entries redraws the list too.
    bool changed = false;
    const auto pass = [this, &changed]() -> SongPtr {
        // The bound is needed because entries moved to the end come round again: three items that
        // are all still downloading would circle for ever, but here the pass stops after 40 steps.
        for (int step = 0; step < 40 && !dj_playlist.empty(); ++step) {
            const SongPtr head = dj_playlist.at(0);
            if (_song_is_broken(head)) {
                console_log(QStringLiteral("[AUTO DJ] Skip broken: ") +
                            (head ? head->title : QString()));
                dj_playlist.take_head();
                changed = true;
                continue;
            }
            if (_song_is_youtube_item(head) && !_yt_song_ready_for_auto_dj(head)) {
                dj_playlist.move_head_to_end();
                changed = true;
                continue;
            }
            console_log(QString::fromUtf8("[AUTO DJ] Playlist → %1: %2")
                            .arg(auto_dj_playlist_kind(*head), head->title));
            dj_playlist.take_head();
            _refresh_dj_list();
            // The list has just been redrawn, so the caller has nothing left to redraw.
            changed = false;
            // Refilled a moment later and not at once, so the caller gets its song without waiting
            // for it.
            if (dj_playlist.size() <= 1)
                schedule(30, this, [this] { _ensure_playlist_loaded(false); });
            return head;
        }
        return nullptr;
    };
    const auto redraw_if_changed = [this, &changed] {
        if (changed) _refresh_dj_list();
        changed = false;
    };
    // True only if the list is still empty after the refill, when a second pass would be
    // pointless.
    const auto empty_after_refill = [this] {
        _ensure_playlist_loaded(false);
        if (!dj_playlist.empty()) return false;
        console_log(QString::fromUtf8("[AUTO DJ] Playlist empty after refill — waiting"));
        return true;
    };

    if (SongPtr song = pass()) return song;
    redraw_if_changed();
    if (empty_after_refill()) return nullptr;
    if (SongPtr song = pass()) return song;
    redraw_if_changed();
    // The answer is not used: both passes have failed, and this refill only prepares the list for
    // the next call.
    empty_after_refill();
    return nullptr;
}

} // namespace morvelin
