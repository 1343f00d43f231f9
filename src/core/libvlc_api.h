#pragma once
// libvlc, loaded at run time: the entry points the players call, resolved from the library that
// tool discovery found. A machine without libvlc simply has no table.

#include <QString>
#include <vlc/vlc.h>

namespace morvelin {

#define MORVELIN_LIBVLC_FUNCTIONS(X)                                                            \
    X(libvlc_new)                                                                               \
    X(libvlc_retain)                                                                            \
    X(libvlc_release)                                                                           \
    X(libvlc_errmsg)                                                                            \
    X(libvlc_free)                                                                              \
    X(libvlc_get_version)                                                                       \
    X(libvlc_media_new_path)                                                                    \
    X(libvlc_media_new_location)                                                                \
    X(libvlc_media_release)                                                                     \
    X(libvlc_media_add_option)                                                                  \
    X(libvlc_media_get_duration)                                                                \
    X(libvlc_media_get_mrl)                                                                     \
    X(libvlc_media_player_new)                                                                  \
    X(libvlc_media_player_release)                                                              \
    X(libvlc_media_player_set_media)                                                            \
    X(libvlc_media_player_get_media)                                                            \
    X(libvlc_media_player_play)                                                                 \
    X(libvlc_media_player_stop)                                                                 \
    X(libvlc_media_player_pause)                                                                \
    X(libvlc_media_player_set_pause)                                                            \
    X(libvlc_media_player_is_playing)                                                           \
    X(libvlc_media_player_get_state)                                                            \
    X(libvlc_media_player_get_time)                                                             \
    X(libvlc_media_player_set_time)                                                             \
    X(libvlc_media_player_get_length)                                                           \
    X(libvlc_media_player_get_position)                                                         \
    X(libvlc_media_player_set_position)                                                         \
    X(libvlc_media_player_get_rate)                                                             \
    X(libvlc_media_player_set_rate)                                                             \
    X(libvlc_media_player_set_xwindow)                                                          \
    X(libvlc_media_player_set_hwnd)                                                             \
    X(libvlc_media_player_set_nsobject)                                                         \
    X(libvlc_media_player_has_vout)                                                             \
    X(libvlc_media_player_add_slave)                                                            \
    X(libvlc_media_player_event_manager)                                                        \
    X(libvlc_event_attach)                                                                      \
    X(libvlc_event_detach)                                                                      \
    X(libvlc_audio_get_volume)                                                                  \
    X(libvlc_audio_set_volume)                                                                  \
    X(libvlc_audio_get_mute)                                                                    \
    X(libvlc_audio_set_mute)                                                                    \
    X(libvlc_get_fullscreen)                                                                    \
    X(libvlc_set_fullscreen)                                                                    \
    X(libvlc_video_set_mouse_input)                                                             \
    X(libvlc_video_set_key_input)                                                               \
    X(libvlc_video_get_size)                                                                    \
    X(libvlc_video_get_track_count)

struct LibVlcApi {
    void* handle = nullptr;
#define MORVELIN_LIBVLC_MEMBER(name) decltype(&::name) name = nullptr;
    MORVELIN_LIBVLC_FUNCTIONS(MORVELIN_LIBVLC_MEMBER)
#undef MORVELIN_LIBVLC_MEMBER
};

// The loaded table, or nullptr when libvlc did not load.
const LibVlcApi* libvlc_api();

// Loads libvlc from `lib_dir` (or the system's library path when empty) and resolves every
// entry point. On failure leaves no table and says why.
bool load_libvlc(const QString& lib_dir, QString* error);

// Preloads one library with global symbol visibility (so libvlc's plugins find libvlccore).
bool preload_global(const QString& path, QString* error);

// libvlc's last error message, or `fallback` when it has none.
QString libvlc_error_text(const QString& fallback);

// A libvlc media for a local file (a path, or a file: URL) or an http(s) link, or nullptr with
// the reason in `error`. Every other location libvlc understands is refused: screen://, v4l2://,
// dshow:// and the like would put the operator's desktop or a camera on the projector.
libvlc_media_t* libvlc_media_for_source(libvlc_instance_t* instance, const QString& source,
                                        QString* error);

// What a libvlc-backed player hands to the deck loader, which opens a CD+G pair by building the
// media itself from the player's instance and making it the player's current media (the one
// later "video-add" commands attach to).
class LibVlcPlayerHandles {
public:
    virtual libvlc_instance_t* vlc_instance() const = 0;
    // The media player of the current item; a new item may come with a new one.
    virtual libvlc_media_player_t* vlc_media_player() const = 0;
    // The media last loaded, or nullptr.
    virtual libvlc_media_t* vlc_media() const = 0;
    // Takes over the caller's reference to `media` and releases the one it replaces; does not
    // set it on the media player.
    virtual void set_vlc_media(libvlc_media_t* media) = 0;
    // Takes over `media`, makes it the current media and plays it; the item it replaces is
    // stopped without the caller waiting for libvlc. False when libvlc did not start it.
    virtual bool play_vlc_media(libvlc_media_t* media) = 0;

protected:
    ~LibVlcPlayerHandles() = default;
};

} // namespace morvelin
