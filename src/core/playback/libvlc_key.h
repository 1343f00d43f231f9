#pragma once
// The key of a libvlc media player, moved without its tempo. libvlc's own interface has no
// audio filter of our choosing (a media player hides the instance's filter list behind its own),
// so the shift goes through libvlccore's object variables: the pitch shifter of VLC 3 on the
// player's audio output, and its semitones.

#include <vlc/vlc.h>

namespace morvelin {

// Whether libvlccore offers the object variables this needs.
bool vlc_key_shift_available();

// Shifts the player's key by `semitones`: at once on the audio output it has, and on any output
// it opens later. 0 leaves the key as recorded. False when libvlccore cannot.
bool vlc_set_key_shift(libvlc_media_player_t* player, double semitones);

} // namespace morvelin
