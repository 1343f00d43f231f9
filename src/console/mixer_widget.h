#pragma once
// The mixer panel between the decks: the preview surface the screen manager fills with the
// mixer twins, the crossfader, the background buttons and the audio-filter (AF) cycle.

#include "console/panel_rules.h"

#include <QGroupBox>
#include <QString>
#include <optional>

class QFrame;
class QLabel;
class QPushButton;
class QSlider;

namespace morvelin {

class MixerWidget : public QGroupBox {
    Q_OBJECT
public:
    // The preview's frame never gets lower than this.
    static constexpr int kPreviewMinHeight = 100;

    explicit MixerWidget(QWidget* parent = nullptr);

    // The native surface of the mixer preview (its parent is `mirror_frame`).
    QFrame* get_video_preview_widget();
    // An existing file becomes the panel's background picture; no signal.
    void set_background(const QString& image_path);
    // The info line: "VIDEO: <name>" or "Audio - Static background".
    void set_video_mode(bool is_video = false, const QString& track_name = QString());
    // The AF state chosen since the last hand-out, or none when nothing changed.
    std::optional<AudioFilterState> get_pending_audio_filter();

    QSlider* cross = nullptr;
    AudioFilterState audio_filter_state = AudioFilterState::Off;
    AudioFilterState pending_audio_filter_state = AudioFilterState::Off;
    QString background_image;
    QFrame* video_preview_container = nullptr;
    QFrame* mirror_frame = nullptr;
    QLabel* track_info = nullptr;
    QPushButton* btn_background = nullptr;
    QPushButton* btn_remove_bg = nullptr;
    QPushButton* btn_audio_filter = nullptr;

Q_SIGNALS:
    void crossfader_moved(int value);
    void background_changed(const QString& image_path);

protected:
    // The operator's picture choice; empty when nothing was chosen.
    virtual QString _ask_background_file();
    // Tells the operator the chosen file is not a picture.
    virtual void _warn_unloadable_background();

private:
    void _init_ui();
    void _select_background();
    void _remove_background();
    void _toggle_audio_filter();
};

} // namespace morvelin
