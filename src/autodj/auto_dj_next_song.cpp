/*
 * Decides from a song's stored fields whether it can play and which path or link stands for it.
 * The link tests come first: they steer the choice of the play path and exempt links from the
 * check for an existing file. Local names are checked through the caller's `FileTest`, so nothing
 * here touches the disk itself, and a name that fails is tried again in other spellings. Only
 * `make_prepared_song` and `song_is_broken` change the song they are given.
 */
#include "autodj/auto_dj_next_song.h"

#include "core/settings.h"
#include "core/text_utils.h"
#include "transport/load_rules.h"

#include <QStringList>

namespace morvelin {

namespace {

const QString kRightQuote = QString(QChar(0x2019));
const QString kLeftQuote = QString(QChar(0x2018));

bool is_http_text(const QString& text) {
    return text.startsWith(QLatin1String("http"));
}

QString first_non_empty(std::initializer_list<QString> texts) {
    for (const QString& text : texts)
        if (!text.isEmpty()) return text;
    return {};
}

// Expects lower case. An empty source counts as plain, so a song without one is handled like a
// local file or a radio link.
bool plain_source(const QString& source) {
    static const QStringList plain = {QStringLiteral("url"),
                                      QStringLiteral("stream"),
                                      QStringLiteral("radio"),
                                      QStringLiteral("manual"),
                                      QStringLiteral("local"),
                                      QStringLiteral("file"),
                                      QString()};
    return plain.contains(source);
}

} // namespace

bool auto_dj_is_video_site_link(const QString& text) {
    return mentions_video_site(text);
}

bool auto_dj_is_stream_host_link(const QString& text) {
    const QString lower = text.toLower();
    // An empty host is skipped because every text contains the empty string, which would make any
    // text a stream link.
    for (const QString& host : settings::video_site_stream_hosts())
        if (!host.isEmpty() && lower.contains(host.toLower())) return true;
    return false;
}

bool song_is_youtube_item(const Song& song) {
    if (song.source.toLower() == QLatin1String("youtube")) return true;
    for (const QString* text : {&song.path, &song.webpage_url, &song.youtube_url, &song.direct_url})
        if (auto_dj_is_video_site_link(*text)) return true;
    return false;
}

// Video-site items give a site link before anything else: source "youtube" with the path "/a.mp4"
// and a site link in `webpage_url` gives the link, not the path. Without a site link in any field,
// such an item falls back to its first field that has text.
QString resolve_song_play_path(const Song& song) {
    const QString webpage = first_non_empty({song.webpage_url, song.youtube_url});
    const QString source = song.source.toLower();
    if (source == QLatin1String("youtube") || auto_dj_is_video_site_link(song.path) ||
        auto_dj_is_video_site_link(webpage) || auto_dj_is_video_site_link(song.direct_url)) {
        for (const QString* text : {&webpage, &song.path, &song.direct_url})
            if (auto_dj_is_video_site_link(*text)) return *text;
        return first_non_empty({webpage, song.path, song.direct_url});
    }
    if (plain_source(source)) {
        // A stream-host link goes stale, so the other field is preferred to it; when neither field
        // holds anything better, the last line of this branch still gives that link rather than
        // nothing.
        if (!song.path.isEmpty() && !auto_dj_is_stream_host_link(song.path)) return song.path;
        if (!song.direct_url.isEmpty() && !auto_dj_is_stream_host_link(song.direct_url))
            return song.direct_url;
        return first_non_empty({song.path, song.direct_url});
    }
    return first_non_empty({song.path, song.direct_url, webpage});
}

QString song_watch_link(const Song& song) {
    return first_non_empty({song.webpage_url, song.youtube_url, song.path});
}

QString song_named_local_file(const Song& song, const FileTest& exists) {
    for (const QString* text : {&song._yt_local_path, &song.direct_url}) {
        const QString path = text->trimmed();
        if (!path.isEmpty() && !is_http_text(path) && exists(path)) return path;
    }
    return {};
}

// Both fields that `song_named_local_file` reads get the file. `path` and the page links stay
// untouched, so link tests on them answer as before.
void make_prepared_song(Song& song, const QString& file, double ready_ts) {
    song.direct_url = file;
    song._yt_local_path = file;
    song._yt_prepared = true;
    song._yt_ready_ts = ready_ts;
}

QString resolve_local_media_path(const QString& path, const FileTest& exists) {
    if (path.isEmpty() || is_http_text(path)) return {};
    const QString trimmed = path.trimmed();
    const QStringList forms = {trimmed, trimmed.normalized(QString::NormalizationForm_C),
                               trimmed.normalized(QString::NormalizationForm_D)};
    // The unswapped forms come first, so a file of the exact name wins over one with other
    // apostrophes. "Don't.mp3" makes nine candidates but only two different names, the straight
    // and the curly one; `tried` keeps `exists` from being asked more than once for each.
    QStringList candidates = forms;
    for (const QString& form : forms) {
        QString curly = form;
        curly.replace(QLatin1Char('\''), kRightQuote);
        QString straight = form;
        straight.replace(kRightQuote, QStringLiteral("'")).replace(kLeftQuote, QStringLiteral("'"));
        candidates << curly << straight;
    }
    QStringList tried;
    for (const QString& candidate : candidates) {
        if (candidate.isEmpty() || tried.contains(candidate)) continue;
        tried << candidate;
        if (exists(candidate)) return candidate;
    }
    return {};
}

bool song_is_broken(Song* song, const FileTest& exists) {
    if (!song) return true;
    if (song->_broken || song->_yt_failed) return true;
    if (song->source == QLatin1String("youtube") || auto_dj_is_video_site_link(song->path))
        return false;
    if (song->path.startsWith(QLatin1String("http://")) ||
        song->path.startsWith(QLatin1String("https://")))
        return false;
    if (song->path.isEmpty()) return true;
    // `exists` is the caller's function and may throw; the song then counts as broken with its
    // path unchanged, since the path is replaced only after a file was found.
    try {
        if (exists(song->path)) return false;
        const QString repaired = resolve_local_media_path(song->path, exists);
        if (repaired.isEmpty()) return true;
        song->path = repaired;
        return false;
    } catch (...) {
        return true;
    }
}

bool is_spare_mp3_path(const QString& path) {
    return path.endsWith(QLatin1String(".mp3"), Qt::CaseInsensitive);
}

QString emergency_mp3_status(const QString& title) {
    const QString shown = title.isEmpty() ? QStringLiteral("MP3") : truncate_code_points(title, 28);
    return QString::fromUtf8("YouTube downloading — playing %1 meanwhile").arg(shown);
}

QString auto_dj_playlist_kind(const Song& song) {
    // `||` binds tighter than `?:`, so either flag alone gives "CDG".
    return song.has_cdg || song.is_karaoke ? QStringLiteral("CDG") : QStringLiteral("MP3/other");
}

} // namespace morvelin
