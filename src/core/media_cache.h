#pragma once
// The media cache of video-site items: one downloaded file per video id, kept while it is
// younger than ten hours, and the download and stream-link steps that fill it.
// Lookups and the purge run on the calling thread; the download steps block (worker threads).

#include "core/ytdlp.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace morvelin {

// A cached file counts for this long (seconds) unless a caller says otherwise.
inline constexpr double kYtCacheMaxAge = 36000.0;
// A cached file must be larger than this many bytes.
inline constexpr qint64 kYtCacheMinBytes = 50000;

// The browser text sent with every video-site request.
QString yt_browser_user_agent();

// True for an http(s) link whose host is one of the configured video-site hosts: the only links
// handed to yt-dlp as video-site items.
bool is_video_site_item_link(const QString& url);

// "yt_cache" in ".trevasko" of the home folder, created with its parents; when that fails, a
// private "morvelin_yt_cache" folder in the temporary folder (created 0700; an existing one is
// used only when it is a real folder owned by this user that nobody else may enter). "" when
// neither can be had.
QString _yt_cache_dir();

// The video id of a link ("v=", "/shorts/" or the short-link host, then 6-20 id characters), or
// the first 16 hex digits of the SHA-1 of the link.
QString _yt_video_id(const QString& url);

// True when `path` is a cache hit: a regular file, not a partial download, at most `max_age_s`
// old by the wall clock and larger than kYtCacheMinBytes.
bool _yt_is_cache_hit(const QString& path, double max_age_s = kYtCacheMaxAge);

// Deletes every file of the cache folder older than `max_age_s`.
void _yt_cache_cleanup(double max_age_s = kYtCacheMaxAge);

// The first cache hit for the link's video id.
std::optional<QString> _yt_cache_lookup(const QString& url, double max_age_s = kYtCacheMaxAge);

struct YtMediaResult {
    std::optional<QString> path; // a cached file, or a stream link
    std::optional<double> duration;
};

// The cached file of the link, downloading it when there is none. A link that is not a
// video-site item is refused (logged, no result). Returns early once `cancelled` answers true.
YtMediaResult _yt_download_to_cache(const QString& url, double max_age_s = kYtCacheMaxAge,
                                    const YtDlp::CancelCheck& cancelled = {});

// A direct stream link for the item: three attempts over three formats.
YtMediaResult _yt_extract_stream_with_retries(const QString& url,
                                              const YtDlp::CancelCheck& cancelled = {});

// The playable link of an item description: its "url", else the first entry of
// "requested_formats" (else "formats") with a link and both an audio and a video codec, else the
// first entry with a link. "" when there is none.
QString _yt_stream_link_of(const ordered_json& description);

// The description's "duration" when it is a number above 0.
std::optional<double> _yt_duration_of(const ordered_json& description);

} // namespace morvelin
