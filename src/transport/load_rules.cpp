/*
 * Answers questions about a load from the path, the Song and the clock value passed in, keeping
 * nothing between calls but constant lists built on first use. The disk is reached only through
 * the caller's exists callback, and the video site's names come from settings at each call. The
 * path helpers are the base: path_without_extension gives the stem to which the CD+G lookups add
 * their extensions. path_is_cdg_pair and mentions_video_site in turn feed twin_kind_after_load,
 * while prepared_age feeds may_reuse_prepared and deck_bpm_label feeds deck_song_texts.
 */
#include "transport/load_rules.h"

#include "core/settings.h"
#include "core/text_utils.h"
#include "screen/media_rules.h"

#include <cmath>

namespace morvelin {

namespace {

bool ends_with_any(const QString& lower, std::initializer_list<const char*> endings) {
    for (const char* ending : endings)
        if (lower.endsWith(QLatin1String(ending))) return true;
    return false;
}

} // namespace

QString path_without_extension(const QString& path) {
    // Both separators count, whichever comes last. With neither, slash is -1 and the name starts
    // at 0. In "rips.old/song" the last dot lies before the slash, so the whole path is returned.
    const int slash = qMax(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    int dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot <= slash) return path;
    // Leading dots of the name belong to the name.
    int name_start = slash + 1;
    // ".mp3" gives name_start 1 and dot 0, so it stays whole; "..a.mp3" gives name_start 2 and dot
    // 3, so it becomes "..a".
    while (name_start < path.size() && path.at(name_start) == QLatin1Char('.'))
        ++name_start;
    if (dot < name_start) return path;
    return path.left(dot);
}

QString lower_extension(const QString& path) {
    const QString stem = path_without_extension(path);
    // The stem is a prefix of the path, so what follows it is the extension: "Song.MP3" gives
    // ".mp3", and "song" gives an empty string.
    return path.mid(stem.size()).toLower();
}

bool is_video_extension(const QString& lower_ext) {
    static const QStringList kVideo = {QStringLiteral(".avi"),  QStringLiteral(".mkv"),
                                       QStringLiteral(".mov"),  QStringLiteral(".mp4"),
                                       QStringLiteral(".mpg"),  QStringLiteral(".ogv"),
                                       QStringLiteral(".mpeg"), QStringLiteral(".webm")};
    // The match is exact, so the argument needs its dot and lower case, as lower_extension returns
    // it. twin_kind_after_load has its own list; an extension added here does not reach it.
    return kVideo.contains(lower_ext);
}

bool is_audio_extension(const QString& lower_ext) {
    static const QStringList kAudio = {
        QStringLiteral(".aac"), QStringLiteral(".m4a"),  QStringLiteral(".mka"),
        QStringLiteral(".mp3"), QStringLiteral(".ogg"),  QStringLiteral(".wav"),
        QStringLiteral(".wma"), QStringLiteral(".flac"), QStringLiteral(".opus")};
    return kAudio.contains(lower_ext);
}

const QStringList& cdg_partner_extensions() {
    static const QStringList kPartners = {QStringLiteral(".mp3"),  QStringLiteral(".wav"),
                                          QStringLiteral(".flac"), QStringLiteral(".ogg"),
                                          QStringLiteral(".m4a"),  QStringLiteral(".wma"),
                                          QStringLiteral(".aac"),  QStringLiteral(".bin")};
    return kPartners;
}

bool ends_with_cdg(const QString& path) {
    return path.endsWith(QLatin1String(".cdg"), Qt::CaseInsensitive);
}

std::optional<QString> cdg_partner_audio(const QString& cdg_path, const FileExists& exists) {
    const QString stem = path_without_extension(cdg_path);
    // The list order settles ties: with both song.wav and song.mp3 beside song.cdg, song.mp3 is
    // the one returned.
    for (const QString& ext : cdg_partner_extensions()) {
        const QString candidate = stem + ext;
        if (exists(candidate)) return candidate;
    }
    return std::nullopt;
}

bool path_is_cdg_pair(const QString& path, const FileExists& exists) {
    if (path.isEmpty()) return false;
    // A ".cdg" path is accepted on its name alone, without asking exists.
    if (ends_with_cdg(path)) return true;
    const QString stem = path_without_extension(path);
    // Both spellings are probed because a case-sensitive file system treats them as different
    // files.
    return exists(stem + QStringLiteral(".cdg")) || exists(stem + QStringLiteral(".CDG"));
}

bool mentions_video_site(const QString& text) {
    const QString lower = text.toLower();
    const QString domain = settings::video_site_domain().toLower();
    const QString short_host = settings::video_site_short_host().toLower();
    // The emptiness tests are needed because every string contains the empty string: a blank
    // setting would otherwise match any text.
    return (!domain.isEmpty() && lower.contains(domain)) ||
           (!short_host.isEmpty() && lower.contains(short_host));
}

bool is_video_site_load(const Song* song, const QString& path) {
    // The song's source decides before the path is looked at, so such a song counts even when its
    // path is a local file.
    if (song && song->source.toLower() == QLatin1String("youtube")) return true;
    // A local folder may be named after the site: only a link is the site's.
    return is_http_link(path) && mentions_video_site(path);
}

double prepared_age(double ready_ts, double now) {
    // Written as a negation so that NaN, which fails every comparison, is caught together with
    // zero and negative times; infinity needs the second test.
    if (!(ready_ts > 0.0) || !std::isfinite(ready_ts)) return kUnknownPreparedAge;
    return now - ready_ts;
}

bool may_reuse_prepared(const Song& song, double now, const FileExists& exists) {
    if (song.direct_url.isEmpty() || !song._yt_prepared) return false;
    const double age = prepared_age(song._yt_ready_ts, now);
    // The unknown age of 99999 is above 36000 and ends here, as does a NaN age. At age 2000 a
    // stream link is refused by the next line, while a file can still be reused if it exists.
    if (!(age < kPreparedFileMaxAge)) return false;
    if (song.direct_url.startsWith(QLatin1String("http"))) return age < kPreparedStreamMaxAge;
    return exists(song.direct_url);
}

QString deck_display_title(const QString& title, bool has_cdg) {
    constexpr int kShown = 35;
    QString text = title.toUpper();
    // Capitals come first because they can lengthen the text ("ß" becomes "SS"). Code points are
    // counted, not UTF-16 units, so a character stored as a surrogate pair counts once. A title of
    // 36 is cut to 35 and shows 38 with the dots; the CD+G mark is added after the cut and is
    // never cut off.
    if (text.toUcs4().size() > kShown)
        text = truncate_code_points(text, kShown) + QStringLiteral("...");
    if (has_cdg) text += QStringLiteral(" [CD+G]");
    return text;
}

QString whole_number_text(double value) {
    // Converting NaN or infinity to an integer is undefined in C++, so those values stop here.
    if (!std::isfinite(value)) return QStringLiteral("0");
    return QString::number(static_cast<qint64>(round_half_even(value)));
}

QString deck_bpm_label(double base_bpm, int pitch_value) {
    if (!(base_bpm > 0.0) || !std::isfinite(base_bpm)) return QStringLiteral("---");
    // One slider step is half a percent: 128 at value 10 gives 128 x 1.05 = 134.4, shown as "134".
    return whole_number_text(base_bpm * (1.0 + pitch_value / 200.0));
}

DeckSongTexts deck_song_texts(const Song& song, const QString& display_title, int pitch_value) {
    DeckSongTexts texts;
    texts.title = display_title;
    texts.artist = truncate_code_points(song.artist, 30);
    // An unusable tempo becomes 0, which deck_bpm_label then shows as "---"; callers can rely on
    // base_bpm being finite and not negative.
    texts.base_bpm = song.bpm > 0.0 && std::isfinite(song.bpm) ? song.bpm : 0.0;
    texts.bpm = deck_bpm_label(texts.base_bpm, pitch_value);
    const QString key = song.key.trimmed();
    texts.key = key.isEmpty() ? QStringLiteral("---") : key;
    return texts;
}

const QStringList& cover_file_names() {
    static const QStringList kNames = {
        QStringLiteral("cover.jpg"), QStringLiteral("cover.png"),   QStringLiteral("folder.jpg"),
        QStringLiteral("album.jpg"), QStringLiteral("front.jpg"),   QStringLiteral("artwork.jpg"),
        QStringLiteral("thumb.jpg"), QStringLiteral("albumart.jpg")};
    return kNames;
}

std::optional<QString> choose_cover(const QString& song_path, const FileExists& exists) {
    if (song_path.isEmpty() || is_http_link(song_path)) return std::nullopt;
    const int slash =
        qMax(song_path.lastIndexOf(QLatin1Char('/')), song_path.lastIndexOf(QLatin1Char('\\')));
    // A bare file name is looked up in the current folder. A file directly under "/" gives an
    // empty folder, so the candidate is "/cover.jpg".
    const QString folder = slash >= 0 ? song_path.left(slash) : QStringLiteral(".");
    for (const QString& name : cover_file_names()) {
        const QString candidate = folder + QLatin1Char('/') + name;
        if (exists(candidate)) return candidate;
    }
    return std::nullopt;
}

TwinKind twin_kind_after_load(const QString& filepath, bool has_cdg, bool is_audio_only,
                              const FileExists& exists) {
    bool cdg = has_cdg;
    // The lookup is skipped when the load is already known as CD+G, and for links, which have no
    // neighbouring file to probe.
    if (!cdg && !filepath.startsWith(QLatin1String("http")))
        cdg = path_is_cdg_pair(filepath, exists);
    // CD+G has to be decided before the audio tests, since the path of a pair may well be its
    // ".mp3".
    if (cdg) return TwinKind::Cdg;
    if (is_audio_only) return TwinKind::Audio;
    const QString lower = filepath.toLower();
    // Tested ahead of the audio endings, so a video-site or stream link that happens to end in
    // ".mp3" is still Video.
    const bool video =
        ends_with_any(lower, {".mp4", ".mkv", ".webm", ".avi", ".mov", ".m4v", ".mpg", ".mpeg"}) ||
        mentions_video_site(lower) || is_stream_link(filepath);
    if (video) return TwinKind::Video;
    if (ends_with_any(lower, {".mp3", ".wav", ".flac", ".m4a", ".aac", ".ogg", ".wma", ".opus"}))
        return TwinKind::Audio;
    return TwinKind::Video;
}

QString flag_text(bool value) {
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

} // namespace morvelin
