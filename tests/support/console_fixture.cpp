#include "support/console_fixture.h"

#include "console/mainwindow.h"
#include "core/playback/player_backend.h"
#include "support/dual_screen_probe.h"

#include <QElapsedTimer>
#include <QtTest/QtTest>

namespace morvelin::test {

std::unique_ptr<MainWindow> open_console(const QString& engine, QString* error) {
    if (!use_engine(engine, error)) return nullptr;
    auto window = std::make_unique<MainWindow>();
    window->resize(1200, 700);
    window->move(0, 0);
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get())) {
        if (error) *error = QStringLiteral("console window not exposed");
        return nullptr;
    }
    QElapsedTimer clock;
    clock.start();
    auto players_up = [&] {
        DualScreenManager* dsm = window->dual_screen.get();
        if (!dsm) return false;
        for (PlayerBackend* p : {dsm->player_a.get(), dsm->player_b.get(),
                                 dsm->player_mixer_a.get(), dsm->player_mixer_b.get()})
            if (!p || !p->alive()) return false;
        return true;
    };
    while (!players_up() && clock.elapsed() < 8000) QTest::qWait(50);
    if (!players_up()) {
        if (error) *error = QStringLiteral("deck players did not come up on ") + engine;
        return nullptr;
    }
    return window;
}

} // namespace morvelin::test
