/*
 * Measures files on a small thread pool and hands the results back through a locked list. Each job
 * adds its token and measurement to the list, then queues `_deliver` on the worker's own thread,
 * which empties the list and emits the signals. The pending count is touched only outside the
 * jobs, so it needs no lock.
 */
#include "core/track_analysis_worker.h"

#include <QMetaObject>
#include <mutex>
#include <utility>
#include <vector>

namespace morvelin {

namespace {
// Two decks may load at once; more decoders would only slow each other down.
constexpr int kMeasuringThreads = 2;
} // namespace

struct TrackAnalysisWorker::Shared {
    CancelFlag cancel{false};
    std::mutex lock;
    std::vector<std::pair<quint64, TrackMeasurement>> done;
};

TrackAnalysisWorker::TrackAnalysisWorker(QObject* parent)
    : QObject(parent), _shared(std::make_shared<Shared>()) {
    qRegisterMetaType<TrackMeasurement>("morvelin::TrackMeasurement");
    _pool.setMaxThreadCount(kMeasuringThreads);
}

TrackAnalysisWorker::~TrackAnalysisWorker() {
    _stopped = true;
    _shared->cancel = true;
    // Drops the jobs that have not started; the running ones see the cancel flag, set before the
    // wait so that they can end early.
    _pool.clear();
    _pool.waitForDone();
}

void TrackAnalysisWorker::request(const QString& path, quint64 token, bool with_key) {
    if (_stopped) return;
    ++_pending;
    // `this` outlives every job: the destructor waits for the pool before anything is freed.
    _pool.start([this, shared = _shared, path, token, with_key] {
        TrackMeasurement measurement;
        measurement.path = path;
        if (shared->cancel) {
            measurement.cancelled = true;
        } else {
            try {
                measurement = measure_track(path, with_key, &shared->cancel);
            } catch (...) {
                // A failed measurement is still listed, with only its path set, so that the
                // pending count comes down for it.
                measurement = TrackMeasurement();
                measurement.path = path;
            }
        }
        {
            std::lock_guard<std::mutex> guard(shared->lock);
            shared->done.emplace_back(token, std::move(measurement));
        }
        QMetaObject::invokeMethod(this, &TrackAnalysisWorker::_deliver, Qt::QueuedConnection);
    });
}

void TrackAnalysisWorker::shutdown(int grace_ms) {
    _stopped = true;
    // A negative time would make waitForDone wait without limit, so zero and below go straight to
    // cancelling.
    if (grace_ms <= 0 || !_pool.waitForDone(grace_ms)) {
        _shared->cancel = true;
        // Jobs still queued are not cleared here: they run, see the flag and list themselves as
        // cancelled, which `_deliver` then counts off.
        _pool.waitForDone();
    }
    _deliver();
}

void TrackAnalysisWorker::_deliver() {
    std::vector<std::pair<quint64, TrackMeasurement>> batch;
    {
        std::lock_guard<std::mutex> guard(_shared->lock);
        // Swapping keeps the lock short and lets slots run without it. One call may take the
        // results of several jobs; the later queued calls then find an empty list.
        batch.swap(_shared->done);
    }
    for (const auto& [token, measurement] : batch) {
        --_pending;
        if (!measurement.cancelled) Q_EMIT measured(token, measurement);
    }
}

} // namespace morvelin
