// ctest-labels: unit gui
#include "core/crash_guard.h"
#include "core/paths.h"
#include "support/stdout_capture.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QWidget>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace morvelin;
using namespace morvelin::test;

namespace {

// Throws different kinds of failures through the crash guard and checks the two places they
// surface: the captured console and the crash log on disk. A logging slot captures stdout,
// provokes its failures, then reads the log back through parse_crash_log, which rebuilds the
// entries and says whether their framing survived. The init slot deletes the log before each test,
// so entry counts and the check for a missing log start fresh. The event test also depends on main
// having built a SafeApplication.
struct CrashLogEntry {
    QString stamp;
    QString message; // first line
    QString body;    // every line between the rules
};

// Parses the crash log back: blank line, 60 "=", "[stamp] message..." lines, 60 "=".
QList<CrashLogEntry> parse_crash_log(const QString& text, bool* well_formed) {
    const QString rule(60, '=');
    const QStringList lines = text.split('\n');
    QList<CrashLogEntry> entries;
    *well_formed = true;
    int i = 0;
    while (i < lines.size()) {
        // Text that ends in a newline splits into a last empty element, so this is the normal end.
        // An empty text also stops here, well formed and with no entries.
        if (i == lines.size() - 1 && lines[i].isEmpty())
            break;
        // The size check comes before lines[i + 1] is read, so a cut-off header is reported as
        // malformed instead of indexing past the end.
        if (!lines[i].isEmpty() || i + 2 >= lines.size() || lines[i + 1] != rule) {
            *well_formed = false;
            return entries;
        }
        i += 2;
        QStringList body;
        // The body runs to the next rule, so a logged line of exactly 60 "=" would end its entry
        // early.
        while (i < lines.size() && lines[i] != rule)
            body << lines[i++];
        // Reaching the end of the text here means the closing rule is missing. Entries parsed so
        // far are still returned, so callers must check the flag.
        if (i >= lines.size() || body.isEmpty()) {
            *well_formed = false;
            return entries;
        }
        ++i;
        static const QRegularExpression head(R"(^\[(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)\] (.*)$)");
        const auto m = head.match(body.first());
        if (!m.hasMatch()) {
            *well_formed = false;
            return entries;
        }
        entries << CrashLogEntry{m.captured(1), m.captured(2), body.join('\n')};
    }
    return entries;
}

class Deck {
public:
    bool is_playing() {
        // The explicit return type is needed: a lambda that only throws would deduce void, and the
        // guard would have no bool to hand back.
        return crash_protect(this, "is_playing", [&]() -> bool { throw std::runtime_error("engine gone"); });
    }
    int _is_ready() {
        return crash_protect(this, "_is_ready", [&]() -> int { throw std::logic_error("not yet"); });
    }
    void load() {
        crash_protect(this, "load", [&] { throw std::out_of_range("index 7"); });
    }
    QString title() {
        // An int has no what() text, which is why the expected console line ends right after "int:
        // ".
        return crash_protect(this, "title", [&]() -> QString { throw 42; });
    }
    void quit() {
        crash_protect(this, "quit", [&] { throw ExitRequest{3}; });
    }
};

// Without Q_OBJECT the metaobject still reports QWidget, the class name in the expected console
// line.
class Thrower : public QWidget {
protected:
    void mousePressEvent(QMouseEvent*) override { throw std::runtime_error("handler failed"); }
};

QString read_log() { return QString::fromUtf8(read_all(crash_log_file())); }

} // namespace

