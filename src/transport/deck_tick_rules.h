#pragma once
// The rules of the 100 ms deck tick and the transport buttons that need no window: the time
// labels, the hold of a waveform-seek target, the end-of-track and stall rules, and the REW/FORW
// and waveform-seek targets. Times are monotonic seconds.

#include <QString>
#include <optional>

namespace morvelin {

// How long a waveform-seek target is shown while the player catches up.
inline constexpr double kWaveSeekOptimisticHold = 4.0;
// How long after a waveform seek no deck is unloaded or counted as stalled.
inline constexpr double kWaveSeekCheckHold = 8.0;
// Ticks in a row without progress beyond which a playing deck counts as stalled.
inline constexpr int kStallTickLimit = 30;
// REW and FORW step.
inline constexpr double kSeekStep = 5.0;

// --- readings ---

// What one tick read of one deck.
struct DeckReading {
    // As shown: the player's position, or a waveform-seek target while the player catches up.
    double position = 0.0;
    // As the player reported it (0.0 when it reports none).
    double reported_position = 0.0;
    // The player's length, else the best one known; 0.0 when none is known.
    double duration = 0.0;
    // The deck holds a song and its player is unpaused.
    bool playing = false;
    // The engine was still opening the deck's item (or a track added to it), so nothing was
    // asked of it: the position is the last one read for this load (the start of a new one)
    // and `playing` what the deck's button shows.
    bool opening = false;
    // The deck's load (its load counter) the reading belongs to.
    quint64 load = 0;
};

// Both decks' readings of one tick; a deck whose reading failed this tick has none.
struct TickReadings {
    std::optional<DeckReading> deck_a;
    std::optional<DeckReading> deck_b;
    // Deck 2 is deck B, any other number deck A.
    const std::optional<DeckReading>& of(int deck_num) const {
        return deck_num == 2 ? deck_b : deck_a;
    }
    std::optional<DeckReading>& of(int deck_num) { return deck_num == 2 ? deck_b : deck_a; }
    bool complete() const { return deck_a.has_value() && deck_b.has_value(); }
};

// --- labels ---

struct DeckTimeLabels {
    QString time;
    QString remain;
};
// "mm:ss" of the position, and "-mm:ss" of what remains ("-00:00" without a length, and never
// below zero when the position runs past the stated length).
DeckTimeLabels deck_time_labels(double position, double duration);

// --- waveform-seek hold ---

struct OptimisticReading {
    double position = 0.0;
    // The player has caught up (or the hold ran out): the deck's target is removed.
    bool drop_target = false;
};
// While the hold runs, a reported position below 0.5 s or more than 8.0 s from the target is
// replaced by the target; otherwise the target has done its work.
OptimisticReading optimistic_position(double reported, std::optional<double> target, double now,
                                      double until);

// --- end of track ---

// Whether a deck's item has ended: a song on the panel, and either the engine says it reached the
// end of the item, or a length and a position above 1 s, the position within 2 s of the length
// and the player not playing. libvlc's last reported time can lie well before the stated length,
// and VLCPlayer does not read as paused once an item ended, so the engine's word decides alone.
bool track_has_ended(bool has_song, double length, double position, bool paused,
                     bool engine_reports_end = false);

// --- stall ---

struct StallSample {
    double position = 0.0;
    double now = 0.0;
};

struct StallVerdict {
    // The deck made no progress since the previous sample.
    bool no_progress = false;
    int counter = 0;
    // The counter went beyond the limit: the deck is to be cleared.
    bool stalled = false;
};
// Progress is measured against the time that passed and the deck's speed, so a deck pitched down
// advances less per tick without counting as stalled: it made none when it moved less than half
// of (elapsed x speed). Elapsed time is capped at 1 s, so the first tick after a long pause is
// not held against the deck. A position of 0 or no earlier sample resets the counter.
StallVerdict stall_check(std::optional<StallSample> previous, StallSample current, double speed,
                         int counter);

// --- seeking ---

// REW/FORW: position (none: 0) plus the step, not below 0 and, with a length above 0, not beyond
// the length minus 0.05 s.
double step_seek_target(std::optional<double> position, double step, std::optional<double> length);

// PLAY soft-starts a video-site item: source "youtube", or a path or page link that holds the
// site's domain or short-link host (compared in lower case).
bool is_video_site_song(const QString& source, const QString& path, const QString& webpage_url,
                        const QString& domain, const QString& short_host);

// The length a waveform seek measures against: the known duration when above 0, else the seek
// strip's duration.
double wave_seek_length(std::optional<double> known_duration, double strip_duration);

} // namespace morvelin
