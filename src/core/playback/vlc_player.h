#pragma once
// VLCPlayer: the player that create_player makes on macOS, an in-process libvlc player drawing
// into the caller's native window. Written in portable code, so it builds and runs everywhere.

#include "core/playback/libvlc_player.h"

namespace morvelin {

class VLCPlayer : public LibVlcPlayer {
public:
    // Fails with std::runtime_error when libvlc is not loaded or gives no instance or player.
    VLCPlayer(const std::optional<QString>& wid, const PlayerOptions& options);
    ~VLCPlayer() override;

    QString backend() const override { return QStringLiteral("vlcplayer"); }
    bool no_audio() const { return _no_audio; }

    // Knows "pause", "volume", "time-pos" and "duration"; none for any other name. The typed
    // properties answer 0.0 for a position or length libvlc does not have, and loop points are
    // accepted without effect and never read back.
    QVariant get(const QString& name) override;

    void play(const QString& path) override;
    void stop() override;
    // Always an absolute seek; the mode is not looked at.
    void seek(double position, const QString& mode = QStringLiteral("absolute")) override;

    // Runs the words; never has a result.
    QVariant command(const QVariantList& words) override;

private:
    void _start();
    QVariant _read(const QString& key) override;
    void _write(const QString& key, const QVariant& value) override;

    std::optional<QString> _wid;
    PlayerOptions _options;
    bool _no_audio = false;
    // The last volume asked for, before clamping.
    double _volume = 100.0;
    QVariant _ab_loop_a;
    QVariant _ab_loop_b;
};

} // namespace morvelin
