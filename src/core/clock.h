#pragma once
// Time seams: a monotonic clock for fades, watchdogs and holds, and wall time for what is
// compared with stored or epoch times (ready stamps, saved_at, file ages, history dates).

#include <QDateTime>

namespace morvelin {

class Clock {
public:
    virtual ~Clock() = default;
    // Seconds on a monotonic clock (arbitrary origin).
    virtual double monotonic() = 0;
    // Seconds since the epoch.
    virtual double wall() = 0;
    // Local date and time, for history dates and log stamps.
    virtual QDateTime now_local() = 0;
};

Clock& app_clock();
// Installs a clock (nullptr restores the system clock). The caller keeps ownership.
void set_clock(Clock* replacement);

inline double monotonic_now() { return app_clock().monotonic(); }
inline double wall_now() { return app_clock().wall(); }

// A clock that moves only when told.
class ManualClock : public Clock {
public:
    double monotonic() override { return _mono; }
    double wall() override { return _wall; }
    QDateTime now_local() override;
    void advance(double seconds) {
        _mono += seconds;
        _wall += seconds;
    }
    void set_wall(double epoch_seconds) { _wall = epoch_seconds; }

private:
    double _mono = 1000.0;
    double _wall = 1.7e9;
};

} // namespace morvelin
