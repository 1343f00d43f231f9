#pragma once
// Small helpers shared by the DualScreenManager sources: log texts for flags and failures, and
// how the manager tells a libvlc-backed player from the mpv process.

#include "core/crash_guard.h"
#include "core/libvlc_api.h"
#include "core/playback/player_backend.h"

#include <QString>
#include <QVariant>
#include <exception>
#include <optional>

namespace morvelin::dual_screen {

// Flags as the console log writes them ("True", "False").
inline QString flag_text(bool value) {
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

// The text of the failure being handled (call inside a catch block).
inline QString failure_text() {
    return describe_failure(std::current_exception()).text;
}

// The player's libvlc handles when it plays through libvlc (VLCPlayer, or MPVPlayer in its
// libVLC mode); nullptr for the mpv process.
LibVlcPlayerHandles* libvlc_handles(PlayerBackend* player);

// The in-process libvlc player object (VLCPlayer).
inline bool is_vlc_player_object(const PlayerBackend* player) {
    return player && player->backend() == QLatin1String("vlcplayer");
}

// A number the player answered, or none.
std::optional<double> number_of(const QVariant& value);
// A flag the player answered, or none.
std::optional<bool> flag_of(const QVariant& value);

} // namespace morvelin::dual_screen
