#pragma once
// The environment every test runs in: a fresh HOME, mpv settings that work under a virtual
// display without a sound card, and helpers to wait and to find the built programs.

#include <QApplication>
#include <QCoreApplication>
#include <QString>
#include <QTemporaryDir>
#include <QtTest/QtTest>
#include <memory>

namespace morvelin::test {

class TestEnv {
public:
    // Makes a fresh temporary HOME (and XDG folders inside it) and an MPV_HOME whose mpv.conf
    // holds ao=null and gpu-context=x11egl. Set before the application object exists.
    TestEnv();
    ~TestEnv();
    QString home() const;
    QString mpv_home() const;
    // A fresh folder inside HOME for one test's files.
    QString make_dir(const QString& name) const;

private:
    std::unique_ptr<QTemporaryDir> _home;
};

// The global environment of the running test program.
TestEnv& env();

// Folder of the stand-in programs (fake-yt-dlp and the like).
QString test_program(const QString& name);
// The built console program.
QString console_executable();
// The source tree.
QString source_dir();

// Writes `text` to `path` (creating folders); true on success.
bool write_text(const QString& path, const QByteArray& text);
QByteArray read_all(const QString& path);

} // namespace morvelin::test

// A test program's main: sets up TestEnv, then a GUI application, then runs the test object.
#define MORVELIN_TEST_MAIN(TestObject)                                                          \
    int main(int argc, char** argv) {                                                           \
        morvelin::test::env();                                                                  \
        QApplication app(argc, argv);                                                           \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                \
        TestObject tc;                                                                          \
        QTEST_SET_MAIN_SOURCE_PATH                                                              \
        return QTest::qExec(&tc, argc, argv);                                                   \
    }

// The same with a non-GUI application, for rules that need no display.
#define MORVELIN_TEST_MAIN_CORE(TestObject)                                                     \
    int main(int argc, char** argv) {                                                           \
        morvelin::test::env();                                                                  \
        QCoreApplication app(argc, argv);                                                       \
        TestObject tc;                                                                          \
        QTEST_SET_MAIN_SOURCE_PATH                                                              \
        return QTest::qExec(&tc, argc, argv);                                                   \
    }
