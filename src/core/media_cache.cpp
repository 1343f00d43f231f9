/*
 * Fetches media from video-site links with yt-dlp, keeps the files in a cache folder, and can
 * instead find a direct stream link. A file is named by an id taken from its link, and that name
 * ties lookup, download and reuse together; there is no index beside the folder itself. A download
 * first refuses foreign links, then tries the cache, then runs yt-dlp over a list of formats, and
 * last repeats this with runs that also print a description. Stream extraction leaves the cache
 * alone and only reads descriptions. Failures are logged and come back as empty results, and a
 * cancel check is asked before each run.
 */
#include "core/media_cache.h"

#include "core/clock.h"
#include "core/discovery.h"
#include "core/json_reader.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/settings.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>
#include <QUrl>
#include <exception>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace morvelin {

namespace {

// Limit for a single yt-dlp run, not for a whole download: 180000 ms is three minutes, and each
// format tried gets it anew.
constexpr int kRunTimeoutMs = 180000;
const char* const kExtractorArgs = "youtube:player_client=android,ios,web";

// Tried in order, one run each. Inside an entry the slashes are yt-dlp's own fallbacks, so the
// first entry already goes from an mp4 with sound and picture down to whatever is best. The last
// entry settles for sound alone.
const QStringList& cli_formats() {
    static const QStringList formats{
        QStringLiteral("best[acodec!=none][vcodec!=none][height<=720][ext=mp4]/"
                       "best[acodec!=none][vcodec!=none][height<=720]/best[height<=720]/best"),
        QStringLiteral("best[height<=480]/best"),
        QStringLiteral("bestaudio[ext=m4a]/bestaudio/best"),
    };
    return formats;
}

// Differs from the list above by one step: a file with both sound and picture at any height comes
// before one within 720 lines that may lack either. The first entry also serves stream extraction.
const QStringList& described_formats() {
    static const QStringList formats{
        QStringLiteral("best[acodec!=none][vcodec!=none][height<=720][ext=mp4]/"
                       "best[acodec!=none][vcodec!=none][height<=720]/"
                       "best[acodec!=none][vcodec!=none]/best[height<=720]/best"),
        QStringLiteral("best[height<=480]/best"),
        QStringLiteral("bestaudio[ext=m4a]/bestaudio/best"),
    };
    return formats;
}

// Endings of unfinished downloads. The comparison is case-sensitive, so callers lower the suffix
// first.
bool is_partial_suffix(const QString& suffix) {
    return suffix == QLatin1String("part") || suffix == QLatin1String("ytdl") ||
           suffix == QLatin1String("temp");
}

// Seconds since the last change. A modification time in the future gives a negative age, which
// passes as fresh.
double file_age(const QFileInfo& info) {
    return wall_now() - static_cast<double>(info.lastModified().toMSecsSinceEpoch()) / 1000.0;
}

// The temporary folder is shared by every user of the machine: a folder planted there by
// someone else could hand us their files or read ours, so only our own private folder serves.
QString private_temp_dir(const QString& path, QString* error) {
#ifdef Q_OS_UNIX
    const QByteArray native = QFile::encodeName(path);
    // The folder is made with access for its owner only. One that exists already is no error here,
    // because the checks below decide whether it will do.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        *error = QStringLiteral("cannot create %1: %2")
                     .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return {};
    }
    struct stat st {};
    // lstat looks at the path itself and does not follow a symbolic link, so a link to a folder
    // fails the folder test below. With stat, the owner and mode checked would be those of the
    // link's target.
    if (::lstat(native.constData(), &st) != 0) {
        *error = QStringLiteral("cannot read %1: %2")
                     .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return {};
    }
    if (!S_ISDIR(st.st_mode)) {
        *error = QStringLiteral("refusing %1: not a folder").arg(path);
        return {};
    }
    if (st.st_uid != ::geteuid()) {
        *error = QStringLiteral("refusing %1: it belongs to another user").arg(path);
        return {};
    }
    // Any permission bit for group or others refuses the folder: 0750 leaves 050 under the mask,
    // while 0700 leaves nothing.
    if ((st.st_mode & 077) != 0) {
        *error = QStringLiteral("refusing %1: other users may open it").arg(path);
        return {};
    }
    return path;
#else
    if (ensure_dir(path)) return path;
    *error = QStringLiteral("cannot create %1").arg(path);
    return {};
#endif
}

