#pragma once
// How a deck's item is shown, and the link rules the screen manager loads by.

#include <QString>
#include <QStringList>
#include <optional>

namespace morvelin {

// "audio" (the background picture on screen), "cdg" (CD+G graphics over the audio), "video",
// or "unknown" (the decision failed).
using MediaKind = QString;
namespace media_kind {
inline const QString audio = QStringLiteral("audio");
inline const QString cdg = QStringLiteral("cdg");
inline const QString video = QStringLiteral("video");
inline const QString unknown = QStringLiteral("unknown");
} // namespace media_kind

// A path that begins "http://" or "https://".
bool is_http_link(const QString& path);

// A video-site watch page: the lower-cased link holds the site's domain followed by "/watch" or
// "/shorts/", or its short-link host followed by "/". The set hosts, or the ones given; an
// empty host matches nothing.
bool is_video_site_page(const QString& url);
bool is_video_site_page(const QString& url, const QString& domain, const QString& short_host);

// An http link that holds one of the video site's media-stream hosts (the set ones, or the ones
// given); an empty host matches nothing.
bool is_stream_link(const QString& url);
bool is_stream_link(const QString& url, const QStringList& stream_hosts);

// The CD+G file beside an audio path: the path without its extension plus ".cdg", then ".CDG"
// (the path's own letter case kept); none for links or when neither exists.
std::optional<QString> cdg_companion(const QString& path);

// First match wins: a link is "video"; a CD+G companion makes "cdg"; the caller's audio-only
// verdict or a common audio extension makes "audio"; anything else is "video".
MediaKind decide_media_kind(const QString& path, bool has_companion, bool is_audio_only);

// The loudness-levelling chains of the mixer's AF switch: 0 OFF, 1 MED, 2 HI.
QString audio_filter_chain(int state);
// "OFF", "MED", "HI", or "" for any other state.
QString audio_filter_name(int state);

} // namespace morvelin
