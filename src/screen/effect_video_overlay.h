#pragma once
// A video pad's picture: a small muted picture-in-picture with its own embedded player, in the
// top-right corner of one screen (the mixer preview or the output window), above every layer.

#include "core/playback/player_backend.h"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>

class QTimer;

namespace morvelin {

class EffectVideoOverlay : public QWidget {
    Q_OBJECT
public:
    static constexpr int PIP_W = 240;
    static constexpr int PIP_H = 135;

    explicit EffectVideoOverlay(QWidget* parent = nullptr,
                                const QString& role = QStringLiteral("mixer"));
    ~EffectVideoOverlay() override;

    void set_anchor(QWidget* widget);
    bool warm_up();
    // Shows the clip once; `volume` is accepted for the caller's sake, the overlay stays muted.
    void play_path(const QString& path, int volume = 100);
    void stop_fx(bool keep_player = true);
    void terminate();

    // A clip is being shown now (asked for and not yet stopped or ended).
    bool is_playing() const { return !_path.isEmpty(); }

    void _pin_geometry();
    bool _place_and_raise();
    bool _player_alive() const;
    void _kill_player();
    // Starts a new player in the background; gives it only when it is ready at once.
    PlayerBackend* _create_player();
    PlayerBackend* _get_player();
    // One ask whether the player's engine is up; a failed start is logged and the player dropped.
    StartProgress _ask_start();
    // Follows the start of the player made by the start `start`, until its engine is ready.
    void _follow_start(quint64 start);
    // One more start after a failed one that was asked for again while it ran.
    void _start_again();
    // The new player takes the overlay's settings; a clip asked for while it came up plays when
    // `play_waiting_clip`, else the player waits paused.
    void _player_ready(bool play_waiting_clip);
    void _attempt_play(quint64 generation, const QString& path, int volume);
    bool _start_playback(const QString& path, int volume);
    // Reads the clip's length; while the engine has not started the clip yet, it looks again
    // every 200 ms, `tries_left` more times.
    void _capture_duration_timeout(quint64 generation, int tries_left);
    void _check_ended();

    QString role;
    QPointer<QWidget> _anchor;
    std::unique_ptr<PlayerBackend> _player;
    QString _path;
    quint64 _play_gen = 0;
    // The player's engine is still coming up (it takes no command yet).
    bool _starting = false;
    quint64 _start_gen = 0;
    // A warm-up or a clip was asked for while the player came up: a start that fails is then
    // followed by one more, as a later ask would have made it.
    bool _asked_while_starting = false;
    QString _player_wid;
    bool _warmed = false;
    bool _play_ok = false;
    // The engine has been seen holding this clip (open, with a length).
    bool _clip_seen = false;
    // Monotonic seconds: when the clip was asked for (0 when stopped) and when it counts as ended.
    double _started_at = 0.0;
    double _expected_end = 0.0;
    QTimer* _end_timer = nullptr;
    QTimer* _pin_timer = nullptr;

private:
    // Sets the end to a fallback 30 s away and reads the real length 400 ms later.
    void _arm_expected_end();
};

// Raises `layer` among its siblings, but only up to just under an effect video that shows a clip
// there: a layer raised over the clip even for a moment makes libVLC's picture blink.
void raise_under_effect_videos(QWidget* layer);

} // namespace morvelin
