/*
 * Opens the console on a manual clock and scheduler. Both are installed before the window is built
 * and removed after it is gone. The test-case slots keep one such console for the whole test
 * program and settle it between cases.
 */
#include "support/scripted_console.h"

#include "console/mainwindow.h"
#include "screen/dual_screen_manager.h"
#include "support/console_fixture.h"

#include <QDateTime>
#include <QtTest/QtTest>

namespace morvelin::test {

ScriptedConsole::ScriptedConsole() = default;

ScriptedConsole::~ScriptedConsole() {
    close();
}

bool ScriptedConsole::open(QString* error) {
    clock.set_wall(static_cast<double>(QDateTime::currentSecsSinceEpoch()));
    set_clock(&clock);
    set_scheduler(&schedule);
    _window = open_scripted_console(error);
    return _window != nullptr;
}

void ScriptedConsole::close() {
    _window.reset();
    set_scheduler(nullptr);
    set_clock(nullptr);
}

void ScriptedConsole::pass(int ms) {
    // The clock moves before the schedule, so a step that falls due reads the new time; 25 ms is
    // rounded up to 30.
    for (int t = 0; t < ms; t += 10) {
        clock.advance(0.01);
        schedule.advance(10);
    }
}

ScriptedPlayer* ScriptedConsole::deck_player(int deck) {
    // The unchecked cast relies on the factory that players installs.
    return static_cast<ScriptedPlayer*>(_window->dual_screen->deck_player(deck));
}

void ScriptedSiteTest::initTestCase() {
    _site.open();
    QString error;
    QVERIFY2(_console.open(&error), qPrintable(error));
}

void ScriptedSiteTest::cleanupTestCase() {
    _console.close();
    _site.close();
}

void ScriptedSiteTest::init() {
    QVERIFY(_site.start_case(w(), [&] {
        QCoreApplication::processEvents();
        pass(_settle_ms);
    }));
    clear_case();
}

} // namespace morvelin::test
