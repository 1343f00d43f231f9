/*
 * Classifies a deck's item from the text of its path or link and supplies the mixer's audio filter
 * strings. The one-argument link checks fetch the configured hosts and pass them to the overloads
 * that do the matching. Only cdg_companion looks at the disk; decide_media_kind takes that result
 * as a flag, so it can be called without file access. Nothing here keeps state between calls.
 */
#include "screen/media_rules.h"

#include "core/settings.h"

#include <QFileInfo>

namespace morvelin {

bool is_http_link(const QString& path) {
    return path.startsWith(QLatin1String("http://")) || path.startsWith(QLatin1String("https://"));
}

bool is_video_site_page(const QString& url) {
    return is_video_site_page(url, settings::video_site_domain(),
                              settings::video_site_short_host());
}

bool is_video_site_page(const QString& url, const QString& domain, const QString& short_host) {
    // An empty host would be found in every link.
    const QString site = domain.trimmed().toLower();
    const QString short_link = short_host.trimmed().toLower();
    const QString lower = url.toLower();
    // The host is searched for anywhere in the link, so a subdomain in front of it still matches.
    return (!site.isEmpty() && (lower.contains(site + QStringLiteral("/watch")) ||
                                lower.contains(site + QStringLiteral("/shorts/")))) ||
           (!short_link.isEmpty() && lower.contains(short_link + QLatin1Char('/')));
}

bool is_stream_link(const QString& url) {
    return is_stream_link(url, settings::video_site_stream_hosts());
}

bool is_stream_link(const QString& url, const QStringList& stream_hosts) {
    if (!is_http_link(url))
        return false;
    const QString lower = url.toLower();
    for (const QString& host : stream_hosts) {
        const QString name = host.trimmed().toLower();
        if (!name.isEmpty() && lower.contains(name)) return true;
    }
    return false;
}

std::optional<QString> cdg_companion(const QString& path) {
    if (path.isEmpty() || is_http_link(path))
        return std::nullopt;
    const QFileInfo info(path);
    const QString suffix = info.suffix();
    // Only the last extension is cut, with its dot: "a/song.v2.mp3" has 13 characters and suffix
    // "mp3", so 13 - 3 - 1 = 9 are kept and the first candidate is "a/song.v2.cdg".
    const QString stem = suffix.isEmpty() ? path : path.left(path.size() - suffix.size() - 1);
    for (const QString& ext : {QStringLiteral(".cdg"), QStringLiteral(".CDG")}) {
        const QString candidate = stem + ext;
        // Keeps a CD+G file from being its own companion: for "song.cdg" only "song.CDG" can
        // match.
        if (candidate != path && QFileInfo(candidate).isFile())
            return candidate;
    }
    return std::nullopt;
}

MediaKind decide_media_kind(const QString& path, bool has_companion, bool is_audio_only) {
    if (is_http_link(path))
        return media_kind::video;
    // Tested before the extensions, so "song.mp3" with a companion becomes "cdg" and not "audio".
    if (has_companion)
        return media_kind::cdg;
    const QString lower = path.toLower();
    static const char* const kAudio[] = {".mp3", ".wav", ".flac", ".m4a", ".aac", ".ogg", ".wma"};
    if (is_audio_only)
        return media_kind::audio;
    for (const char* ext : kAudio)
        if (lower.endsWith(QLatin1String(ext)))
            return media_kind::audio;
    return media_kind::video;
}

QString audio_filter_chain(int state) {
    switch (state) {
    case 1:
        return QStringLiteral("lavfi=[dynaudnorm=f=75:g=25:p=0.95]");
    case 2:
        return QStringLiteral("lavfi=[loudnorm=I=-16:TP=-1.5:LRA=11]");
    // State 0 and unknown states both give an empty chain; audio_filter_name is what tells them
    // apart.
    default:
        return QString();
    }
}

QString audio_filter_name(int state) {
    switch (state) {
    case 0:
        return QStringLiteral("OFF");
    case 1:
        return QStringLiteral("MED");
    case 2:
        return QStringLiteral("HI");
    default:
        return QString();
    }
}

} // namespace morvelin
