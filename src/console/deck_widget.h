#pragma once
// One deck's panel: song texts, times, the turning disc, the seek strip, the transport buttons
// and the pitch slider. A passive view: gestures become signals, other parts write its labels.

#include "console/panel_rules.h"
#include "core/song.h"

#include <QGroupBox>
#include <QPixmap>
#include <QString>
#include <optional>

class QFrame;
class QLabel;
class QPushButton;
class QSlider;
class QTimer;

namespace morvelin {

class MiniWaveform;

class DeckWidget : public QGroupBox {
    Q_OBJECT
public:
    explicit DeckWidget(int deck_num, QWidget* parent = nullptr);

    // A picture file becomes the disc; anything else (none, missing, unreadable) the default disc.
    void set_song_cover(const std::optional<QString>& image_path = std::nullopt);
    // Marks the control deck's panel through its object name, which the skin sheet styles.
    void set_active(bool active);
    // PLAY checked and reading "PAUSE" while playing, unchecked and reading "PLAY" otherwise.
    void show_play_state(bool playing);
    // A loaded song: its texts in the song lines, and the song as the panel's current song.
    void show_song(const SongPtr& song, const DeckSongTexts& texts);
    // An empty deck: "NO TRACK", no artist, "---" for BPM and key, no song, PLAY off and the seek
    // strip at the start of a one-second length. The disc and the time labels stay as they are.
    void show_empty();
    // A line on the panel that stays until the console ends: the deck's player has stopped.
    void show_player_note(const QString& text);
    // The skin's layout variant: "prodj", "glass", "minimal", "hybrid" or "classic".
    void apply_deck_style(const QString& style_name);

    int deck_num = 1;
    SongPtr current_song;
    bool is_playing = false;
    double cue_point = 0.0;
    bool cue_active = false;
    std::optional<double> _base_bpm;
    int vinyl_rotation = 0;
    QPixmap vinyl_pixmap; // null: no disc chosen yet
    QPixmap default_vinyl;
    bool _dominican_neon = false;
    QTimer* vinyl_timer = nullptr;

    QLabel* title = nullptr;
    QLabel* artist = nullptr;
    QLabel* player_note = nullptr; // hidden while the deck's player is up
    QLabel* bpm = nullptr;
    QLabel* key = nullptr;
    QLabel* time = nullptr;
    QLabel* remain = nullptr;
    QFrame* vinyl_holder = nullptr;
    QLabel* vinyl_label = nullptr;
    MiniWaveform* wave = nullptr;
    QPushButton* btn_rew = nullptr;
    QPushButton* btn_stop = nullptr;
    QPushButton* btn_cue = nullptr;
    QPushButton* btn_play = nullptr;
    QPushButton* btn_forw = nullptr;
    QSlider* pitch_slider = nullptr;
    QLabel* pitch_val = nullptr;

    // The default disc: a drawn record with an orange "Music" label.
    static QPixmap draw_default_vinyl();

Q_SIGNALS:
    void play_pressed();
    void cue_pressed();
    void stop_pressed();
    void rew_pressed();
    void forw_pressed();
    void file_dropped(const QString& path);
    void pitch_changed(int deck_num, double speed);
    void vinyl_clicked(int deck_num);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void _init_ui();
    void _on_pitch_change(int value);
    void _rotate_vinyl();
    void _show_drop_highlight();
    void _clear_drop_highlight();

    bool _showing_still_disc = false;
    bool _drop_highlighted = false;
    QString _sheet_before_drop;
};

} // namespace morvelin
