#pragma once
// Player writes that must not wait for the player's reply: the fast forms where the player has
// them, else one request without a reply.

#include "core/playback/player_backend.h"

namespace morvelin {

inline void set_prop_noreply(PlayerBackend* player, const QString& name, const QVariant& value) {
    if (player->has_set_prop_fast())
        player->set_prop_fast(name, value);
    else
        player->_command_noreply({QStringLiteral("set_property"), name, value});
}

inline void set_pause_noreply(PlayerBackend* player, bool paused) {
    set_prop_noreply(player, QStringLiteral("pause"), paused);
}

inline void seek_noreply(PlayerBackend* player, double target) {
    if (player->has_seek_fast())
        player->seek_fast(target, QStringLiteral("absolute"));
    else
        player->_command_noreply({QStringLiteral("seek"), target, QStringLiteral("absolute")});
}

} // namespace morvelin
