#pragma once
// The console on scripted players with the test's own clock and schedule, for window tests
// whose delayed steps and timeouts the test moves on by hand.

#include "core/clock.h"
#include "core/scheduler.h"
#include "support/scripted_player.h"

#include <QString>
#include <memory>

namespace morvelin {
class MainWindow;
}

namespace morvelin::test {

class ScriptedConsole {
public:
    ScriptedConsole();
    ~ScriptedConsole();
    ScriptedConsole(const ScriptedConsole&) = delete;
    ScriptedConsole& operator=(const ScriptedConsole&) = delete;

    // Installs the clock (at the wall time now) and the schedule, then opens the console;
    // false with the reason when it does not come up.
    bool open(QString* error);
    // Closes the console and puts Qt's timers and the system clock back.
    void close();
    MainWindow& window() { return *_window; }
    // Moves the clock and the schedule `ms` on, 10 ms at a time.
    void pass(int ms);
    // The scripted player of deck 1 or 2.
    ScriptedPlayer* deck_player(int deck);

    ScriptedPlayers players;
    ManualClock clock;
    ManualScheduler schedule;

private:
    std::unique_ptr<MainWindow> _window;
};

} // namespace morvelin::test