class TestCrashGuard : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { QFile::remove(crash_log_file()); }

    void guarded_failures_are_logged_and_neutral() {
        Deck deck;
        StdoutCapture out;
        QCOMPARE(deck.is_playing(), false);
        QCOMPARE(deck._is_ready(), 0);
        deck.load();
        QCOMPARE(deck.title(), QString());
        const QStringList lines = out.lines();
        // Comparing the whole list also proves that each failure prints one line, in call order,
        // with nothing in between.
        QCOMPARE(lines, QStringList({
                            "[ANTI-CRASH] CRASH in Deck.is_playing: runtime_error: engine gone",
                            "[ANTI-CRASH] CRASH in Deck._is_ready: logic_error: not yet",
                            "[ANTI-CRASH] CRASH in Deck.load: out_of_range: index 7",
                            "[ANTI-CRASH] CRASH in Deck.title: int: ",
                        }));
        bool ok = false;
        const auto entries = parse_crash_log(read_log(), &ok);
        QVERIFY(ok);
        QCOMPARE(entries.size(), 4);
        QCOMPARE(entries[0].message, QString("CRASH in Deck.is_playing: runtime_error: engine gone"));
        QVERIFY2(entries[0].body.contains("Traceback"), qPrintable(entries[0].body));
    }

    void exit_requests_pass_through() {
        Deck deck;
        bool passed = false;
        try {
            deck.quit();
        } catch (const ExitRequest& e) {
            passed = e.code == 3;
        }
        QVERIFY(passed);
        // A requested exit is not a crash, so it must not create a log either.
        QVERIFY(!QFile::exists(crash_log_file()));
    }

    void eight_threads_never_interleave() {
        constexpr int kThreads = 8;
        constexpr int kEach = 40;
        std::vector<std::thread> threads;
        // The worker number is captured by value because the loop changes t while earlier threads
        // are still running.
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([t] {
                for (int i = 0; i < kEach; ++i)
                    crash_protect_named(QString("Worker%1").arg(t), "run", [&] {
                        // The embedded newline spreads each entry over several lines, so writes
                        // that mixed would break the framing or lose the second line.
                        throw std::runtime_error(QString("fault %1\nsecond line").arg(i).toStdString());
                    });
            });
        StdoutCapture out; // keep the console quiet; the lines are checked above
        for (auto& th : threads)
            th.join();
        out.finish();
        bool ok = false;
        const auto entries = parse_crash_log(read_log(), &ok);
        QVERIFY(ok);
        QCOMPARE(entries.size(), kThreads * kEach);
        QMap<QString, int> per_worker;
        for (const auto& e : entries) {
            QVERIFY2(e.body.contains("second line"), qPrintable(e.body));
            // Keeps the text before the first dot: "CRASH in Worker3.run: ..." counts under "CRASH
            // in Worker3".
            per_worker[e.message.section('.', 0, 0)]++;
        }
        // The total of 320 could hide one worker's lost entry behind another's duplicate; counting
        // per worker cannot.
        for (int t = 0; t < kThreads; ++t)
            QCOMPARE(per_worker.value(QString("CRASH in Worker%1").arg(t)), kEach);
    }

    void unwritable_log_falls_back_to_the_console() {
        // The data directory is a file: the folder cannot be made.
        QDir(data_dir()).removeRecursively();
        write_text(data_dir(), "not a folder");
        StdoutCapture out;
        log_crash(QString(300, 'x'));
        const QStringList lines = out.lines();
        // Removed before the checks, since a failing check leaves the slot at once and the file
        // would go on blocking the data folder for later tests.
        QFile::remove(data_dir());
        QCOMPARE(lines.size(), 1);
        // Of the 300 characters only the first 200 reach the fallback line.
        QCOMPARE(lines[0], "[ANTI-CRASH] log write failed: " + QString(200, 'x'));
    }

    void event_handler_failures_are_contained() {
        QVERIFY(dynamic_cast<SafeApplication*>(QCoreApplication::instance()));
        Thrower widget;
        widget.resize(50, 50);
        StdoutCapture out;
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        const bool handled = QCoreApplication::sendEvent(&widget, &press);
        const QStringList lines = out.lines();
        QCOMPARE(handled, false);
        QCOMPARE(lines.value(0),
                 "[ANTI-CRASH] QT EVENT CRASH in QWidget/QMouseEvent: runtime_error: handler failed");
        bool ok = false;
        QCOMPARE(parse_crash_log(read_log(), &ok).size(), 1);
        QVERIFY(ok);
    }

    void worker_failures_are_reported() {
        StdoutCapture out;
        // An exception that left a std::thread would terminate the process, so getting past join
        // already shows it was caught.
        std::thread worker([] { run_worker_guarded([] { throw std::runtime_error("scan failed"); }); });
        worker.join();
        QCOMPARE(out.lines().value(0), "[ANTI-CRASH] THREAD EXCEPTION: runtime_error: scan failed");
    }
};

int main(int argc, char** argv) {
    morvelin::test::env();
    SafeApplication app(argc, argv);
    TestCrashGuard tc;
    return QTest::qExec(&tc, argc, argv);
}
#include "tst_crash_guard.moc"
