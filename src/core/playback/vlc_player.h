#pragma once
// VLCPlayer: the player that create_player makes on macOS, an in-process libvlc player drawing
// into the caller's native window. Written in portable code, so it builds and runs everywhere.

#include "core/libvlc_api.h"
#include "core/playback/libvlc_mode.h"
#include "core/playback/player_backend.h"

#include <mutex>

namespace morvelin {

class VLCPlayer : public PlayerBackend, public LibVlcPlayerHandles {
public:
    // Fails with std::runtime_error when libvlc is not loaded or gives no instance or player.
    VLCPlayer(const std::optional<QString>& wid, const PlayerOptions& options);
    ~VLCPlayer() override;
    VLCPlayer(const VLCPlayer&) = delete;
    VLCPlayer& operator=(const VLCPlayer&) = delete;

    QString backend() const override { return QStringLiteral("vlcplayer"); }
    bool alive() const override { return _alive; }
    bool no_audio() const { return _no_audio; }

    double volume() override;
    void set_volume(double percent) override;
    bool pause() override;
    void set_pause(bool paused) override;
    // 0.0 when libvlc has no position.
    std::optional<double> time_pos() override;
    void set_time_pos(double seconds) override;
    // 0.0 when libvlc has no length.
    std::optional<double> duration() override;
    double speed() override;
    void set_speed(double speed) override;
    bool fullscreen() override;
    void set_fullscreen(bool on) override;
    // Loop points are accepted without effect and never read back.
    QVariant ab_loop_a() override { return {}; }
    void set_ab_loop_a(const QVariant& value) override;
    QVariant ab_loop_b() override { return {}; }
    void set_ab_loop_b(const QVariant& value) override;

    // Knows "pause", "volume", "time-pos" and "duration"; none for any other name.
    QVariant get(const QString& name) override;
    void set(const QString& name, const QVariant& value) override;
    bool item_ended(bool reads_playing_mid_item) override;

    void play(const QString& path) override;
    void stop() override;
    // Always an absolute seek; the mode is not looked at.
    void seek(double position, const QString& mode = QStringLiteral("absolute")) override;

    // Runs the words; never has a result.
    QVariant command(const QVariantList& words) override;
    void _command_noreply(const QVariantList& words) override;

    void terminate() override;

    libvlc_instance_t* vlc_instance() const override { return _instance; }
    libvlc_media_player_t* vlc_media_player() const override { return _player; }
    libvlc_media_t* vlc_media() const override { return _media; }
    void set_vlc_media(libvlc_media_t* media) override;

private:
    void _start();
    void _set_prop(const QString& key, const QVariant& value);
    libvlc_state_t _state() const;

    std::optional<QString> _wid;
    PlayerOptions _options;
    bool _alive = false;
    bool _no_audio = false;
    std::recursive_mutex _lock;
    libvlc_instance_t* _instance = nullptr;
    libvlc_media_player_t* _player = nullptr;
    libvlc_media_t* _media = nullptr;
    double _volume = 100.0;
    QVariant _ab_loop_a;
    QVariant _ab_loop_b;
    VlcAudioKeeper _audio;
};

} // namespace morvelin
