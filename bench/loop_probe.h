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
#include <functional>

namespace morvelin::bench {

// Runs the event loop until `done` answers true (asked every 5 ms) or `timeout_ms` passed,
// then on for `settle_ms`; gives the longest stall seen. The time `done` itself takes is not
// counted: it is the benchmark's reading, not the console's work.
inline double longest_stall_until(const std::function<bool()>& done, int timeout_ms,
                                  int settle_ms = 0) {
    double longest = 0.0;
    qint64 not_counted_ns = 0;
    QElapsedTimer since_probe;
    QElapsedTimer since_start;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        longest = std::max(longest, (since_probe.nsecsElapsed() - not_counted_ns) / 1e6);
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
inline double longest_stall_for(int ms) {
    return longest_stall_until({}, 0, ms);
}

} // namespace morvelin::bench
