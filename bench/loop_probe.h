#pragma once
// How long the GUI thread keeps the event loop from coming back: the loop runs with a 1 ms
// probe timer, and the longest gap between two of its turns is the longest stall. (A
// processEvents() pass with a time limit runs many short events back to back and would count
// them as one stall.)

#include "stall_sampler.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <unistd.h>

namespace morvelin::bench {

// The calling thread's time spent runnable but waiting for a CPU, in ns (the kernel's scheduler
// statistics), or -1 where the kernel keeps none. A stall made mostly of this wait is other
// threads holding every core, not work of the GUI thread.
class RunQueueWait {
public:
    RunQueueWait() : _fd(::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC)) {}
    ~RunQueueWait() {
        if (_fd >= 0) ::close(_fd);
    }
    RunQueueWait(const RunQueueWait&) = delete;
    RunQueueWait& operator=(const RunQueueWait&) = delete;

    long long now() const {
        char text[96];
        if (_fd < 0) return -1;
        const ssize_t n = ::pread(_fd, text, sizeof text - 1, 0);
        if (n <= 0) return -1;
        text[n] = 0;
        unsigned long long on_cpu = 0, waiting = 0;
        if (std::sscanf(text, "%llu %llu", &on_cpu, &waiting) != 2) return -1;
        return static_cast<long long>(waiting);
    }

private:
    int _fd;
};

// The longest stall of a run, and how much of it the GUI thread spent waiting for a CPU.
struct Stall {
    double ms = 0.0;
    double waiting_ms = -1.0; // -1: not known
};

// Runs the event loop until `done` answers true (asked every 5 ms) or `timeout_ms` passed,
// then on for `settle_ms`; gives the longest stall seen. The time `done` itself takes is not
// counted: it is the benchmark's reading, not the console's work.
inline Stall longest_stall_until(const std::function<bool()>& done, int timeout_ms,
                                 int settle_ms = 0) {
    Stall longest;
    const RunQueueWait run_queue;
    long long waited_at_turn = run_queue.now();
    qint64 not_counted_ns = 0;
    QElapsedTimer since_probe;
    QElapsedTimer since_start;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const double gap = (since_probe.nsecsElapsed() - not_counted_ns) / 1e6;
        const long long waited = run_queue.now();
        if (gap > longest.ms) {
            longest.ms = gap;
            longest.waiting_ms =
                waited < 0 || waited_at_turn < 0 ? -1.0 : (waited - waited_at_turn) / 1e6;
        }
        waited_at_turn = waited;
        not_counted_ns = 0;
        since_probe.restart();
        StallSampler::get().turn();
    });
    QEventLoop loop;
    QTimer ask;
    bool finished = !done;
    const auto end_after_settle = [&] {
        ask.stop();
        QTimer::singleShot(settle_ms, &loop, &QEventLoop::quit);
    };
    QObject::connect(&ask, &QTimer::timeout, [&] {
        QElapsedTimer reading;
        reading.start();
        const bool now_done = done();
        not_counted_ns += reading.nsecsElapsed();
        if (now_done) {
            finished = true;
            end_after_settle();
        } else if (since_start.elapsed() >= timeout_ms) {
            ask.stop();
            loop.quit();
        }
    });
    since_start.start();
    since_probe.start();
    StallSampler::get().turn();
    probe.start(1);
    if (finished) {
        QTimer::singleShot(timeout_ms + settle_ms, &loop, &QEventLoop::quit);
    } else {
        ask.start(5);
    }
    loop.exec();
    return longest;
}

// Runs the event loop for `ms` and gives the longest stall seen.
inline Stall longest_stall_for(int ms) {
    return longest_stall_until({}, 0, ms);
}

} // namespace morvelin::bench
