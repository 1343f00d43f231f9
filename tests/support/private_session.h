/*
 * Starts a dbus-daemon with its own home folder, reads the address it prints, and on request
 * starts a keyring daemon on that bus. environment() hands the address and folders to the keyring,
 * to dbus-send and to the probe, so they all meet on the same bus. The constructor gives up
 * quietly when a program does not start, so check bus_ready(), and wait_for_secrets() when a
 * keyring is wanted, before calling probe().
 */
#pragma once
// A private D-Bus session bus for credential-store tests, with or without an unlocked
// gnome-keyring serving the secrets interface.

#include "support/test_env.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QtTest/QtTest>
#include <csignal>

namespace morvelin::test {

// A D-Bus session bus without service activation (nothing starts behind the test's back),
// optionally with an unlocked gnome-keyring serving the secrets interface.
class PrivateSession {
public:
    explicit PrivateSession(bool with_keyring) {
        // The counter gives each session in this process a folder of its own (bus-1, bus-2), so
        // one session's keyring files do not show up in the next.
        _home = env().make_dir(QStringLiteral("bus-%1").arg(++_count));
        QDir(_home).mkpath(QStringLiteral("run"));
        // Owner-only access is what the XDG rules demand of a runtime folder.
        QFile::setPermissions(_home + "/run",
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The configuration names no service folder, which is what leaves the bus with nothing to
        // activate.
        const QString config = _home + "/bus.conf";
        write_text(
            config,
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\" "
            "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
            "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
            "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
            "</busconfig>\n");
        _bus.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                    QStringLiteral("--config-file=") + config});
        if (!_bus.waitForStarted(10000)) return;
        QElapsedTimer clock;
        clock.start();
        // The address may arrive in pieces, so reading goes on until its newline or for about 10
        // s. If nothing came, the address stays empty and bus_ready() is false.
        while (!_address.contains('\n') && clock.elapsed() < 10000) {
            _bus.waitForReadyRead(100);
            _address += _bus.readAllStandardOutput();
        }
        _address = _address.trimmed();
        if (!with_keyring) return;
        _keyring.setProcessEnvironment(environment());
        _keyring.start(QStringLiteral("gnome-keyring-daemon"),
                       {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                        QStringLiteral("--components=secrets")});
        if (!_keyring.waitForStarted(10000)) return;
        // --unlock takes the password from standard input, and closing the channel marks its end.
        _keyring.write("test-password");
        _keyring.closeWriteChannel();
    }
    ~PrivateSession() {
        // Resumes a keyring that stop_keyring() left suspended, then ends it while its bus is
        // still up. The state check matters because processId() is 0 for a process that is not
        // running, and kill() with 0 signals the caller's whole process group.
        if (_keyring.state() != QProcess::NotRunning) {
            ::kill(pid_t(_keyring.processId()), SIGCONT);
            _keyring.kill();
            _keyring.waitForFinished(5000);
        }
        _bus.kill();
        _bus.waitForFinished(5000);
    }

    QProcessEnvironment environment() const {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromUtf8(_address));
        e.insert(QStringLiteral("HOME"), _home);
        e.insert(QStringLiteral("XDG_RUNTIME_DIR"), _home + "/run");
        e.insert(QStringLiteral("XDG_DATA_HOME"), _home + "/data");
        // With the desktop's name removed, a child that chooses its behaviour by desktop takes no
        // hint from the session the tests run in.
        e.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
        return e;
    }

    bool bus_ready() const { return !_address.isEmpty(); }

    // Waits until the secrets service owns its name on the bus.
    bool wait_for_secrets() {
        QElapsedTimer clock;
        clock.start();
        // Asks the bus itself who owns the name, so the keyring need not answer. The limit is
        // checked between rounds only, so a slow dbus-send can carry the wait past 15 s.
        while (clock.elapsed() < 15000) {
            QProcess ask;
            ask.setProcessEnvironment(environment());
            ask.start(QStringLiteral("dbus-send"),
                      {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                       QStringLiteral("--dest=org.freedesktop.DBus"),
                       QStringLiteral("/org/freedesktop/DBus"),
                       QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
                       QStringLiteral("string:org.freedesktop.secrets")});
            ask.waitForFinished(5000);
            if (ask.readAllStandardOutput().contains("boolean true")) return true;
            QTest::qWait(100);
        }
        return false;
    }

    // A suspended daemon keeps its connection and its name on the bus but answers nothing, so
    // clients meet a service that hangs, not one that is absent.
    void stop_keyring() { ::kill(pid_t(_keyring.processId()), SIGSTOP); }

    // Runs the store probe on `data_dir`; returns its standard output.
    QString probe(const QString& data_dir, const QStringList& args, int wait_ms = 45000) {
        QProcess p;
        p.setProcessEnvironment(environment());
        p.start(test_program(QStringLiteral("remote-store-probe")), QStringList{data_dir} + args);
        // A probe that overruns is killed, and whatever it had printed by then is still returned;
        // the result does not tell the two cases apart.
        if (!p.waitForFinished(wait_ms)) {
            p.kill();
            p.waitForFinished();
        }
        return QString::fromUtf8(p.readAllStandardOutput());
    }

private:
    static inline int _count = 0;
    QString _home;
    QProcess _bus;
    QProcess _keyring;
    QByteArray _address;
};

} // namespace morvelin::test
