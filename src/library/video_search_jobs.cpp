/*
 * Runs yt-dlp searches and local folder walks on one new thread each, and picture downloads on a
 * borrowed thread pool, posting results to the context object's thread. Worker lambdas capture
 * copies and shared pointers rather than the jobs object; two atomics carry control across
 * threads: a stop flag, which nothing here clears once set, and a round number that outdates
 * earlier downloads. For a new result table, new_thumbnail_round() comes before the
 * queue_thumbnail() calls, since it also empties the pool's queue.
 */
#include "library/video_search_jobs.h"

#include "core/crash_guard.h"
#include "core/http_client.h"
#include "core/log.h"

#include <QUrl>
#include <algorithm>

namespace morvelin {

ThumbnailDownloader::ThumbnailDownloader(QString url, int row, quint64 round,
                                         std::shared_ptr<std::atomic<quint64>> current_round,
                                         std::shared_ptr<std::atomic<bool>> stop, Deliver deliver)
    : _url(std::move(url)), _row(row), _round(round), _current_round(std::move(current_round)),
      _stop(std::move(stop)), _deliver(std::move(deliver)) {
    // The pool owns the download and deletes it after run(), or when clear() drops it unstarted.
    setAutoDelete(true);
}

void ThumbnailDownloader::run() {
    run_worker_guarded([this] {
        if (_url.isEmpty()) return;
        // True once the jobs stop or a newer round begins: a download made in round 3 gives up as
        // soon as the counter reads 4. The same test is handed to the fetch, so it can end a
        // transfer under way.
        const auto replaced = [this] { return _stop->load() || _current_round->load() != _round; };
        if (replaced()) return;
        HttpClient::Request request;
        request.url = QUrl(_url);
        request.headers = {{"User-Agent", "Mozilla/5.0 Morvelin/1.2"}};
        request.max_bytes = kThumbnailMaxBytes;
        request.deadline_ms = kThumbnailDeadlineMs;
        const HttpClient::Reply reply = HttpClient::fetch(request, replaced);
        // The fetch may have come back only because it was cancelled, so the test is repeated
        // before anything is logged or delivered.
        if (replaced()) return;
        QByteArray bytes;
        if (reply.ok)
            bytes = reply.body;
        else
            console_log(QStringLiteral("[THUMB] %1: %2").arg(_row).arg(reply.error_text));
        // A failed fetch still delivers, with empty bytes, so the receiver learns that this row
        // gets no picture.
        _deliver(_row, bytes);
    });
}

VideoSearchJobs::VideoSearchJobs(QObject* context, QThreadPool* pool)
    : _context(context), _pool(pool) {}

VideoSearchJobs::~VideoSearchJobs() {
    stop_all();
}

void VideoSearchJobs::start_search(const QString& query,
                                   std::function<void(const SiteSearchOutcome&)> done) {
    if (_stop->load() || !_context) return;
    // The thread holds its own reference to the flag and never touches this object's members.
    auto stop = _stop;
    QObject* context = _context.data();
    QThread* worker = QThread::create([stop, context, query, done] {
        run_worker_guarded([&] {
            const YtDlp::Result run =
                YtDlp::run(site_search_options(), {site_search_link(query)}, kSiteSearchTimeoutMs,
                           QString(), [stop] { return stop->load(); });
            // A stopped run has no result worth showing, so it is dropped before its output is
            // parsed.
            if (stop->load()) return;
            SiteSearchOutcome outcome = site_search_outcome(run);
            const QString prefix = QStringLiteral("Search error: ");
            if (!outcome.ok && outcome.failure.startsWith(prefix))
                console_log(QStringLiteral("YouTube search error: ") +
                            outcome.failure.mid(prefix.size()));
            // The owner waits for this thread before its context goes, so the context is alive.
            QMetaObject::invokeMethod(
                context, [done, outcome] { done(outcome); }, Qt::QueuedConnection);
        });
    });
    _start_thread(worker);
}

void VideoSearchJobs::start_local_search(
    const QStringList& folders, const QStringList& words,
    std::function<void(const LocalSearch&, const QString& failure)> done) {
    if (_stop->load() || !_context) return;
    auto stop = _stop;
    QObject* context = _context.data();
    QThread* worker = QThread::create([stop, context, folders, words, done] {
        LocalSearch search;
        QString failure;
        // An exception leaving a thread's body would end the program, so it is turned into failure
        // text and reported through the same callback as a result.
        try {
            search = search_video_folders(folders, words, kLocalSearchLimit,
                                          [stop] { return stop->load(); });
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
        } catch (...) {
            failure = QStringLiteral("unknown failure");
        }
        if (stop->load()) return;
        QMetaObject::invokeMethod(
            context, [done, search, failure] { done(search, failure); }, Qt::QueuedConnection);
    });
    _start_thread(worker);
}

void VideoSearchJobs::start_local_browse(const QString& folder, const QString& first_folder,
                                         std::function<void(const LocalBrowse&)> done) {
    if (_stop->load() || !_context) return;
    auto stop = _stop;
    QObject* context = _context.data();
    QThread* worker = QThread::create([stop, context, folder, first_folder, done] {
        LocalBrowse browse;
        try {
            // The listing takes no stop test, so a stop during it waits for the listing to finish
            // and then drops the result.
            browse = browse_video_folder(folder, first_folder);
        } catch (const std::exception& e) {
            browse.listing_error = QString::fromUtf8(e.what());
        }
        if (stop->load()) return;
        QMetaObject::invokeMethod(
            context, [done, browse] { done(browse); }, Qt::QueuedConnection);
    });
    _start_thread(worker);
}

void VideoSearchJobs::_start_thread(QThread* worker) {
    // Connected before start(), so that even a thread that finishes at once is deleted.
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    // Deleted threads have turned their QPointer null; clearing them out at each start keeps the
    // list from growing with every search.
    _searches.erase(std::remove_if(_searches.begin(), _searches.end(),
                                   [](const QPointer<QThread>& t) { return t.isNull(); }),
                    _searches.end());
    _searches.emplace_back(worker);
    worker->start();
}

int VideoSearchJobs::running_searches() const {
    // A finished thread can stay listed until its deferred deletion, and a deleted one until the
    // next start, so both tests are needed. Picture downloads are not counted.
    return static_cast<int>(
        std::count_if(_searches.begin(), _searches.end(),
                      [](const QPointer<QThread>& t) { return t && t->isRunning(); }));
}

quint64 VideoSearchJobs::new_thumbnail_round() {
    // clear() removes only downloads that have not started; the increment below makes the running
    // ones see themselves as replaced.
    if (_pool) _pool->clear();
    return ++*_round;
}

void VideoSearchJobs::queue_thumbnail(const QString& url, int row,
                                      std::function<void(int, const QByteArray&)> done) {
    if (_stop->load() || !_pool || !_context) return;
    // The round is fixed at queueing time. It is tested on the pool thread and again on the
    // context's thread, because a new round can begin while the result waits in the event queue.
    const quint64 round = _round->load();
    auto current = _round;
    QObject* context = _context.data();
    auto deliver = [context, current, round, done](int at, const QByteArray& bytes) {
        QMetaObject::invokeMethod(
            context,
            [current, round, done, at, bytes] {
                // A picture of an older round would land on a row that now shows another item.
                if (current->load() == round) done(at, bytes);
            },
            Qt::QueuedConnection);
    };
    _pool->start(new ThumbnailDownloader(url, row, round, _round, _stop, deliver));
}

void VideoSearchJobs::stop_all() {
    // The flag goes up before any waiting, so that running work can see it and end early. A second
    // call, such as the destructor's after an explicit stop, finds the list empty.
    _stop->store(true);
    if (_pool) {
        _pool->clear();
        _pool->waitForDone();
    }
    for (const QPointer<QThread>& worker : _searches)
        if (worker) {
            // Destroying a QThread that still runs is fatal in Qt, hence the wait first. Deleting
            // here does not depend on the event loop getting round to deleteLater.
            worker->wait();
            delete worker.data();
        }
    _searches.clear();
}

} // namespace morvelin
