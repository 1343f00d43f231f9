/*
 * Supplies the program's time through one replaceable pointer, which starts at the system clock
 * and returns to it when `set_clock` is given null.
 */
#include "core/clock.h"

#include <chrono>

namespace morvelin {

namespace {

class SystemClock : public Clock {
public:
    double monotonic() override {
        using namespace std::chrono;
        return duration<double>(steady_clock::now().time_since_epoch()).count();
    }
    double wall() override {
        using namespace std::chrono;
        return duration<double>(system_clock::now().time_since_epoch()).count();
    }
    QDateTime now_local() override { return QDateTime::currentDateTime(); }
};

SystemClock g_system_clock;
Clock* g_clock = &g_system_clock;

} // namespace

Clock& app_clock() { return *g_clock; }

void set_clock(Clock* replacement) { g_clock = replacement ? replacement : &g_system_clock; }

QDateTime ManualClock::now_local() {
    // Milliseconds are counted, so a wall time of 1.5 seconds becomes 1500; a smaller remainder is
    // cut off.
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(_wall * 1000.0));
}

} // namespace morvelin
