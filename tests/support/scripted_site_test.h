#pragma once
// The base of the window tests that run the scripted console with the stand-in yt-dlp: it opens
// both for the test program and starts every case the same way (see init).

#include "support/scripted_console.h"
#include "support/ytdlp_cases.h"

#include <QObject>

namespace morvelin::test {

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
