#pragma once
// The rules of the VIDEO SEARCH panel that need no window: the site query and how yt-dlp's answer
// becomes result rows, the texts and links of a row, the thumbnail address of a row, and the song
// a double-clicked row becomes.

#include "core/song.h"
#include "core/ytdlp.h"

#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

namespace morvelin {

// One row of the result table, local or from the video site (keys id, title, path, webpage_url,
// url, uploader, is_local, is_dir, has_cdg, duration; a site row holds what the site gave).
using SearchResultRow = QVariantMap;

// The results asked of the site per search.
constexpr int kSiteSearchCount = 15;
// yt-dlp may take this long for one search before it counts as no answer.
constexpr int kSiteSearchTimeoutMs = 45000;
// Pictures larger than this are refused, and a download may take at most this long.
constexpr qint64 kThumbnailMaxBytes = 512 * 1024;
constexpr int kThumbnailDeadlineMs = 6000;

// The box text stripped; in KARAOKE mode with " karaoke" appended unless it already holds the
// word in any case. Empty for a blank box.
QString site_search_query(const QString& box_text, bool karaoke_mode);

// The yt-dlp options of a flat site search: at most 15 entries, quiet, warnings off, failing
// entries skipped, the geographic bypass on. The link is "ytsearch15:<query>".
QStringList site_search_options();
QString site_search_link(const QString& query);

// What a finished yt-dlp search run shows: the kept entries, or the failure text for
// "YouTube error: <text>".
struct SiteSearchOutcome {
    bool ok = false;
    QVariantList entries; // SearchResultRow maps, in the site's order
    QString failure;      // "Connection error", "No videos found" or "Search error: ..."
};
SiteSearchOutcome site_search_outcome(const YtDlp::Result& run);

// --- rows ---
bool row_is_local(const SearchResultRow& row);
bool row_is_dir(const SearchResultRow& row);
// The first non-empty of path, webpage_url and url.
QString row_link(const SearchResultRow& row);
// The Title cell: the title ("Unknown" when empty) without control characters, cut to 50
// characters for a site row.
QString row_title_text(const SearchResultRow& row);

// The video id a site row's picture is fetched for: its id, else taken from its link; "" when
// the id is not one the thumbnail host could serve (6 to 20 characters, no "/", "\", ":" or
// space).
QString row_thumbnail_id(const SearchResultRow& row);
// "<base>/vi/<id>/mqdefault.jpg".
QString thumbnail_url(const QString& base, const QString& id);

// The normalised, stripped path of a row (first non-empty of path, webpage_url, url, id) or of a
// text; "" when none.
QString resolve_row_path(const SearchResultRow& row);
QString resolve_path_text(const QString& text);

// The song a double-click puts into the DJ playlist. `path` is the row's resolved path (for a
// site row the page link when it has one).
SongPtr song_from_row(const SearchResultRow& row, const QString& path);
// The page link of a site row when it is the video site's (webpage_url, else url), else "".
QString row_site_page_link(const SearchResultRow& row);

} // namespace morvelin
