// ctest-labels: unit
// The writer that takes file writes off the GUI thread: the writes of one file run in order with
// the newest queued one winning, files do not wait for each other, a failing write leaves its
// file's later writes running, and finishing runs everything queued.
#include "core/background_writer.h"
#include "support/test_env.h"

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace morvelin;

namespace {

// A door a write waits at until the test opens it; it also tells when a write reached it.
class Gate {
public:
    void wait() {
        std::unique_lock<std::mutex> guard(_lock);
        _reached = true;
        _changed.notify_all();
        _changed.wait(guard, [&] { return _open; });
    }
    void open() {
        std::lock_guard<std::mutex> guard(_lock);
        _open = true;
        _changed.notify_all();
    }
    void wait_reached() {
        std::unique_lock<std::mutex> guard(_lock);
        _changed.wait(guard, [&] { return _reached; });
    }

private:
    std::mutex _lock;
    std::condition_variable _changed;
    bool _open = false;
    bool _reached = false;
};

// Opens a gate when the test leaves its scope, so a failed check never leaves a write waiting.
struct OpenOnExit {
    Gate& gate;
    ~OpenOnExit() { gate.open(); }
};

// What the writes did, in the order they did it.
class Record {
public:
    void add(const QString& what) {
        std::lock_guard<std::mutex> guard(_lock);
        _done.append(what);
    }
    QStringList done() {
        std::lock_guard<std::mutex> guard(_lock);
        return _done;
    }

private:
    std::mutex _lock;
    QStringList _done;
};

} // namespace

class TestBackgroundWriter : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // While a file's write runs, the saves that follow it collapse into the newest one, which
    // runs after it; nothing of that file runs twice at once.
    void a_file_ends_with_its_newest_write() {
        Record record;
        Gate gate;
        BackgroundWriter writer;
        OpenOnExit opener{gate};
        writer.submit("a.json", [&] {
            gate.wait();
            record.add("a1");
        });
        gate.wait_reached();
        for (int i = 2; i <= 40; ++i)
            writer.submit("a.json", [&record, i] { record.add(QStringLiteral("a%1").arg(i)); });
        QVERIFY(writer.busy("a.json"));
        gate.open();
        writer.finish();
        QCOMPARE(record.done(), QStringList({"a1", "a40"}));
        QVERIFY(!writer.busy("a.json"));
    }

    // A long write of one file (the song list) never holds back the small files.
    void files_do_not_wait_for_each_other() {
        Record record;
        Gate long_write;
        BackgroundWriter writer;
        OpenOnExit opener{long_write};
        writer.submit("songs.json", [&] {
            long_write.wait();
            record.add("songs");
        });
        long_write.wait_reached();
        writer.submit("dj_history.json", [&] { record.add("history"); });
        QTRY_COMPARE_WITH_TIMEOUT(record.done(), QStringList({"history"}), 5000);
        long_write.open();
        writer.finish();
        QCOMPARE(record.done(), QStringList({"history", "songs"}));
    }

    // Finishing, by the call or by the writer's end, waits for a write queued behind a running
    // one.
    void finishing_runs_what_is_queued_data() {
        QTest::addColumn<bool>("by_destructor");
        QTest::newRow("finish") << false;
        QTest::newRow("destructor") << true;
    }
    void finishing_runs_what_is_queued() {
        QFETCH(bool, by_destructor);
        Record record;
        Gate gate;
        std::thread opener;
        {
            BackgroundWriter writer;
            writer.submit("a.json", [&] {
                gate.wait();
                record.add("first");
            });
            writer.submit("b.json", [&] { record.add("b"); });
            gate.wait_reached();
            writer.submit("a.json", [&] { record.add("queued"); });
            opener = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                gate.open();
            });
            if (!by_destructor) {
                writer.finish();
                QVERIFY(record.done().contains("queued"));
            }
        }
        opener.join();
        QStringList done = record.done();
        QCOMPARE(done.size(), 3);
        QVERIFY(done.indexOf("first") < done.indexOf("queued"));
        QVERIFY(done.contains("b"));
    }

    // The failure itself is logged by the worker's guard; the file's later writes still run.
    void a_failing_write_leaves_its_file_going_on() {
        BackgroundWriter writer;
        Record record;
        writer.submit("a.json", [] { throw std::runtime_error("disk full"); });
        writer.finish();
        writer.submit("a.json", [&] { record.add("next"); });
        writer.finish();
        QCOMPARE(record.done(), QStringList({"next"}));
    }
};

MORVELIN_TEST_MAIN_CORE(TestBackgroundWriter)
#include "tst_background_writer.moc"
