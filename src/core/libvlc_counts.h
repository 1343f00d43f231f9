#pragma once
// What the program holds of libvlc at a moment: instances, media players and media made through
// the loaded table and not yet released, counted by every make and release call.

namespace morvelin {

struct LibVlcCounts {
    int instances = 0;
    int media_players = 0;
    int media = 0;
};

// Zero while libvlc is not loaded.
LibVlcCounts libvlc_live_counts();

} // namespace morvelin
