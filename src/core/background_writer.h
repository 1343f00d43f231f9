#pragma once
// BackgroundWriter: runs file writes on worker threads, one lane per file, so the writes of a
// file stay in order, a write still waiting gives way to a newer one of its file, and `finish`
// runs whatever is left.

#include <QString>
#include <QThreadPool>
#include <functional>
#include <map>
#include <mutex>

namespace morvelin {

class BackgroundWriter {
public:
    // `threads` lanes may write at once; a lane writes one file at a time.
    explicit BackgroundWriter(int threads = 2);
    // Runs and waits for every queued write.
    ~BackgroundWriter();
    BackgroundWriter(const BackgroundWriter&) = delete;
    BackgroundWriter& operator=(const BackgroundWriter&) = delete;

    // Queues `write` as the next write of `lane`, in place of a write of that lane that has not
    // started yet. Returns at once. A failure escaping `write` is logged; the lane goes on.
    void submit(const QString& lane, std::function<void()> write);
    // Waits until every write queued so far has run. Never from inside a write.
    void finish();
    // Whether a write of `lane` is queued or running.
    bool busy(const QString& lane) const;

private:
    struct Lane {
        std::function<void()> next; // the newest write not started yet
        bool running = false;       // a worker is on this lane
    };
    void _drain(const QString& lane);

    mutable std::mutex _lock;
    std::map<QString, Lane> _lanes;
    QThreadPool _pool;
};

} // namespace morvelin
