#include "core/playback/player_watch.h"

namespace morvelin {

std::vector<QString> PlayerWatch::stopped(const std::vector<Look>& looks) {
    std::vector<QString> out;
    for (const Look& look : looks) {
        Seen& seen = _seen[look.role];
        if (look.player != seen.player) {
            // A new player (or none any more): what was told of the old one is done with.
            seen = Seen{look.player, false, false};
        }
        if (look.player && look.up) {
            // Up again can only be a new player made at the old one's address.
            seen.was_up = true;
            seen.told = false;
            continue;
        }
        const bool counts = look.made_once || (look.player && seen.was_up);
        if (counts && !seen.told) {
            seen.told = true;
            out.push_back(look.role);
        }
    }
    return out;
}

} // namespace morvelin
