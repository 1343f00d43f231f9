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
#include <sys/resource.h>
#include <unistd.h>

namespace morvelin::bench {

// The calling thread's time on a CPU and time spent runnable but waiting for one, in ns (the
// kernel's scheduler statistics), or -1 where the kernel keeps none. Of a stall, what is neither
// was spent blocked (a lock, a system call); a stall made mostly of the wait for a CPU is other
// threads holding every core, not work of the GUI thread.
struct ThreadTimes {
    long long on_cpu = -1;
    long long waiting = -1;
    long faults = 0;  // page faults taken so far
    long blocked = 0; // times the thread gave up its CPU to wait (voluntary switches)
};

class RunQueueWait {
public:
    RunQueueWait() : _fd(::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC)) {}
    ~RunQueueWait() {
        if (_fd >= 0) ::close(_fd);
    }
    RunQueueWait(const RunQueueWait&) = delete;
    RunQueueWait& operator=(const RunQueueWait&) = delete;

    ThreadTimes now() const {
        char text[96];
        if (_fd < 0) return {};
        const ssize_t n = ::pread(_fd, text, sizeof text - 1, 0);
        if (n <= 0) return {};
        text[n] = 0;
        unsigned long long on_cpu = 0, waiting = 0;
        if (std::sscanf(text, "%llu %llu", &on_cpu, &waiting) != 2) return {};
        rusage usage{};
        getrusage(RUSAGE_THREAD, &usage);
        return {static_cast<long long>(on_cpu), static_cast<long long>(waiting),
                usage.ru_minflt + usage.ru_majflt, usage.ru_nvcsw};
    }

private:
    int _fd;
};

// The longest stall of a run, and how much of it the GUI thread spent waiting for a CPU.
struct Stall {
    double ms = 0.0;
    double waiting_ms = -1.0; // -1: not known
    double on_cpu_ms = -1.0;  // -1: not known
    long faults = 0;          // page faults during it
    long blocked = 0;         // waits during it (a lock, a system call)
};

// Runs the event loop until `done` answers true (asked every 5 ms) or `timeout_ms` passed,
// then on for `settle_ms`; gives the longest stall seen. The time `done` itself takes is not
// counted: it is the benchmark's reading, not the console's work.
inline Stall longest_stall_until(const std::function<bool()>& done, int timeout_ms,
                                 int settle_ms = 0) {
    Stall longest;
    const RunQueueWait run_queue;
    ThreadTimes at_turn = run_queue.now();
    qint64 not_counted_ns = 0;
    QElapsedTimer since_probe;
    QElapsedTimer since_start;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const double gap = (since_probe.nsecsElapsed() - not_counted_ns) / 1e6;
        const ThreadTimes times = run_queue.now();
        if (gap > longest.ms) {
            const bool known = times.waiting >= 0 && at_turn.waiting >= 0;
            longest.ms = gap;
            longest.waiting_ms = known ? (times.waiting - at_turn.waiting) / 1e6 : -1.0;
            longest.on_cpu_ms = known ? (times.on_cpu - at_turn.on_cpu) / 1e6 : -1.0;
            longest.faults = times.faults - at_turn.faults;
            longest.blocked = times.blocked - at_turn.blocked;
        }
        at_turn = times;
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
