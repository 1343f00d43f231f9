// ctest-labels: unit
#include "support/test_env.h"

#include <QProcess>

using namespace morvelin::test;

// Starts the crash-probe program in a mode that kills it, then checks its exit status, its stderr
// and the log it leaves behind. The crash happens in a child process because it would otherwise
// end the test itself. Each slot gives run a new folder as HOME, which keeps the probe's files out
// of the real one.
class TestFatalHooks : public QObject {
    Q_OBJECT
    struct Run {
        int exit_code;
        QProcess::ExitStatus status;
        QString out;
        QString err;
    };
    Run run(const QString& mode, const QString& home) {
        QProcess p;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert("HOME", home);
        p.setProcessEnvironment(e);
        p.start(test_program("crash-probe"), {mode});
        p.waitForFinished(20000);
        return {p.exitCode(), p.exitStatus(), QString::fromUtf8(p.readAllStandardOutput()),
                QString::fromUtf8(p.readAllStandardError())};
    }
private Q_SLOTS:
    void unhandled_failure_reaches_the_startup_log() {
        const QString home = env().make_dir("fatal-home");
        const Run r = run("unhandled", home);
        QCOMPARE(r.status, QProcess::CrashExit); // the default handler still aborts
        const QString log = QString::fromUtf8(read_all(home + "/.morvelin_dj/startup.log"));
        // The space before the tag leaves room for whatever precedes it on the line.
        QVERIFY2(log.contains(" [FATAL] runtime_error: probe failure\nTraceback"), qPrintable(log));
        QVERIFY2(r.err.contains("probe failure"), qPrintable(r.err));
    }

    void crash_signal_dumps_every_thread() {
        const Run r = run("segfault", env().make_dir("segv-home"));
        QCOMPARE(r.status, QProcess::CrashExit);
        QVERIFY2(r.err.contains("Fatal signal 11"), qPrintable(r.err));
        // The leading newline counts only headings that start a line.
        QCOMPARE(r.err.count("\nThread "), 3);
    }
};

MORVELIN_TEST_MAIN_CORE(TestFatalHooks)
#include "tst_fatal_hooks.moc"
