// Deck transport, the volume model and the twins' follow of their decks.

#include "core/log.h"
#include "screen/dual_screen_manager.h"
#include "screen/dual_screen_support.h"
#include "screen/volume_model.h"

#include <cmath>
#include <memory>
#include <vector>

namespace morvelin {

using dual_screen::failure_text;
using dual_screen::flag_of;
using dual_screen::number_of;

namespace {

// Sends one player's reads as a batch. The order of the names is a contract with take_follow,
// which picks the answers by index, so a new name goes at the end and needs its own index there. A
// failing ask gives nullptr, which take_follow turns into an empty reading.
std::unique_ptr<AskedReads> ask_follow(PlayerBackend* player, bool with_volume) {
    QStringList names{QStringLiteral("pause"), QStringLiteral("time-pos"), QStringLiteral("speed")};
    if (with_volume) names << QStringLiteral("volume");
    try {
        return player->ask(names);
    } catch (...) {
        return nullptr;
    }
}

// Waits for the answers of one ask_follow batch. No batch, or a failure while waiting, leaves
// every field of the reading unset. A list that is too short does no harm either, since
// QVariantList::value gives an invalid QVariant for an index past the end.
FollowReading take_follow(AskedReads* asked) {
    FollowReading reading;
    if (!asked) return reading;
    QVariantList values;
    try {
        values = asked->answers();
    } catch (...) {
        return reading;
    }
    reading.pause = flag_of(values.value(0));
    reading.position = number_of(values.value(1));
    reading.speed = number_of(values.value(2));
    // The fourth answer exists when ask_follow was called with with_volume, which is done for the
    // twin and not for the deck.
    if (values.size() > 3) reading.volume = number_of(values.value(3));
    return reading;
}

void seek_absolute(PlayerBackend* player, double position) {
    if (player->has_seek_fast())
        player->seek_fast(position, QStringLiteral("absolute"));
    else
        player->seek(position, QStringLiteral("absolute"));
}

// time_pos, falling back to an absolute seek when the write fails.
void place_at(PlayerBackend* player, double position) {
    // Failures of the write are absorbed here, but a failure of the fallback seek passes to the
    // caller. In _sync_deck_mixer_twin that ends the remaining steps and is logged.
    try {
        player->set_time_pos(position);
    } catch (...) {
        player->seek(position, QStringLiteral("absolute"));
    }
}

} // namespace

// Returns true when the deck plays after the call. False can mean that it is now paused, that the
// deck has no player, or that a step failed.
bool DualScreenManager::toggle_play_deck(int deck_num) {
    return crash_protect(this, "toggle_play_deck", [&] {
        PlayerBackend* player = deck_player(deck_num);
        if (!player) return false;
        try {
            const bool wanted = !player->pause();
            player->set_pause(wanted);
            // The state is read back instead of trusting the request. For example, on libvlc a
            // paused deck asked to play has wanted = false and may still read true; the correction
            // below then takes false, so the twin starts and the method returns true.
            bool paused = player->pause();
            // libvlc changes its play state on its own thread: right after the request it
            // still reports the old one, so the request is the state to follow.
            if (paused != wanted && dual_screen::libvlc_handles(player)) paused = wanted;
            if (PlayerBackend* twin = twin_player(deck_num)) {
                // The volume goes to zero before the pause state changes, so the twin is not heard
                // beside its deck when it starts.
                twin->set_volume(0);
                twin->set_pause(paused);
            }
            return !paused;
        } catch (...) {
            console_log(QStringLiteral("[ERROR] Toggle play deck %1: %2")
                            .arg(deck_num)
                            .arg(failure_text()));
            return false;
        }
    });
}

void DualScreenManager::stop_deck(int deck_num) {
    crash_protect(this, "stop_deck", [&] {
        try {
            if (deck_state(deck_num).song) {
                if (PlayerBackend* player = deck_player(deck_num)) player->stop();
                console_log(QStringLiteral("[STOP] Deck %1 stopped").arg(deck_num));
            } else {
                console_log(QStringLiteral("[STOP] Deck %1 - No file loaded").arg(deck_num));
            }
        } catch (...) {
            console_log(
                QStringLiteral("[ERROR] Stop deck %1: %2").arg(deck_num).arg(failure_text()));
        }
        // The twin is stopped even when the deck has no song or its own stop failed. Pause and
        // stop are guarded one by one, so a failed pause does not keep the stop from being sent.
        if (PlayerBackend* twin = twin_player(deck_num)) {
            try {
                twin->set_pause(true);
            } catch (...) {
            }
            try {
                twin->stop();
            } catch (...) {
            }
        }
    });
}

// Gives 0.0 for a missing player, an unknown position and a failed read alike, so a caller cannot
// tell these from a deck standing at its start.
double DualScreenManager::get_deck_position(int deck_num) {
    return crash_protect(this, "get_deck_position", [&] {
        PlayerBackend* player = deck_player(deck_num);
        if (!player) return 0.0;
        try {
            return player->time_pos().value_or(0.0);
        } catch (...) {
            return 0.0;
        }
    });
}

double DualScreenManager::get_deck_duration(int deck_num) {
    return crash_protect(this, "get_deck_duration", [&] {
        // While mpv opens the item it would hold the answer: the length known so far stands.
        if (PlayerBackend* player = deck_player(deck_num); player && !player->opening_item()) {
            try {
                // Zero or a missing length counts as not known yet, and like a failed read it
                // falls through to the length stored in the deck's state.
                if (const auto d = player->duration(); d && *d > 0.0) return *d;
            } catch (...) {
            }
        }
        const double stored = deck_state(deck_num).duration;
        return stored != 0.0 ? stored : 0.0;
    });
}

bool DualScreenManager::is_deck_playing(int deck_num) {
    return crash_protect(this, "is_deck_playing", [&] {
        PlayerBackend* player = deck_player(deck_num);
        if (!player) return false;
        try {
            const auto paused = flag_of(player->get(QStringLiteral("pause")));
            // An unanswered pause flag counts as not playing; the deck has to say plainly that it
            // is not paused.
            return paused.has_value() && !*paused;
        } catch (...) {
            return false;
        }
    });
}

bool DualScreenManager::deck_opening(int deck_num) {
    return crash_protect(this, "deck_opening", [&] {
        PlayerBackend* player = deck_player(deck_num);
        return player && player->opening_item();
    });
}

void DualScreenManager::set_deck_volume(int deck_num, const QVariant& volume) {
    crash_protect(this, "set_deck_volume", [&] {
        const double logical = logical_volume(volume);
        // The logical volume is stored before the player is looked up and before scaling. A deck
        // without a player thus keeps its setting, and set_master_scale can later compute from the
        // unscaled value instead of scaling an already scaled one.
        _logical_vol[deck_num] = logical;
        // A scale that is infinite or not a number counts as 1.0 for this calculation, while the
        // member itself keeps its value.
        const double scale = std::isfinite(master_scale) ? master_scale : 1.0;
        const double talk = std::isfinite(talk_scale) ? talk_scale : 1.0;
        const int physical = physical_volume(logical, scale, talk);
        if (PlayerBackend* player = deck_player(deck_num)) {
            try {
                player->set_volume(physical);
            } catch (...) {
                console_log(QStringLiteral("[VOLUME] Deck %1 - Error: %2")
                                .arg(deck_num)
                                .arg(failure_text()));
            }
        }
    });
}

void DualScreenManager::set_master_scale(const QVariant& scale) {
    try {
        master_scale = master_scale_value(scale);
        if (!std::isfinite(talk_scale)) talk_scale = 1.0;
        // Both decks are set again from their logical volume, so the new scale reaches the players
        // at once. A deck whose volume was not set yet counts as 100, and set_deck_volume then
        // stores that 100 for it.
        for (int deck : {1, 2}) {
            const auto it = _logical_vol.find(deck);
            set_deck_volume(deck, it != _logical_vol.end() ? it->second : 100.0);
        }
    } catch (...) {
    }
}

// Works in two passes: the first sends the reads for each deck and twin pair, the second collects
// them, lets decide_twin_follow compare them and applies the result to the twin alone. The decks
// are read here, not changed.
void DualScreenManager::_update_mixer_preview() {
    crash_protect(this, "_update_mixer_preview", [&] {
        struct Pair {
            PlayerBackend* twin;
            std::unique_ptr<AskedReads> twin_reads;
            std::unique_ptr<AskedReads> deck_reads;
        };
        // Every player is asked before the first answer is awaited: the mpv processes answer
        // side by side instead of one after the other.
        std::vector<Pair> pairs;
        for (int deck : {1, 2}) {
            PlayerBackend* player = deck_player(deck);
            PlayerBackend* twin = twin_player(deck);
            if (!player || !twin) continue;
            // mpv answers nothing while it opens an item (decoders, audio and video output, the
            // first frame: up to some hundred ms). The load gave both players the same state, so
            // a pair is followed again once both play.
            if (player->opening_item() || twin->opening_item()) continue;
            // Just the twin is asked for its volume, as it is the player that gets muted.
            std::unique_ptr<AskedReads> twin_reads = ask_follow(twin, true);
            pairs.push_back({twin, std::move(twin_reads), ask_follow(player, false)});
        }
        for (Pair& pair : pairs) {
            PlayerBackend* twin = pair.twin;
            const FollowReading twin_reading = take_follow(pair.twin_reads.get());
            const FollowActions act =
                decide_twin_follow(take_follow(pair.deck_reads.get()), twin_reading);
            // Each action has its own guard, so a twin that refuses one still gets the others, and
            // a failure in one pair does not keep the next pair from being handled.
            if (act.set_pause) {
                try {
                    twin->set_pause(*act.set_pause);
                } catch (...) {
                }
            }
            if (act.seek_to) {
                try {
                    seek_absolute(twin, *act.seek_to);
                } catch (...) {
                }
            }
            if (act.set_speed) {
                try {
                    twin->set_speed(*act.set_speed);
                } catch (...) {
                }
            }
            if (act.mute) {
                try {
                    twin->set_volume(0);
                } catch (...) {
                }
            }
        }
        // This is a plain pointer to a player that player_mixer_a or player_mixer_b holds, so it
        // must not be deleted through. It is set again on each pass, even when no pair could be
        // followed.
        player_mixer = mixer_active_deck == 1 ? player_mixer_a.get() : player_mixer_b.get();
    });
}

// With reset_to_cue_or_start, deck and twin are both paused and put at the same target. Without it
// the deck is merely read, and the twin is brought to the deck's position and play state.
void DualScreenManager::_sync_deck_mixer_twin(int deck_num, const DeckPanelView& panel,
                                              bool reset_to_cue_or_start,
                                              std::optional<bool> force_pause,
                                              std::optional<double> force_pos) {
    try {
        PlayerBackend* player = deck_player(deck_num);
        PlayerBackend* twin = twin_player(deck_num);
        if (reset_to_cue_or_start) {
            // A forced position wins over the cue point, and an active cue wins over the start:
            // with a cue at 12.5 and force_pos 3.0 the target is 3.0.
            double target = panel.cue_active ? panel.cue_point : 0.0;
            if (force_pos) target = *force_pos;
            // Written as a negated comparison so that NaN also becomes 0.0; a test for target <
            // 0.0 would let it through.
            if (!(target >= 0.0)) target = 0.0;
            if (player) {
                // Paused before the move, so the player does not run on from the target.
                player->set_pause(true);
                place_at(player, target);
            }
            if (twin) {
                twin->set_volume(0);
                twin->set_speed(1.0);
                twin->set_pause(true);
                place_at(twin, target);
                // Sent again after the move, so that paused is the last state the twin is given.
                twin->set_pause(true);
            }
            if (panel.show_stopped) panel.show_stopped();
            console_log(QStringLiteral("[MIXER SYNC] Deck %1 STOP/reset → %2s paused")
                            .arg(deck_num)
                            .arg(target, 0, 'f', 2));
            return;
        }
        if (!twin) return;
        // force_pause overrides the panel's own state: true means not playing, whatever the panel
        // shows.
        const bool playing = force_pause ? !*force_pause : panel.is_playing;
        twin->set_volume(0);
        twin->set_speed(1.0);
        std::optional<double> position = force_pos;
        // The deck is asked for its position when none is forced. If it has none either, the twin
        // stays where it is and just takes over the pause state.
        if (!position && player) position = player->time_pos();
        if (position) place_at(twin, *position);
        twin->set_pause(!playing);
        if (!playing) twin->set_pause(true);
    } catch (...) {
        console_log(QStringLiteral("[MIXER SYNC] Deck %1: %2").arg(deck_num).arg(failure_text()));
    }
}

} // namespace morvelin
