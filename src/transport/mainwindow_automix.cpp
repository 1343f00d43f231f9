// AUTO MIX: the one-button 5.5 s transition from the deck on air to the other deck, with the
// incoming deck at the outgoing deck's tempo until the end.
#include "console/mainwindow.h"

#include "console/deck_widget.h"
#include "console/mixer_widget.h"
#include "core/clock.h"
#include "core/crash_guard.h"
#include "core/log.h"
#include "transport/player_writes.h"

#include <QSignalBlocker>
#include <QSlider>
#include <QStatusBar>
#include <QTimer>
#include <exception>

namespace morvelin {

namespace {

QString caught_text() {
    // Call it only inside a catch block; elsewhere there is no current exception to describe.
    return describe_failure(std::current_exception()).text;
}

void show_status(MainWindow& w, const QString& text) {
    if (w.status) w.status->showMessage(text);
}

// The mix moves the crossfader without any crossfader handling.
void set_crossfader_quietly(MainWindow& w, int value) {
    if (!w.mixer || !w.mixer->cross) return;
    const QSignalBlocker block(w.mixer->cross);
    w.mixer->cross->setValue(value);
}

void set_speed(PlayerBackend* player, double speed) {
    if (!player) return;
    try {
        // If the direct call throws, the same speed is sent as a property write without waiting
        // for a reply, so the failure does not reach the caller.
        player->set_speed(speed);
    } catch (...) {
        set_prop_noreply(player, QStringLiteral("speed"), speed);
    }
}

} // namespace

// Chooses the two decks, stores the state of the run, starts the incoming deck and hands over to
// the timer. From then on _auto_mix_tick moves the levels until _auto_mix_finish or
// _auto_mix_cancel ends the run. All the refusals come before _auto_mix_running is set, so a
// refused press changes no deck.
void MainWindow::_auto_mix() {
    crash_protect(this, "_auto_mix", [&] {
        if (_auto_mix_running) {
            show_status(*this, QStringLiteral("AUTO MIX already running"));
            return;
        }
        if (!dual_screen) return;

        // The deck of an armed loop counts as playing below even when is_deck_playing denies it,
        // provided its panel holds a song.
        const std::optional<int> loop_deck =
            _deck_loop_armed() ? std::optional<int>(_sample_meta->deck) : std::nullopt;
        bool playing[2] = {false, false};
        for (int deck : {1, 2}) {
            DeckWidget* panel = deck_panel(deck);
            const bool has_song = panel && panel->current_song;
            playing[deck - 1] =
                has_song && (loop_deck == deck || dual_screen->is_deck_playing(deck));
        }
        const std::optional<AutoMixDecks> decks =
            auto_mix_decks(playing[0], playing[1], loop_deck, current_deck);
        if (!decks) {
            show_status(*this,
                        QStringLiteral("AUTO MIX: play one deck and load a track on the other"));
            return;
        }
        DeckWidget* out_panel = deck_panel(decks->out);
        DeckWidget* in_panel = deck_panel(decks->in);
        // Both songs are dereferenced for their tempo just below, so a missing panel or song has
        // to end here.
        if (!out_panel || !out_panel->current_song || !in_panel || !in_panel->current_song) {
            show_status(*this, QStringLiteral("AUTO MIX: both decks need a song (play A, load B)"));
            return;
        }

        const double out_bpm = auto_mix_deck_bpm(out_panel->current_song->bpm, kAutoMixDefaultBpm);
        // The outgoing tempo is worked out first because it is passed here in the place where the
        // outgoing deck got the default: an incoming song without a usable bpm is measured against
        // the deck on air.
        const double in_bpm = auto_mix_deck_bpm(in_panel->current_song->bpm, out_bpm);
        _auto_mix_running = true;
        _auto_mix_decks = decks;
        _auto_mix_ratio = auto_mix_ratio(out_bpm, in_bpm);
        _auto_mix_t0 = monotonic_now();
        _auto_mix_phases = AutoMixPhases();
        _auto_mix_phase = AutoMixPhase::Rise;
        // Left empty so that the first frame's screen deck differs from it and causes a refresh.
        _auto_mix_video_deck.reset();
        // The counter moves on before the guards are taken, so they are tied to this run and not
        // to the one before.
        _auto_mix_runs.next();
        _auto_mix_out_guards = _mode_step_guards(decks->out, _auto_mix_runs);
        _auto_mix_in_guards = _mode_step_guards(decks->in, _auto_mix_runs);
        console_log(QString::fromUtf8("[AUTO MIX] D%1(%2bpm) → D%3(%4bpm) speed=%5")
                        .arg(decks->out)
                        .arg(out_bpm, 0, 'f', 0)
                        .arg(decks->in)
                        .arg(in_bpm, 0, 'f', 0)
                        .arg(_auto_mix_ratio, 0, 'f', 3));

        // The pitch slider and the BPM label stay as they are.
        PlayerBackend* incoming = dual_screen->deck_player(decks->in);
        // The speed is set before the pause is lifted, so the deck does not start at its own tempo
        // and then change.
        set_speed(incoming, _auto_mix_ratio);
        try {
            if (incoming) incoming->set_pause(false);
        } catch (...) {
            console_log(QStringLiteral("[AUTO MIX] play: ") + caught_text());
        }

        // The slider rests in the middle during the start; _auto_mix_finish moves it to the end of
        // the incoming deck.
        set_crossfader_quietly(*this, 0);
        dual_screen->set_deck_volume(decks->out, 100);
        dual_screen->set_deck_volume(decks->in, kAutoMixInStartLevel);
        _auto_mix_refresh_video(decks->out);

        show_status(*this,
                    QString::fromUtf8("AUTO MIX: in 70→100 @ %1 BPM…").arg(out_bpm, 0, 'f', 0));
        // The timer is created once and reused. Connecting it again at each run would call
        // _auto_mix_tick several times per interval.
        if (!_auto_mix_timer) {
            _auto_mix_timer = new QTimer(this);
            _auto_mix_timer->setInterval(kAutoMixTickMs);
            connect(_auto_mix_timer, &QTimer::timeout, this, &MainWindow::_auto_mix_tick);
        }
        _auto_mix_timer->start();

        if (loop_deck) {
            console_log(QString::fromUtf8("[SAMPLE] Auto Mix → sample mixes 3s then stops"));
            // The loop's stop is a delayed step bound to _auto_mix_runs, the counter that
            // _auto_mix_cancel advances, so it belongs to this run alone.
            _schedule_mode_step(*loop_deck, kAutoMixLoopHandoffMs, _auto_mix_runs,
                                [this] { _sample_stop_after_automix(); });
        }
    });
}

// One step of the mix: it checks that both decks still hold their items, works out the frame for
// the elapsed time and applies it. The levels come from the time since _auto_mix_t0, not from a
// count of ticks, so a late tick catches up and does not lengthen the mix.
void MainWindow::_auto_mix_tick() {
    crash_protect(this, "_auto_mix_tick", [&] {
        if (!_auto_mix_running || !_auto_mix_decks || !dual_screen) {
            if (_auto_mix_timer) _auto_mix_timer->stop();
            return;
        }
        const AutoMixDecks decks = *_auto_mix_decks;
        // The incoming deck is checked first: without its item there is nothing to mix to, so the
        // run is cancelled, even if the outgoing deck changed too.
        if (!all_hold(_auto_mix_in_guards)) {
            _auto_mix_cancel(QStringLiteral("Deck %1 changed item").arg(decks.in));
            return;
        }
        // The outgoing deck took another item: the mix ends now and leaves that item alone.
        if (!all_hold(_auto_mix_out_guards)) {
            if (_auto_mix_timer) _auto_mix_timer->stop();
            _auto_mix_finish();
            return;
        }

        const double t = monotonic_now() - _auto_mix_t0;
        const AutoMixPhases phases = _auto_mix_phases.normalised();
        // The pause is lifted again at every tick before the end, so an incoming deck that was
        // slow to start or got paused plays on. No reply is awaited, which keeps the tick short.
        if (t < phases.total())
            if (PlayerBackend* incoming = dual_screen->deck_player(decks.in))
                set_pause_noreply(incoming, false);

        const AutoMixFrame frame = auto_mix_frame(t, decks, phases);
        // The levels of the finishing frame are not applied; _auto_mix_finish sets the final ones
        // itself.
        if (frame.phase == AutoMixPhase::Finish) {
            if (_auto_mix_timer) _auto_mix_timer->stop();
            _auto_mix_finish();
            return;
        }
        dual_screen->set_deck_volume(decks.out, frame.out_level);
        dual_screen->set_deck_volume(decks.in, frame.in_level);
        if (frame.crossfader) set_crossfader_quietly(*this, *frame.crossfader);
        // Messages belong to the change of phase, so each appears once and not at every tick. The
        // rise needs none here because _auto_mix already announced it.
        if (frame.phase != _auto_mix_phase) {
            _auto_mix_phase = frame.phase;
            if (frame.phase == AutoMixPhase::Meet) {
                show_status(*this, QString::fromUtf8("AUTO MIX: both at 100 — same tempo"));
                console_log(QStringLiteral("[AUTO MIX] MEET both @ 100"));
            } else if (frame.phase == AutoMixPhase::Exit) {
                show_status(*this, QString::fromUtf8("AUTO MIX: outgoing 100→50…"));
                console_log(QString::fromUtf8("[AUTO MIX] EXIT out 100→50"));
            }
        }
        // Layering is redone only when the screen passes to another deck, not at every tick.
        if (_auto_mix_video_deck != frame.screen_deck) {
            _auto_mix_video_deck = frame.screen_deck;
            _auto_mix_refresh_video(frame.screen_deck);
        }
    });
}

// Brings the incoming deck to normal speed and full volume and makes it the control deck. The tick
// calls it when the time is up, and also early when the outgoing deck took another item; it stops
// no timer, so the tick does that first.
void MainWindow::_auto_mix_finish() {
    crash_protect(this, "_auto_mix_finish", [&] {
        if (!_auto_mix_decks || !dual_screen) {
            _auto_mix_running = false;
            return;
        }
        const AutoMixDecks decks = *_auto_mix_decks;
        set_speed(dual_screen->deck_player(decks.in), 1.0);
        dual_screen->set_deck_volume(decks.in, 100);
        // The guards are asked again because of the early ending: a new item on the outgoing deck
        // must be neither turned down nor paused.
        if (all_hold(_auto_mix_out_guards)) {
            dual_screen->set_deck_volume(decks.out, kAutoMixOutEndLevel);
            // A failed pause is only logged, so the crossfader, the screen and the control deck
            // still pass to the incoming deck.
            try {
                if (PlayerBackend* outgoing = dual_screen->deck_player(decks.out))
                    outgoing->set_pause(true);
            } catch (...) {
                console_log(QStringLiteral("[AUTO MIX] pause: ") + caught_text());
            }
        }
        // 100 is deck 2's end and -100 deck 1's. The move sends no signal, so the control deck is
        // set by hand below.
        set_crossfader_quietly(*this, decks.in == 2 ? 100 : -100);
        _auto_mix_refresh_video(decks.in);

        current_deck = decks.in;
        if (deck_a) deck_a->set_active(decks.in == 1);
        if (deck_b) deck_b->set_active(decks.in == 2);

        _auto_mix_running = false;
        show_status(*this, QStringLiteral("AUTO MIX done → Deck %1 (normal tempo)").arg(decks.in));
        console_log(QString::fromUtf8("[AUTO MIX] FIN → Deck %1").arg(decks.in));
    });
}

// Ends the run without completing it: the incoming deck returns to normal speed and the volumes to
// what the crossfader says. Neither deck is paused and current_deck stays as it was.
void MainWindow::_auto_mix_cancel(const QString& reason) {
    crash_protect(this, "_auto_mix_cancel", [&] {
        // Advancing the counter outdates the steps and guards bound to this run, such as the
        // loop's delayed stop.
        _auto_mix_runs.next();
        if (_auto_mix_timer) _auto_mix_timer->stop();
        // Must be cleared before _apply_crossfader_volumes below, which is given this flag when it
        // decides whether the crossfader may set the levels.
        _auto_mix_running = false;
        if (_auto_mix_decks && dual_screen)
            set_speed(dual_screen->deck_player(_auto_mix_decks->in), 1.0);
        _apply_crossfader_volumes(false);
        show_status(*this, QStringLiteral("AUTO MIX stopped: ") + reason);
        console_log(QStringLiteral("[AUTO MIX] stopped: ") + reason);
    });
}

// Puts a deck's picture on the screen and lines up its mixer twin; any number but 2 means deck 1.
// Each stage has its own try block, so a failure in one is logged and the later ones still run.
void MainWindow::_auto_mix_refresh_video(int deck_num) {
    if (!dual_screen) return;
    const int deck = deck_num == 2 ? 2 : 1;
    try {
        dual_screen->active_deck = deck;
        dual_screen->_update_layering();
    } catch (...) {
        console_log(QStringLiteral("[AUTO MIX] layer: ") + caught_text());
    }
    try {
        dual_screen->_mixer_preview_override = false;
        dual_screen->_update_mixer_layering(deck, true);
    } catch (...) {
        console_log(QStringLiteral("[AUTO MIX] layer: ") + caught_text());
    }
    try {
        dual_screen->_sync_mixer_to_deck(deck, true);
        if (PlayerBackend* twin = dual_screen->twin_player(deck)) {
            // The twin is kept silent and follows the panel's play state; without a panel it is
            // paused.
            twin->set_volume(0);
            const DeckWidget* panel = deck_panel(deck);
            twin->set_pause(!(panel && panel->is_playing));
        }
    } catch (...) {
        console_log(QStringLiteral("[AUTO MIX] sync: ") + caught_text());
    }
    try {
        _apply_mixer_visible_layer(true);
    } catch (...) {
        console_log(QStringLiteral("[AUTO MIX] refresh video: ") + caught_text());
    }
}

} // namespace morvelin
