// ctest-labels: unit
// The guards that tie a delayed step to its run: a step runs when it falls due only while its
// deck's load, its mode's run and any further condition still hold.
#include "core/scheduler.h"
#include "core/step_guards.h"
#include "support/test_env.h"

using namespace morvelin;

// Plays delayed steps on a hand-driven scheduler, so due times are exact and no real time passes.
// A test installs its own ManualScheduler, schedules steps that count or record their runs,
// changes something a guard watches or drops the context, then advances the time and compares. The
// scheduler is a local object behind a global pointer, so the pointer goes back to null as the
// last step.
class TestStepGuards : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void step_runs_only_while_its_runs_hold_data() {
        QTest::addColumn<bool>("deck_reloaded");
        QTest::addColumn<bool>("mode_moved_on");
        QTest::addColumn<bool>("screen_changed");
        QTest::addColumn<bool>("runs");
        QTest::newRow("nothing changed") << false << false << false << true;
        QTest::newRow("deck loaded since") << true << false << false << false;
        QTest::newRow("mode ended since") << false << true << false << false;
        QTest::newRow("screen deck changed") << false << false << true << false;
        QTest::newRow("all changed") << true << true << true << false;
    }
    void step_runs_only_while_its_runs_hold() {
        QFETCH(bool, deck_reloaded);
        QFETCH(bool, mode_moved_on);
        QFETCH(bool, screen_changed);
        QFETCH(bool, runs);
        ManualScheduler manual;
        set_scheduler(&manual);
        QObject context;
        RunCounter deck_loads;
        RunCounter mode_runs;
        // Starts at 7 because the guard compares with the value seen at scheduling, not with zero.
        quint64 screen_changes = 7;
        int ran = 0;
        schedule_guarded(800, &context,
                         {deck_loads.unchanged(), mode_runs.unchanged(),
                          while_unchanged([&] { return screen_changes; })},
                         [&] { ++ran; });
        manual.advance(500);
        if (deck_reloaded) deck_loads.next();
        if (mode_moved_on) mode_runs.next();
        if (screen_changed) ++screen_changes;
        // 500 + 299 = 799 ms, one short of the 800 ms delay, so nothing may have run yet whatever
        // the row says.
        manual.advance(299);
        QCOMPARE(ran, 0);
        manual.advance(1);
        QCOMPARE(ran, runs ? 1 : 0);
        set_scheduler(nullptr);
    }

    void a_new_run_leaves_steps_scheduled_after_it_alone() {
        ManualScheduler manual;
        set_scheduler(&manual);
        QObject context;
        RunCounter loads;
        QStringList ran;
        schedule_guarded(100, &context, {loads.unchanged()}, [&] { ran << "old"; });
        // The old step's guard was taken at count 0 and this call moves the count to 1. The new
        // step's guard is taken at 1, so at 100 ms only the new step still matches.
        QCOMPARE(loads.next(), quint64(1));
        schedule_guarded(100, &context, {loads.unchanged()}, [&] { ran << "new"; });
        manual.run_all();
        QCOMPARE(ran, QStringList{"new"});
        set_scheduler(nullptr);
    }

    void empty_guards_hold_and_a_gone_context_runs_nothing() {
        ManualScheduler manual;
        set_scheduler(&manual);
        int ran = 0;
        {
            QObject context;
            schedule_guarded(10, &context, {StepGuard{}}, [&] { ++ran; });
            manual.run_all();
            QCOMPARE(ran, 1);
            // The context dies at the closing brace, before the 10 ms are up, so ran stays at 1
            // although no guard stands in the way.
            schedule_guarded(10, &context, {}, [&] { ++ran; });
        }
        manual.run_all();
        QCOMPARE(ran, 1);
        QVERIFY(all_hold({}));
        QVERIFY(!all_hold({[] { return true; }, [] { return false; }}));
        set_scheduler(nullptr);
    }
};

MORVELIN_TEST_MAIN_CORE(TestStepGuards)
#include "tst_step_guards.moc"
