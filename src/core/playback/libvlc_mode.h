#pragma once
// The libVLC mode of MPVPlayer: an in-process libvlc player that speaks the PlayerBackend
// vocabulary. MPVPlayer starts it first whenever libvlc loaded and falls back to its own mpv
// process only when this start fails.

#include "core/libvlc_api.h"
#include "core/playback/player_backend.h"

#include <QObject>
#include <QVariantMap>
#include <atomic>
#include <cstdint>
#include <memory>

namespace morvelin {

// Starts the libVLC mode for the window id and options; fails with std::runtime_error.
std::unique_ptr<PlayerBackend> start_libvlc_mode(const std::optional<QString>& wid,
                                                 const PlayerOptions& options);

// True for a raw video-site page or stream link, which libvlc must not open: the load pipeline
// plays those items from the media cache.
bool is_raw_video_site_link(const QString& path);

// Value rules shared by the libvlc players. A flag is a boolean, a number, or "yes"/"no",
// "true"/"false"; a number is anything that reads as one. Both fail with std::runtime_error.
bool vlc_flag_value(const QVariant& value);
double vlc_number_value(const QVariant& value);
// A command word or property name as the libvlc players compare it: lower case, "_" as "-".
QString vlc_word(const QVariant& word);

// libvlc makes a new audio output for every item it opens (and drops it on stop), and the new
// one starts at 100 % and unmuted: a silent mixer twin would be heard after its next load. The
// keeper puts back the volume and mute the player was last asked for, on the thread that made
// it (the GUI thread), whenever libvlc reports something else.
class VlcAudioKeeper {
public:
    VlcAudioKeeper();
    ~VlcAudioKeeper();
    VlcAudioKeeper(const VlcAudioKeeper&) = delete;
    VlcAudioKeeper& operator=(const VlcAudioKeeper&) = delete;

    void attach(libvlc_media_player_t* player);
    // Safe to call twice; after it no event reaches the keeper.
    void detach();
    // Percent; none leaves libvlc's own value.
    void keep_volume(std::optional<int> percent);
    void keep_mute(std::optional<bool> muted);

private:
    static void _on_event(const libvlc_event_t* event, void* self);
    void _queue_sync();
    void _sync();

    libvlc_media_player_t* _player = nullptr;
    std::unique_ptr<QObject> _context;
    std::atomic<int> _volume{-1};
    std::atomic<int> _mute{-1};
    std::atomic<bool> _sync_queued{false};
};

// The libVLC mode itself. mpv's command words and property names are mapped onto libvlc; the
// properties libvlc has no notion of are only stored.
class LibVlcModePlayer : public PlayerBackend, public LibVlcPlayerHandles {
public:
    // Fails with std::runtime_error when libvlc is not loaded or gives no media player.
    LibVlcModePlayer(const std::optional<QString>& wid, const PlayerOptions& options);
    ~LibVlcModePlayer() override;
    LibVlcModePlayer(const LibVlcModePlayer&) = delete;
    LibVlcModePlayer& operator=(const LibVlcModePlayer&) = delete;

    QString backend() const override { return _backend; }
    bool alive() const override { return _alive; }
    bool audio_only() const { return _audio_only; }

    double volume() override;
    void set_volume(double percent) override;
    bool pause() override;
    void set_pause(bool paused) override;
    std::optional<double> time_pos() override;
    void set_time_pos(double seconds) override;
    std::optional<double> duration() override;
    double speed() override;
    void set_speed(double speed) override;
    bool fullscreen() override;
    void set_fullscreen(bool on) override;
    QVariant ab_loop_a() override;
    void set_ab_loop_a(const QVariant& value) override;
    QVariant ab_loop_b() override;
    void set_ab_loop_b(const QVariant& value) override;

    QVariant get(const QString& name) override;
    void set(const QString& name, const QVariant& value) override;
    bool item_ended(bool reads_playing_mid_item) override;

    void play(const QString& path) override;
    void stop() override;
    void seek(double position, const QString& mode = QStringLiteral("absolute")) override;
    bool has_seek_fast() const override { return true; }
    void seek_fast(double position, const QString& mode = QStringLiteral("absolute")) override;
    bool has_set_prop_fast() const override { return true; }
    void set_prop_fast(const QString& name, const QVariant& value) override;

    QVariant command(const QVariantList& words) override;
    void _command_noreply(const QVariantList& words) override;

    void terminate() override;

    libvlc_instance_t* vlc_instance() const override { return _vlc_instance; }
    libvlc_media_player_t* vlc_media_player() const override { return _vlc; }
    libvlc_media_t* vlc_media() const override { return _vlc_media; }
    void set_vlc_media(libvlc_media_t* media) override;

private:
    void _start();
    QVariant _get_prop(const QString& key);
    void _set_prop(const QString& key, const QVariant& value);
    void _replace_media(libvlc_media_t* media);
    static void _on_vlc_event(const libvlc_event_t* event, void* self);

    std::optional<QString> _wid;
    PlayerOptions _options;
    bool _alive = false;
    bool _audio_only = false;
    QString _backend = QStringLiteral("vlc");
    libvlc_instance_t* _vlc_instance = nullptr;
    libvlc_media_player_t* _vlc = nullptr;
    libvlc_media_t* _vlc_media = nullptr;
    std::optional<double> _ab_a;
    std::optional<double> _ab_b;
    QVariantMap _props;
    // libvlc's last reported time of the current item (ms, -1 for none), written on libvlc's
    // event thread: it stops reporting a little before the end, and the end-of-track rule needs
    // a position once the item has ended.
    std::atomic<std::int64_t> _last_time_ms{-1};
    // libvlc stops an item that is asked to pause while it is still opening; such a pause waits
    // for the item to play and is applied then, on the GUI thread.
    std::atomic<bool> _pause_when_playing{false};
    std::unique_ptr<QObject> _gui_context = std::make_unique<QObject>();
    bool _events_attached = false;
    VlcAudioKeeper _audio;
};

} // namespace morvelin
