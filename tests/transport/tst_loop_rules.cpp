// ctest-labels: unit
// The deck loop's decisions: what PLAY does, where B lands, arming and the software loop's jumps
// on the manual clock.
#include "core/clock.h"
#include "support/test_env.h"
#include "transport/loop_rules.h"

using namespace morvelin;

namespace {
using OptDouble = std::optional<double>;
using OptRecord = std::optional<LoopRecord>;
} // namespace

// The macro specialises a Qt template, so it stands outside the unnamed namespace and before the
// class that uses these types as test columns.
Q_DECLARE_METATYPE(OptDouble)
Q_DECLARE_METATYPE(OptRecord)
Q_DECLARE_METATYPE(LoopPlayOnStep)

class TestLoopRules : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void play_on_data() {
        QTest::addColumn<bool>("recording");
        QTest::addColumn<OptDouble>("point_a");
        QTest::addColumn<OptRecord>("record");
        QTest::addColumn<LoopPlayOnStep>("step");
        // Shared by the last two rows, which differ only in point A: the same step is expected
        // with and without it.
        const OptRecord stored = LoopRecord{30.0, 38.0, 1};
        QTest::newRow("no START before")
            << false << OptDouble() << OptRecord() << LoopPlayOnStep::NeedsStart;
        QTest::newRow("after START")
            << true << OptDouble(30.0) << OptRecord() << LoopPlayOnStep::SetPointB;
        // Recording is off here, as in the first row, so point A alone makes the difference
        // between NeedsStart and SetPointB.
        QTest::newRow("A kept after a short try")
            << false << OptDouble(30.0) << OptRecord() << LoopPlayOnStep::SetPointB;
        // Both A and a record are present, and the record wins: the stored loop is armed again and
        // B is not set anew.
        QTest::newRow("PLAY off, then on again")
            << false << OptDouble(30.0) << stored << LoopPlayOnStep::Rearm;
        QTest::newRow("a record alone") << false << OptDouble() << stored << LoopPlayOnStep::Rearm;
    }
    void play_on() {
        QFETCH(bool, recording);
        QFETCH(OptDouble, point_a);
        QFETCH(OptRecord, record);
        QFETCH(LoopPlayOnStep, step);
        QCOMPARE(loop_play_on_step(recording, point_a, record), step);
    }

    // An empty record means that B is refused. Otherwise A and the deck must come back as given,
    // and only B may be changed.
    void point_b_data() {
        QTest::addColumn<double>("a");
        QTest::addColumn<double>("b");
        QTest::addColumn<int>("deck");
        QTest::addColumn<OptRecord>("record");
        QTest::newRow("0.1 s is too short") << 30.0 << 30.1 << 1 << OptRecord();
        QTest::newRow("0.125 s is too short") << 30.0 << 30.125 << 1 << OptRecord();
        QTest::newRow("B before A") << 30.0 << 12.0 << 2 << OptRecord();
        QTest::newRow("8 s") << 30.0 << 38.0 << 1 << OptRecord(LoopRecord{30.0, 38.0, 1});
        // In doubles 30.2 - 30.0 comes out a hair under 0.2, so a plain comparison against exactly
        // 0.2 would refuse this row.
        QTest::newRow("just long enough")
            << 30.0 << 30.2 << 2 << OptRecord(LoopRecord{30.0, 30.2, 2});
        // The span is 390 s, so B moves to 10 + 300 = 310 while A stays. The next row starts at
        // that limit and must come back unchanged.
        QTest::newRow("cut to 300 s")
            << 10.0 << 400.0 << 1 << OptRecord(LoopRecord{10.0, 310.0, 1});
        QTest::newRow("300 s stays") << 10.0 << 310.0 << 2 << OptRecord(LoopRecord{10.0, 310.0, 2});
    }
    void point_b() {
        QFETCH(double, a);
        QFETCH(double, b);
        QFETCH(int, deck);
        QFETCH(OptRecord, record);
        // An empty optional equals only another empty one, so a refused row fails if any record is
        // returned.
        QVERIFY(loop_record_from(a, b, deck) == record);
    }

    // Arming accepts shorter spans than setting B does: 0.06 s arms, while 0.125 s is too short
    // for a new record.
    void arming_data() {
        QTest::addColumn<double>("a");
        QTest::addColumn<double>("b");
        QTest::addColumn<bool>("armed");
        QTest::newRow("8 s") << 30.0 << 38.0 << true;
        QTest::newRow("0.06 s") << 30.0 << 30.06 << true;
        QTest::newRow("0.04 s") << 30.0 << 30.04 << false;
        QTest::newRow("B before A") << 30.0 << 29.0 << false;
    }
    void arming() {
        QFETCH(double, a);
        QFETCH(double, b);
        QFETCH(bool, armed);
        QCOMPARE(loop_can_arm(a, b), armed);
    }

    void loop_deck_data() {
        QTest::addColumn<int>("source"); // 0: no START yet
        QTest::addColumn<int>("control");
        QTest::addColumn<int>("deck");
        QTest::newRow("START on deck 1, control deck now 2") << 1 << 2 << 1;
        QTest::newRow("START on deck 2") << 2 << 1 << 2;
        QTest::newRow("no START: the control deck") << 0 << 2 << 2;
        QTest::newRow("no START, control deck 1") << 0 << 1 << 1;
    }
    void loop_deck() {
        QFETCH(int, source);
        QFETCH(int, control);
        QFETCH(int, deck);
        // The table's 0 becomes an empty optional here, so the function never sees 0 as a deck
        // number.
        QCOMPARE(loop_deck_of(source ? std::optional<int>(source) : std::nullopt, control), deck);
    }

    // The deck tick reports the end point on every check: the loop jumps back once, then waits
    // 0.15 s before it may jump again.
    void software_loop_jumps_once_per_gap() {
        ManualClock clock;
        const double b = 38.0;
        std::optional<double> last_jump;
        QStringList jumps;
        for (int check = 0; check < 8; ++check) {
            const double now = clock.monotonic();
            // 37.99 is already past B - 0.02 = 37.98, so the position allows a jump at every check
            // and only the gap decides.
            if (soft_loop_jump_due(37.99, b, now, last_jump)) {
                // The caller keeps the time of the last jump. Without this, all eight checks would
                // jump.
                last_jump = now;
                jumps << QString::number(check);
            }
            clock.advance(0.04);
        }
        // Checks come every 0.04 s. After the jump at check 0, check 3 is at 0.12 s, still too
        // early, and check 4 at 0.16 s jumps. The next would be check 8, which is past the end.
        QCOMPARE(jumps, QStringList({"0", "4"}));
    }

    void software_loop_jump_data() {
        QTest::addColumn<OptDouble>("cached");
        QTest::addColumn<OptDouble>("since_last"); // none: no jump yet
        QTest::addColumn<bool>("jump");
        QTest::newRow("no cached position") << OptDouble() << OptDouble() << false;
        QTest::newRow("before B - 0.02") << OptDouble(37.97) << OptDouble() << false;
        QTest::newRow("at B - 0.02") << OptDouble(37.98) << OptDouble() << true;
        // A position that has overshot B still jumps, so a check that comes late does not lose the
        // loop.
        QTest::newRow("past B") << OptDouble(38.4) << OptDouble(1.0) << true;
        QTest::newRow("0.14 s after the last jump") << OptDouble(38.0) << OptDouble(0.14) << false;
        QTest::newRow("0.16 s after the last jump") << OptDouble(38.0) << OptDouble(0.16) << true;
    }
    void software_loop_jump() {
        QFETCH(OptDouble, cached);
        QFETCH(OptDouble, since_last);
        QFETCH(bool, jump);
        const double now = 1000.0;
        // Only the difference from now counts: 0.14 becomes a last jump at 999.86. An empty value
        // stays empty and means no jump yet.
        const OptDouble last = since_last ? OptDouble(now - *since_last) : OptDouble();
        QCOMPARE(soft_loop_jump_due(cached, 38.0, now, last), jump);
    }

    // libVLC renews its position every 250-500 ms; between renewals it is carried on.
    void coarse_position_is_carried_on() {
        ManualClock clock;
        ReportedPosition seen;
        // The calls share `seen`, so their order matters: each result depends on the readings
        // before it. -1.0 stands for no position.
        auto at = [&](std::optional<double> reading, double speed = 1.0, bool paused = false) {
            return carry_position(seen, reading, clock.monotonic(), speed, paused).value_or(-1.0);
        };
        QCOMPARE(at(std::nullopt), -1.0);
        QCOMPARE(at(37.5), 37.5);
        clock.advance(0.25);
        QCOMPARE(at(37.5), 37.75);
        // Same instant as the line above, at another speed: 0.25 s at 1.28 adds 0.32, giving
        // 37.82. The carry is counted from when 37.5 was first read, not from the previous call.
        QCOMPARE(at(37.5, 1.28), 37.5 + 0.25 * 1.28);
        QCOMPARE(at(37.5, 1.0, true), 37.5); // paused: not carried on
        clock.advance(0.25);
        QCOMPARE(at(38.0), 38.0); // a renewed value starts again from itself
        clock.advance(5.0);
        QCOMPARE(at(38.0), 38.0 + kLoopSoftMaxCarry); // a stalled engine is not carried far
    }
};

MORVELIN_TEST_MAIN_CORE(TestLoopRules)
#include "tst_loop_rules.moc"
