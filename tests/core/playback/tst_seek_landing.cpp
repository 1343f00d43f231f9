// The seek that has not landed yet: read as the position until the engine gets near it or the
// wait gives up, and sent again once when asked.
#include "core/playback/seek_landing.h"
#include "support/test_env.h"

#include <QtTest/QtTest>
#include <optional>

using namespace morvelin;

// Drives SeekLanding with made-up clock values and engine positions, so no player runs and nothing
// really waits. After start(target, now) read answers the target until the engine is less than a
// second from it or more than 3 s have passed; then the engine's own position is the answer again.
// send_again grants one repeat, and the wait then counts from that moment.
Q_DECLARE_METATYPE(std::optional<double>)

class TestSeekLanding : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void read_data() {
        QTest::addColumn<std::optional<double>>("engine");
        QTest::addColumn<double>("at");
        QTest::addColumn<std::optional<double>>("expected");
        QTest::addColumn<bool>("still_active");
        const std::optional<double> none;
        QTest::newRow("engine reads the start") << std::optional<double>(0.0) << 0.5
                                                << std::optional<double>(20.0) << true;
        QTest::newRow("engine reads nothing yet") << none << 0.5 << std::optional<double>(20.0)
                                                  << true;
        QTest::newRow("engine got there") << std::optional<double>(20.4) << 0.5
                                          << std::optional<double>(20.4) << false;
        QTest::newRow("just short of a second away") << std::optional<double>(19.1) << 0.5
                                                     << std::optional<double>(19.1) << false;
        QTest::newRow("a second away") << std::optional<double>(19.0) << 0.5
                                       << std::optional<double>(20.0) << true;
        // The wait began at 0.0, so 3.1 is past it and even a far-off engine position wins.
        QTest::newRow("given up after 3 s") << std::optional<double>(0.0) << 3.1
                                            << std::optional<double>(0.0) << false;
    }
    void read() {
        QFETCH(std::optional<double>, engine);
        QFETCH(double, at);
        QFETCH(std::optional<double>, expected);
        QFETCH(bool, still_active);
        SeekLanding landing;
        landing.start(20.0, 0.0);
        QCOMPARE(landing.read(engine, at), expected);
        QCOMPARE(landing.active(), still_active);
    }

    void nothing_pending_reads_the_engine() {
        SeekLanding landing;
        QCOMPARE(landing.read(7.0, 0.0), std::optional<double>(7.0));
        landing.start(20.0, 0.0);
        // Without the clear, the read below would still answer 20.0.
        landing.clear();
        QCOMPARE(landing.read(0.0, 0.1), std::optional<double>(0.0));
    }

    void sent_again_once_and_the_wait_starts_over() {
        SeekLanding landing;
        landing.start(20.0, 0.0);
        // The last argument is how long to wait before a repeat: 0.4 is too soon for 0.5, 0.6 is
        // late enough, and at 1.5 the one repeat is used up.
        QVERIFY(!landing.send_again(0.0, 0.4, 0.5));
        QVERIFY(landing.send_again(0.0, 0.6, 0.5));
        QVERIFY(!landing.send_again(0.0, 1.5, 0.5));
        // The wait counts from the second send: still pending 3 s after the first one.
        QCOMPARE(landing.read(0.0, 3.3), std::optional<double>(20.0));
        // 3.7 is 3.1 s after the repeat at 0.6, while 3.3 was only 2.7 s after it.
        QCOMPARE(landing.read(0.0, 3.7), std::optional<double>(0.0));
        landing.start(20.0, 0.0);
        QVERIFY(!landing.send_again(20.1, 0.6, 0.5)); // landed: nothing to send
    }
};

MORVELIN_TEST_MAIN_CORE(TestSeekLanding)
#include "tst_seek_landing.moc"
