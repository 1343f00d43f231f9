/*
 * Answers the loop's questions from plain values: which step PLAY takes, which points may be
 * stored or armed, and whether a jump back is due. Only carry_position changes anything, namely
 * the ReportedPosition its caller keeps between readings.
 */
#include "transport/loop_rules.h"

#include <algorithm>
#include <cmath>

namespace morvelin {

LoopPlayOnStep loop_play_on_step(bool recording, std::optional<double> point_a,
                                 const std::optional<LoopRecord>& record) {
    if (!recording && !point_a && !record) return LoopPlayOnStep::NeedsStart;
    // While recording, B is set anew even if an older record exists.
    if (recording || (point_a && !record)) return LoopPlayOnStep::SetPointB;
    return LoopPlayOnStep::Rearm;
}

std::optional<LoopRecord> loop_record_from(double a, double b, int deck) {
    if (!std::isfinite(a) || !std::isfinite(b) || b <= a + kLoopMinLength) return std::nullopt;
    // A at 10 and B at 400 are 390 s apart, so B becomes 310.
    if (b - a > kLoopMaxLength) b = a + kLoopMaxLength;
    return LoopRecord{a, b, deck == 2 ? 2 : 1};
}

bool loop_can_arm(double a, double b) {
    return std::isfinite(a) && std::isfinite(b) && b > a + kLoopArmMinLength;
}

bool soft_loop_jump_due(std::optional<double> cached_position, double b, double now,
                        std::optional<double> last_jump) {
    if (!cached_position || !std::isfinite(*cached_position)) return false;
    if (*cached_position < b - kLoopSoftEndMargin) return false;
    return !last_jump || now - *last_jump >= kLoopSoftJumpGap;
}

std::optional<double> carry_position(ReportedPosition& seen, std::optional<double> reading,
                                     double now, double speed, bool paused) {
    if (!reading || !std::isfinite(*reading)) return seen.value;
    // An unchanged reading keeps its old time, so the estimate grows: 12.0 first seen at 100 gives
    // 12.4 at time 100.4 and normal speed, and stops at 12.6.
    if (seen.value != reading) seen = {reading, now};
    if (paused || !std::isfinite(speed) || speed <= 0.0) return seen.value;
    return *seen.value + std::clamp(now - seen.changed_at, 0.0, kLoopSoftMaxCarry) * speed;
}

int loop_deck_of(std::optional<int> source_deck, int control_deck) {
    if (source_deck) return *source_deck == 2 ? 2 : 1;
    return control_deck == 2 ? 2 : 1;
}

} // namespace morvelin