// The temporary folder is used only when the one under the home folder cannot be had. An empty
// result means neither will do, with the reason in the error text.
QString cache_dir(QString* error) {
    const QString primary = QDir(home_dir()).filePath(QStringLiteral(".trevasko/yt_cache"));
    if (ensure_dir(primary)) return primary;
    return private_temp_dir(QDir(QDir::tempPath()).filePath(QStringLiteral("morvelin_yt_cache")),
                            error);
}

// The dot in the filter ends the id, so files of "abcdef" do not include "abcdefg.mp4". Sorting by
// name fixes which file comes first when an id has several.
QFileInfoList files_of(const QString& dir, const QString& id) {
    // Video ids hold only letters, digits, "_" and "-", so the name filter has no wildcards of
    // its own.
    return QDir(dir).entryInfoList({id + QStringLiteral(".*")},
                                   QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// Takes the first match by name, not the newest.
std::optional<QFileInfo> first_hit(const QString& dir, const QString& id, double max_age_s) {
    for (const QFileInfo& info : files_of(dir, id))
        if (_yt_is_cache_hit(info.absoluteFilePath(), max_age_s)) return info;
    return std::nullopt;
}

// The file a download left: a cache hit, else any complete file of the id whatever its age.
std::optional<QString> downloaded_file(const QString& dir, const QString& id, double max_age_s) {
    if (auto hit = first_hit(dir, id, max_age_s)) return hit->absoluteFilePath();
    // The download may have left a file whose date fails the age limit, so age is dropped here.
    // Size and suffix are still tested, and webp and jpg are passed over because they are pictures
    // rather than playable media.
    for (const QFileInfo& info : files_of(dir, id)) {
        const QString suffix = info.suffix().toLower();
        if (info.isFile() && info.size() > kYtCacheMinBytes && !is_partial_suffix(suffix) &&
            suffix != QLatin1String("webp") && suffix != QLatin1String("jpg"))
            return info.absoluteFilePath();
    }
    return std::nullopt;
}

bool is_http_link(const QString& text) {
    return text.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
           text.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

// A missing key, a value of another type and a non-object all give the same empty text, so callers
// need no checks of their own on yt-dlp's output.
QString text_of(const ordered_json& object, const char* key) {
    if (!object.is_object()) return {};
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return {};
    return QString::fromStdString(it->get<std::string>());
}

// yt-dlp writes "none" for a stream that lacks this kind of track; an absent codec is treated the
// same way.
bool has_codec(const ordered_json& entry, const char* key) {
    const QString codec = text_of(entry, key);
    return !codec.isEmpty() && codec != QLatin1String("none");
}

// The first JSON object among the lines yt-dlp printed.
std::optional<ordered_json> first_document(const QByteArray& out) {
    for (const QByteArray& line : out.split('\n')) {
        const QByteArray text = line.trimmed();
        // Other output lines are skipped without a parse. A line that starts with a brace but does
        // not parse is passed over as well, and the search goes on.
        if (!text.startsWith('{')) continue;
        JsonParse parsed = parse_json(text, JsonBounds::tool_output());
        if (parsed.ok) return std::move(parsed.value);
    }
    return std::nullopt;
}

QString duration_text(const std::optional<double>& duration) {
    return duration ? QString::number(*duration) : QStringLiteral("none");
}

// True means refused, so callers return at once. The log gets at most 200 characters of the link.
bool refuse_link(const QString& url, const char* step) {
    if (is_video_site_item_link(url)) return false;
    console_log(QStringLiteral("[YT CACHE] %1 refused: not a video-site link: %2")
                    .arg(QLatin1String(step), url.left(200)));
    return true;
}

// Sleeps in short slices so that a cancelled run does not wait out the whole pause.
void pause_for(int ms, const YtDlp::CancelCheck& cancelled) {
    // A pause of 120 ms sleeps 50, 50 and 20 ms, with the cancel check asked before each slice.
    for (int waited = 0; waited < ms; waited += 50) {
        if (cancelled && cancelled()) return;
        QThread::msleep(static_cast<unsigned long>(qMin(50, ms - waited)));
    }
}

} // namespace

// Shared by downloads and stream extraction, so every yt-dlp run here sends the same browser name.
QString yt_browser_user_agent() {
    return QStringLiteral("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, "
                          "like Gecko) Chrome/122.0.0.0 Safari/537.36");
}

bool is_video_site_item_link(const QString& url) {
    if (!is_http_link(url)) return false;
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid()) return false;
    const QString scheme = parsed.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return false;
    // The parsed host is looked up, so a site's name elsewhere in the link, in its path or query
    // for instance, does not make the link pass.
    return settings::video_site_hosts().contains(parsed.host().toLower());
}

// The reason for a failure is dropped here; an empty path is all the caller sees.
QString _yt_cache_dir() {
    QString error;
    return cache_dir(&error);
}

// The id becomes a file name and a name filter, so both ways of making it give only letters,
// digits, "_" and "-". A link ending in "watch?v=abcDEF12345&t=5" gives "abcDEF12345", since "&"
// ends the match. Other links get the first 16 hex digits of their SHA-1 hash, so the same link
// finds the same file again.
QString _yt_video_id(const QString& url) {
    // Escaped because the dot in a host name would otherwise match any character.
    const QString short_link =
        QRegularExpression::escape(settings::video_site_short_host() + QLatin1Char('/'));
    const QRegularExpression pattern(
        QStringLiteral("(?:v=|/shorts/|%1)([A-Za-z0-9_-]{6,20})").arg(short_link));
    const QRegularExpressionMatch match = pattern.match(url);
    if (match.hasMatch()) return match.captured(1);
    return QString::fromLatin1(
        QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha1).toHex().left(16));
}

