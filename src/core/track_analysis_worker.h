#pragma once
// TrackAnalysisWorker: measures the tempo and key of files on worker threads and reports each
// measurement on the thread that owns it, with the token it was asked with.

#include "core/audio_analysis.h"

#include <QObject>
#include <QString>
#include <QThreadPool>
#include <memory>

namespace morvelin {

class TrackAnalysisWorker : public QObject {
    Q_OBJECT
public:
    explicit TrackAnalysisWorker(QObject* parent = nullptr);
    // Cancels what still runs and waits for it; nothing is reported any more.
    ~TrackAnalysisWorker() override;

    // Measures `path` (its key too when `with_key`) and reports `measured` with `token`.
    // Ignored after `shutdown`.
    void request(const QString& path, quint64 token, bool with_key);

    // Measurements asked for and not reported yet.
    int pending() const { return _pending; }

    // Takes no more requests, lets the measurements asked for finish for up to `grace_ms`,
    // cancels the rest (their decoders are killed), waits for the threads, and reports, before
    // it returns, every measurement that finished.
    void shutdown(int grace_ms = 0);

Q_SIGNALS:
    void measured(quint64 token, const morvelin::TrackMeasurement& measurement);

private:
    struct Shared;
    void _deliver();

    std::shared_ptr<Shared> _shared;
    QThreadPool _pool;
    int _pending = 0;
    bool _stopped = false;
};

} // namespace morvelin
