// ctest-labels: gui engine
// The console as a separate program on the mpv engine, ended as a logout, a shutdown or a crash
// ends it: SIGTERM and SIGINT close it as its window's close does, and after SIGKILL no mpv of
// it runs on and the next start removes its socket folders.
#include "support/test_env.h"
#include "support/x11_windows.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <csignal>
#include <memory>

using namespace morvelin::test;

namespace {

const QString kTitle = "Morvelin Dadaziv UZ v1.0";
// Both deck players, their mixer twins, the sound-effect player and the two effect-video players.
constexpr int kPlayers = 7;

// Running mpv programs (not zombies) whose parent is `pid`, or that were started by it (their
// arguments name its socket folders under `tmp`).
QList<qint64> mpv_of(qint64 pid, const QString& tmp) {
    QList<qint64> out;
    QDirIterator it("/proc", QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        const QString dir = it.next();
        bool ok = false;
        const qint64 child = QFileInfo(dir).fileName().toLongLong(&ok);
        if (!ok) continue;
        if (read_all(dir + "/comm").trimmed() != "mpv") continue;
        const QByteArray stat = read_all(dir + "/stat");
        const int close = stat.lastIndexOf(')');
        if (close < 0) continue;
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        if (fields.size() < 2 || fields[0] == "Z") continue;
        const bool child_of_console = fields[1].toLongLong() == pid;
        const bool uses_our_sockets = read_all(dir + "/cmdline").contains(tmp.toUtf8());
        if (child_of_console || uses_our_sockets) out << child;
    }
    return out;
}

QStringList socket_folders(const QString& tmp) {
    return QDir(tmp).entryList({"mpv-morvelin-*"}, QDir::Dirs | QDir::NoDotAndDotDot);
}

struct Console {
    QString home;
    QString tmp;
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();

    bool start(QString* why) {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert("HOME", home);
        e.insert("TMPDIR", tmp);
        e.insert("MORVELIN_DISABLE_VLC", "1");
        process->setProcessEnvironment(e);
        process->setWorkingDirectory(home);
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->start(console_executable(), {});
        if (!process->waitForStarted(5000)) return *why = "the console did not start", false;
        return true;
    }
    QString seen;
    // Everything the console printed so far.
    QString output() { return seen += QString::fromUtf8(process->readAll()); }
};

} // namespace

class TestConsoleSignals : public QObject {
    Q_OBJECT

    static Console make_console(const QString& name) {
        Console c;
        c.home = env().make_dir(name);
        c.tmp = c.home + "/tmp";
        QDir().mkpath(c.tmp);
        return c;
    }
    // Started and shown, with all its players up.
    static bool start_with_players(Console& c) {
        QString why;
        if (!c.start(&why)) return false;
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 30000) {
            QTest::qWait(100);
            if (x11_window_visible(kTitle) &&
                mpv_of(c.process->processId(), c.tmp).size() == kPlayers &&
                socket_folders(c.tmp).size() == kPlayers)
                return true;
        }
        return false;
    }

private Q_SLOTS:
    // A logout's SIGTERM, or Ctrl+C: the state is saved, the players end, and so does the
    // console, leaving no mpv and no socket folder behind.
    void a_quit_signal_closes_the_console_like_its_window_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }
    void a_quit_signal_closes_the_console_like_its_window() {
        QFETCH(int, signal);
        Console c = make_console(QString("signal-%1").arg(signal));
        QVERIFY2(start_with_players(c), qPrintable(c.output()));
        const qint64 pid = c.process->processId();
        const QList<qint64> players = mpv_of(pid, c.tmp);
        const QString singers = c.home + "/.morvelin_dj/singers.json";
        QFile::remove(singers);

        QCOMPARE(::kill(static_cast<pid_t>(pid), signal), 0);
        QVERIFY2(c.process->waitForFinished(15000), "the console did not end on the signal");
        const QString output = c.output();
        QCOMPARE(c.process->exitStatus(), QProcess::NormalExit);
        QCOMPARE(c.process->exitCode(), 0);
        QVERIFY2(output.contains("[KARAOKE CACHE] saved on exit"), qPrintable(output));
        QVERIFY(read_all(singers).contains("saved_at"));
        for (qint64 player : players)
            QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(QString("/proc/%1").arg(player)), 3000);
        QVERIFY(mpv_of(pid, c.tmp).isEmpty());
        QCOMPARE(socket_folders(c.tmp), QStringList());
    }

    // A crash or SIGKILL: the kernel ends every mpv with the console; the socket folders that
    // stay are removed when the console starts again, and the new console's own stay.
    void after_a_kill_no_player_runs_on_and_the_next_start_cleans_up() {
        Console c = make_console("killed");
        QVERIFY2(start_with_players(c), qPrintable(c.output()));
        const qint64 pid = c.process->processId();
        const QStringList left = socket_folders(c.tmp);
        QCOMPARE(left.size(), kPlayers);

        c.process->kill();
        QVERIFY(c.process->waitForFinished(5000));
        QTRY_VERIFY_WITH_TIMEOUT(mpv_of(pid, c.tmp).isEmpty(), 5000);
        QCOMPARE(socket_folders(c.tmp), left);

        QTRY_VERIFY_WITH_TIMEOUT(!x11_window_visible(kTitle), 5000);
        Console next;
        next.home = c.home;
        next.tmp = c.tmp;
        QVERIFY2(start_with_players(next), qPrintable(next.output()));
        for (const QString& folder : left)
            QVERIFY2(!socket_folders(c.tmp).contains(folder), qPrintable(folder));
        QVERIFY(x11_request_close(kTitle));
        QVERIFY(next.process->waitForFinished(15000));
        const QString output = next.output();
        QVERIFY2(output.contains("[MPV] removed 7 socket folder(s) of consoles that are gone"),
                 qPrintable(output));
        QCOMPARE(socket_folders(c.tmp), QStringList());
    }
};

MORVELIN_TEST_MAIN(TestConsoleSignals)
#include "tst_console_signals.moc"
