#pragma once
// The libVLC mode of MPVPlayer: an in-process libvlc player that speaks the PlayerBackend
// vocabulary. MPVPlayer starts it first whenever libvlc loaded and falls back to its own mpv
// process only when this start fails.

#include "core/playback/player_backend.h"

namespace morvelin {

// Starts the libVLC mode for the window id and options; fails with std::runtime_error.
std::unique_ptr<PlayerBackend> start_libvlc_mode(const std::optional<QString>& wid,
                                                 const PlayerOptions& options);

} // namespace morvelin
