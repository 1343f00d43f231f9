#pragma once
// The ADD URL rules that need no window: what a pasted link is, the songs it becomes, the
// parser of M3U, M3U8, PLS and plain link lists with the decoding of their bytes, and the flat
// listing of a video-site playlist or channel through yt-dlp.

#include "core/song.h"
#include "core/ytdlp.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

namespace morvelin {

// A video-site listing keeps at most this many videos; yt-dlp is asked for no more.
inline constexpr int kYtListMaxEntries = 500;
inline constexpr int kYtListTimeoutMs = 180000;
// A remote list download ends with "list too large" past this many bytes (a ".m3u" link that is
// really a live stream never ends), and as a whole within the deadline.
inline constexpr qint64 kListDownloadMaxBytes = 2 * 1024 * 1024;
inline constexpr int kListDownloadTimeoutMs = 30000;

// One entry of a parsed list or a listing: its title and its http(s) link; the listing also
// gives the video id (or the link when there is none).
struct ListEntry {
    QString title;
    QString url;
    QString id;
    bool operator==(const ListEntry&) const = default;
};

// --- what a link is ---

enum class UrlImportKind {
    empty_link,      // status "Error: empty URL"
    not_http,        // warning "URL must start with http:// or https://"
    paste_list,      // a paste-service text list, fetched through its raw link
    remote_list,     // an M3U, M3U8 or PLS list
    video_site_list, // a video-site playlist or channel
    single_item,     // one video-site video or one stream
};

struct UrlImportRoute {
    UrlImportKind kind = UrlImportKind::empty_link;
    QString list_name; // the custom name, else "Pastebin list" / "M3U Playlist"; video-site
                       // lists keep the custom name, possibly empty
    QString list_kind; // "pastebin" or "m3u" for the two fetched kinds, else ""
};

// The route of one stripped link and custom name, first match winning: empty; not beginning
// "http://" or "https://" (as typed); the paste service's host; ".m3u8", ".m3u" or ".pls"
// anywhere or a trailing "m3u" (both in lower case); a video-site list or channel; else one item.
UrlImportRoute url_import_route(const QString& link, const QString& custom_name);

// On the stripped lower-case link: the video site's domain or short-link host, together with
// "list=" or one of "/playlist", "/channel/", "/c/", "/user/", "/@", "/videos", "/streams",
// "/releases".
bool _is_youtube_list_or_channel(const QString& link);

// The raw-text link of a paste-service link: a link of another host is returned (stripped) as
// it is; a "/raw/" link loses its query; a page link becomes "https://<host>/raw/<id>", the id
// being the first run of letters and digits after "<host>/" (else the link is returned as it is).
QString _normalize_pastebin_raw_url(const QString& link);

// --- video-site links ---

// The video id of a link: the run of letters, digits, "_" and "-" after "<short host>/", else
// after a "v=" that follows "?" or "&"; the hosts in any letter case, the id as written. "" when
// there is none.
QString video_site_link_id(const QString& link);
// "https://www.<video site domain>/watch?v=<id>".
QString video_site_watch_link(const QString& id);
// The watch link of the link's video id, or the link itself when it has none.
QString canonical_video_site_link(const QString& link);

// --- the songs a link becomes (each with a new id, duration 0) ---

struct SingleItemImport {
    SongPtr song;
    bool video_site = false; // a "YouTube" song, else a stream
    bool cleaned = false;    // the link was replaced by its canonical watch link
    QString status;          // "YouTube added: <title>" / "Stream added: <title>", title cut to 40
};
// A single link (as typed: only lower-case host names make it the video site's): a video-site
// video (its canonical watch link when an id is found) or an audio stream.
SingleItemImport single_item_import(const QString& link, const QString& custom_name);
// A video of a video-site listing: artist the list's title, else the custom name, else "YouTube".
SongPtr video_list_song(const ListEntry& entry, const QString& list_title,
                        const QString& custom_name);
// A link of a remote list: a video-site link (recognised in lower case) with its canonical
// watch link, else a stream whose artist is the list name (else "Playlist").
SongPtr remote_list_song(const ListEntry& entry, const QString& list_name);
// A video-site song among imported ones: source "youtube", or an http(s) link that mentions the
// video site.
bool is_imported_video_site_song(const Song& song);
// How many of the songs is_imported_video_site_song counts, at the cost of one look per song.
int count_imported_video_site_songs(const std::vector<SongPtr>& songs);

// --- lists ---

// The text of a downloaded list: UTF-8 (a byte-order mark dropped), or, when the bytes are not
// valid UTF-8, Latin-1.
QString decode_list_text(const QByteArray& bytes);
// A well-formed absolute http(s) link with a host, free of white space and control characters.
bool is_well_formed_web_link(const QString& link);
// Every http(s) link of an M3U, M3U8, PLS or plain list, line by line in list order, then the
// PLS "File<n>" links in ascending n. Titles: the "#EXTINF:" text after its first comma, or
// "Title<n>", else "<base> <n>" (n counting the line entries, or the PLS number). Links that
// are not well-formed http(s) links (relative entries, other schemes) are left out.
std::vector<ListEntry> _parse_m3u_or_link_list(const QString& text,
                                               const QString& base_title = QStringLiteral("Track"));

// --- video-site listings ---

struct YtListing {
    bool ok = false;
    QString error; // the failure's text (yt-dlp's last error line when it gave one)
    QString title; // the list's title, or ""
    std::vector<ListEntry> entries;
};

// The yt-dlp options of a flat listing without download, bounded to kYtListMaxEntries. The
// link follows them after "--" (YtDlp::run adds both).
QStringList yt_list_options();
// The entries of a listing document: at most kYtListMaxEntries, in order; an entry's link is
// its "url", else "webpage_url", an id alone becoming its watch link; a single video's
// document gives itself. Every link is a well-formed http(s) link.
YtListing parse_yt_listing_document(const ordered_json& document);
// The outcome of a yt-dlp run: a complete JSON document counts whatever the exit status (yt-dlp
// exits 1 when it skipped failing entries), unless a failed run left no video in it. No output,
// truncated or unreadable output, a time-out or a failed start is a failure, never an empty list.
YtListing parse_yt_listing(const YtDlp::Result& result);
// Lists a playlist or channel link through the yt-dlp program; a link that
// is_video_site_item_link refuses never reaches it. Blocks: worker threads only.
YtListing list_video_site_link(const QString& link, const YtDlp::CancelCheck& cancelled = {},
                               int timeout_ms = kYtListTimeoutMs);

} // namespace morvelin
