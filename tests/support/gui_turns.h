#pragma once
// How long the GUI thread keeps a 5 ms timer of its own from coming round, at worst, between
// start and stop: the longest time it gave the operator no answer.
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <algorithm>

namespace morvelin::test {

class GuiTurns {
public:
    static constexpr int kIntervalMs = 5;

    GuiTurns() {
        _timer.setTimerType(Qt::PreciseTimer);
        _timer.setInterval(kIntervalMs);
        QObject::connect(&_timer, &QTimer::timeout, [this] { _turn(); });
    }
    void start() {
        _longest = 0.0;
        _clock.start();
        _last = 0;
        _timer.start();
    }
    // The longest time between two turns since start, in ms, counting up to now.
    double stop() {
        _turn();
        _timer.stop();
        return _longest;
    }

private:
    void _turn() {
        const qint64 now = _clock.nsecsElapsed();
        _longest = std::max(_longest, (now - _last) / 1e6);
        _last = now;
    }
    QTimer _timer;
    QElapsedTimer _clock;
    qint64 _last = 0;
    double _longest = 0.0;
};

} // namespace morvelin::test
