#pragma once
// The real console window for tests: made on the chosen engine (or on scripted players), shown
// at its minimum size on the virtual display, with both deck players up.

#include "core/song.h"

#include <QString>
#include <map>
#include <memory>
#include <vector>

namespace morvelin {
class MainWindow;
}

namespace morvelin::test {

// How long a test gives a loaded deck to open its item: one that never opens fails; how fast
// one opens is the load benchmarks' to measure. On two cores shared with three other test
// programs, a libVLC deck given an item right after its last one opens it only once the old
// item's stop has let go of the output window, which has taken more than 8 s.
constexpr int kDeckOpenMs = 30000;

// "mpv" or "vlc" (see use_engine). Returns none with the reason when the engine cannot be used
// or the deck players do not come up within a few seconds. The output window is left hidden.
std::unique_ptr<MainWindow> open_console(const QString& engine, QString* error);

// The console on scripted players (the caller keeps a ScriptedPlayers alive while it runs), shown
// like open_console, with its repeating timers stopped: the test runs the ticks itself.
std::unique_ptr<MainWindow> open_scripted_console(QString* error);

// The DJ playlist set to `songs` and shown, then AUTO DJ switched on with its button.
void start_auto_dj(MainWindow& w, std::vector<SongPtr> songs);

// One console per engine, opened by open_console on first use and kept for the test case.
class EngineConsoles {
public:
    // None (with a warning that says why) when the console cannot be opened.
    MainWindow* get(const QString& engine);
    const std::map<QString, std::unique_ptr<MainWindow>>& all() const { return _consoles; }
    void clear() { _consoles.clear(); }

private:
    std::map<QString, std::unique_ptr<MainWindow>> _consoles;
};

} // namespace morvelin::test
