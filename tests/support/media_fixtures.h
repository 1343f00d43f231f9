#pragma once
// Media the tests generate with ffmpeg at run time, plus a writer of CD+G files (ffmpeg decodes
// CD+G but cannot encode it). Each generator returns the file's path, or "" when ffmpeg failed.

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>
#include <QVector>
#include <optional>

namespace morvelin::test {

struct Tags {
    QString title;
    QString artist;
    QString bpm;   // written as the TBPM frame
    QString key;   // written as the TKEY frame
};

// Runs ffmpeg with the arguments (after -hide_banner -loglevel error -y); true on success.
bool run_ffmpeg(const QStringList& arguments, QString* error = nullptr, int timeout_ms = 60000);

// A sine tone, MP3 (or any extension ffmpeg knows), with ID3 tags.
QString sine_audio(const QString& path, double seconds, int frequency = 440, const Tags& tags = {});

// A sine whose frequency rises by `hz_per_second` from `start_hz`: what is heard tells where in
// the file the player is.
QString chirp_audio(const QString& path, double seconds, double start_hz, double hz_per_second);

// Digital silence (every sample 0), MP3 unless the extension says otherwise.
QString silent_audio(const QString& path, double seconds);

// A solid-colour video (H.264 in MP4 unless the extension says otherwise), with a sine audio
// track when `with_audio`.
QString solid_video(const QString& path, double seconds, const QColor& color, int width = 320,
                    int height = 240, bool with_audio = true);

// A click track: a 10 ms 1 kHz burst on every beat.
QString click_track(const QString& path, double bpm, double seconds);

// Three sine tones at once (a triad), for key detection.
QString chord_audio(const QString& path, const QVector<double>& frequencies, double seconds);

// Bytes that no decoder reads, under a media file's name.
QString undecodable_file(const QString& path);

// Writes a CD+G file of `seconds` whose whole screen is painted in `color` (the screen is
// repainted every second, as karaoke discs do).
QString write_cdg(const QString& path, double seconds, const QColor& color);

// The average colour of a screenshot region, for "what is on the screen" checks.
QColor average_color(const QImage& image, const QRect& region);

// No ffmpeg to find while it lives: an empty search path and no mpv folder.
class NoFfmpeg {
public:
    NoFfmpeg();
    ~NoFfmpeg();
    NoFfmpeg(const NoFfmpeg&) = delete;
    NoFfmpeg& operator=(const NoFfmpeg&) = delete;

private:
    QByteArray _path;
    std::optional<QString> _mpv;
};

} // namespace morvelin::test