bool _yt_is_cache_hit(const QString& path, double max_age_s) {
    const QFileInfo info(path);
    if (!info.isFile() || is_partial_suffix(info.suffix().toLower())) return false;
    // The limits differ at the edge: a file exactly as old as allowed is a hit, while one of
    // exactly the minimum size is not.
    return file_age(info) <= max_age_s && info.size() > kYtCacheMinBytes;
}

void _yt_cache_cleanup(double max_age_s) {
    try {
        QString error;
        const QString dir = cache_dir(&error);
        if (dir.isEmpty()) {
            console_log(QStringLiteral("[YT CACHE] cleanup: ") + error);
            return;
        }
        // Lists the whole folder, not one id, so abandoned partial files are removed too once they
        // are old enough.
        const QFileInfoList entries =
            QDir(dir).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
        for (const QFileInfo& info : entries) {
            if (!info.isFile() || file_age(info) <= max_age_s) continue;
            // A file that cannot be removed is left without a message and comes up again at the
            // next cleanup.
            if (QFile::remove(info.absoluteFilePath()))
                console_log(QStringLiteral("[YT CACHE] deleted old: ") + info.fileName());
        }
    } catch (const std::exception& e) {
        console_log(QStringLiteral("[YT CACHE] cleanup: ") + QString::fromUtf8(e.what()));
    }
}

// Every failure counts as a miss, exceptions included, so a broken cache leads to a download and
// not to an error.
std::optional<QString> _yt_cache_lookup(const QString& url, double max_age_s) {
    try {
        QString error;
        const QString dir = cache_dir(&error);
        if (dir.isEmpty()) {
            console_log(QStringLiteral("[YT CACHE] lookup: ") + error);
            return std::nullopt;
        }
        const auto hit = first_hit(dir, _yt_video_id(url), max_age_s);
        if (!hit) return std::nullopt;
        // The age is logged in minutes: 90 seconds shows as 1.5m.
        console_log(QStringLiteral("[YT CACHE] HIT %1 age=%2m")
                        .arg(hit->fileName(), QString::number(file_age(*hit) / 60.0, 'f', 1)));
        return hit->absoluteFilePath();
    } catch (const std::exception& e) {
        console_log(QStringLiteral("[YT CACHE] lookup: ") + QString::fromUtf8(e.what()));
        return std::nullopt;
    }
}

