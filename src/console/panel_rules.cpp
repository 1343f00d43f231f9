/*
 * Plain numbers, drop contents and filter states go in, and texts, pixel positions and choices
 * come out, with nothing remembered between calls. State that must last, such as the last repaint
 * or the last filter handed out, stays with the caller and is passed in each time. Doubles that
 * may be NaN or infinite are caught before any cast to an integer, because such a cast is
 * undefined behaviour. The panels can therefore pass on a player's raw position and duration.
 */
#include "console/panel_rules.h"

#include "core/text_utils.h"

#include <QFileInfo>
#include <algorithm>
#include <cmath>

namespace morvelin {

namespace {

// Keeps a double inside the range an int conversion can take without overflow.
int whole_part(double value) {
    // std::clamp lets NaN through, so this test has to come first. Infinities also give 0 here,
    // not the clamp limit.
    if (!std::isfinite(value)) return 0;
    return static_cast<int>(std::trunc(std::clamp(value, -1.0e9, 1.0e9)));
}

} // namespace

QString format_clock(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0.0) seconds = 0.0;
    // The cap keeps the cast within long long. The fraction is cut, not rounded: 187.9 becomes 187
    // and reads "03:07".
    const long long total = static_cast<long long>(std::min(seconds, 1.0e12));
    return QStringLiteral("%1:%2")
        .arg(total / 60, 2, 10, QLatin1Char('0'))
        .arg(total % 60, 2, 10, QLatin1Char('0'));
}

QString format_remaining(double position, double duration) {
    if (!std::isfinite(duration) || duration <= 0.0) return QStringLiteral("-00:00");
    // The subtraction comes before the cut to whole seconds: 240.2 - 65.5 = 174.7 reads "-02:54".
    // A position past the end goes negative, which format_clock turns into "-00:00".
    return QLatin1Char('-') + format_clock(duration - finite_or(position, 0.0));
}

double pitch_speed(int value) {
    // The divisor is a double, so odd values keep their half step: 50 gives 1.25 and 25 gives
    // 1.125.
    return 1.0 + value / 200.0;
}

QString pitch_text(int value) {
    return QString::number(static_cast<double>(value), 'f', 2) + QLatin1Char('%');
}

std::optional<int> pitch_bpm(std::optional<double> base_bpm, double speed) {
    if (!base_bpm || !std::isfinite(*base_bpm) || *base_bpm <= 0.0 || !std::isfinite(speed))
        return std::nullopt;
    return whole_part(round_half_even(*base_bpm * speed));
}

double wave_ratio(double x, int width) {
    if (!std::isfinite(x)) return 0.0;
    // max(1, width) avoids dividing by zero on a strip without width. At x = 150 and width 600 the
    // result is 0.25.
    return std::clamp(x / std::max(1, width), 0.0, 1.0);
}

double wave_progress(double position, double duration) {
    position = finite_or(position, 0.0);
    duration = finite_or(duration, 1.0);
    if (duration == 0.0) duration = 1.0;
    const double progress = position / duration;
    // Two finite numbers can still overflow to infinity when the duration is tiny.
    if (!std::isfinite(progress)) return 0.0;
    return std::clamp(progress, 0.0, 1.0);
}

int wave_playhead_x(double position, double duration, int width) {
    if (!std::isfinite(position) || !std::isfinite(duration) || duration == 0.0) return 0;
    // The result is not limited to the strip, unlike wave_progress: 30 s of 120 s on 600 px gives
    // 150, and 130 s gives 650.
    return whole_part(position / duration * std::max(1, width));
}

int wave_bar_count(int width) {
    return std::max(1, width / 10);
}

double wave_bar_factor(int index) {
    // 37 % 17 is 3, so the steps run 0, 3, 6, 9, 12, 15, 1 and so on, visiting 17 different
    // heights before repeating. The 64-bit product cannot overflow for an int index.
    const int step = static_cast<int>((37LL * index) % 17);
    return 0.3 + 0.7 * step / 17.0;
}

bool wave_needs_repaint(int last_x, double last_time, int new_x, double now) {
    // The distance is absolute, so a jump backwards counts too. A 240 s track on 480 px moves 2 px
    // a second, so there the time limit fires long before the 3 px.
    return std::abs(new_x - last_x) >= 3 || (now - last_time) >= 0.12;
}

