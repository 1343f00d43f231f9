// The console's level controls turned into deck volumes: the crossfader with its control-deck
// switch, talk-over, the master level and the audio-filter relay.
#include "console/mainwindow.h"

#include "console/mixer_widget.h"
#include "console/super_dj_widget.h"
#include "core/crash_guard.h"
#include "core/log.h"
#include "screen/volume_model.h"
#include "transport/levels_rules.h"

#include <QPushButton>
#include <QSlider>
#include <QStatusBar>
#include <exception>

namespace morvelin {

namespace {

QString failure_text(const std::exception& e) { return QString::fromUtf8(e.what()); }

} // namespace

std::tuple<int, int, int> MainWindow::_get_crossfader_levels() {
    // Without a slider value the crossfader is taken to be in the middle, at 0.
    const CrossfaderLevels levels = crossfader_levels(_crossfader_slider_value().value_or(0));
    return {levels.deck_a, levels.deck_b, levels.value};
}

// Sets both deck volumes from the slider. Callers that only need the levels refreshed, such as
// talk-over and the master level, pass false so that the control deck cannot change under the
// user.
void MainWindow::_apply_crossfader_volumes(bool switch_control) {
    crash_protect(this, "_apply_crossfader_volumes", [&] {
        if (!dual_screen || !dual_screen->player_a || !dual_screen->player_b) return;
        // An Auto DJ crossfade and AUTO MIX drive the deck volumes themselves; writing the
        // slider's levels over theirs would make the sound jump.
        if (!crossfader_levels_apply(auto_dj && _crossfade_active, _auto_mix_running)) return;
        const auto [level_a, level_b, value] = _get_crossfader_levels();
        dual_screen->set_deck_volume(1, level_a);
        dual_screen->set_deck_volume(2, level_b);
        if (!switch_control) return;
        // An empty answer means the control deck stays where it is.
        if (const auto deck = control_deck_switch(value, current_deck)) _switch_deck_control(*deck);
    });
}

// The signal's value is ignored because the slider is read again in _get_crossfader_levels, which
// gives one source for the levels. Volumes and control deck come first, then the screen follows
// the deck now in control.
void MainWindow::_on_crossfade(int /*value*/) {
    crash_protect(this, "_on_crossfade", [&] {
        if (!dual_screen || !dual_screen->player_a || !dual_screen->player_b) return;
        // During an Auto DJ crossfade the screen layers are left alone too, not just the volumes.
        if (auto_dj && _crossfade_active) return;
        _apply_crossfader_volumes(true);
        if (screen_follow_after_crossfade(mixer_preview_mode) == ScreenFollow::PreviewRefreshForced)
            _apply_mixer_preview_opposite(true);
        else
            _apply_mixer_visible_layer(true);
    });
}

void MainWindow::_on_talk_over(bool on) {
    crash_protect(this, "_on_talk_over", [&] {
        std::optional<bool> button;
        // The button's own state is passed along with the signal's argument; without a button it
        // stays empty and talk_over_state has only the argument.
        if (super_dj && super_dj->btn_talk) button = super_dj->btn_talk->isChecked();
        const bool talk = talk_over_state(on, button);
        if (dual_screen) {
            // Set before the loop, since the player volume worked out for each deck reads it.
            dual_screen->talk_scale = talk_scale(talk);
            for (int deck : {1, 2}) {
                std::optional<double> stored;
                // Looked up with find because operator[] would insert a level of 0 for a deck that
                // has none; such a deck is set to 100 instead. The level is read before
                // set_deck_volume is called, so both writes below start from the same value.
                if (auto it = dual_screen->_logical_vol.find(deck); it != dual_screen->_logical_vol.end())
                    stored = it->second;
                try {
                    dual_screen->set_deck_volume(deck, stored.value_or(100.0));
                } catch (const std::exception& e) {
                    console_log(QStringLiteral("[TALK] deck %1: %2").arg(deck).arg(failure_text(e)));
                }
                const int volume = talk_over_player_volume(stored, dual_screen->master_scale,
                                                           dual_screen->talk_scale);
                // The scaled volume is also written straight to the player. This has its own try
                // block, so it happens even if set_deck_volume failed, and a failure on deck 1
                // does not keep deck 2 from being handled.
                try {
                    if (PlayerBackend* player = dual_screen->deck_player(deck)) {
                        player->set_volume(volume);
                        console_log(QStringLiteral("[TALK] MPV deck %1 volume=%2").arg(deck).arg(volume));
                    }
                } catch (const std::exception& e) {
                    console_log(QStringLiteral("[TALK] deck %1: %2").arg(deck).arg(failure_text(e)));
                }
            }
        }
        // The crossfader has the last word on the levels, unless an automatic fade is driving
        // them.
        if (crossfader_levels_apply(auto_dj && _crossfade_active, _auto_mix_running))
            _apply_crossfader_volumes(false);
        const TalkOverTexts texts = talk_over_texts(talk);
        if (super_dj && super_dj->btn_talk) super_dj->btn_talk->setText(texts.button);
        if (status) status->showMessage(texts.status);
        console_log(texts.log_line);
    });
}

// The level is stored first because _apply_master_to_fx works its factor out from _master_volume.
// A failure on the decks is logged and does not stop the effects from following.
void MainWindow::_on_master_volume(const QVariant& value) {
    crash_protect(this, "_on_master_volume", [&] {
        _master_volume = master_volume_value(value);
        const double factor = master_factor(_master_volume);
        try {
            if (dual_screen) dual_screen->set_master_scale(factor);
        } catch (const std::exception& e) {
            console_log(QStringLiteral("[MASTER] decks: ") + failure_text(e));
        }
        if (crossfader_levels_apply(auto_dj && _crossfade_active, _auto_mix_running))
            _apply_crossfader_volumes(false);
        _apply_master_to_fx();
        console_log(master_log_line(_master_volume, factor));
    });
}

void MainWindow::_apply_master_to_fx() {
    try {
        if (!super_dj) return;
        // The scale is stored even when there is no effect player, and before effect_volume_now is
        // asked for the volume to send.
        super_dj->_fx_master_scale = master_factor(_master_volume);
        if (super_dj->effect_player) super_dj->effect_player->set_volume(super_dj->effect_volume_now());
    } catch (const std::exception& e) {
        console_log(QStringLiteral("[MASTER] FX: ") + failure_text(e));
    }
}

void MainWindow::_on_audio_filter_changed(int state) {
    crash_protect(this, "_on_audio_filter_changed", [&] {
        const int relayed = audio_filter_relay_state(state);
        if (!dual_screen) return;
        // The relayed state, not the raw one, goes to the decks and to the status text, so the two
        // agree.
        dual_screen->set_audio_filter(relayed);
        if (status) status->showMessage(audio_filter_status(relayed));
    });
}

} // namespace morvelin
