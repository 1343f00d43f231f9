// Which deck the audience screen and the mixer preview show, applied from the console: the
// visible deck by the crossfader and the last PLAY, PREVIEW of the other deck, the screen mode
// per deck, SCREEN, the background change and the screen refresh after a skin change.
#include "console/mainwindow.h"

#include "console/deck_widget.h"
#include "core/clock.h"
#include "core/crash_guard.h"
#include "core/discovery.h"
#include "core/log.h"
#include "core/scheduler.h"

#include <QPointer>
#include <QPushButton>
#include <QStatusBar>
#include <exception>

namespace morvelin {

namespace {

// The text of the failure being handled (call inside a catch block).
QString caught_text() {
    return describe_failure(std::current_exception()).text;
}

void log_failure(const QString& prefix) {
    console_log(prefix + caught_text());
}

} // namespace

// Nothing is cached: each call works from the current slider value and _last_play_deck, so two
// calls around a PLAY or a slider move can name different decks.
int MainWindow::_mixer_visible_deck() {
    return mixer_visible_deck(crossfader_value(_crossfader_slider_value()), _last_play_deck);
}

// Goes by current_deck, where the visible deck goes by _last_play_deck; selecting another deck can
// therefore move the preview target without changing what is on air.
int MainWindow::_mixer_preview_target_deck() {
    return mixer_preview_target_deck(crossfader_value(_crossfader_slider_value()), current_deck);
}

bool MainWindow::_crossfader_protects_screen(int deck_num) {
    return crossfader_protects_screen(deck_num, crossfader_value(_crossfader_slider_value()),
                                      _last_play_deck);
}

// Records the deck to treat as last played, and cuts the screens to it only when the mark asks for
// that. The mark is kept even when no cut follows or there is no dual_screen, since later
// visible-deck decisions read it.
void MainWindow::_mark_last_play_deck(int deck_num, bool refresh_screens) {
    const LastPlayMark mark = mark_last_play_deck(
        deck_num, refresh_screens, crossfader_value(_crossfader_slider_value()), auto_dj);
    // Stored before the layer call below, because _apply_mixer_visible_layer plans from
    // _last_play_deck and would otherwise still work with the previous deck.
    _last_play_deck = mark.last_play_deck;
    if (!mark.cut_screens || !dual_screen) return;
    try {
        dual_screen->switch_to_deck(mark.last_play_deck, QStringLiteral("cut"), true);
    } catch (...) {
        log_failure(QStringLiteral("[XF] switch after last-play: "));
    }
    // Runs even when the switch above threw, so the layers are still brought to the marked state
    // as far as they can be.
    _apply_mixer_visible_layer(true);
    console_log(mark.log_line);
}

// Puts the planned deck on the output window and in the mixer preview. Without a plan both stay as
// they are. The screen mode, the output layer and the mixer layer each have their own try block,
// so a failure in one is logged and the next still runs.
void MainWindow::_apply_mixer_visible_layer(bool force) {
    if (!dual_screen) return;
    const std::optional<VisibleLayerPlan> plan = plan_visible_layer(
        mixer_preview_mode, crossfader_value(_crossfader_slider_value()), _last_play_deck, force);
    if (!plan) return;
    // Lives until the function returns, so the steps below all fall within one counted screen
    // change.
    const ScreenChangeScope counted(*dual_screen);
    try {
        dual_screen->_mixer_preview_override = false;
        try {
            _sync_screen_mode_for_deck(plan->deck);
        } catch (...) {
            log_failure(QStringLiteral("[XF] screen mode: "));
        }
        try {
            // _update_layering takes no deck argument, so active_deck has to be set first for the
            // layering to work with the new deck.
            dual_screen->active_deck = plan->deck;
            dual_screen->_update_layering();
        } catch (...) {
            log_failure(QStringLiteral("[XF] external layer: "));
        }
        try {
            dual_screen->_update_mixer_layering(plan->deck, plan->force_mixer);
        } catch (...) {
            log_failure(QStringLiteral("[XF] mixer layer: "));
        }
    } catch (...) {
        log_failure(QStringLiteral("[MIXER] visible layer: "));
    }
}

// Collects what is known about the deck, namely the kind and song in its screen state and the path
// of its loaded song, and lets the free deck_media_kind settle on one answer. A missing source
// stays nullopt instead of becoming an empty string, so the rule can tell "not known" from "known
// but empty".
MediaKind MainWindow::_deck_media_kind(int deck_num) {
    const int deck = normalise_deck(deck_num);
    std::optional<MediaKind> state_kind;
    std::optional<QString> state_song;
    if (dual_screen) {
        // Looked up with find, so asking about a deck that has no state yet does not create one.
        if (auto it = dual_screen->deck_states.find(deck); it != dual_screen->deck_states.end()) {
            state_kind = it->second.media_kind;
            state_song = it->second.song;
        }
    }
    std::optional<QString> song_path;
    if (const SongPtr song = deck_songs.value(deck)) song_path = song->path;
    return deck_media_kind(state_kind, state_song, song_path);
}

// Shows or hides the audio background according to the deck's media kind. The log line is written
// after a failed call too: it reports the mode that was wanted, not proof that it was reached.
void MainWindow::_sync_screen_mode_for_deck(int deck_num) {
    if (!dual_screen) return;
    const int deck = normalise_deck(deck_num);
    const MediaKind kind = _deck_media_kind(deck);
    const bool wanted = wants_audio_background(kind);
    try {
        dual_screen->show_audio_background(wanted);
    } catch (...) {
        log_failure(QStringLiteral("[SCREEN MODE] "));
    }
    console_log(screen_mode_log_line(deck, kind, wanted));
}

// Works out the target deck and whether it plays, passes both through the throttle, and only then
// changes the preview. The early returns leave just the lambda, and the target is worked out again
// on each call, so callers need not pass a deck.
void MainWindow::_apply_mixer_preview_opposite(bool force) {
    crash_protect(this, "_apply_mixer_preview_opposite", [&] {
        if (!mixer_preview_mode || !dual_screen) return;
        const int crossfader = crossfader_value(_crossfader_slider_value());
        const int target = mixer_preview_target_deck(crossfader, current_deck);
        std::optional<bool> panel_playing;
        if (DeckWidget* panel = deck_panel(target)) panel_playing = panel->is_playing;
        // A player that gives no answer (nothing loaded) counts as paused.
        std::optional<bool> player_paused;
        // The player is asked only when the panel does not already report playing. A playing panel
        // leaves player_paused empty; a stopped or absent panel with an idle player gives
        // player_paused = true.
        if (!panel_playing.value_or(false)) player_paused = !dual_screen->is_deck_playing(target);
        const bool playing = preview_deck_playing(panel_playing, player_paused);
        // A refused refresh leaves before the override flag or a layer is touched, so the preview
        // stays exactly as it was.
        if (!_mixer_preview_throttle.admit(target, playing, monotonic_now(), force)) return;
        dual_screen->_mixer_preview_override = true;
        const PreviewRefreshPlan plan = plan_preview_refresh(crossfader, current_deck, playing);
        // A preview moved to another deck is a screen change: a re-layer or re-lock scheduled
        // before it must not put the deck on air back into the preview.
        const ScreenChangeScope counted(*dual_screen);
        try {
            // Layering and twin share one try block on purpose of order: the twin is synced only
            // once its deck has been layered, and a layering failure skips it.
            dual_screen->_update_mixer_layering(plan.mixer_deck, false);
            if (plan.follow_twin) _sync_deck_mixer_twin(plan.mixer_deck);
        } catch (...) {
            log_failure(QStringLiteral("[PREVIEW] layer: "));
        }
    });
}

// Turns the mixer's preview mode on or off. Switching on hands over to
// _apply_mixer_preview_opposite; switching off stops the previewed deck, clears up the flags and
// then restores a deck, where the toggle names one.
void MainWindow::_video_search_toggle_preview(bool checked) {
    crash_protect(this, "_video_search_toggle_preview", [&] {
        if (!dual_screen) return;
        // The button's own state wins over the argument, which counts only when there is no
        // button.
        const bool on = btn_vs_preview ? btn_vs_preview->isChecked() : checked;
        // The whole decision is taken here, from the state before the change; the lines below
        // overwrite some of these inputs, so it cannot be moved after them.
        const PreviewToggle toggle =
            toggle_preview(on, crossfader_value(_crossfader_slider_value()), current_deck,
                           _last_play_deck, dual_screen->active_deck);
        // Must be set before the refresh below, which returns at once while mixer_preview_mode is
        // false.
        mixer_preview_mode = toggle.preview_mode;
        if (on) {
            dual_screen->_mixer_preview_override = toggle.override_on;
            if (status) status->showMessage(toggle.status);
            _apply_mixer_preview_opposite(toggle.refresh_forced);
            return;
        }
        if (toggle.stop_deck) {
            try {
                // The second argument asks for a reset to the cue or the start, unlike the plain
                // sync of the restored deck further down.
                _sync_deck_mixer_twin(*toggle.stop_deck, true);
            } catch (...) {
                log_failure(QStringLiteral("[PREVIEW] stop previewed: "));
            }
        }
        dual_screen->_mixer_preview_override = toggle.override_on;
        // The previewed deck is stopped now; it must not stay the deck a centred crossfader
        // puts on air.
        _last_play_deck = toggle.last_play_deck;
        if (status) status->showMessage(toggle.status);
        if (toggle.restore_deck) {
            try {
                dual_screen->_update_mixer_layering(*toggle.restore_deck, false);
                _sync_deck_mixer_twin(*toggle.restore_deck);
            } catch (...) {
                log_failure(QStringLiteral("[PREVIEW] restore: "));
            }
        }
    });
}

void MainWindow::_toggle_screen_visibility() {
    crash_protect(this, "_toggle_screen_visibility", [&] {
        if (!dual_screen) return;
        const bool visible = dual_screen->toggle();
        if (btn_screen) {
            // The look follows what toggle() returned, not the click, so the button shows the
            // state the output window reports.
            const ScreenButtonLook look = screen_button_look(visible);
            btn_screen->setChecked(look.checked);
            btn_screen->setText(look.text);
        }
        // The overlays follow the output window once it has settled where it now is.
        if (super_dj) schedule(500, this, [this] { _setup_super_dj_camera(); });
    });
}

// Applies a background picked by the user or the default, with the audio mode chosen from the kind
// of the deck on the output window. That kind stays empty when the active deck has no state.
void MainWindow::_on_background_changed(const QString& path) {
    crash_protect(this, "_on_background_changed", [&] {
        if (!dual_screen) return;
        std::optional<MediaKind> screen_kind;
        if (auto it = dual_screen->deck_states.find(normalise_deck(dual_screen->active_deck));
            it != dual_screen->deck_states.end())
            screen_kind = it->second.media_kind;
        const BackgroundChoice choice =
            choose_background(path, tools().DEFAULT_BACKGROUND_IMAGE, screen_kind);
        // The path saved is the one put on screen, which choose_background may have picked instead
        // of the argument.
        if (choice.save && config) config->save_background(choice.apply);
        dual_screen->set_background(choice.apply);
        try {
            // A failure here is dropped so that the picture already set still gets its status
            // message.
            dual_screen->show_audio_background(choice.audio_mode);
        } catch (...) {
        }
        if (status) status->showMessage(choice.status);
    });
}

void MainWindow::_restore_video_after_skin() {
    crash_protect(this, "_restore_video_after_skin", [&] {
        if (!dual_screen) return;
        const SkinRestorePlan plan = plan_skin_restore(
            mixer_preview_mode, crossfader_value(_crossfader_slider_value()), _last_play_deck);
        // In this case the preview owns the mixer, so only the preview is refreshed and neither
        // delayed step is scheduled.
        if (plan.preview_refresh_forced) {
            _apply_mixer_preview_opposite(true);
            return;
        }
        const int deck = plan.deck;
        // The deck is captured by value because the plan is gone when the delay ends. The inner
        // try is needed for the same reason: by then crash_protect has already returned and no
        // longer surrounds this code.
        schedule(kSkinAutoMixRefreshMs, this, [this, deck] {
            try {
                _auto_mix_refresh_video(deck);
            } catch (...) {
                log_failure(QStringLiteral("[SKIN] restore: "));
            }
        });
        schedule(kSkinHardRefreshMs, this, [this, deck] {
            try {
                _force_mixer_bg_or_video(deck);
            } catch (...) {
                log_failure(QStringLiteral("[SKIN] restore: "));
            }
        });
    });
}

// Runs its steps in a fixed order, each with its own try block, so one that fails does not keep
// the rest from running. The visible layer and the crossfader visual pick their deck from the
// crossfader and the last PLAY, not from deck_num; when the two differ, these later steps have the
// last word on the layers.
void MainWindow::_force_mixer_bg_or_video(int deck_num) {
    if (!dual_screen) return;
    try {
        try {
            dual_screen->switch_to_deck(deck_num, QStringLiteral("cut"));
        } catch (...) {
        }
        try {
            dual_screen->_mixer_preview_override = false;
            dual_screen->_update_mixer_layering(deck_num, false);
        } catch (...) {
        }
        try {
            _sync_mixer_to_deck(deck_num, true);
        } catch (...) {
        }
        try {
            _apply_mixer_visible_layer(true);
        } catch (...) {
        }
        try {
            _apply_crossfader_visual();
        } catch (...) {
        }
        try {
            dual_screen->_resize_video_widgets();
        } catch (...) {
        }
    } catch (...) {
        log_failure(QStringLiteral("[SKIN] force mixer: "));
    }
}

void MainWindow::_apply_crossfader_visual() {
    if (!dual_screen) return;
    // The visible deck, which the output window shows after the visible layer: the mixer
    // preview and the screen deck then never name another deck than the output window.
    const int deck = _mixer_visible_deck();
    dual_screen->_mixer_preview_override = false;
    dual_screen->_update_mixer_layering(deck, false);
}

// Either flag forces the sync, as both are folded into one: force = false with force_reload = true
// still passes true.
void MainWindow::_sync_mixer_to_deck(int deck_num, bool force, bool force_reload) {
    if (!dual_screen) return;
    try {
        dual_screen->_sync_mixer_to_deck(deck_num, force || force_reload);
    } catch (...) {
        log_failure(QStringLiteral("[MIXER] sync: "));
    }
}

// Hands the screen manager a snapshot of the deck's panel together with the request. A deck
// without a panel is synced with a default DeckPanelView.
void MainWindow::_sync_deck_mixer_twin(int deck_num, bool reset_to_cue_or_start,
                                       std::optional<bool> force_pause,
                                       std::optional<double> force_pos) {
    if (!dual_screen) return;
    DeckPanelView view;
    if (DeckWidget* panel = deck_panel(deck_num)) {
        view.cue_active = panel->cue_active;
        view.cue_point = panel->cue_point;
        view.is_playing = panel->is_playing;
        // Holds a QPointer, so a call made after the panel has been destroyed does nothing instead
        // of reaching a dead widget.
        view.show_stopped = [panel = QPointer<DeckWidget>(panel)] {
            if (panel) panel->show_play_state(false);
        };
    }
    dual_screen->_sync_deck_mixer_twin(deck_num, view, reset_to_cue_or_start, force_pause,
                                       force_pos);
}

} // namespace morvelin
