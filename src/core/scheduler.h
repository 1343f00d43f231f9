#pragma once
// The one seam through which every delayed step runs, so tests can drive the schedule by hand.

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <vector>

namespace morvelin {

class Scheduler {
public:
    virtual ~Scheduler() = default;
    // Runs `step` once, `ms` milliseconds from now, on the thread of `context`. Nothing runs
    // when `context` is destroyed first.
    virtual void single_shot(int ms, QObject* context, std::function<void()> step) = 0;
};

// The scheduler in force: Qt's timers unless a test installed another.
Scheduler& scheduler();

// Installs a scheduler (nullptr restores Qt's timers). The caller keeps ownership.
void set_scheduler(Scheduler* replacement);

// Shorthand for scheduler().single_shot.
inline void schedule(int ms, QObject* context, std::function<void()> step) {
    scheduler().single_shot(ms, context, std::move(step));
}

// A scheduler that only runs steps when told, against its own virtual time in milliseconds.
class ManualScheduler : public Scheduler {
public:
    void single_shot(int ms, QObject* context, std::function<void()> step) override;
    // Moves virtual time forward, running every step that falls due, in due order.
    void advance(qint64 ms);
    // Runs everything pending (including steps scheduled by those steps), up to a limit.
    void run_all(int limit = 10000);
    qint64 now_ms() const { return _now; }
    int pending() const;
    // Due times (relative to now) of the pending steps, soonest first.
    std::vector<qint64> pending_delays() const;

private:
    struct Entry {
        qint64 due;
        quint64 seq;
        QPointer<QObject> context;
        bool had_context;
        std::function<void()> step;
    };
    bool run_next(qint64 until);
    std::vector<Entry> _entries;
    qint64 _now = 0;
    quint64 _seq = 0;
};

} // namespace morvelin
