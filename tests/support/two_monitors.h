#pragma once
// An X server of its own with two monitors side by side (Xorg on its dummy video driver, as
// tests/support/two_monitors.xorg.conf sets it up), for the tests of where the output window
// goes: Xvfb has one screen only. The second monitor stands for a projector that can be
// unplugged and plugged in again.

#include <QString>

namespace morvelin::test {

// Starts the server and points DISPLAY at it; before the application object exists. The server
// ends with the test program, however it ends. False with the reason when it does not start.
bool start_two_monitor_display(QString* error);

// The projector's output name, and turning it off or on again as xrandr does when it is
// unplugged or plugged in. False with xrandr's words when it refuses.
QString projector_output();
bool set_projector_connected(bool on, QString* error);

} // namespace morvelin::test

// A test program's main on the two-monitor server.
#define MORVELIN_TWO_MONITOR_TEST_MAIN(TestObject)                                                 \
    int main(int argc, char** argv) {                                                              \
        morvelin::test::env();                                                                     \
        QString display_error;                                                                     \
        if (!morvelin::test::start_two_monitor_display(&display_error)) {                          \
            fprintf(stderr, "two-monitor X server: %s\n", qPrintable(display_error));              \
            return 1;                                                                              \
        }                                                                                          \
        QApplication app(argc, argv);                                                              \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                   \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }
