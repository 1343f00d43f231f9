/*
 * Pure decision functions: they answer from their arguments alone, and just the silence step
 * writes anything, namely the memory its caller passes in. Times are seconds on the caller's
 * clock, and an optional start time of 0 or less stands for unknown. Within a tick the active deck
 * comes first, its remaining time feeds the crossfade test, and the fade functions turn elapsed
 * time into a level. The watchdog functions return verdicts that the caller has to carry out,
 * since no deck or flag is touched here.
 */
#include "autodj/auto_dj_rules.h"

#include <algorithm>
#include <cmath>

namespace morvelin {

std::optional<int> auto_dj_active_deck(int control_deck, bool has_song_1, bool has_song_2) {
    const int active = control_deck == 2 ? 2 : 1;
    const bool has_active = active == 1 ? has_song_1 : has_song_2;
    const bool has_other = active == 1 ? has_song_2 : has_song_1;
    if (has_active) return active;
    if (has_other) return auto_dj_other_deck(active);
    return std::nullopt;
}

double auto_dj_fade_progress(double now, double start_time) {
    const double start = start_time > 0.0 ? start_time : now;
    // A start of 0 gives 0 on every call, so the fade moves only once a real start is passed. With
    // start 100 and now 103.5 the result is 0.5.
    return std::clamp((now - start) / kAutoDjFadeSeconds, 0.0, 1.0);
}

int auto_dj_outgoing_level(double progress) {
    return static_cast<int>(std::lround(100.0 - 80.0 * std::clamp(progress, 0.0, 1.0)));
}

AutoDjHold auto_dj_hold(bool busy, double load_start_time, double now) {
    if (!busy) return AutoDjHold::Proceed;
    // Without a known load start a busy engine is held with no time limit here; outside a
    // crossfade auto_dj_safety_check can still free the lock by its own lock_since.
    if (load_start_time > 0.0 && now - load_start_time > kAutoDjHoldLimit)
        return AutoDjHold::Release;
    return AutoDjHold::Hold;
}

double auto_dj_remaining(double duration, double position) {
    return duration > 0.0 ? duration - position : -1.0;
}

bool auto_dj_crossfade_needed(bool force_next, const AutoDjOnAir& deck) {
    if (force_next) return true;
    if (!deck.has_song || deck.duration < kAutoDjMinSongForWindow) return false;
    // A playing 180 s song qualifies from 173 s on. The test for remaining >= 0 keeps out -1, the
    // mark for an unknown duration.
    if (deck.playing)
        return deck.position >= kAutoDjMinPlayForWindow && deck.remaining >= 0.0 &&
               deck.remaining <= kAutoDjFadeSeconds;
    // A deck that is not playing counts as finished only in its last 3 s, at 177 s of 180, so a
    // pause in mid-song starts no crossfade.
    return deck.position >= std::max(kAutoDjMinPlayForWindow, deck.duration - 3.0);
}

AutoDjSongKind auto_dj_song_kind(const QString& source, const QString& path, bool cdg) {
    if (cdg) return AutoDjSongKind::Cdg;
    const bool site = source.compare(QStringLiteral("youtube"), Qt::CaseInsensitive) == 0 ||
                      path.contains(QStringLiteral("youtube"), Qt::CaseInsensitive);
    if (site) return AutoDjSongKind::Video;
    for (const char* ext : {".mp4", ".mkv", ".avi", ".mov", ".webm", ".m4v"})
        if (path.endsWith(QLatin1String(ext))) return AutoDjSongKind::Video;
    return AutoDjSongKind::Audio;
}

double auto_dj_load_limit(AutoDjSongKind kind) {
    switch (kind) {
    case AutoDjSongKind::Cdg:
        return 90.0;
    case AutoDjSongKind::Video:
        return 18.0;
    case AutoDjSongKind::Audio:
        break;
    }
    return 6.0;
}

AutoDjWatchVerdict auto_dj_load_watch_verdict(double now, double t0, double limit, double position,
                                              bool paused, bool knows_length, bool has_song) {
    if (now - t0 < limit) return AutoDjWatchVerdict::Wait;
    const bool progress = position > 0.15 || (!paused && knows_length);
    return !progress && has_song ? AutoDjWatchVerdict::Fail : AutoDjWatchVerdict::Disarm;
}

AutoDjSilence auto_dj_silence_step(AutoDjSilenceMemory& memory, double position, bool playing,
                                   bool has_song, bool cdg, double now) {
    // Playing, or a jump of more than 0.15 s, restarts the silence clock. The initial
    // last_position of -1 makes a first reading at 0 count as movement.
    if (std::abs(position - memory.last_position) > 0.15 || playing) {
        memory.last_position = position;
        memory.since = now;
        return AutoDjSilence::Moving;
    }
    if (memory.since <= 0.0) {
        memory.since = now;
        return AutoDjSilence::Started;
    }
    if (now - memory.since >= kAutoDjSilenceLimit && has_song) {
        // CD+G restarts the clock, so it is reported once per 12 s of silence and does not fail.
        // Fail leaves the memory alone and so repeats on later ticks until the deck moves or the
        // memory is reset.
        if (cdg) {
            memory.since = now;
            return AutoDjSilence::CdgIgnored;
        }
        return AutoDjSilence::Fail;
    }
    return AutoDjSilence::Waiting;
}

bool auto_dj_should_unpause(bool paused, bool has_song, double known_duration, double position) {
    if (!paused || !has_song) return false;
    // An unknown duration of 0 allows the unpause at any position; with 200 s known, a pause from
    // 199.5 s on is left alone.
    return !(known_duration > 0.0 && position >= known_duration - 0.5);
}

bool auto_dj_force_next_due(double duration, double position, bool loading) {
    return duration > 0.0 && position >= std::max(0.0, duration - kAutoDjForceNextLead) && !loading;
}

bool auto_dj_end_is_force_next(bool auto_dj, bool on_air, bool busy, bool tried_this_load) {
    return auto_dj && on_air && !busy && !tried_this_load;
}

AutoDjSafetyVerdict auto_dj_safety_check(const AutoDjSafetyInput& in) {
    AutoDjSafetyVerdict verdict;
    if (in.hold || in.crossfade_active) return verdict;
    // A held lock ends the check in this branch, stale or not, so the stuck-load and idle tests
    // below run only while the lock is free.
    if (in.load_lock) {
        // Outside a crossfade nothing else frees a lock whose load never set a start time.
        if (in.lock_since > 0.0 && in.now - in.lock_since > kAutoDjHoldLimit) {
            verdict.action = AutoDjSafetyAction::ReleaseStaleLock;
            verdict.elapsed = in.now - in.lock_since;
        }
        return verdict;
    }
    if (in.loading && in.load_start_time > 0.0) {
        const double elapsed = in.now - in.load_start_time;
        const double limit =
            in.extraction_running ? kAutoDjStuckExtractionLimit : kAutoDjStuckLoadLimit;
        if (elapsed > limit) {
            verdict.action = AutoDjSafetyAction::ResetStuckLoad;
            verdict.elapsed = elapsed;
            verdict.extraction = in.extraction_running;
            return verdict;
        }
    }
    if (in.auto_dj && !in.loading && !in.triggered && !in.any_song)
        verdict.action = AutoDjSafetyAction::RecoverIdle;
    return verdict;
}

int auto_dj_skip_target(int failed_deck, int control_deck, bool has_song_1, bool has_song_2) {
    const int failed = failed_deck == 2 ? 2 : 1;
    const int other = auto_dj_other_deck(failed);
    const bool failed_has = failed == 1 ? has_song_1 : has_song_2;
    const bool other_has = other == 1 ? has_song_1 : has_song_2;
    if (!failed_has) return failed;
    if (!other_has) return other;
    // With both decks full the result is the deck that is not the control deck: with control 1, a
    // failure on 1 gives 2 and a failure on 2 gives 2.
    return failed == (control_deck == 2 ? 2 : 1) ? other : failed;
}

} // namespace morvelin
