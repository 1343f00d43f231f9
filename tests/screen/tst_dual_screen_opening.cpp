// ctest-labels: gui
// DualScreenManager on scripted players against a manual clock and schedule, while the players
// still open a deck's item: the twin sync leaves a deck and its twin alone until both play, and
// the late length read waits for the deck's player to open.
#include "core/clock.h"
#include "core/discovery.h"
#include "core/scheduler.h"
#include "screen/dual_screen_manager.h"
#include "support/scripted_player.h"
#include "support/stdout_capture.h"
#include "support/test_env.h"

#include <QWidget>
#include <QtTest/QtTest>

using namespace morvelin;
using namespace morvelin::test;

class TestDualScreenOpening : public QObject {
    Q_OBJECT

    ScriptedPlayers _players;
    ManualClock _clock;
    ManualScheduler _schedule;
    std::unique_ptr<QWidget> _preview;
    std::unique_ptr<DualScreenManager> _dsm;
    QString _dir;

    // Lets `ms` pass on the clock and the schedule together, in 10 ms steps.
    void pass(int ms) {
        for (int t = 0; t < ms; t += 10) {
            _clock.advance(0.01);
            _schedule.advance(10);
        }
    }

    ScriptedPlayer* deck() { return static_cast<ScriptedPlayer*>(_dsm->player_a.get()); }
    ScriptedPlayer* twin() { return static_cast<ScriptedPlayer*>(_dsm->player_mixer_a.get()); }

    // A video on deck 1 that its players take `opening_s` to open.
    void load(double opening_s, bool autoplay) {
        const QString path = _dir + QStringLiteral("/slow.mp4");
        ScriptedItem item;
        item.opening_s = opening_s;
        _players.script(path, item);
        QVERIFY(_dsm->load_to_deck(1, path, autoplay));
        deck()->reads_while_opening.clear();
        twin()->reads_while_opening.clear();
    }

private Q_SLOTS:
    void initTestCase() {
        _dir = env().make_dir(QStringLiteral("media"));
        set_clock(&_clock);
        set_scheduler(&_schedule);
        tools().MPV_AVAILABLE = true;
        _preview = std::make_unique<QWidget>();
        _dsm = std::make_unique<DualScreenManager>(_preview.get());
        QVERIFY(deck() && twin());
    }

    void cleanupTestCase() {
        _dsm.reset();
        _preview.reset();
        set_scheduler(nullptr);
        set_clock(nullptr);
    }

    // The last case's delayed steps run out first.
    void init() { pass(3000); }

    void twin_sync_waits_until_both_players_play_data() {
        QTest::addColumn<QString>("change");
        QTest::newRow("deck paused") << QStringLiteral("pause");
        QTest::newRow("deck sped up") << QStringLiteral("speed");
        QTest::newRow("twin heard") << QStringLiteral("volume");
    }
    void twin_sync_waits_until_both_players_play() {
        QFETCH(QString, change);
        load(0.5, true);
        if (change == QLatin1String("pause"))
            deck()->set_pause(true);
        else if (change == QLatin1String("speed"))
            deck()->set_speed(1.5);
        else
            twin()->set_volume(50);
        const auto twin_state = [&] {
            return QStringLiteral("pause %1 speed %2 volume %3")
                .arg(twin()->pause())
                .arg(twin()->speed())
                .arg(twin()->volume());
        };
        const QString before = twin_state();
        twin()->reads_while_opening.clear();
        pass(200);
        _dsm->_update_mixer_preview();
        QCOMPARE(deck()->reads_while_opening, QStringList());
        QCOMPARE(twin()->reads_while_opening, QStringList());
        pass(310);
        QCOMPARE(twin_state(), before);

        _dsm->_update_mixer_preview();
        if (change == QLatin1String("pause"))
            QCOMPARE(twin()->pause(), true);
        else if (change == QLatin1String("speed"))
            QCOMPARE(twin()->speed(), 1.5);
        else
            QCOMPARE(twin()->volume(), 0.0);
        deck()->set_speed(1.0);
    }

    void late_length_read_waits_for_the_open() {
        load(0.6, false);
        StdoutCapture log;
        pass(450);
        QCOMPARE(deck()->reads_while_opening, QStringList());
        QCOMPARE(_dsm->deck_state(1).duration, 0.0);
        pass(250);
        QCOMPARE(_dsm->deck_state(1).duration, 180.0);
        QVERIFY(log.finish().contains(QStringLiteral("[LOAD] Deck 1: Duration late: 180")));
    }
};

MORVELIN_TEST_MAIN(TestDualScreenOpening)
#include "tst_dual_screen_opening.moc"
