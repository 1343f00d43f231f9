// ctest-labels: unit
// The remote karaoke tokens in the real credential store: a private D-Bus session of the test's
// own, with or without a secrets service (gnome-keyring), each run of the store a fresh process.

#include "support/test_env.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QtTest/QtTest>
#include <csignal>
#include <memory>

using namespace morvelin::test;

namespace {

// A D-Bus session bus without service activation (nothing starts behind the test's back),
// optionally with an unlocked gnome-keyring serving the secrets interface.
class PrivateSession {
public:
    explicit PrivateSession(bool with_keyring) {
        _home = env().make_dir(QStringLiteral("bus-%1").arg(++_count));
        QDir(_home).mkpath(QStringLiteral("run"));
        QFile::setPermissions(_home + "/run",
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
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
        _keyring.write("test-password");
        _keyring.closeWriteChannel();
    }
    ~PrivateSession() {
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
        e.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
        return e;
    }

    bool bus_ready() const { return !_address.isEmpty(); }

    // Waits until the secrets service owns its name on the bus.
    bool wait_for_secrets() {
        QElapsedTimer clock;
        clock.start();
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

    void stop_keyring() { ::kill(pid_t(_keyring.processId()), SIGSTOP); }

    // Runs the store probe on `data_dir`; returns its standard output.
    QString probe(const QString& data_dir, const QStringList& args, int wait_ms = 45000) {
        QProcess p;
        p.setProcessEnvironment(environment());
        p.start(test_program(QStringLiteral("remote-store-probe")), QStringList{data_dir} + args);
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

int value_of(const QString& output, const QString& key) {
    const QRegularExpression re(QStringLiteral("\\b%1=(\\d+)").arg(key));
    const auto match = re.match(output);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

} // namespace

class TestRemoteKaraokeKeyring : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void tokens_kept_in_the_keyring_and_restored_by_the_next_run() {
        PrivateSession session(true);
        QVERIFY(session.bus_ready());
        QVERIFY(session.wait_for_secrets());
        const QString dir = env().make_dir(QStringLiteral("kept"));
        const QString saved = session.probe(
            dir, {QStringLiteral("save"), QStringLiteral("tok-A"), QStringLiteral("sess-A")});
        QVERIFY2(saved.contains(QStringLiteral("written=1")), qPrintable(saved));
        const QByteArray file = read_all(dir + "/remote_karaoke.json");
        QVERIFY(file.contains("\"user\": \"probe\""));
        QVERIFY(!file.contains("tok-A") && !file.contains("sess-A"));

        const QString loaded = session.probe(dir, {QStringLiteral("load"), QStringLiteral("4000")});
        QCOMPARE(value_of(loaded, QStringLiteral("signed_in_at_start")),
                 0); // signed out until they arrive
        QVERIFY2(loaded.contains(QStringLiteral("token=tok-A session_token=sess-A")),
                 qPrintable(loaded));
        QCOMPARE(value_of(loaded, QStringLiteral("signed_in")), 1);
    }

    void older_file_with_tokens_moves_them_into_the_keyring() {
        PrivateSession session(true);
        QVERIFY(session.bus_ready());
        QVERIFY(session.wait_for_secrets());
        const QString dir = env().make_dir(QStringLiteral("legacy"));
        write_text(dir + "/remote_karaoke.json",
                   "{\"user\": \"old\", \"token\": \"tok-L\", \"session_token\": \"sess-L\"}");
        const QString first = session.probe(dir, {QStringLiteral("load"), QStringLiteral("3000")});
        QCOMPARE(value_of(first, QStringLiteral("signed_in_at_start")), 1);
        const QByteArray file = read_all(dir + "/remote_karaoke.json");
        QVERIFY2(!file.contains("tok-L") && !file.contains("sess-L") && file.contains("\"old\""),
                 file.constData());
        const QString second = session.probe(dir, {QStringLiteral("load"), QStringLiteral("4000")});
        QVERIFY2(second.contains(QStringLiteral("token=tok-L session_token=sess-L")),
                 qPrintable(second));
    }

    void keyring_that_does_not_answer_never_holds_up_the_start() {
        PrivateSession session(true);
        QVERIFY(session.bus_ready());
        QVERIFY(session.wait_for_secrets());
        const QString dir = env().make_dir(QStringLiteral("stopped"));
        QVERIFY(
            session
                .probe(dir, {QStringLiteral("save"), QStringLiteral("tok-S"), QStringLiteral("s")})
                .contains(QStringLiteral("written=1")));
        session.stop_keyring();
        const QString out = session.probe(dir, {QStringLiteral("load"), QStringLiteral("4000")});
        QVERIFY2(value_of(out, QStringLiteral("constructed_ms")) >= 0 &&
                     value_of(out, QStringLiteral("constructed_ms")) < 1000,
                 qPrintable(out));
        QCOMPARE(value_of(out, QStringLiteral("signed_in")), 0);
        QCOMPARE(value_of(out, QStringLiteral("pending")), 1);
        QVERIFY2(out.contains(QStringLiteral("[REMOTE K] credential store did not answer")),
                 qPrintable(out));
        QVERIFY(!out.contains(QStringLiteral("tok-S")));
    }

    void no_secrets_service_keeps_tokens_for_the_run_only() {
        PrivateSession session(false);
        QVERIFY(session.bus_ready());
        const QString dir = env().make_dir(QStringLiteral("none"));
        const QString saved = session.probe(
            dir, {QStringLiteral("save"), QStringLiteral("tok-N"), QStringLiteral("s")});
        QVERIFY2(saved.contains(QStringLiteral("written=0")), qPrintable(saved));
        QVERIFY(saved.contains(QStringLiteral("[REMOTE K] save store: ")));
        QVERIFY(!read_all(dir + "/remote_karaoke.json").contains("tok-N"));
        QVERIFY(!QFileInfo::exists(session.environment().value("XDG_DATA_HOME") + "/keyrings"));
        const QString loaded = session.probe(dir, {QStringLiteral("load"), QStringLiteral("1500")});
        QCOMPARE(value_of(loaded, QStringLiteral("signed_in")), 0);
        QCOMPARE(value_of(loaded, QStringLiteral("pending")), 0);

        // An older file's tokens still sign in, and stay in the file while nothing else can hold
        // them.
        write_text(dir + "/remote_karaoke.json", "{\"user\": \"old\", \"token\": \"tok-L\"}");
        const QString legacy = session.probe(dir, {QStringLiteral("load"), QStringLiteral("1500")});
        QCOMPARE(value_of(legacy, QStringLiteral("signed_in")), 1);
        QVERIFY(read_all(dir + "/remote_karaoke.json").contains("tok-L"));
    }
};

MORVELIN_TEST_MAIN_CORE(TestRemoteKaraokeKeyring)
#include "tst_remote_karaoke_keyring.moc"
