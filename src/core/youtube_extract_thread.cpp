/*
 * Resolves one video link to a cached file or, failing that, a stream link, on a worker thread.
 * `run` calls `_prepare`, whose result is posted as a queued call to the thread the object lives
 * in; there the deliver methods record the outcome, stamp the song and emit the signals.
 * `report_shared` enters at the deliver step with another worker's outcome, so both ways end in
 * the same place.
 */
#include "core/youtube_extract_thread.h"

#include "core/clock.h"
#include "core/crash_guard.h"
#include "core/discovery.h"
#include "core/log.h"
#include "core/media_cache.h"

#include <QPointer>
#include <exception>

namespace morvelin {

YouTubeExtractThread::YouTubeExtractThread(const ordered_json& video_info, const QString& deck_num,
                                           SongPtr song_data, QObject* parent)
    : QThread(parent), video_info(video_info), deck_num(deck_num), song_data(std::move(song_data)) {
}

YouTubeExtractThread::YouTubeExtractThread(const ordered_json& video_info, int deck_num,
                                           SongPtr song_data, QObject* parent)
    : YouTubeExtractThread(video_info, QString::number(deck_num), std::move(song_data), parent) {}

YouTubeExtractThread::~YouTubeExtractThread() {
    // Destroying a QThread that still runs aborts the program, so the work is asked to stop and
    // waited for first.
    if (isRunning()) {
        requestInterruption();
        wait();
    }
}

void YouTubeExtractThread::run() {
    run_worker_guarded([this] {
        try {
            _prepare();
        } catch (const std::exception& e) {
            // An exception becomes an ordinary failure report, so the owner still gets an answer.
            const QString error = QString::fromUtf8(e.what());
            console_log(QStringLiteral("Error preparing YouTube: ") + error);
            _post_failed(error);
        }
    });
}

QString YouTubeExtractThread::_url() const {
    QString url;
    for (const char* key : {"webpage_url", "url"}) {
        // The checks come before the read, because indexing a const JSON object with an absent key
        // is undefined. A blank "webpage_url" falls through to "url".
        if (video_info.is_object() && video_info.contains(key) && video_info[key].is_string())
            url = QString::fromStdString(video_info[key].get<std::string>()).trimmed();
        if (!url.isEmpty()) break;
    }
    return url;
}

QString YouTubeExtractThread::item_key() const {
    const QString url = _url();
    // Uses the same link test as `_prepare`, so a link that would be refused there has no key
    // here.
    return is_video_site_item_link(url) ? _yt_video_id(url) : QString();
}

void YouTubeExtractThread::_prepare() {
    const QString url = _url();
    if (url.isEmpty()) {
        _post_failed(QStringLiteral("No YouTube URL"));
        return;
    }
    if (!tools().YTDLP_AVAILABLE) {
        _post_failed(QStringLiteral("yt-dlp not installed"));
        return;
    }
    // Anything else handed to yt-dlp could name another site, a search or a local file.
    if (!is_video_site_item_link(url)) {
        console_log(QStringLiteral("[YT CACHE] Refused: not a video-site link: ") + url.left(200));
        _post_failed(QStringLiteral("Not a YouTube video link: ") + url.left(100));
        return;
    }
    // The downloads get this check and can stop early once the destructor asks for interruption.
    const YtDlp::CancelCheck cancelled = [this] { return isInterruptionRequested(); };

    _yt_cache_cleanup(kYtCacheMaxAge);
    console_log(QStringLiteral("[YT CACHE] Preparing: ") + url);

    YtMediaResult media = _yt_download_to_cache(url, kYtCacheMaxAge, cancelled);
    // The stream link is tried only when the download gave no path and nobody asked to stop.
    if (!media.path && !cancelled()) {
        console_log(QStringLiteral("[YT CACHE] Download failed — fallback stream extract"));
        media = _yt_extract_stream_with_retries(url, cancelled);
    }
    // An interrupted run posts neither result nor failure.
    if (cancelled()) return;
    if (!media.path) {
        _post_failed(QStringLiteral("Could not download or extract YouTube media"));
        return;
    }
    _post_ready(*media.path, media.duration);
}

void YouTubeExtractThread::_post_ready(const QString& result, std::optional<double> duration) {
    // The QThread object belongs to the thread that made it, not to the one `run` executes in, so
    // a queued call on `this` crosses over. The lambda holds copies, as the arguments are gone by
    // then.
    QMetaObject::invokeMethod(
        this, [this, result, duration] { _deliver_ready(result, duration); }, Qt::QueuedConnection);
}

void YouTubeExtractThread::_post_failed(const QString& message) {
    QMetaObject::invokeMethod(
        this, [this, message] { _deliver_failed(message); }, Qt::QueuedConnection);
}

void YouTubeExtractThread::report_shared(const Outcome& outcome) {
    if (outcome.ok)
        _deliver_ready(outcome.text, outcome.duration);
    else
        _deliver_failed(outcome.text);
}

void YouTubeExtractThread::_deliver_ready(const QString& result, std::optional<double> duration) {
    // The first outcome stands; a later delivery changes nothing and emits nothing.
    if (_outcome) return;
    _outcome = Outcome{true, result, duration};
    if (song_data) {
        // An unknown or zero duration leaves the song's own value in place.
        if (duration && *duration > 0.0) song_data->duration = *duration;
        song_data->_yt_local_path = result;
        song_data->_yt_prepared = true;
        song_data->_yt_ready_ts = wall_now();
    }
    console_log(QStringLiteral("[YT CACHE] Ready: ") + result.left(100));
    // A slot connected to the signal may delete this worker, so the pointer is checked before the
    // second signal.
    const QPointer<YouTubeExtractThread> alive(this);
    Q_EMIT ready(result, deck_num, song_data);
    if (alive) Q_EMIT reported();
}

void YouTubeExtractThread::_deliver_failed(const QString& message) {
    if (_outcome) return;
    _outcome = Outcome{false, message, std::nullopt};
    const QPointer<YouTubeExtractThread> alive(this);
    Q_EMIT failed(message);
    if (alive) Q_EMIT reported();
}

} // namespace morvelin
