#pragma once
// The rules the deck and mixer panels follow that need no widget: time and pitch texts, the seek
// strip's geometry and throttle, the deck styles, the drop choice and the audio-filter cycle.

#include <QList>
#include <QString>
#include <QUrl>
#include <optional>

namespace morvelin {

// --- time labels ---

// Two-digit minutes, a colon and two-digit seconds of the whole seconds ("03:07", "125:00");
// negative and non-finite values read "00:00".
QString format_clock(double seconds);
// The remaining label: a minus sign and duration minus position, or "-00:00" without a duration.
QString format_remaining(double position, double duration);

// --- song lines ---

// What a deck panel shows of the song on it.
struct DeckSongTexts {
    QString title;
    QString artist;
    QString bpm;
    QString key;
    // The song's own tempo, before the pitch slider; 0.0 for none.
    double base_bpm = 0.0;
};

// --- pitch ---

// Slider value -100..100 to playback speed 0.5..1.5.
double pitch_speed(int value);
// The slider value itself with two decimals and a percent sign ("50.00%").
QString pitch_text(int value);
// The BPM shown at a speed; none when the song has no tempo.
std::optional<int> pitch_bpm(std::optional<double> base_bpm, double speed);

// --- seek strip ---

// Share of the strip under x, limited to 0..1 (0 for an unreadable x).
double wave_ratio(double x, int width);
// Progress drawn: position over duration (0 counts as 1), limited to 0..1.
double wave_progress(double position, double duration);
// Playhead place the throttle compares: whole part of position / duration x max(1, width).
int wave_playhead_x(double position, double duration, int width);
// Number of decorative bars for a width: one every 10 px, at least one.
int wave_bar_count(int width);
// Height factor of bar i: a fixed pattern repeating every 17 bars.
double wave_bar_factor(int index);
// The throttle of the tick's position updates: a repaint when the playhead moved 3 px or more, or
// 0.12 s have passed since the last repaint.
bool wave_needs_repaint(int last_x, double last_time, int new_x, double now);

// The values a throttled position update stores, or none when the call must be ignored.
struct WavePosition {
    double position = 0.0;
    double duration = 1.0;
};
std::optional<WavePosition> normalise_wave_position(std::optional<double> position,
                                                    std::optional<double> duration,
                                                    double current_duration);

// Seconds a waveform seek goes to: ratio x length kept 0.25 s before the end; none when the
// length is 1 s or less or the ratio cannot be read.
std::optional<double> wave_seek_target(double ratio, double length);

// --- deck styles ---

struct DeckStyle {
    QString name;
    bool disc_shown = true;
    int strip_min_height = 40;
    int strip_max_height = 60;
    int text_max_width = 200;
    QString time_style; // empty: the time label's own sheet is cleared
};
// The layout variant of a skin; unknown and empty names give "classic".
DeckStyle deck_style_for(const QString& name);

// --- drops ---

// The extensions a dropped local file must have to be handed to a deck.
bool is_listed_deck_media(const QString& path);
// What a drop onto a deck hands on: the first listed existing file or http link among the links,
// else the trimmed text when it names an existing path or begins with "http"; none otherwise.
std::optional<QString> pick_deck_drop(const QList<QUrl>& urls, const std::optional<QString>& text);

// --- mixer ---

// The info line under the mixer preview.
QString video_mode_text(bool is_video, const QString& track_name);

enum class AudioFilterState : int { Off = 0, Med = 1, Hi = 2 };

// OFF -> MED -> HI -> OFF.
AudioFilterState next_audio_filter(AudioFilterState state);

// The AF button in one state: object name (the skins style by it), text and colour word.
struct AudioFilterLook {
    QString object_name;
    QString text;
    QString colour_word;
};
AudioFilterLook audio_filter_look(AudioFilterState state);

// The hand-out to a finished load: the pending state when it differs from the one handed out
// last (and it becomes the one handed out), else none.
std::optional<AudioFilterState> hand_out_audio_filter(AudioFilterState pending,
                                                      AudioFilterState& handed_out);

} // namespace morvelin
