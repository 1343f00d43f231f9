/*
 * Builds test media by composing ffmpeg command lines around synthetic lavfi sources, and writes
 * CD+G and junk files byte by byte. Each ffmpeg generator lists its inputs, then the encoding
 * options, then the output path, because ffmpeg applies options to the next file named. prepared()
 * creates the output's folder on the way, and the result of run_ffmpeg decides between returning
 * the path and an empty string. The lookup of ffmpeg goes through PATH, which NoFfmpeg replaces
 * for the whole process while it lives.
 */
#include "support/media_fixtures.h"

#include "core/discovery.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRect>

namespace morvelin::test {

bool run_ffmpeg(const QStringList& arguments, QString* error, int timeout_ms) {
    QProcess process;
    // With -nostdin and -y ffmpeg neither reads the terminal nor asks before replacing an existing
    // file; a question would hold the test until the timeout.
    QStringList args{"-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
    args << arguments;
    process.start(QStringLiteral("ffmpeg"), args);
    if (!process.waitForStarted(10000)) {
        if (error)
            *error = process.errorString();
        return false;
    }
    if (!process.waitForFinished(timeout_ms)) {
        // The second wait collects the killed process, so the QProcess is not destroyed while its
        // child still runs.
        process.kill();
        process.waitForFinished();
        if (error)
            *error = QStringLiteral("ffmpeg timed out");
        return false;
    }
    const bool ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    // The log level keeps standard error down to real errors, so its text can serve as the reason.
    // On success `error` is left untouched.
    if (!ok && error)
        *error = QString::fromUtf8(process.readAllStandardError());
    return ok;
}

static void add_tags(QStringList& args, const Tags& tags) {
    if (!tags.title.isEmpty())
        args << "-metadata" << "title=" + tags.title;
    if (!tags.artist.isEmpty())
        args << "-metadata" << "artist=" + tags.artist;
    if (!tags.bpm.isEmpty())
        args << "-metadata" << "TBPM=" + tags.bpm;
    if (!tags.key.isEmpty())
        args << "-metadata" << "TKEY=" + tags.key;
}

// ffmpeg does not create missing folders, so each writer passes its path through here first.
static QString prepared(const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    return path;
}

QString sine_audio(const QString& path, double seconds, int frequency, const Tags& tags) {
    QStringList args{"-f", "lavfi", "-i",
                     QStringLiteral("sine=frequency=%1:sample_rate=44100:duration=%2")
                         .arg(frequency)
                         .arg(seconds)};
    add_tags(args, tags);
    // Version 3 selects ID3v2.3 tags in place of ffmpeg's default, ID3v2.4.
    if (path.endsWith(".mp3", Qt::CaseInsensitive))
        args << "-id3v2_version" << "3" << "-b:a" << "128k";
    args << prepared(path);
    return run_ffmpeg(args) ? path : QString();
}

// The slope is halved because frequency is the derivative of the phase. With start 200 and slope
// 100 the expression is sin(2*PI*(200*t+50*t*t)), whose frequency at t = 2 is 200 + 100 * 2 = 400
// Hz.
QString chirp_audio(const QString& path, double seconds, double start_hz, double hz_per_second) {
    // The phase of f(t) = start + slope t is 2 pi (start t + slope t^2 / 2).
    QStringList args{"-f", "lavfi", "-i",
                     QStringLiteral("aevalsrc=0.5*sin(2*PI*(%1*t+%2*t*t)):s=44100:d=%3")
                         .arg(start_hz)
                         .arg(hz_per_second / 2.0)
                         .arg(seconds)};
    if (path.endsWith(".mp3", Qt::CaseInsensitive)) args << "-b:a" << "128k";
    args << prepared(path);
    return run_ffmpeg(args) ? path : QString();
}

QString silent_audio(const QString& path, double seconds) {
    QStringList args{"-f", "lavfi", "-i",
                     QStringLiteral("anullsrc=sample_rate=44100:channel_layout=stereo:duration=%1")
                         .arg(seconds)};
    if (path.endsWith(".mp3", Qt::CaseInsensitive))
        args << "-b:a" << "128k";
    args << prepared(path);
    return run_ffmpeg(args) ? path : QString();
}

QString solid_video(const QString& path, double seconds, const QColor& color, int width,
                    int height, bool with_audio) {
    // The three-string arg() fills %1 to %3 in one pass, which leaves %4 for the duration.
    // color.name() gives the #rrggbb form that ffmpeg accepts.
    QStringList args{"-f", "lavfi", "-i",
                     QStringLiteral("color=c=%1:s=%2x%3:r=25:d=%4")
                         .arg(color.name(), QString::number(width), QString::number(height))
                         .arg(seconds)};
    if (with_audio)
        args << "-f" << "lavfi" << "-i"
             << QStringLiteral("sine=frequency=330:sample_rate=44100:duration=%1").arg(seconds);
    // yuv420p is the pixel layout H.264 decoders support most widely. Other extensions get
    // ffmpeg's default video codec for their container.
    if (path.endsWith(".mp4", Qt::CaseInsensitive) || path.endsWith(".mkv", Qt::CaseInsensitive))
        args << "-c:v" << "libx264" << "-preset" << "ultrafast" << "-pix_fmt" << "yuv420p";
    if (with_audio)
        args << "-c:a" << "aac" << "-shortest";
    args << prepared(path);
    return run_ffmpeg(args) ? path : QString();
}

// mod(t, beat) restarts at 0 on every beat, and the tone sounds only while it is below 0.010. At
// 120 bpm the beat is 0.5 s, so bursts start at 0, 0.5, 1.0 and so on, the first exactly at the
// start of the file. The commas inside the expression are escaped because a bare comma separates
// filters in ffmpeg's graph syntax.
QString click_track(const QString& path, double bpm, double seconds) {
    const double beat = 60.0 / bpm;
    const QString expr =
        QStringLiteral("if(lt(mod(t\\,%1)\\,0.010)\\,0.9*sin(2*PI*1000*t)\\,0)").arg(beat, 0, 'f', 6);
    QStringList args{"-f", "lavfi", "-i",
                     QStringLiteral("aevalsrc=%1:s=44100:d=%2").arg(expr).arg(seconds)};
    if (path.endsWith(".mp3", Qt::CaseInsensitive))
        args << "-b:a" << "192k";
    args << prepared(path);
    return run_ffmpeg(args) ? path : QString();
}

QString chord_audio(const QString& path, const QVector<double>& frequencies, double seconds) {
    QStringList parts;
    for (double f : frequencies)
        parts << QStringLiteral("sin(2*PI*%1*t)").arg(f, 0, 'f', 3);
    // Dividing by one more than the number of tones keeps the sum below full scale even when all
    // peaks coincide: three tones reach at most 3/4, so nothing clips.
    const QString expr = QStringLiteral("(%1)/%2").arg(parts.join("+")).arg(frequencies.size() + 1);
    QStringList args{"-f", "lavfi", "-i",
                     QStringLiteral("aevalsrc=%1:s=44100:d=%2").arg(expr).arg(seconds)};
    args << prepared(path);
    return run_ffmpeg(args) ? path : QString();
}

QString undecodable_file(const QString& path) {
    QFile file(prepared(path));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    QByteArray junk;
    // The bytes come from a fixed formula, so the file is the same on every run; the first three
    // are 13, 151 and 38.
    for (int i = 0; i < 4096; ++i)
        junk.append(static_cast<char>((i * 7919 + 13) % 251));
    file.write("NOT MEDIA ");
    file.write(junk);
    return path;
}

// --- CD+G ---------------------------------------------------------------------------------
// A CD+G stream is a run of 24-byte packets, 300 a second. A graphics packet has the command
// 0x09 in its first byte, the instruction in the second, and 16 data bytes from the fifth on,
// each carrying 6 bits.
namespace {
constexpr char kCdgCommand = 0x09;
constexpr char kMemoryPreset = 1;
constexpr char kBorderPreset = 2;
constexpr char kLoadColorsLow = 30;
constexpr int kPacketsPerSecond = 300;

// Data lands in bytes 4 to 19, and the remaining bytes stay zero. Anything past 16 data bytes is
// ignored, and each is cut to its low 6 bits.
QByteArray packet(char instruction, const QByteArray& data) {
    QByteArray p(24, '\0');
    p[0] = kCdgCommand;
    p[1] = instruction;
    for (int i = 0; i < 16 && i < data.size(); ++i)
        p[4 + i] = static_cast<char>(data[i] & 0x3F);
    return p;
}

QByteArray color_table(const QColor& color) {
    // Eight colours of 12 bits each, two 6-bit bytes per colour: index 0 black, index 1 `color`.
    QByteArray data(16, '\0');
    // Each channel keeps its top 4 bits. For #ff8040 that is r = 15, g = 8, b = 4: the first byte
    // holds r and the upper half of g, 15 * 4 + 2 = 62, and the second the lower half of g and b,
    // 0 * 16 + 4 = 4.
    const int r = color.red() >> 4, g = color.green() >> 4, b = color.blue() >> 4;
    data[2] = static_cast<char>(((r & 0xF) << 2) | ((g >> 2) & 0x3));
    data[3] = static_cast<char>(((g & 0x3) << 4) | (b & 0xF));
    return data;
}
} // namespace

QString write_cdg(const QString& path, double seconds, const QColor& color) {
    QFile file(prepared(path));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    const int total = static_cast<int>(seconds * kPacketsPerSecond);
    QByteArray preset(16, '\0');
    preset[0] = 1; // colour index 1
    QByteArray border(16, '\0');
    border[0] = 1;
    for (int i = 0; i < total; ++i) {
        QByteArray p;
        // Every second opens with the palette, so the colour is defined before anything is painted
        // with it. Slots 1 to 16 clear the screen with repeat counts 0 to 15, slot 17 paints the
        // border, and the other 282 packets are empty. The empty ones cannot be left out: a
        // packet's position in the stream is its time.
        const int slot = i % kPacketsPerSecond;
        if (slot == 0)
            p = packet(kLoadColorsLow, color_table(color));
        else if (slot >= 1 && slot <= 16) {
            preset[1] = static_cast<char>(slot - 1); // repeat counter
            p = packet(kMemoryPreset, preset);
        } else if (slot == 17)
            p = packet(kBorderPreset, border);
        else
            p = QByteArray(24, '\0');
        file.write(p);
    }
    return path;
}

// Samples every second pixel in both directions, about a quarter of the region, and truncates the
// means. A region wholly outside the image, or a null image, gives an invalid QColor.
QColor average_color(const QImage& image, const QRect& region) {
    const QRect r = region.intersected(image.rect());
    if (r.isEmpty())
        return {};
    qint64 sr = 0, sg = 0, sb = 0, n = 0;
    for (int y = r.top(); y <= r.bottom(); y += 2)
        for (int x = r.left(); x <= r.right(); x += 2) {
            const QRgb px = image.pixel(x, y);
            sr += qRed(px);
            sg += qGreen(px);
            sb += qBlue(px);
            ++n;
        }
    return n ? QColor(int(sr / n), int(sg / n), int(sb / n)) : QColor();
}

// The initialisers save both old values before the body replaces them. Lifetimes of several such
// objects must nest, since each one restores what it found.
NoFfmpeg::NoFfmpeg() : _path(qgetenv("PATH")), _mpv(tools().MPV_EXECUTABLE) {
    // PATH points at an empty folder rather than being unset, because program lookup can fall back
    // on default system folders when PATH is missing.
    qputenv("PATH", QFile::encodeName(env().make_dir("empty-path")));
    tools().MPV_EXECUTABLE = std::nullopt;
}

NoFfmpeg::~NoFfmpeg() {
    qputenv("PATH", _path);
    tools().MPV_EXECUTABLE = _mpv;
}

} // namespace morvelin::test
