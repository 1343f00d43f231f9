#pragma once
// The Auto DJ engine's and watchdogs' decisions, fed with one tick's readings and the clock;
// the window applies them to the decks.

#include <QString>
#include <optional>

namespace morvelin {

inline constexpr double kAutoDjFadeSeconds = 7.0;
// The engine's hold on a load that never reports done.
inline constexpr double kAutoDjHoldLimit = 25.0;
// A song opens the 7 s window only from this length on, and only after this much play.
inline constexpr double kAutoDjMinSongForWindow = 20.0;
inline constexpr double kAutoDjMinPlayForWindow = 10.0;
inline constexpr double kAutoDjForceNextLead = 0.35;
inline constexpr double kAutoDjSilenceLimit = 12.0;
inline constexpr double kAutoDjStuckLoadLimit = 12.0;
inline constexpr double kAutoDjStuckExtractionLimit = 45.0;
// The emergency MP3 scan runs at most this often while a video-site item waits.
inline constexpr double kAutoDjEmergencyScanInterval = 3.0;

// The deck on air: the control deck (anything but 2 counts as 1), or the other deck when only
// that one holds a song. None when both are empty.
std::optional<int> auto_dj_active_deck(int control_deck, bool has_song_1, bool has_song_2);

// 0..1 of the 7 s fade (a start time of 0 counts as now).
double auto_dj_fade_progress(double now, double start_time);
// The outgoing deck's level: 100 at the start, 60 half-way, 20 at the end.
int auto_dj_outgoing_level(double progress);

enum class AutoDjHold { Proceed, Hold, Release };
// While lock, loading or triggered is set the engine holds, until a known load start lies more
// than 25 s back.
AutoDjHold auto_dj_hold(bool busy, double load_start_time, double now);

// Duration minus position when the duration is above 0, else -1.
double auto_dj_remaining(double duration, double position);

struct AutoDjOnAir {
    bool has_song = false;
    bool playing = false;
    double duration = 0.0;
    double position = 0.0;
    double remaining = -1.0;
};
// Whether the engine starts the next crossfade now.
bool auto_dj_crossfade_needed(bool force_next, const AutoDjOnAir& deck);

// --- load watchdog ---
enum class AutoDjSongKind { Audio, Video, Cdg };
// CD+G when flagged or a CD+G pair; video-site when its source is "youtube" or its path holds
// "youtube" (any case); video by the file's extension or when video-site.
AutoDjSongKind auto_dj_song_kind(const QString& source, const QString& path, bool cdg);
// 6 s for audio, 18 s for video and video-site songs, 90 s for CD+G.
double auto_dj_load_limit(AutoDjSongKind kind);

struct AutoDjLoadWatch {
    int deck = 0;
    double t0 = 0.0;
    QString title;
};
enum class AutoDjWatchVerdict { Wait, Disarm, Fail };
// The load watch after its limit: fail a deck that holds a song and shows no progress, else
// disarm. Progress is a position past 0.15 s, or an unpaused player that knows the item's length:
// an engine that never opened the file reads as unpaused at 0 with no length.
AutoDjWatchVerdict auto_dj_load_watch_verdict(double now, double t0, double limit, double position,
                                              bool paused, bool knows_length, bool has_song);

// --- silence watchdog ---
struct AutoDjSilenceMemory {
    double last_position = -1.0;
    double since = 0.0;
};
enum class AutoDjSilence { Moving, Started, Waiting, Fail, CdgIgnored };
// One tick of the silence watchdog on the deck on air; updates the memory.
AutoDjSilence auto_dj_silence_step(AutoDjSilenceMemory& memory, double position, bool playing,
                                   bool has_song, bool cdg, double now);

// The keep-alive unpauses the deck on air unless it is within 0.5 s of its known end.
bool auto_dj_should_unpause(bool paused, bool has_song, double known_duration, double position);
// The force-next flag 0.35 s before the end, never while an Auto DJ load runs.
bool auto_dj_force_next_due(double duration, double position, bool loading);
// An item the engine ends on air before the tick saw the force-next point is that point: mpv
// declares the end once its decoder is done, with up to half a second still in the audio
// buffer, so a short song would otherwise be cleared and the next one start from idle. Only
// for the deck on air, outside a crossfade and any Auto DJ load, and once per load of the deck
// (when no next song comes, the ended deck is cleared as usual).
bool auto_dj_end_is_force_next(bool auto_dj, bool on_air, bool busy, bool tried_this_load);

// --- safety check ---
struct AutoDjSafetyInput {
    bool auto_dj = false;
    bool crossfade_active = false;
    bool load_lock = false;
    double lock_since = 0.0;
    bool hold = false; // a waveform seek holds Auto DJ
    bool loading = false;
    double load_start_time = 0.0;
    bool triggered = false;
    bool extraction_running = false;
    bool any_song = false;
    double now = 0.0;
};
enum class AutoDjSafetyAction { Nothing, ResetStuckLoad, ReleaseStaleLock, RecoverIdle };
struct AutoDjSafetyVerdict {
    AutoDjSafetyAction action = AutoDjSafetyAction::Nothing;
    double elapsed = 0.0;
    bool extraction = false;
};
AutoDjSafetyVerdict auto_dj_safety_check(const AutoDjSafetyInput& in);

// The deck a replacement goes to after a failed load: the failed deck when empty, else the other
// deck when empty, else the other deck when the failed deck is on air, else the failed deck.
int auto_dj_skip_target(int failed_deck, int control_deck, bool has_song_1, bool has_song_2);

inline int auto_dj_other_deck(int deck) {
    return deck == 2 ? 1 : 2;
}

} // namespace morvelin