// Works from cheap to costly and returns at the first file found. The duration is filled in only
// by the second round of runs; a cache hit or a file from the first round comes without one. An
// empty result covers refusal, cancelling and failure alike.
YtMediaResult _yt_download_to_cache(const QString& url, double max_age_s,
                                    const YtDlp::CancelCheck& cancelled) {
    if (refuse_link(url, "download")) return {};
    if (auto hit = _yt_cache_lookup(url, max_age_s)) return {hit, std::nullopt};
    QString error;
    const QString dir = cache_dir(&error);
    if (dir.isEmpty()) {
        console_log(QStringLiteral("[YT CACHE] download: ") + error);
        return {};
    }
    const QString id = _yt_video_id(url);
    // yt-dlp fills in the extension. The part before it must stay the bare id, because the search
    // after the run looks for exactly that.
    const QString output = QDir(dir).filePath(id + QStringLiteral(".%(ext)s"));
    // An empty function means the caller cannot cancel, and calling one would throw, hence the
    // first test.
    const auto stop = [&] { return cancelled && cancelled(); };

    const QString program = YtDlp::executable();
    if (!program.isEmpty()) {
        const QString program_name = QFileInfo(program).fileName();
        for (const QString& format : cli_formats()) {
            if (stop()) return {};
            console_log(QStringLiteral("[YT CACHE] CLI download: %1 fmt=%2...")
                            .arg(program_name, format.left(40)));
            // "--no-mtime": yt-dlp otherwise dates the file by the server's upload time, so a
            // fresh download would look old, miss the next lookup and fall to the next purge.
            const QStringList options{
                QStringLiteral("--no-playlist"),
                QStringLiteral("--no-warnings"),
                QStringLiteral("--no-mtime"),
                QStringLiteral("-f"),
                format,
                QStringLiteral("-o"),
                output,
                QStringLiteral("--retries"),
                QStringLiteral("5"),
                QStringLiteral("--fragment-retries"),
                QStringLiteral("5"),
                QStringLiteral("--socket-timeout"),
                QStringLiteral("30"),
                QStringLiteral("--extractor-args"),
                QLatin1String(kExtractorArgs),
                QStringLiteral("--user-agent"),
                yt_browser_user_agent(),
            };
            const YtDlp::Result run = YtDlp::download(url, options, kRunTimeoutMs, cancelled);
            // Cancelling ends the whole download; going on to the next format would start yet
            // another run.
            if (run.cancelled) return {};
            // These runs gave no usable end, so the folder is not searched. A non-zero exit code
            // is let through on purpose of the next step: a complete file in the folder decides,
            // and the code is only logged when there is none.
            if (!run.started || run.timed_out) {
                console_log(QStringLiteral("[YT CACHE] CLI error: ") + run.error_text());
                continue;
            }
            if (auto file = downloaded_file(dir, id, max_age_s)) {
                console_log(QStringLiteral("[YT CACHE] CLI OK: ") + QFileInfo(*file).fileName());
                return {file, std::nullopt};
            }
            console_log(QStringLiteral("[YT CACHE] CLI fail code=%1: %2")
                            .arg(run.exit_code)
                            .arg(QString::fromUtf8(run.err).right(300)));
        }
    }

    // The second round has its own condition and can run even when the first was skipped for want
    // of a program path.
    if (!tools().YTDLP_AVAILABLE) return {};

    // The description printed beside the download gives the item's duration.
    bool failed = false;
    QString last_error;
    for (const QString& format : described_formats()) {
        if (stop()) return {};
        // "-j" alone would only print the description; "--no-simulate" makes yt-dlp download as
        // well. "--force-overwrites" replaces a file an earlier try left under the same name.
        const QStringList options{
            QStringLiteral("-j"),
            QStringLiteral("--no-simulate"),
            QStringLiteral("-f"),
            format,
            QStringLiteral("-o"),
            output,
            QStringLiteral("--quiet"),
            QStringLiteral("--no-warnings"),
            QStringLiteral("--no-playlist"),
            QStringLiteral("--socket-timeout"),
            QStringLiteral("30"),
            QStringLiteral("--retries"),
            QStringLiteral("5"),
            QStringLiteral("--fragment-retries"),
            QStringLiteral("5"),
            QStringLiteral("--no-progress"),
            QStringLiteral("--force-overwrites"),
            QStringLiteral("--no-mtime"),
            QStringLiteral("--extractor-args"),
            QLatin1String(kExtractorArgs),
            QStringLiteral("--add-header"),
            QStringLiteral("User-Agent:") + yt_browser_user_agent(),
            QStringLiteral("--add-header"),
            QStringLiteral("Accept-Language:en-US,en;q=0.9"),
        };
        const YtDlp::Result run = YtDlp::download(url, options, kRunTimeoutMs, cancelled);
        if (run.cancelled) return {};
        // Stricter than the first round: a run that is not ok moves on to the next format without
        // a look in the folder.
        if (!run.ok()) {
            failed = true;
            last_error = run.error_text();
            console_log(QStringLiteral("[YT CACHE] API try failed: ") + last_error);
            continue;
        }
        // Stays empty when the output holds no description or no usable duration; the file is
        // still returned.
        std::optional<double> duration;
        if (const auto description = first_document(run.out))
            duration = _yt_duration_of(*description);
        if (auto file = downloaded_file(dir, id, max_age_s)) {
            console_log(QStringLiteral("[YT CACHE] API OK: %1 dur=%2")
                            .arg(QFileInfo(*file).fileName(), duration_text(duration)));
            return {file, duration};
        }
    }
    if (failed)
        console_log(QStringLiteral("[YT CACHE] all download formats failed: ") + last_error);
    return {};
}

