// ctest-labels: gui engine
#include "support/test_env.h"
#include "support/x11_windows.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QRegularExpression>

using namespace morvelin::test;

namespace {

// Runs the real console executable in a prepared home folder and follows it from its first window
// to its exit. The data function supplies the engine and the state of the last-played list; the
// test lays out the files, starts the process and waits for its window, and from then on compares
// the log, the window size, the child processes and the printed output. The files and the
// environment have to be ready before the start. The child processes are listed while the console
// runs, because once it has ended they can no longer be found through their parent.
const QString kTitle = "Morvelin Dadaziv UZ v1.0";

// Process ids whose parent is `pid`.
QList<qint64> children_of(qint64 pid) {
    QList<qint64> out;
    QDirIterator it("/proc", QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        const QString dir = it.next();
        bool ok = false;
        // Entries of /proc that are not processes, such as "self" or "meminfo", do not convert to
        // a number and are skipped.
        const qint64 child = QFileInfo(dir).fileName().toLongLong(&ok);
        if (!ok)
            continue;
        const QByteArray stat = read_all(dir + "/stat");
        // The program name stands in parentheses and may itself hold spaces or a ')', so the text
        // is split after the last one.
        const int close = stat.lastIndexOf(')');
        if (close < 0)
            continue;
        // Skipping ") " makes field 0 the process state and field 1 the parent: "812 (mpv) S 790
        // ..." gives "S" and "790".
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        if (fields.size() > 1 && fields[1].toLongLong() == pid)
            out << child;
    }
    return out;
}

// Those of `pid`'s children that run mpv; a child between its fork and its exec of mpv still
// bears the console's name.
QList<qint64> mpv_children_of(qint64 pid) {
    QList<qint64> out;
    // The comm file ends in a newline, hence the trimming before the comparison.
    for (qint64 child : children_of(pid))
        if (read_all(QString("/proc/%1/comm").arg(child)).trimmed() == "mpv")
            out << child;
    return out;
}

// An ended process keeps its /proc folder until its parent has collected it, so this can stay true
// for a moment after the end.
bool process_exists(qint64 pid) { return QFileInfo::exists(QString("/proc/%1").arg(pid)); }

} // namespace

class TestConsoleStartup : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Two engines, each with no list, a folder in place of the list and a list with a bad byte,
    // make six rows.
    void starts_logs_and_closes_cleanly_data() {
        QTest::addColumn<bool>("mpv_process");
        QTest::addColumn<QString>("last_played");
        QTest::newRow("players in libVLC mode") << false << QString();
        QTest::newRow("players as mpv processes") << true << QString();
        // A damaged last-played list is read as empty and changes nothing else.
        for (const bool mpv : {false, true}) {
            const QString engine = mpv ? "mpv processes" : "libVLC mode";
            QTest::newRow(qPrintable("last played list a folder, " + engine)) << mpv << "folder";
            QTest::newRow(qPrintable("last played list invalid UTF-8, " + engine))
                << mpv << "invalid UTF-8";
        }
    }
    void starts_logs_and_closes_cleanly() {
        QFETCH(bool, mpv_process);
        QFETCH(QString, last_played);
        const QString home = env().make_dir("console-home");
        write_text(home + "/.morvelin_dj/window_state.json", "{\n  \"width\": 1300,\n  \"height\": 800\n}");
        const QString last_played_file = home + "/.morvelin_dj/last_15_played.json";
        // A folder under the file's name cannot be read as a file. In the other case the byte E9
        // is followed by '|', which cannot continue a UTF-8 sequence.
        if (last_played == "folder")
            QVERIFY(QDir().mkpath(last_played_file));
        else if (!last_played.isEmpty())
            QVERIFY(write_text(last_played_file, "{\"last_15\": [\"Caf\xe9|Unknown\"]}"));
        QProcess console;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert("HOME", home);
        if (mpv_process)
            e.insert("MORVELIN_DISABLE_VLC", "1");
        console.setProcessEnvironment(e);
        console.setWorkingDirectory(home);
        // Both output streams arrive in one text, so the checks at the end need not know which
        // stream a message went to.
        console.setProcessChannelMode(QProcess::MergedChannels);
        console.start(console_executable(), {});
        QVERIFY(console.waitForStarted(5000));

        QTRY_VERIFY_WITH_TIMEOUT(x11_window_visible(kTitle), 20000);

        const QString log_path = home + "/.morvelin_dj/startup.log";
        // The newline after the last entry would otherwise give an empty fourth part.
        const QStringList lines =
            QString::fromUtf8(read_all(log_path)).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 3);
        // The stamp is 19 characters and a space, which is why the message is taken from position
        // 20 below.
        const QRegularExpression stamp(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d )");
        for (const QString& line : lines)
            QVERIFY2(stamp.match(line).hasMatch(), qPrintable(line));
        QCOMPARE(lines[0].mid(20), QString("Morvelin starting frozen=False platform=linux"));
        QCOMPARE(lines[1].mid(20), "executable=" + QFileInfo(console_executable()).canonicalFilePath());
        QCOMPARE(lines[2].mid(20), "log=" + log_path);

        // The saved size is restored, and the first show writes it back.
        QCOMPARE(x11_window_size(kTitle), QSize(1300, 800));
        QTRY_VERIFY(read_all(home + "/.morvelin_dj/window_state.json").contains("1300"));

        const QList<qint64> children = children_of(console.processId());
        // The two deck players, their mixer twins, the FX Zone's effect player and the players
        // the FX Zone warms up for its two video overlays (200 and 600 ms after they are made):
        // a count taken before the last of them runs would change under the check.
        if (mpv_process)
            QTRY_COMPARE_WITH_TIMEOUT(mpv_children_of(console.processId()).size(), 7, 10000);
        // Listed again after the wait: the first list keeps children that have ended since, this
        // one adds those that came later, and both are checked after the close.
        const QList<qint64> started = children_of(console.processId());

        QVERIFY(x11_request_close(kTitle));
        QVERIFY2(console.waitForFinished(15000), "the console did not end after its window closed");
        QCOMPARE(console.exitStatus(), QProcess::NormalExit);
        QCOMPARE(console.exitCode(), 0);
        // Read after the end, and not before, so this holds the whole output from the first line.
        const QString output = QString::fromUtf8(console.readAll());
        QVERIFY2(output.contains("Morvelin Dadaziv UZ iniciado"), qPrintable(output));
        QVERIFY2(output.contains("[WINDOW] Size: 1300x800, Position: 310,140"), qPrintable(output));
        QVERIFY2(output.contains("[KARAOKE CACHE] saved on exit"), qPrintable(output));
        QVERIFY2(output.contains("[YT CACHE] startup cleanup done"), qPrintable(output));
        QVERIFY2(output.contains("[SUPER DJ] Conexiones establecidas correctamente"),
                 qPrintable(output));
        QVERIFY2(output.contains(QString::fromUtf8("[SUPER DJ] Reproductor de efectos listo")),
                 qPrintable(output));
        // The children may outlive the console briefly, so each gets up to 3 seconds to go; one
        // that is in both lists is simply checked twice.
        for (qint64 child : children + started)
            QTRY_VERIFY_WITH_TIMEOUT(!process_exists(child), 3000);
        QVERIFY2(output.contains(mpv_process ? "[MPV] Deck 2 OK" : "[VLC] player ready"),
                 qPrintable(output));
    }
};

// The test class is defined in a .cpp file, so its moc code is included below the definition it
// needs.
MORVELIN_TEST_MAIN(TestConsoleStartup)
#include "tst_console_startup.moc"
