#pragma once
// AutoDjState: the one Auto DJ load that may run (five load flags) and the crossfade that may
// run with it. Every change is a named event, so who writes what can be read in one place.

#include "core/step_guards.h"

#include <optional>

namespace morvelin {

struct AutoDjState {
    // --- the load flags ---
    bool loading = false;
    std::optional<int> loading_deck;
    // Monotonic seconds; 0 means no load start is known.
    double load_start_time = 0.0;
    bool load_lock = false;
    bool next_song_triggered = false;
    // Monotonic time the lock was last taken; 0 while it is free. The safety check releases a
    // lock that stayed held outside a crossfade although nothing set a load start time.
    double lock_since = 0.0;

    // --- the crossfade ---
    bool crossfade_active = false;
    double crossfade_start_time = 0.0;
    std::optional<int> crossfade_source_deck;
    std::optional<int> crossfade_target_deck;

    // Moves on with every Auto DJ load begun and every reset, so that a delayed step made for
    // an earlier load does nothing once a newer load or reset happened.
    RunCounter runs;
    StepGuard unchanged() const { return runs.unchanged(); }

    // AUTO DJ ON or OFF.
    void switched();
    void idle_start_begins(int deck, double now);
    void idle_start_finds_no_song();
    void crossfade_starts(int source, int target, double now);
    void engine_finds_no_next_song();
    // The engine's hold lasted more than 25 s.
    void hold_released();
    void crossfade_ends();
    void loading_done();
    void stuck_load_reset();
    // A lock held outside a crossfade for more than 25 s.
    void stale_lock_released();
    void fail_and_next_resets();
    void fail_and_next_loads(int deck, double now);
    void skip_begins();
    void skip_loads(int deck, double now);
    void recovery(bool a_deck_plays);
    void finaliser_failed();
    void extraction_failed();
    void engine_call_failed();
    void tick_failed();

    // Any of loading, lock or triggered: the engine holds.
    bool busy() const { return loading || load_lock || next_song_triggered; }

private:
    void _lock(double now);
    void _unlock();
    void _clear_load();
    void _clear_crossfade();
};

} // namespace morvelin
