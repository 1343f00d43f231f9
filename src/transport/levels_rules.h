#pragma once
// The level rules of the console that need no window: the crossfader curve, the control-deck
// switch, talk-over, the master factor, the effect volume and the audio-filter relay.

#include <QString>
#include <QVariant>
#include <optional>

namespace morvelin {

// The control deck changes only strictly beyond this crossfader distance from the centre; the
// screens already follow at exactly this distance.
inline constexpr int kControlSwitchThreshold = 30;

inline constexpr double kTalkOverScale = 0.6;
inline constexpr int kMasterVolumeMax = 150;
inline constexpr int kMasterVolumeDefault = 100;

struct CrossfaderLevels {
    int deck_a = 100;
    int deck_b = 100;
    // The crossfader value the levels were made from.
    int value = 0;
};

// Left of the centre deck A stays at 100 and deck B falls to 100 + v; right of it deck B stays at
// 100 and deck A falls to 100 - v; neither goes below 0.
CrossfaderLevels crossfader_levels(int crossfader);

// The deck that becomes the control deck: 1 strictly below -30, 2 strictly above +30, and only
// when it is not the control deck already; none otherwise.
std::optional<int> control_deck_switch(int crossfader, int control_deck);

// The crossfader levels are left alone while an Auto DJ crossfade or AUTO MIX sets them.
bool crossfader_levels_apply(bool auto_dj_crossfading, bool auto_mix_running);

// --- talk-over ---

// The TALK button, when there is one, decides over the handler's argument.
bool talk_over_state(bool argument, std::optional<bool> button_checked);
// The music under talk-over: 0.6 on, 1.0 off.
double talk_scale(bool on);
// The volume written straight to a deck player: its stored logical volume (100 when none) times
// master and talk scale, rounded half to even and limited to 0..150.
int talk_over_player_volume(std::optional<double> stored_logical, double master_scale,
                            double talk_scale);

struct TalkOverTexts {
    QString button;
    QString status;
    QString log_line;
};
TalkOverTexts talk_over_texts(bool on);

// --- master and effects ---

// The MASTER slider value: a whole number limited to 0..150; anything that is no number gives 100.
int master_volume_value(const QVariant& value);
// The master factor 0.0..1.5.
double master_factor(int master_volume);
QString master_log_line(int master_volume, double factor);

// The effect player's volume: FX slider times master factor (absent or no number: 1.0), rounded
// half to even and limited to 0..150; a zero on either side is silent.
int effect_volume(int fx_volume, std::optional<double> master_scale);

// --- audio filter ---

// The relayed state limited to 0..2 (OFF, MED, HI).
int audio_filter_relay_state(int state);
// "Audio Filter: OFF", "Audio Filter: MED" or "Audio Filter: HI".
QString audio_filter_status(int state);

} // namespace morvelin
