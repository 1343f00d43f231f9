#pragma once
// The console on scripted players with the test's own clock and schedule, for window tests
// whose delayed steps and timeouts the test moves on by hand, and the base of such tests that
// run it with the stand-in yt-dlp.

#include "core/clock.h"
#include "core/scheduler.h"
#include "support/scripted_player.h"
#include "support/ytdlp_cases.h"

#include <QObject>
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

// The base of the window tests that run the scripted console with the stand-in yt-dlp: it opens
// both for the test program and starts every case the same way (see init).
class ScriptedSiteTest : public QObject {
    Q_OBJECT

protected:
    // `settle_ms`: how far the clock moves on between cases, for the last case's delayed steps.
    explicit ScriptedSiteTest(int settle_ms) : _settle_ms(settle_ms) {}

    MainWindow& w() { return _console.window(); }
    void pass(int ms) { _console.pass(ms); }
    // The test's own reset of the window, after the shared start of a case.
    virtual void clear_case() {}

    ScriptedConsole _console;
    YtDlpCases _site;

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    // Waits out the last case's extractions, runs queued events, moves the clock on, empties the
    // media cache, puts a fresh stand-in in place, then calls clear_case.
    void init();

private:
    int _settle_ms;
};

} // namespace morvelin::test
