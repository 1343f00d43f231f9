/*
 * Judges single deck readings: what the labels show, whether a seek target still hides the
 * reported position, and whether the item ended or stalled. It also works out seek targets and
 * recognises video-site songs. No state lives here, so the caller keeps the previous sample, the
 * stall counter and the seek target, and passes them in again on the next tick.
 */
#include "transport/deck_tick_rules.h"

#include "console/panel_rules.h"

#include <algorithm>
#include <cmath>

namespace morvelin {

DeckTimeLabels deck_time_labels(double position, double duration) {
    // A position before the start shows the whole length remaining.
    const double shown = std::isfinite(position) ? std::max(position, 0.0) : 0.0;
    return {format_clock(shown), format_remaining(shown, duration)};
}

OptimisticReading optimistic_position(double reported, std::optional<double> target, double now,
                                      double until) {
    if (!target) return {reported, false};
    // With a target of 90 s, a reported 80 is still hidden by the target, while 85 is accepted and
    // drops it.
    if (now < until && (reported < 0.5 || std::abs(reported - *target) > 8.0))
        return {*target, false};
    return {reported, true};
}

bool track_has_ended(bool has_song, double length, double position, bool paused,
                     bool engine_reports_end) {
    if (!has_song) return false;
    if (engine_reports_end) return true;
    // Being near the end is not enough: at 198 of 200 s the item counts as ended only once paused.
    return length > 1.0 && position > 1.0 && position >= length - 2.0 && paused;
}

StallVerdict stall_check(std::optional<StallSample> previous, StallSample current, double speed,
                         int counter) {
    StallVerdict verdict;
    // The untouched verdict carries counter 0, so returning it ends a run of still ticks. The
    // negated test also sends a NaN position this way.
    if (!previous || !(current.position > 0.0)) return verdict;
    if (!std::isfinite(speed) || speed <= 0.0) speed = 1.0;
    const double elapsed = std::clamp(current.now - previous->now, 0.0, 1.0);
    // The absolute distance lets a backward seek count as movement.
    const double moved = std::abs(current.position - previous->position);
    // A thousandth of a second is the least that counts as movement, also when no time passed.
    if (moved >= std::max(0.5 * elapsed * speed, 0.001)) return verdict;
    verdict.no_progress = true;
    verdict.counter = counter + 1;
    // The verdict turns on the 31st still tick in a row.
    verdict.stalled = verdict.counter > kStallTickLimit;
    return verdict;
}

double step_seek_target(std::optional<double> position, double step, std::optional<double> length) {
    double target = position.value_or(0.0) + step;
    if (length && *length > 0.0) target = std::min(target, *length - 0.05);
    // The floor comes last because a length under 0.05 s makes the upper limit negative.
    return std::max(target, 0.0);
}

bool is_video_site_song(const QString& source, const QString& path, const QString& webpage_url,
                        const QString& domain, const QString& short_host) {
    if (source == QLatin1String("youtube")) return true;
    for (const QString& link : {path.toLower(), webpage_url.toLower()}) {
        // The empty check is needed because every string contains the empty one, which would make
        // any song match.
        if (!domain.isEmpty() && link.contains(domain.toLower())) return true;
        if (!short_host.isEmpty() && link.contains(short_host.toLower())) return true;
    }
    return false;
}

double wave_seek_length(std::optional<double> known_duration, double strip_duration) {
    if (known_duration && *known_duration > 0.0) return *known_duration;
    return strip_duration;
}

} // namespace morvelin
