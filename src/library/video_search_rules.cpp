/*
 * Turns text typed by the user into a yt-dlp search, yt-dlp's JSON answer into rows, and a chosen
 * row into a song. The functions keep no state of their own: the query and options go out,
 * site_search_outcome() reads the finished run, and the remaining functions derive titles, links,
 * picture addresses and songs from a row map. A row may lack keys, and text_field() reads a
 * missing key as empty text, so the fallbacks treat missing and empty alike.
 */
#include "library/video_search_rules.h"

#include "core/config_manager.h"
#include "core/json_reader.h"
#include "core/media_cache.h"
#include "core/settings.h"
#include "core/text_utils.h"
#include "screen/media_rules.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>

namespace morvelin {

namespace {

constexpr int kFailureTextLimit = 50;
constexpr int kSiteTitleLimit = 50;

// Accepts whole numbers as well as strings, so a numeric id survives; any other kind of value
// gives empty text, which site_row() leaves out.
QString text_of(const ordered_json& value) {
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    if (value.is_number_integer()) return QString::number(value.get<qint64>());
    return {};
}

QString search_error(const QString& failure) {
    return QStringLiteral("Search error: ") + truncate_code_points(failure, kFailureTextLimit);
}

// Only the keys the panel reads cross over from the site's entry.
SearchResultRow site_row(const ordered_json& entry) {
    SearchResultRow row;
    for (const char* key : {"id", "title", "url", "webpage_url", "uploader"}) {
        if (!entry.contains(key)) continue;
        const QString text = text_of(entry[key]);
        if (!text.isEmpty()) row.insert(QString::fromLatin1(key), text);
    }
    if (entry.contains("duration") && entry["duration"].is_number()) {
        const double seconds = entry["duration"].get<double>();
        // A null, negative or non-finite length is left out of the row, and song_from_row() later
        // reads the missing key as 0.
        if (std::isfinite(seconds) && seconds >= 0) row.insert(QStringLiteral("duration"), seconds);
    }
    return row;
}

QString text_field(const SearchResultRow& row, const char* key) {
    return row.value(QString::fromLatin1(key)).toString();
}

} // namespace

QString site_search_query(const QString& box_text, bool karaoke_mode) {
    QString query = box_text.trimmed();
    if (query.isEmpty()) return {};
    // "Hello" becomes "Hello karaoke", while "hello KARAOKE" stays as typed.
    if (karaoke_mode && !query.toLower().contains(QLatin1String("karaoke")))
        query += QStringLiteral(" karaoke");
    return query;
}

QStringList site_search_options() {
    // -J prints the whole result as one JSON document, which is the form site_search_outcome()
    // parses; --flat-playlist lists the entries without resolving each video.
    return {QStringLiteral("--flat-playlist"), QStringLiteral("-J"),
            QStringLiteral("--playlist-end"),  QString::number(kSiteSearchCount),
            QStringLiteral("--quiet"),         QStringLiteral("--no-warnings"),
            QStringLiteral("--ignore-errors"), QStringLiteral("--geo-bypass")};
}

QString site_search_link(const QString& query) {
    // The query is filled in last, so a "%1" typed by the user stays plain text.
    return QStringLiteral("ytsearch%1:%2").arg(kSiteSearchCount).arg(query);
}

// The tests run from the process outwards in: start, time limit, output, JSON, entries. The first
// one that fails sets the failure text and leaves ok false.
SiteSearchOutcome site_search_outcome(const YtDlp::Result& run) {
    SiteSearchOutcome outcome;
    if (!run.started) {
        outcome.failure = search_error(run.error_text());
        return outcome;
    }
    const QByteArray out = run.out.trimmed();
    // A timeout counts even if some output arrived. Silence with exit code 0 has no error text to
    // quote, so it gets the general message, while silence with another code is reported below
    // with the tool's own text.
    if (run.timed_out || (out.isEmpty() && run.exit_code == 0)) {
        outcome.failure = QStringLiteral("Connection error");
        return outcome;
    }
    if (out.isEmpty()) {
        outcome.failure = search_error(run.error_text());
        return outcome;
    }
    // The exit code is not consulted once there is output, so the results of a run that skipped
    // failing entries are still used.
    JsonParse parsed = parse_json(out, JsonBounds::tool_output());
    if (!parsed.ok) {
        outcome.failure = search_error(QStringLiteral("unreadable answer: ") + parsed.error);
        return outcome;
    }
    ordered_json doc = std::move(parsed.value);
    // The bare word null is valid JSON, so it passes the parser and has to be caught separately.
    if (doc.is_null()) {
        outcome.failure = QStringLiteral("Connection error");
        return outcome;
    }
    // The order matters: each test makes the next one legal, as looking up a key in something that
    // is not an object would throw.
    if (!doc.is_object() || !doc.contains("entries") || !doc["entries"].is_array() ||
        doc["entries"].empty()) {
        outcome.failure = QStringLiteral("No videos found");
        return outcome;
    }
    for (const ordered_json& entry : doc["entries"]) {
        if (!entry.is_object() || entry.empty()) continue;
        const SearchResultRow row = site_row(entry);
        // An entry without an id or a visible title is dropped on its own and does not fail the
        // search; ok can therefore be true with no entries kept.
        if (text_field(row, "title").trimmed().isEmpty() || text_field(row, "id").isEmpty())
            continue;
        outcome.entries.append(row);
    }
    outcome.ok = true;
    return outcome;
}

bool row_is_local(const SearchResultRow& row) {
    return row.value(QStringLiteral("is_local")).toBool() || row_is_dir(row);
}

bool row_is_dir(const SearchResultRow& row) {
    return row.value(QStringLiteral("is_dir")).toBool();
}

QString row_link(const SearchResultRow& row) {
    // site_row() never sets path, so a site row answers with its page link first.
    for (const char* key : {"path", "webpage_url", "url"}) {
        const QString text = text_field(row, key);
        if (!text.isEmpty()) return text;
    }
    return {};
}

QString row_title_text(const SearchResultRow& row) {
    QString title = strip_control_characters(text_field(row, "title"));
    // Tested after the control characters are gone, so a title made only of them also shows as
    // "Unknown".
    if (title.isEmpty()) title = QStringLiteral("Unknown");
    return row_is_local(row) ? title : truncate_code_points(title, kSiteTitleLimit);
}

QString row_thumbnail_id(const SearchResultRow& row) {
    QString id = text_field(row, "id").trimmed();
    if (id.isEmpty()) {
        QString link = text_field(row, "url");
        if (link.isEmpty()) link = text_field(row, "webpage_url");
        const QString short_host = settings::video_site_short_host() + QLatin1Char('/');
        const int watch = link.indexOf(QLatin1String("watch?v="));
        const int short_at = link.indexOf(short_host);
        // A link with "watch?v=abcdef123&t=5" gives "abcdef123": 8 skips "watch?v=" and the text
        // ends at "&". In the short form the id follows the host and ends at "?".
        if (watch >= 0)
            id = link.mid(watch + 8).section(QLatin1Char('&'), 0, 0);
        else if (short_at >= 0)
            id = link.mid(short_at + short_host.size()).section(QLatin1Char('?'), 0, 0);
    }
    static const QRegularExpression refused(QStringLiteral("[/\\\\: ]"));
    // Applies to ids from either source. A local row's id is its full path, so its separators rule
    // it out here and no picture is requested.
    if (id.size() < 6 || id.size() > 20 || id.contains(refused)) return {};
    return id;
}

QString thumbnail_url(const QString& base, const QString& id) {
    QString root = base;
    // All trailing slashes go, so a base with or without them gives a single slash before "vi".
    while (root.endsWith(QLatin1Char('/')))
        root.chop(1);
    return root + QStringLiteral("/vi/") + id + QStringLiteral("/mqdefault.jpg");
}

QString resolve_path_text(const QString& text) {
    // Trimmed before the link test, so that blanks around a pasted link do not make it look like a
    // file path.
    const QString stripped = text.trimmed();
    // Folding "//" would break a link, so only file paths are normalised.
    if (is_http_link(stripped)) return stripped;
    return normalize_path(stripped);
}

QString resolve_row_path(const SearchResultRow& row) {
    // id comes last because a site's id is neither a link nor a path; it serves only when the
    // other three are empty.
    for (const char* key : {"path", "webpage_url", "url", "id"}) {
        const QString text = text_field(row, key);
        if (!text.isEmpty()) return resolve_path_text(text);
    }
    return {};
}

QString row_site_page_link(const SearchResultRow& row) {
    QString link = text_field(row, "webpage_url");
    // url is looked at only when webpage_url is empty; whichever is chosen must then pass the site
    // test.
    if (link.isEmpty()) link = text_field(row, "url");
    return is_video_site_item_link(link) ? link : QString();
}

SongPtr song_from_row(const SearchResultRow& row, const QString& path) {
    const bool local = row_is_local(row);
    QString title = text_field(row, "title");
    if (title.isEmpty()) title = QFileInfo(path).completeBaseName();
    QString artist = text_field(row, "uploader");
    if (artist.isEmpty()) artist = local ? QStringLiteral("Local") : QStringLiteral("YouTube");
    auto song = Song::make(title, artist, path,
                           local ? QStringLiteral("local") : QStringLiteral("youtube"));
    const double duration = row.value(QStringLiteral("duration")).toDouble();
    // A missing or unreadable length arrives as 0, so 0.0 stands for unknown as well.
    song->duration = std::isfinite(duration) && duration > 0 ? duration : 0.0;
    song->has_cdg = row.value(QStringLiteral("has_cdg")).toBool();
    if (!local) {
        const QString page = row_site_page_link(row);
        // Without a page link on the row, the resolved path takes its place, so both link fields
        // hold the same text.
        song->webpage_url = page.isEmpty() ? path : page;
        song->youtube_url = song->webpage_url;
        song->direct_url.clear();
    }
    return song;
}

} // namespace morvelin
