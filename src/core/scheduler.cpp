/*
 * Routes delayed steps either to Qt timers or to a hand-driven queue with a virtual clock. The
 * g_scheduler pointer picks the target and is never null, because set_scheduler swaps a null for
 * the built-in object. In the manual queue, advance and run_all both drain through run_next, one
 * entry at a time.
 */
#include "core/scheduler.h"

#include <QTimer>
#include <algorithm>

namespace morvelin {

namespace {

class QtScheduler : public Scheduler {
public:
    void single_shot(int ms, QObject* context, std::function<void()> step) override {
        if (context)
            QTimer::singleShot(std::max(0, ms), context, std::move(step));
        else
            QTimer::singleShot(std::max(0, ms), std::move(step));
    }
};

QtScheduler g_qt_scheduler;
Scheduler* g_scheduler = &g_qt_scheduler;

} // namespace

Scheduler& scheduler() { return *g_scheduler; }

void set_scheduler(Scheduler* replacement) {
    g_scheduler = replacement ? replacement : &g_qt_scheduler;
}

void ManualScheduler::single_shot(int ms, QObject* context, std::function<void()> step) {
    _entries.push_back(
        Entry{_now + std::max(0, ms), _seq++, QPointer<QObject>(context), context != nullptr,
              std::move(step)});
}

bool ManualScheduler::run_next(qint64 until) {
    auto it = std::min_element(_entries.begin(), _entries.end(), [](const Entry& a, const Entry& b) {
        // The sequence number breaks ties, so steps due at the same time run in the order they
        // were scheduled.
        return a.due != b.due ? a.due < b.due : a.seq < b.seq;
    });
    if (it == _entries.end() || it->due > until)
        return false;
    // The entry leaves the queue before its step runs, because the step may schedule more and so
    // reallocate the vector.
    Entry entry = std::move(*it);
    _entries.erase(it);
    _now = std::max(_now, entry.due);
    // A null QPointer alone can't tell a destroyed context from one never given; had_context does.
    if (!entry.had_context || entry.context)
        entry.step();
    return true;
}

void ManualScheduler::advance(qint64 ms) {
    // From time 100, advance(50) runs steps due up to and including 150, even ones added
    // meanwhile.
    const qint64 until = _now + std::max<qint64>(0, ms);
    while (run_next(until)) {
    }
    _now = until;
}

void ManualScheduler::run_all(int limit) {
    for (int i = 0; i < limit && run_next(std::numeric_limits<qint64>::max()); ++i) {
    }
}

int ManualScheduler::pending() const { return static_cast<int>(_entries.size()); }

std::vector<qint64> ManualScheduler::pending_delays() const {
    std::vector<qint64> out;
    for (const auto& e : _entries)
        out.push_back(e.due - _now);
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace morvelin