std::optional<WavePosition> normalise_wave_position(std::optional<double> position,
                                                    std::optional<double> duration,
                                                    double current_duration) {
    // A missing value gets a default below, but a non-finite one rejects the whole call.
    if ((position && !std::isfinite(*position)) || (duration && !std::isfinite(*duration)))
        return std::nullopt;
    WavePosition out;
    out.position = position.value_or(0.0);
    if (duration && *duration > 0.0) {
        out.duration = *duration;
    } else {
        double current = finite_or(current_duration, 1.0);
        if (current == 0.0) current = 1.0;
        // Without a usable new duration the current one stays, raised to at least 1.0, so 0.4
        // becomes 1.0.
        out.duration = std::max(current, 1.0);
    }
    return out;
}

std::optional<double> wave_seek_target(double ratio, double length) {
    if (!std::isfinite(ratio) || !std::isfinite(length) || length <= 1.0) return std::nullopt;
    const double target = std::clamp(ratio, 0.0, 1.0) * length;
    // The length is above 1.0 here, so the upper bound stays above the lower one, as std::clamp
    // requires. Ratio 1.0 of 200 s gives 199.75.
    return std::clamp(target, 0.0, length - 0.25);
}

DeckStyle deck_style_for(const QString& name) {
    const QString big_time = QStringLiteral("font-size: 22px; font-weight: bold;");
    const QString key = name.toLower();
    if (key == QLatin1String("prodj"))
        return {QStringLiteral("prodj"), false, 70, 100, 280, big_time};
    if (key == QLatin1String("glass")) return {QStringLiteral("glass"), true, 48, 70, 220, {}};
    if (key == QLatin1String("minimal"))
        return {QStringLiteral("minimal"), false, 56, 80, 300, big_time};
    if (key == QLatin1String("hybrid")) return {QStringLiteral("hybrid"), true, 60, 90, 220, {}};
    return {QStringLiteral("classic"), true, 40, 60, 200, {}};
}

bool is_listed_deck_media(const QString& path) {
    static const QStringList listed = {
        QStringLiteral("mp3"),  QStringLiteral("mp4"), QStringLiteral("wav"),
        QStringLiteral("flac"), QStringLiteral("aac"), QStringLiteral("ogg"),
        QStringLiteral("webm"), QStringLiteral("mkv"), QStringLiteral("avi"),
        QStringLiteral("mov"),  QStringLiteral("m4a"), QStringLiteral("wma"),
        QStringLiteral("cdg"),  QStringLiteral("bin")};
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) return false;
    return listed.contains(name.mid(dot + 1).toLower());
}

std::optional<QString> pick_deck_drop(const QList<QUrl>& urls, const std::optional<QString>& text) {
    for (const QUrl& url : urls) {
        if (url.isLocalFile()) {
            const QString path = url.toLocalFile();
            if (QFileInfo(path).isFile() && is_listed_deck_media(path)) return path;
            // An unusable local file is passed over and the search goes on with the next link.
            continue;
        }
        const QString link = url.toString();
        if (link.startsWith(QLatin1String("http"))) return link;
    }
    if (text) {
        const QString candidate = text->trimmed();
        if (!candidate.isEmpty() &&
            (QFileInfo::exists(candidate) || candidate.startsWith(QLatin1String("http"))))
            return candidate;
    }
    return std::nullopt;
}

QString video_mode_text(bool is_video, const QString& track_name) {
    if (is_video) return QStringLiteral("VIDEO: ") + truncate_code_points(track_name, 25);
    return QStringLiteral("Audio - Static background");
}

AudioFilterState next_audio_filter(AudioFilterState state) {
    // This relies on the enumerators being 0, 1 and 2 without gaps; a further state needs a new
    // modulus.
    return static_cast<AudioFilterState>((static_cast<int>(state) + 1) % 3);
}

AudioFilterLook audio_filter_look(AudioFilterState state) {
    switch (state) {
    case AudioFilterState::Med:
        return {QStringLiteral("af_btn_med"), QStringLiteral("AF: MED"), QStringLiteral("naranja")};
    case AudioFilterState::Hi:
        return {QStringLiteral("af_btn_hi"), QStringLiteral("AF: HI"), QStringLiteral("verde")};
    case AudioFilterState::Off:
        break;
    }
    return {QStringLiteral("af_btn_off"), QStringLiteral("AF: OFF"), QStringLiteral("gris")};
}

std::optional<AudioFilterState> hand_out_audio_filter(AudioFilterState pending,
                                                      AudioFilterState& handed_out) {
    // Only the end state counts: three clicks that come back to the same state hand out nothing.
    if (pending == handed_out) return std::nullopt;
    handed_out = pending;
    return pending;
}

} // namespace morvelin
