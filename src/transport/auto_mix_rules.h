#pragma once
// AUTO MIX without a window: which deck goes out, the tempo match, and the levels, crossfader and
// screen deck at each moment of the 5.5 s mix.

#include <QString>
#include <optional>

namespace morvelin {

inline constexpr int kAutoMixTickMs = 40;
// The armed deck loop is released this long into a mix.
inline constexpr int kAutoMixLoopHandoffMs = 3000;
inline constexpr double kAutoMixRiseS = 2.0;
inline constexpr double kAutoMixMeetS = 1.5;
inline constexpr double kAutoMixExitS = 2.0;
inline constexpr double kAutoMixMinPhaseS = 0.05;
// The incoming deck rises from this level; the outgoing one fades to the other.
inline constexpr double kAutoMixInStartLevel = 70.0;
inline constexpr double kAutoMixOutEndLevel = 50.0;
// In the rise the screens change to the incoming deck at this share of it.
inline constexpr double kAutoMixScreenSwitchShare = 0.85;

struct AutoMixDecks {
    int out = 1;
    int in = 2;
    bool operator==(const AutoMixDecks&) const = default;
};
// Outgoing and incoming deck from which decks count as playing; with both playing, an armed
// deck loop's deck goes out, else the control deck. None when neither plays.
std::optional<AutoMixDecks> auto_mix_decks(bool deck1_playing, bool deck2_playing,
                                           std::optional<int> armed_loop_deck, int control_deck);

// A song's BPM when above 40, else the fallback.
double auto_mix_deck_bpm(double song_bpm, double fallback);
inline constexpr double kAutoMixDefaultBpm = 120.0;
// The incoming deck's speed: outgoing BPM over incoming BPM, limited to 0.5..2.0.
double auto_mix_ratio(double out_bpm, double in_bpm);

struct AutoMixPhases {
    double rise = kAutoMixRiseS;
    double meet = kAutoMixMeetS;
    double exit = kAutoMixExitS;
    // Every length at least 0.05 s.
    AutoMixPhases normalised() const;
    double total() const { return rise + meet + exit; }
};

enum class AutoMixPhase { Rise, Meet, Exit, Finish };
// "rise", "meet", "exit" or "finish".
QString auto_mix_phase_name(AutoMixPhase phase);

struct AutoMixFrame {
    AutoMixPhase phase = AutoMixPhase::Rise;
    double out_level = 100.0;
    double in_level = kAutoMixInStartLevel;
    // The crossfader slider, set only in the exit phase and at the finish.
    std::optional<int> crossfader;
    // The deck the mix puts on the screens.
    int screen_deck = 1;
};
// The mix `t` seconds after its start. Progress within a phase is kept to 0..1, and a time
// before the start counts as the start, so no level ever leaves its phase's range.
AutoMixFrame auto_mix_frame(double t, const AutoMixDecks& decks,
                            const AutoMixPhases& phases = AutoMixPhases());

} // namespace morvelin
