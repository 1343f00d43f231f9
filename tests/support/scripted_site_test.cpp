/*
 * Opens the site before the console and closes them in reverse; a failed start_case returns from
 * init before clear_case can run.
 */
#include "support/scripted_site_test.h"

#include <QtTest/QtTest>

namespace morvelin::test {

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
