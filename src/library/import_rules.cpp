/*
 * Decides what a pasted link or list is and turns it into songs. url_import_route sorts a link
 * into a kind; single_item_import handles one item, while lists pass through ListEntry:
 * _parse_m3u_or_link_list makes entries from list text for remote_list_song, and
 * list_video_site_link makes them from yt-dlp's answer for video_list_song. web_link_of is the
 * gate both parsers share: a line or listing entry without a usable http(s) link is dropped there.
 * The site and paste hosts come from the settings and may be empty.
 */
#include "library/import_rules.h"

#include "core/json_reader.h"
#include "core/media_cache.h"
#include "core/settings.h"
#include "core/text_utils.h"
#include "screen/media_rules.h"
#include "transport/load_rules.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>
#include <algorithm>
#include <map>
#include <optional>

namespace morvelin {

namespace {

// The single-item test looks at the link as typed, so only lower-case host names count there.
bool names_video_site_as_typed(const QString& link) {
    // An empty host setting must match nothing, yet a string contains the empty string, hence the
    // two isEmpty tests.
    const QString domain = settings::video_site_domain();
    const QString short_host = settings::video_site_short_host();
    return (!domain.isEmpty() && link.contains(domain)) ||
           (!short_host.isEmpty() && link.contains(short_host));
}

bool begins_http(const QString& text) {
    return text.startsWith(QLatin1String("http"));
}

// The link goes into path, webpage_url and youtube_url alike, and the source "youtube" is what
// is_imported_video_site_song looks for first.
SongPtr video_site_song(const QString& title, const QString& artist, const QString& link) {
    SongPtr song = Song::make(title, artist, link, QStringLiteral("youtube"));
    song->webpage_url = link;
    song->youtube_url = link;
    return song;
}

SongPtr stream_song(const QString& title, const QString& artist, const QString& link) {
    SongPtr song = Song::make(title, artist, link, QStringLiteral("url"));
    song->direct_url = link;
    return song;
}

// Refuses blanks, control and invisible format characters. Surrogates are refused as well, so a
// link with a character beyond 16 bits, such as an emoji, is not well formed as written and
// web_link_of tries its encoded form.
bool is_link_character_ok(QChar c) {
    switch (c.category()) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return false;
    default:
        return true;
    }
}

// The link a list line stands for: as written when it is well formed, else its percent-encoded
// form (lists often hold links with blanks or non-ASCII letters); none when it is no http(s) link.
std::optional<QString> web_link_of(const QString& text) {
    if (!is_http_link(text)) return std::nullopt;
    if (is_well_formed_web_link(text)) return text;
    // Tolerant mode accepts blanks that a well-formed link may not hold, and the encoding then
    // mends them: "/a b.mp3" becomes "/a%20b.mp3". The result is tested again, since encoding
    // alone does not make a link well formed.
    const QUrl tolerant(text, QUrl::TolerantMode);
    if (!tolerant.isValid()) return std::nullopt;
    const QString encoded = QString::fromLatin1(tolerant.toEncoded(QUrl::FullyEncoded));
    if (is_http_link(encoded) && is_well_formed_web_link(encoded)) return encoded;
    return std::nullopt;
}

// PLS entry numbers in numeric order, however many digits they have.
struct EntryNumberLess {
    // Without leading zeros the shorter number is the smaller, so "9" comes before "10" with no
    // conversion that could overflow. entry_number must have stripped the zeros.
    bool operator()(const QString& a, const QString& b) const {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    }
};

// Strips leading zeros but keeps the last digit: "007" becomes "7" and "000" becomes "0". File01
// and Title1 thus meet under one number.
QString entry_number(const QString& digits) {
    int first = 0;
    while (first < digits.size() - 1 && digits.at(first) == QLatin1Char('0'))
        ++first;
    return digits.mid(first);
}

YtListing failed(const QString& error) {
    YtListing listing;
    listing.error = error;
    return listing;
}

// yt-dlp's last error line; `otherwise` when a run that exited 0 said nothing.
QString last_error_line(const YtDlp::Result& result, const QString& otherwise) {
    if (result.exit_code != 0 || !result.err.trimmed().isEmpty()) return result.error_text();
    return otherwise;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// What a link is

UrlImportRoute url_import_route(const QString& link, const QString& custom_name) {
    const QString url = link.trimmed();
    const QString name = custom_name.trimmed();
    UrlImportRoute route;
    if (url.isEmpty()) return route;
    if (!is_http_link(url)) {
        route.kind = UrlImportKind::not_http;
        return route;
    }
    const QString lower = url.toLower();
    const QString paste_host = settings::paste_host().toLower();
    // The order of the tests decides: a paste link that also contains ".m3u" is a paste list, and
    // a link with both ".pls" and "list=" is a remote list.
    if (!paste_host.isEmpty() && lower.contains(paste_host)) {
        route.kind = UrlImportKind::paste_list;
        route.list_name = name.isEmpty() ? QStringLiteral("Pastebin list") : name;
        route.list_kind = QStringLiteral("pastebin");
        return route;
    }
    // Trailing slashes are cut so that a link ending in "/m3u/" passes the endsWith test below.
    QString trimmed_end = lower;
    while (trimmed_end.endsWith(QLatin1Char('/')))
        trimmed_end.chop(1);
    if (lower.contains(QLatin1String(".m3u8")) || lower.contains(QLatin1String(".m3u")) ||
        lower.contains(QLatin1String(".pls")) || trimmed_end.endsWith(QLatin1String("m3u"))) {
        route.kind = UrlImportKind::remote_list;
        route.list_name = name.isEmpty() ? QStringLiteral("M3U Playlist") : name;
        route.list_kind = QStringLiteral("m3u");
        return route;
    }
    if (_is_youtube_list_or_channel(url)) {
        route.kind = UrlImportKind::video_site_list;
        route.list_name = name;
        return route;
    }
    route.kind = UrlImportKind::single_item;
    return route;
}

// Looks for the marks anywhere in the link, so a watch link such as "watch?v=abc&list=xyz" counts
// as a list.
bool _is_youtube_list_or_channel(const QString& link) {
    const QString lower = link.trimmed().toLower();
    if (!mentions_video_site(lower)) return false;
    static const char* const kListMarks[] = {"list=",   "/playlist", "/channel/",
                                             "/c/",     "/user/",    "/@",
                                             "/videos", "/streams",  "/releases"};
    for (const char* mark : kListMarks)
        if (lower.contains(QLatin1String(mark))) return true;
    return false;
}

QString _normalize_pastebin_raw_url(const QString& link) {
    const QString url = link.trimmed();
    const QString host = settings::paste_host().toLower();
    if (host.isEmpty() || !url.toLower().contains(host)) return url;
    if (url.toLower().contains(QLatin1String("/raw/"))) {
        const qsizetype query = url.indexOf(QLatin1Char('?'));
        return query < 0 ? url : url.left(query);
    }
    const QRegularExpression page(QRegularExpression::escape(host + QLatin1Char('/')) +
                                  QStringLiteral("([A-Za-z0-9]+)"));
    // Matches the link as written, not its lower-case copy, because the paste's code must keep its
    // case: "/AbC123" becomes "/raw/AbC123".
    const QRegularExpressionMatch m = page.match(url);
    if (!m.hasMatch()) return url;
    return QStringLiteral("https://") + host + QStringLiteral("/raw/") + m.captured(1);
}

// ---------------------------------------------------------------------------------------------
// Video-site links

QString video_site_link_id(const QString& link) {
    // The short form is tried first, and its pattern is built at each call since the host is a
    // setting. An id ends at the first character outside the set: "?v=ab_1&t=30" gives "ab_1".
    const QString short_host = settings::video_site_short_host();
    if (!short_host.isEmpty()) {
        const QRegularExpression short_form(
            QRegularExpression::escape(short_host + QLatin1Char('/')) +
                QStringLiteral("([A-Za-z0-9_-]+)"),
            QRegularExpression::CaseInsensitiveOption);
        const QRegularExpressionMatch m = short_form.match(link);
        if (m.hasMatch()) return m.captured(1);
    }
    static const QRegularExpression parameter(QStringLiteral("[?&]v=([A-Za-z0-9_-]+)"));
    const QRegularExpressionMatch m = parameter.match(link);
    return m.hasMatch() ? m.captured(1) : QString();
}

// The id may be text from a yt-dlp listing, so it is encoded to stay inside the v parameter.
QString video_site_watch_link(const QString& id) {
    return QStringLiteral("https://www.") + settings::video_site_domain() +
           QStringLiteral("/watch?v=") + QString::fromLatin1(QUrl::toPercentEncoding(id));
}

// Other parameters, such as a list or a start time, are dropped, so links to one video come out
// equal. A link without an id comes back unchanged.
QString canonical_video_site_link(const QString& link) {
    const QString id = video_site_link_id(link);
    return id.isEmpty() ? link : video_site_watch_link(id);
}

// ---------------------------------------------------------------------------------------------
// Songs

SingleItemImport single_item_import(const QString& link, const QString& custom_name) {
    SingleItemImport item;
    QString url = link.trimmed();
    const QString name = custom_name.trimmed();
    if (names_video_site_as_typed(url)) {
        const QString id = video_site_link_id(url);
        if (!id.isEmpty()) {
            url = video_site_watch_link(id);
            item.cleaned = true;
        }
    }
    // Tested again on the link as it now stands; a site link without an id gets here untouched and
    // still becomes a video song.
    if (names_video_site_as_typed(url)) {
        item.video_site = true;
        item.song = video_site_song(name.isEmpty() ? QStringLiteral("YouTube Video") : name,
                                    QStringLiteral("YouTube"), url);
        item.status =
            QStringLiteral("YouTube added: ") + truncate_code_points(item.song->title, 40);
        return item;
    }
    QString title = name;
    if (title.isEmpty())
        title = url.toLower().contains(QLatin1String(".mp3")) ? QStringLiteral("MP3 Stream")
                                                              : QStringLiteral("Audio Stream");
    item.song = stream_song(title, QStringLiteral("Stream"), url);
    item.status = QStringLiteral("Stream added: ") + truncate_code_points(title, 40);
    return item;
}

SongPtr video_list_song(const ListEntry& entry, const QString& list_title,
                        const QString& custom_name) {
    QString artist = list_title;
    if (artist.isEmpty()) artist = custom_name;
    if (artist.isEmpty()) artist = QStringLiteral("YouTube");
    return video_site_song(entry.title.isEmpty() ? QStringLiteral("YouTube") : entry.title, artist,
                           entry.url);
}

SongPtr remote_list_song(const ListEntry& entry, const QString& list_name) {
    // An entry without a link gives a null song, which the caller has to skip.
    if (entry.url.isEmpty()) return nullptr;
    const QString stripped = entry.title.trimmed();
    const QString title = stripped.isEmpty() ? QStringLiteral("Track") : stripped;
    if (mentions_video_site(entry.url))
        return video_site_song(title, QStringLiteral("YouTube"),
                               canonical_video_site_link(entry.url));
    return stream_song(title, list_name.isEmpty() ? QStringLiteral("Playlist") : list_name,
                       entry.url);
}

bool is_imported_video_site_song(const Song& song) {
    return song.source == QLatin1String("youtube") ||
           (is_http_link(song.path) && mentions_video_site(song.path));
}

// Applies the rule of is_imported_video_site_song with its own host test, so a change to one
// belongs in the other too. Null songs are not counted.
int count_imported_video_site_songs(const std::vector<SongPtr>& songs) {
    // The hosts are read once: a list of 100,000 links would read the settings 200,000 times.
    const QString domain = settings::video_site_domain();
    const QString short_host = settings::video_site_short_host();
    const auto mentions = [&](const QString& path) {
        return (!domain.isEmpty() && path.contains(domain, Qt::CaseInsensitive)) ||
               (!short_host.isEmpty() && path.contains(short_host, Qt::CaseInsensitive));
    };
    return static_cast<int>(std::count_if(songs.begin(), songs.end(), [&](const SongPtr& song) {
        return song && (song->source == QLatin1String("youtube") ||
                        (is_http_link(song->path) && mentions(song->path)));
    }));
}

// ---------------------------------------------------------------------------------------------
// Lists

QString decode_list_text(const QByteArray& bytes) {
    // Stateless, so bytes cut off inside a sequence at the end count as an error too.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(bytes);
    // One bad sequence sends the whole text to Latin-1, which cannot fail because a byte is one
    // character there: a lone byte E9 reads as "é".
    if (!utf8.hasError()) return text;
    const QByteArray bom("\xEF\xBB\xBF");
    return QString::fromLatin1(bytes.startsWith(bom) ? bytes.mid(bom.size()) : bytes);
}

bool is_well_formed_web_link(const QString& link) {
    if (!is_http_link(link)) return false;
    for (const QChar c : link)
        if (!is_link_character_ok(c)) return false;
    const QUrl url(link, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// Reads M3U, PLS and bare link lists in one pass. M3U and bare links become entries at once, in
// line order; PLS links and titles are gathered by number first, because a title may come before
// or after its link, and follow at the end. Lines that fit nothing are dropped without an error.
std::vector<ListEntry> _parse_m3u_or_link_list(const QString& text, const QString& base_title) {
    std::vector<ListEntry> entries;
    if (text.isEmpty()) return entries;
    const QString base = base_title.isEmpty() ? QStringLiteral("Track") : base_title;
    QString body = text;
    if (body.startsWith(QChar(0xFEFF))) body.remove(0, 1);
    body.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    body.replace(QLatin1Char('\r'), QLatin1Char('\n'));

    static const QRegularExpression pls_line(QStringLiteral("^(file|title)(\\d+)=(.*)$"),
                                             QRegularExpression::CaseInsensitiveOption);
    std::map<QString, QString, EntryNumberLess> pls_links;
    std::map<QString, QString, EntryNumberLess> pls_titles;
    bool pls = false;
    QString pending_title;

    for (const QString& raw : body.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.isEmpty()) continue;
        const QString lower = line.toLower();
        if (lower.startsWith(QLatin1String("[playlist]")) ||
            lower.startsWith(QLatin1String("numberofentries"))) {
            pls = true;
            continue;
        }
        // FileN= and TitleN= lines count without a "[playlist]" header too. A line that misses the
        // pattern goes on to the tests below.
        if (pls || lower.startsWith(QLatin1String("file")) ||
            lower.startsWith(QLatin1String("title"))) {
            const QRegularExpressionMatch m = pls_line.match(line);
            if (m.hasMatch()) {
                auto& store =
                    m.captured(1).toLower() == QLatin1String("file") ? pls_links : pls_titles;
                store[entry_number(m.captured(2))] = m.captured(3).trimmed();
                continue;
            }
        }
        if (line.startsWith(QLatin1String("#EXTINF:"))) {
            // Cut at the first comma, so later commas stay in the title: "#EXTINF:215,One, Two"
            // gives "One, Two".
            const qsizetype comma = line.indexOf(QLatin1Char(','));
            pending_title = comma < 0 ? QString() : line.mid(comma + 1).trimmed();
            continue;
        }
        // Other directives and comments leave the pending title alone, so one may stand between
        // #EXTINF and its link.
        if (line.startsWith(QLatin1Char('#'))) continue;
        // Any entry line uses up the title announced for it, also one that is not kept.
        const QString title = pending_title;
        pending_title.clear();
        // The fallback number counts kept entries: after two kept links the next untitled one is
        // "Track 3" with the default base, however many lines were dropped.
        if (const std::optional<QString> link = web_link_of(line)) {
            entries.push_back({title.isEmpty()
                                   ? base + QLatin1Char(' ') + QString::number(entries.size() + 1)
                                   : title,
                               *link, QString()});
        }
    }

    // Here the fallback takes the file's own number, so File7 without a title is "Track 7" even
    // when it is the first entry. Titles without a link are left out.
    for (const auto& [number, value] : pls_links) {
        const std::optional<QString> link = web_link_of(value);
        if (!link) continue;
        const auto titled = pls_titles.find(number);
        const QString title = titled == pls_titles.end() ? QString() : titled->second;
        entries.push_back(
            {title.isEmpty() ? base + QLatin1Char(' ') + number : title, *link, QString()});
    }
    return entries;
}

// ---------------------------------------------------------------------------------------------
// Video-site listings

QStringList yt_list_options() {
    // Asks for one JSON document covering the whole list, without opening each video; unavailable
    // videos are passed over, and the list stops at kYtListMaxEntries.
    return {QStringLiteral("--flat-playlist"), QStringLiteral("-J"),
            QStringLiteral("--ignore-errors"), QStringLiteral("--no-warnings"),
            QStringLiteral("--playlist-end"),  QString::number(kYtListMaxEntries)};
}

YtListing parse_yt_listing_document(const ordered_json& document) {
    if (!document.is_object()) return failed(QStringLiteral("unreadable yt-dlp answer"));
    YtListing listing;
    listing.ok = true;
    listing.title = json_text_at(document, "title");
    // A link that web_link_of refuses drops the entry; a kept link doubles as the id when yt-dlp
    // gave none.
    const auto keep = [&](const QString& id, const QString& title, const QString& link) {
        if (const std::optional<QString> web = web_link_of(link))
            listing.entries.push_back({title, *web, id.isEmpty() ? *web : id});
    };
    const auto list = document.find("entries");
    if (list != document.end() && list->is_array()) {
        for (const ordered_json& entry : *list) {
            if (static_cast<int>(listing.entries.size()) >= kYtListMaxEntries) break;
            // With --ignore-errors an unavailable video can appear as null.
            if (!entry.is_object() || entry.empty()) continue;
            const QString id = json_text_at(entry, "id");
            QString title = json_text_at(entry, "title");
            if (title.isEmpty()) title = id.isEmpty() ? QStringLiteral("YouTube") : id;
            QString link = json_text_at(entry, "url");
            if (link.isEmpty()) link = json_text_at(entry, "webpage_url");
            // A flat listing may give a bare id where a link belongs: id "ab1" with url "ab1"
            // becomes the watch link. When there is no id, the url itself is taken as one further
            // down.
            if (!id.isEmpty() && !begins_http(link)) link = video_site_watch_link(id);
            if (link.isEmpty()) continue;
            if (!begins_http(link)) link = video_site_watch_link(link);
            keep(id, title, link);
        }
    }
    const QString single_id = json_text_at(document, "id");
    // An answer about a single video has no "entries"; its own id and page link make the one
    // entry.
    if (listing.entries.empty() && !single_id.isEmpty()) {
        QString title = listing.title.isEmpty() ? QStringLiteral("YouTube") : listing.title;
        QString link = json_text_at(document, "webpage_url");
        if (link.isEmpty()) link = video_site_watch_link(single_id);
        keep(single_id, title, link);
    }
    return listing;
}

YtListing parse_yt_listing(const YtDlp::Result& result) {
    // The output of such a run may be missing or cut off, so it is not read.
    if (!result.started || result.cancelled || result.timed_out) return failed(result.error_text());
    // A non-zero exit is no failure by itself: with --ignore-errors yt-dlp can miss some videos
    // and still print the others.
    const bool exit_ok = result.exit_code == 0;
    const QByteArray out = result.out.trimmed();
    if (out.isEmpty())
        return failed(last_error_line(result, QStringLiteral("yt-dlp printed no listing")));
    // Undecodable bytes become replacement characters rather than failing the whole listing.
    const QByteArray text = QString::fromUtf8(out).toUtf8();
    const JsonParse parsed = parse_json(text, JsonBounds::tool_output());
    // After a failed run yt-dlp's own error says more than the parse error it led to.
    if (!parsed.ok)
        return failed(exit_ok ? QStringLiteral("unreadable yt-dlp answer: ") + parsed.error
                              : result.error_text());
    YtListing listing = parse_yt_listing_document(parsed.value);
    if (!listing.ok) return failed(exit_ok ? listing.error : result.error_text());
    // A failed run that left no video is a failure, not an empty list.
    if (!exit_ok && listing.entries.empty()) return failed(result.error_text());
    return listing;
}

YtListing list_video_site_link(const QString& link, const YtDlp::CancelCheck& cancelled,
                               int timeout_ms) {
    // Tested before the run, so a link of another kind does not reach yt-dlp.
    if (!is_video_site_item_link(link))
        return failed(QStringLiteral("not a video-site link: ") + truncate_code_points(link, 200));
    if (YtDlp::executable().isEmpty())
        return failed(QStringLiteral("yt-dlp is required to import playlists/channels."));
    // Waits until yt-dlp ends, times out or is cancelled, so this call does not belong on the GUI
    // thread.
    return parse_yt_listing(
        YtDlp::run(yt_list_options(), {link}, timeout_ms, QString(), cancelled));
}

} // namespace morvelin
