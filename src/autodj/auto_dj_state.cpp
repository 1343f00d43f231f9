/*
 * Each event rewrites the load flags, the lock and the crossfade fields together, so callers
 * report what happened and do not set flags one by one. A load begins with an event that sets
 * loading and its start time, and ends through loading_done, crossfade_ends or one of the resets.
 * Events that begin or abandon a load also advance the run counter, which turns delayed steps
 * guarded by an earlier count into no-ops.
 */
#include "autodj/auto_dj_state.h"

namespace morvelin {

void AutoDjState::_lock(double now) {
    load_lock = true;
    lock_since = now;
}

void AutoDjState::_unlock() {
    load_lock = false;
    lock_since = 0.0;
}

// Deck and start time go together with the flag, so a later watchdog reading cannot measure from
// the old load.
void AutoDjState::_clear_load() {
    loading = false;
    loading_deck.reset();
    load_start_time = 0.0;
}

void AutoDjState::_clear_crossfade() {
    crossfade_active = false;
    crossfade_source_deck.reset();
    crossfade_target_deck.reset();
}

void AutoDjState::switched() {
    loading = false;
    _unlock();
    next_song_triggered = false;
    crossfade_active = false;
    runs.next();
}

void AutoDjState::idle_start_begins(int deck, double now) {
    loading = true;
    loading_deck = deck;
    load_start_time = now;
    _lock(now);
    runs.next();
}

// The run counter stays put: idle_start_begins already advanced it for this attempt.
void AutoDjState::idle_start_finds_no_song() {
    _clear_load();
    _unlock();
    next_song_triggered = false;
}

// All three flags behind busy() are set. loading_done later clears two of them, and
// next_song_triggered keeps the engine held until crossfade_ends.
void AutoDjState::crossfade_starts(int source, int target, double now) {
    loading = true;
    loading_deck = target;
    load_start_time = now;
    _lock(now);
    next_song_triggered = true;
    crossfade_active = true;
    crossfade_start_time = now;
    crossfade_source_deck = source;
    crossfade_target_deck = target;
    runs.next();
}

void AutoDjState::engine_finds_no_next_song() {
    loading = false;
    _unlock();
    next_song_triggered = false;
}

void AutoDjState::hold_released() {
    loading = false;
    _unlock();
    next_song_triggered = false;
}

void AutoDjState::crossfade_ends() {
    _clear_load();
    _unlock();
    next_song_triggered = false;
    _clear_crossfade();
}

void AutoDjState::loading_done() {
    _clear_load();
    _unlock();
}

void AutoDjState::stuck_load_reset() {
    _clear_load();
    _unlock();
    runs.next();
}

void AutoDjState::stale_lock_released() {
    _clear_load();
    _unlock();
    next_song_triggered = false;
    runs.next();
}

void AutoDjState::fail_and_next_resets() {
    _clear_load();
    _unlock();
    next_song_triggered = false;
    _clear_crossfade();
    runs.next();
}

// The lock is not taken here. If it is free, as after fail_and_next_resets, auto_dj_safety_check
// can time this load by load_start_time.
void AutoDjState::fail_and_next_loads(int deck, double now) {
    loading = true;
    loading_deck = deck;
    load_start_time = now;
    runs.next();
}

void AutoDjState::skip_begins() {
    loading = false;
    load_start_time = 0.0;
    runs.next();
}

void AutoDjState::skip_loads(int deck, double now) {
    loading = true;
    loading_deck = deck;
    load_start_time = now;
    runs.next();
}

// The lock is left alone, as the safety check asks for idle recovery only while it is free. A
// crossfade flag survives if a deck still plays.
void AutoDjState::recovery(bool a_deck_plays) {
    _clear_load();
    next_song_triggered = false;
    if (!a_deck_plays) crossfade_active = false;
    runs.next();
}

void AutoDjState::finaliser_failed() {
    _clear_load();
    runs.next();
}

void AutoDjState::extraction_failed() {
    _clear_load();
    _unlock();
    next_song_triggered = false;
    runs.next();
}

void AutoDjState::engine_call_failed() {
    loading = false;
    _unlock();
    next_song_triggered = false;
    crossfade_active = false;
    runs.next();
}

// The lock and lock_since stay as they are, so the safety check can still release a held lock once
// it is more than 25 s old.
void AutoDjState::tick_failed() {
    loading = false;
    next_song_triggered = false;
    crossfade_active = false;
    runs.next();
}

} // namespace morvelin
