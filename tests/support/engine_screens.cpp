/*
 * Keeps one screen manager and its preview window, reuses them while the same engine is asked for,
 * and rebuilds both for another.
 */
#include "support/engine_screens.h"

#include "screen/dual_screen_manager.h"
#include "support/dual_screen_probe.h"

#include <QtTest/QtTest>

namespace morvelin::test {

EngineScreens::EngineScreens() = default;

// Defined here because the header only forward-declares DualScreenManager, and deleting it needs
// the full type.
EngineScreens::~EngineScreens() {
    reset();
}

DualScreenManager& EngineScreens::start(const QString& engine, bool* made) {
    if (made) *made = false;
    if (_dsm && _engine == engine) return *_dsm;
    reset();
    QString error;
    if (!use_engine(engine, &error)) qFatal("engine %s: %s", qPrintable(engine), qPrintable(error));
    _engine = engine;
    _preview = std::make_unique<QWidget>();
    _preview->setGeometry(700, 0, 320, 180);
    _preview->show();
    if (!QTest::qWaitForWindowExposed(_preview.get())) qWarning("mixer preview not exposed");
    _dsm = std::make_unique<DualScreenManager>(_preview.get());
    if (made) *made = true;
    return *_dsm;
}

void EngineScreens::reset() {
    // The manager goes first, since it was given a plain pointer to the preview.
    _dsm.reset();
    _preview.reset();
    _engine.clear();
}

} // namespace morvelin::test
