#pragma once
// The libVLC mode of MPVPlayer: an in-process libvlc player that speaks the PlayerBackend
// vocabulary. MPVPlayer starts it first whenever libvlc loaded and falls back to its own mpv
// process only when this start fails.

#include "core/playback/libvlc_player.h"

#include <QVariantMap>
#include <memory>

namespace morvelin {

// Starts the libVLC mode for the window id and options; fails with std::runtime_error.
std::unique_ptr<PlayerBackend> start_libvlc_mode(const std::optional<QString>& wid,
                                                 const PlayerOptions& options);

// True for a raw video-site page or stream link, which libvlc must not open: the load pipeline
// plays those items from the media cache.
bool is_raw_video_site_link(const QString& path);

// The libVLC mode itself. mpv's command words and property names are mapped onto libvlc; the
// properties libvlc has no notion of are only stored.
class LibVlcModePlayer : public LibVlcPlayer {
public:
    // Fails with std::runtime_error when libvlc is not loaded or gives no media player.
    LibVlcModePlayer(const std::optional<QString>& wid, const PlayerOptions& options);
    ~LibVlcModePlayer() override;

    QString backend() const override { return QStringLiteral("vlc"); }
    bool audio_only() const { return _audio_only; }

    void play(const QString& path) override;
    void stop() override;
    void seek(double position, const QString& mode = QStringLiteral("absolute")) override;
    bool has_seek_fast() const override { return true; }
    void seek_fast(double position, const QString& mode = QStringLiteral("absolute")) override;
    bool has_set_prop_fast() const override { return true; }
    void set_prop_fast(const QString& name, const QVariant& value) override;

    QVariant command(const QVariantList& words) override;

private:
    void _start();
    QVariant _read(const QString& key) override;
    void _write(const QString& key, const QVariant& value) override;

    std::optional<QString> _wid;
    PlayerOptions _options;
    bool _audio_only = false;
    // Loop points in seconds, kept only: the deck loop loops in software.
    std::optional<double> _ab_a;
    std::optional<double> _ab_b;
    QVariantMap _props;
};

} // namespace morvelin
