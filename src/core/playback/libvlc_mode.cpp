#include "core/playback/libvlc_mode.h"

#include <stdexcept>

namespace morvelin {

// Replaced by the libVLC mode itself; until then every MPVPlayer runs its mpv process.
std::unique_ptr<PlayerBackend> start_libvlc_mode(const std::optional<QString>&, const PlayerOptions&) {
    throw std::runtime_error("libVLC mode is not available in this build");
}

} // namespace morvelin
