#pragma once
// The background work of VIDEO SEARCH: each site search (yt-dlp) and each walk of the local
// folders on a thread of its own, and the result pictures on a pool of three downloads. Results
// reach the owner's thread as queued calls; a stop kills the searches and cancels the downloads at
// once and waits for them to end.

#include "library/video_search_local.h"
#include "library/video_search_rules.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QRunnable>
#include <QString>
#include <QThread>
#include <QThreadPool>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace morvelin {

// One picture download on the pool: a GET of at most 512 KiB within 6 s through the HTTP
// helper. An empty link, a failure or a stop gives empty bytes; a download whose round was
// replaced ends at once and delivers nothing.
class ThumbnailDownloader : public QRunnable {
public:
    using Deliver = std::function<void(int row, const QByteArray& bytes)>;
    ThumbnailDownloader(QString url, int row, quint64 round,
                        std::shared_ptr<std::atomic<quint64>> current_round,
                        std::shared_ptr<std::atomic<bool>> stop, Deliver deliver);
    void run() override;

private:
    QString _url;
    int _row;
    quint64 _round;
    std::shared_ptr<std::atomic<quint64>> _current_round;
    std::shared_ptr<std::atomic<bool>> _stop;
    Deliver _deliver;
};

class VideoSearchJobs {
public:
    // Results are handed to `context`'s thread; the owner calls stop_all() before `context` or
    // `pool` go.
    VideoSearchJobs(QObject* context, QThreadPool* pool);
    ~VideoSearchJobs();
    VideoSearchJobs(const VideoSearchJobs&) = delete;
    VideoSearchJobs& operator=(const VideoSearchJobs&) = delete;

    // Runs yt-dlp's flat search for `query` on a new thread; `done` runs later on the
    // context's thread, unless the jobs were stopped first.
    void start_search(const QString& query, std::function<void(const SiteSearchOutcome&)> done);
    // Walks the local folders on a new thread; `done` runs later on the context's thread with
    // the rows, or with the failure text when the walk failed.
    void start_local_search(const QStringList& folders, const QStringList& words,
                            std::function<void(const LocalSearch&, const QString& failure)> done);
    // Lists one folder level on a new thread; `done` runs later on the context's thread.
    void start_local_browse(const QString& folder, const QString& first_folder,
                            std::function<void(const LocalBrowse&)> done);
    // Site searches and local walks still running.
    int running_searches() const;

    // Starts a new round of pictures: the waiting downloads are dropped and the running ones
    // end without delivering. Answers the new round.
    quint64 new_thumbnail_round();
    quint64 thumbnail_round() const { return _round->load(); }
    // Queues a download of the current round; `done` runs on the context's thread while the
    // round is still current there.
    void queue_thumbnail(const QString& url, int row,
                         std::function<void(int row, const QByteArray& bytes)> done);

    // Ends everything: searches are killed, downloads cancelled; returns once all have ended.
    void stop_all();

private:
    void _start_thread(QThread* worker);

    QPointer<QObject> _context;
    QPointer<QThreadPool> _pool;
    std::shared_ptr<std::atomic<bool>> _stop = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<quint64>> _round = std::make_shared<std::atomic<quint64>>(0);
    std::vector<QPointer<QThread>> _searches;
};

} // namespace morvelin
