#pragma once
// The deck loop's decisions that need no window: what PLAY does, where point B lands, when a
// loop may be armed and when the software loop jumps back to A.

#include <optional>

namespace morvelin {

// PLAY refuses a loop of this length or shorter.
inline constexpr double kLoopMinLength = 0.15;
// Arming refuses a loop of this length or shorter.
inline constexpr double kLoopArmMinLength = 0.05;
// A longer loop is cut to this length.
inline constexpr double kLoopMaxLength = 300.0;
// The software loop starts this long after arming, and checks the position this often.
inline constexpr int kLoopSoftStartMs = 200;
inline constexpr int kLoopSoftCheckMs = 80;
// It jumps back once the position is this close to B, and never twice within the gap.
inline constexpr double kLoopSoftEndMargin = 0.02;
inline constexpr double kLoopSoftJumpGap = 0.15;

// The loop once B is set: its points in seconds and the deck it belongs to.
struct LoopRecord {
    double a = 0.0;
    double b = 0.0;
    int deck = 1;
    double length() const { return b - a; }
    bool operator==(const LoopRecord&) const = default;
};

enum class LoopPlayOnStep {
    // No START before: nothing to arm.
    NeedsStart,
    // B is set at the loop deck's position, then the loop is armed.
    SetPointB,
    // The stored record is armed again with its points.
    Rearm,
};
// What LOOP PLAY turned on does.
LoopPlayOnStep loop_play_on_step(bool recording, std::optional<double> point_a,
                                 const std::optional<LoopRecord>& record);

// The record PLAY stores for A and the position B on a deck: none when the loop is too short,
// a loop longer than 300 s cut to A + 300.
std::optional<LoopRecord> loop_record_from(double a, double b, int deck);

// Arming needs B beyond A by more than 0.05 s.
bool loop_can_arm(double a, double b);

// The software loop jumps back when the cached position has reached B (less 0.02 s) and its last
// jump is at least 0.15 s ago. Times are monotonic seconds; no position, no jump.
bool soft_loop_jump_due(std::optional<double> cached_position, double b, double now,
                        std::optional<double> last_jump);

// A position that the engine refreshes only every few hundred milliseconds (libVLC), carried on
// at the playback speed from the moment its value last changed; never carried on further than
// kLoopSoftMaxCarry, and not at all while paused.
inline constexpr double kLoopSoftMaxCarry = 0.6;
struct ReportedPosition {
    std::optional<double> value;
    double changed_at = 0.0;
};
// Takes a new reading at monotonic time `now`; answers the estimated position, none without one.
std::optional<double> carry_position(ReportedPosition& seen, std::optional<double> reading,
                                     double now, double speed, bool paused);

// The loop deck: the deck START was pressed on, else the control deck (1 unless it is 2).
int loop_deck_of(std::optional<int> source_deck, int control_deck);

} // namespace morvelin
