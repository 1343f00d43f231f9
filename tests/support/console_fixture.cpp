/*
 * Opens the real console window and hands it out only when it is ready; otherwise the result is
 * null and the reason goes to error. Both ways of opening share show_console: with a real engine
 * the code then waits for four players to be alive, while with scripted players it only checks
 * that they exist and stops the timers. EngineConsoles keeps one window per engine name and pauses
 * the others before it opens a new one.
 */
#include "support/console_fixture.h"

#include "console/mainwindow.h"
#include "core/discovery.h"
#include "core/playback/player_backend.h"
#include "support/dual_screen_probe.h"

#include <QElapsedTimer>
#include <QPushButton>
#include <QtTest/QtTest>
#include <array>

namespace morvelin::test {

namespace {

std::unique_ptr<MainWindow> show_console(QString* error) {
    auto window = std::make_unique<MainWindow>();
    window->resize(1200, 700);
    window->move(0, 0);
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get())) {
        if (error) *error = QStringLiteral("console window not exposed");
        return nullptr;
    }
    return window;
}

// The console's deck players and their mixer twins.
std::array<PlayerBackend*, 4> screen_players(DualScreenManager& dsm) {
    // The pointers stay owned by the manager and may be null, so callers check each one.
    return {dsm.player_a.get(), dsm.player_b.get(), dsm.player_mixer_a.get(),
            dsm.player_mixer_b.get()};
}

void pause_players(MainWindow& window) {
    DualScreenManager* dsm = window.dual_screen.get();
    if (!dsm) return;
    for (PlayerBackend* p : screen_players(*dsm)) {
        if (!p) continue;
        try {
            // A player that throws is passed over, so that the remaining ones are still paused.
            p->set_pause(true);
        } catch (...) {
        }
    }
}

} // namespace

void start_auto_dj(MainWindow& w, std::vector<SongPtr> songs) {
    // The list is filled before the click, so AUTO DJ finds the songs when it starts.
    w.dj_playlist.assign(std::move(songs));
    w._refresh_dj_list();
    w.auto_dj_btn->click();
}

std::unique_ptr<MainWindow> open_console(const QString& engine, QString* error) {
    if (!use_engine(engine, error)) return nullptr;
    auto window = show_console(error);
    if (!window) return nullptr;
    QElapsedTimer clock;
    clock.start();
    // The manager is looked up anew on each call, since it may not exist yet on the first tries.
    auto players_up = [&] {
        DualScreenManager* dsm = window->dual_screen.get();
        if (!dsm) return false;
        for (PlayerBackend* p : screen_players(*dsm))
            if (!p || !p->alive()) return false;
        return true;
    };
    while (!players_up() && clock.elapsed() < 8000)
        QTest::qWait(50);
    if (!players_up()) {
        if (error) *error = QStringLiteral("deck players did not come up on ") + engine;
        return nullptr;
    }
    return window;
}

std::unique_ptr<MainWindow> open_scripted_console(QString* error) {
    // Set before the window is made, so that the console sees mpv as available while it is built.
    tools().MPV_AVAILABLE = true;
    auto window = show_console(error);
    if (!window) return nullptr;
    DualScreenManager* dsm = window->dual_screen.get();
    if (!dsm || !dsm->player_a || !dsm->player_b || !dsm->player_mixer_a || !dsm->player_mixer_b) {
        if (error) *error = QStringLiteral("the scripted players were not made");
        return nullptr;
    }
    for (QTimer* timer : {window->timer, window->mixer_sync_timer, window->_auto_dj_safety_timer})
        if (timer) timer->stop();
    return window;
}

MainWindow* EngineConsoles::get(const QString& engine) {
    // The lookup creates an empty entry, and a map reference stays valid when other entries are
    // added. A failed opening leaves the entry null, so the next call tries again.
    auto& slot = _consoles[engine];
    if (!slot) {
        // A console starts alone, as on a DJ's machine: the consoles already open stop playing
        // first, so that their decks do not take the CPU and the display from the new console's
        // players while these start (mpv has 5 s to open its socket).
        for (auto& [name, other] : _consoles)
            if (other && name != engine) pause_players(*other);
        QString error;
        slot = open_console(engine, &error);
        if (!slot) qWarning("console on %s: %s", qPrintable(engine), qPrintable(error));
    }
    return slot.get();
}

} // namespace morvelin::test
