#pragma once
// The FX Zone panel: the 20 sound-effect pads with their one effect player, the LOOP row, TALK,
// the MASTER and FX levels, the camera and screen switches, the keyboard switch and the
// sound-effect settings. A passive view: everything but the effects goes out by signal.

#include "console/skin_table.h"
#include "core/playback/player_backend.h"
#include "core/sound_effects.h"

#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

class QGroupBox;
class QLabel;
class QPushButton;
class QSlider;

namespace morvelin {

class CameraOverlayWidget;
class ConfigManager;
class EffectVideoOverlay;

class SuperDJWidget : public QWidget {
    Q_OBJECT
public:
    explicit SuperDJWidget(QWidget* parent = nullptr, ConfigManager* config_manager = nullptr);
    ~SuperDJWidget() override;

    // Plays slot `index` (0-19 the pads, 20 and 21 the deck sounds); any other index does nothing.
    void _trigger_effect(int index);
    void apply_theme(const SkinTheme& theme);
    // Keeps the control deck; nothing in the panel depends on it.
    void set_current_deck(int deck_num);
    // The hosts of the camera and effect-video overlays: the mixer preview surface and the
    // output window's video container.
    void set_camera_parents(QWidget* mixer_widget, QWidget* external_widget);
    void set_fx_video_parents(QWidget* mixer_widget, QWidget* external_widget);

    // --- video effects on both screens ---
    void _ensure_fx_video_overlays();
    void _play_video_effect(const QString& path, int volume);
    // A video pad's sound through the effect player.
    void _play_video_effect_audio(const QString& path, int volume);
    void _stop_video_effects();

    // --- camera modes ---
    void _set_camera_mode(const QString& mode);
    void _start_camera(const QString& mode);
    void _stop_camera();
    void _create_camera_overlays();
    // A camera overlay shows the camera's picture (the screens stack it only then).
    bool camera_running() const;

    // The effect volume now: FX slider times master scale, 0..150.
    int effect_volume_now() const;
    // Makes the effect player anew when it is missing or died; false when there is none.
    bool _ensure_effect_player();
    // OK of the settings dialog: the slots, normalised, go to the pads and the store.
    void _apply_sound_effects(const std::vector<SoundEffectSlot>& edited);

    ConfigManager* config = nullptr;
    std::vector<SoundEffectSlot> sound_effects;
    std::unique_ptr<PlayerBackend> effect_player;
    int _fx_volume = 100;
    // Master volume / 100, written by the master handler; absent counts as 1.0.
    std::optional<double> _fx_master_scale;
    int current_deck = 1;
    QString current_camera_mode = QStringLiteral("OFF");
    int camera_index = 0;
    QPointer<QWidget> _camera_mixer_host;
    QPointer<QWidget> _camera_external_host;
    QPointer<QWidget> _fx_video_mixer_host;
    QPointer<QWidget> _fx_video_external_host;
    // Role "mixer" first, then "external".
    QList<QPointer<EffectVideoOverlay>> fx_video_overlays;
    // The mixer side first: it owns the capture and paints the other.
    QList<QPointer<CameraOverlayWidget>> camera_overlays;
    // A camera start without overlays asks the window to remake them once per mode choice: with
    // no hosts at all, asking again would only repeat the same failure every 100 ms.
    bool _camera_retry_left = false;

    QPushButton* btn_keyboard = nullptr;
    QPushButton* btn_settings = nullptr;
    QGroupBox* fx_panel = nullptr;
    std::vector<QPushButton*> fx_buttons;
    QPushButton* btn_sample_rec = nullptr;
    QPushButton* btn_sample_play = nullptr;
    QPushButton* btn_sample_stop = nullptr;
    QPushButton* btn_talk = nullptr;
    QLabel* sample_status = nullptr;
    QSlider* master_slider = nullptr;
    QLabel* master_label = nullptr;
    QSlider* fx_volume_slider = nullptr;
    QLabel* fx_volume_label = nullptr;
    QGroupBox* cam_box = nullptr;
    QPushButton* btn_cam_full = nullptr;
    QPushButton* btn_cam_over = nullptr;
    QPushButton* btn_cam_off = nullptr;
    QPushButton* btn_screen = nullptr;
    QPushButton* btn_qr = nullptr;
    QLabel* cam_status = nullptr;

Q_SIGNALS:
    void sample_rec_pressed();
    void sample_play_pressed();
    void sample_stop_pressed();
    void talk_toggled(bool on);
    void master_volume_changed(int value);
    void keyboard_toggled(bool on);
    void screen_toggle();
    void qr_toggle();
    void camera_mode_changed(const QString& mode);

protected:
    // The settings dialog, run modally; the panel takes its slots on OK.
    virtual void _open_sound_settings();

private:
    void _init_ui();
    void _drop_controls();
    void _build_cam_box(QWidget* parent);
    void _make_effect_player();
    void _on_fx_volume_changed(int value);
    void _on_master_slider(int value);
    void _play_sound_effect(const QString& path, int volume);
    void _show_pad_names();
    // Destroys the camera overlays a remake replaces, with their native windows.
    void _drop_camera_overlays();
};

} // namespace morvelin