// Prefers the link of the description itself, then looks through one list of formats. The lists
// are not merged: the first non-empty one is used, and "requested_formats" comes first because it
// holds what the format choice picked.
QString _yt_stream_link_of(const ordered_json& description) {
    // Only web links: a reader of the result takes any other text for a local file.
    const QString direct = text_of(description, "url");
    if (is_http_link(direct)) return direct;
    if (!description.is_object()) return {};
    const ordered_json* entries = nullptr;
    for (const char* key : {"requested_formats", "formats"}) {
        const auto it = description.find(key);
        if (it != description.end() && it->is_array() && !it->empty()) {
            entries = &*it;
            break;
        }
    }
    if (!entries) return {};
    // Two passes, so that an entry with both sound and picture wins wherever it stands. With video
    // only, audio only and combined, in that order, this pass returns the third; without the
    // combined one, the next pass returns the first.
    for (const ordered_json& entry : *entries) {
        const QString link = text_of(entry, "url");
        if (is_http_link(link) && has_codec(entry, "acodec") && has_codec(entry, "vcodec"))
            return link;
    }
    for (const ordered_json& entry : *entries) {
        const QString link = text_of(entry, "url");
        if (is_http_link(link)) return link;
    }
    return {};
}

std::optional<double> _yt_duration_of(const ordered_json& description) {
    if (!description.is_object()) return std::nullopt;
    const auto it = description.find("duration");
    if (it == description.end() || !it->is_number()) return std::nullopt;
    const double value = it->get<double>();
    // Written as a negated comparison so that NaN is refused along with zero and negative values.
    if (!(value > 0.0)) return std::nullopt;
    return value;
}

// Up to three attempts over three formats, so at most nine runs. The first description with a web
// link ends the search.
YtMediaResult _yt_extract_stream_with_retries(const QString& url,
                                              const YtDlp::CancelCheck& cancelled) {
    if (refuse_link(url, "stream extract")) return {};
    const QStringList formats{described_formats().first(), QStringLiteral("best"),
                              QStringLiteral("worst")};
    bool failed = false;
    QString last_error;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        for (const QString& format : formats) {
            if (cancelled && cancelled()) return {};
            const QStringList options{
                QStringLiteral("-J"),
                QStringLiteral("-f"),
                format,
                QStringLiteral("--quiet"),
                QStringLiteral("--no-warnings"),
                QStringLiteral("--no-playlist"),
                QStringLiteral("--skip-download"),
                QStringLiteral("--socket-timeout"),
                QStringLiteral("25"),
                QStringLiteral("--retries"),
                QStringLiteral("3"),
                QStringLiteral("--fragment-retries"),
                QStringLiteral("3"),
                QStringLiteral("--extractor-retries"),
                QStringLiteral("3"),
                QStringLiteral("--extractor-args"),
                QLatin1String(kExtractorArgs),
                QStringLiteral("--add-header"),
                QStringLiteral("User-Agent:") + yt_browser_user_agent(),
            };
            QString error;
            const auto description =
                YtDlp::describe_with(url, options, kRunTimeoutMs, &error, cancelled);
            if (!description) {
                // A failed try ends this attempt; the next one starts after a growing pause.
                failed = true;
                last_error = error;
                // The wait is 400 ms after the first attempt and 800 ms after the second. Leaving
                // the inner loop makes the next attempt start again from the first format.
                pause_for(400 * attempt, cancelled);
                break;
            }
            // A description without a web link is not a failed try: the next format follows at
            // once, with no pause and no error kept.
            const QString link = _yt_stream_link_of(*description);
            if (!link.isEmpty()) return {link, _yt_duration_of(*description)};
        }
    }
    if (failed) console_log(QStringLiteral("[YT] stream extract failed: ") + last_error);
    return {};
}

} // namespace morvelin
