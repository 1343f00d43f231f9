/*
 * Maps console controls to levels, scales and texts. The crossfader yields deck levels and,
 * separately, a possible control-deck change; talk-over and master yield factors that are
 * multiplied into player volumes, with the deck product left to the shared volume model. Every
 * function works from its arguments alone, so callers apply the results themselves.
 */
#include "transport/levels_rules.h"

#include "core/text_utils.h"
#include "screen/media_rules.h"
#include "screen/volume_model.h"

#include <algorithm>
#include <cmath>

namespace morvelin {

CrossfaderLevels crossfader_levels(int crossfader) {
    CrossfaderLevels levels;
    levels.value = crossfader;
    // The centre takes this branch and leaves both decks at 100. A value of 40 gives deck A 60,
    // and -130 gives deck B 0.
    if (crossfader <= 0)
        levels.deck_b = std::max(0, 100 + crossfader);
    else
        levels.deck_a = std::max(0, 100 - crossfader);
    return levels;
}

std::optional<int> control_deck_switch(int crossfader, int control_deck) {
    // Between the thresholds the current deck stays: once deck 2 has control, returning to 0
    // changes nothing, and deck 1 takes over only at -31.
    if (crossfader < -kControlSwitchThreshold && control_deck != 1) return 1;
    if (crossfader > kControlSwitchThreshold && control_deck != 2) return 2;
    return std::nullopt;
}

bool crossfader_levels_apply(bool auto_dj_crossfading, bool auto_mix_running) {
    return !auto_dj_crossfading && !auto_mix_running;
}

bool talk_over_state(bool argument, std::optional<bool> button_checked) {
    return button_checked.value_or(argument);
}

double talk_scale(bool on) {
    return on ? kTalkOverScale : 1.0;
}

int talk_over_player_volume(std::optional<double> stored_logical, double master_scale,
                            double talk_scale) {
    // A stored 80 with master 1.0 and talk scale 0.6 gives 48.
    return physical_volume(stored_logical.value_or(100.0), master_scale, talk_scale);
}

TalkOverTexts talk_over_texts(bool on) {
    if (on)
        return {QStringLiteral("TALK: ON"), QStringLiteral("TALK ON — music 60%"),
                QStringLiteral("[TALK] ON 60%")};
    return {QStringLiteral("TALK"), QStringLiteral("TALK OFF — music 100%"),
            QStringLiteral("[TALK] OFF 100%")};
}

int master_volume_value(const QVariant& value) {
    bool ok = false;
    const double number = value.toDouble(&ok);
    if (!ok || !std::isfinite(number)) return kMasterVolumeDefault;
    // Fractions are cut, not rounded, so 99.9 gives 99. Limiting before the cast keeps huge
    // numbers within what an int can hold.
    return static_cast<int>(std::clamp(std::trunc(number), 0.0, double(kMasterVolumeMax)));
}

double master_factor(int master_volume) {
    // The slider value is limited again here, so a caller's raw 200 still gives 1.5.
    return std::clamp(master_volume, 0, kMasterVolumeMax) / 100.0;
}

QString master_log_line(int master_volume, double factor) {
    // The percent sign after the first placeholder is printed as it stands: 120 and 1.2 give
    // "[MASTER] 120% scale=1.20".
    return QStringLiteral("[MASTER] %1% scale=%2").arg(master_volume).arg(factor, 0, 'f', 2);
}

int effect_volume(int fx_volume, std::optional<double> master_scale) {
    // A factor that is no number counts as absent, like a master never set.
    const double scale = finite_or(master_scale.value_or(1.0), 1.0);
    // Negative values on either side end here too, so two negatives cannot multiply into an
    // audible volume.
    if (fx_volume <= 0 || scale <= 0.0) return 0;
    const double volume = round_half_even(fx_volume * scale);
    return static_cast<int>(std::clamp(volume, 0.0, 150.0));
}

int audio_filter_relay_state(int state) {
    return std::clamp(state, 0, 2);
}

QString audio_filter_status(int state) {
    // The state is limited before the name lookup, so 7 reads as 2 and -1 as 0.
    return QStringLiteral("Audio Filter: ") + audio_filter_name(audio_filter_relay_state(state));
}

} // namespace morvelin
