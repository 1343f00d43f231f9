// ctest-labels: unit
// The libvlc players' pause of an item that is still opening: it waits for the Playing event,
// which comes on libvlc's own thread and may come at any moment, also between the player's look
// at the state and its note that a pause waits.
#include "core/playback/libvlc_player.h"
#include "support/test_env.h"

#include <QtTest/QtTest>

using namespace morvelin;

Q_DECLARE_METATYPE(QList<int>)

class TestVlcDeferredPause : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void a_pause_asked_for_while_opening_data() {
        QTest::addColumn<QList<int>>("states");      // what each look at libvlc's state finds
        QTest::addColumn<bool>("event_after_first"); // the Playing event runs right after it
        QTest::addColumn<int>("applied_at_once");    // pauses applied by the request itself
        QTest::addColumn<bool>("waits");             // a pause still waits for the event
        const int opening = libvlc_Opening;
        const int buffering = libvlc_Buffering;
        const int playing = libvlc_Playing;
        const int ended = libvlc_Ended;
        QTest::newRow("playing: at once") << QList<int>{playing} << false << 1 << false;
        QTest::newRow("opening: waits for the event")
            << QList<int>{opening, opening} << false << 0 << true;
        QTest::newRow("buffering: waits for the event")
            << QList<int>{buffering, buffering} << false << 0 << true;
        // The event found nothing waiting: without a second look the item would play on and
        // read paused for good.
        QTest::newRow("the event between the look and the note")
            << QList<int>{opening, playing} << true << 1 << false;
        QTest::newRow("buffering, then the event between")
            << QList<int>{buffering, playing} << true << 1 << false;
        QTest::newRow("ended meanwhile: nothing waits")
            << QList<int>{opening, ended} << false << 1 << false;
    }
    void a_pause_asked_for_while_opening() {
        QFETCH(QList<int>, states);
        QFETCH(bool, event_after_first);
        QFETCH(int, applied_at_once);
        QFETCH(bool, waits);
        VlcDeferredPause pause;
        int looks = 0;
        int event_applied = 0;
        QList<bool> applied;
        const auto state = [&] {
            const auto now = static_cast<libvlc_state_t>(states.value(looks, states.last()));
            if (looks++ == 0 && event_after_first && pause.take()) ++event_applied;
            return now;
        };
        pause.request(true, state, [&](bool on) { applied << on; });
        QCOMPARE(applied.size(), applied_at_once);
        for (bool on : applied)
            QVERIFY(on);
        QCOMPARE(pause.waiting(), waits);
        QCOMPARE(event_applied, 0);
        // The Playing event that comes later applies a waiting pause, once.
        QCOMPARE(pause.take(), waits);
        QVERIFY(!pause.take());
    }

    void an_unpause_drops_a_waiting_pause() {
        VlcDeferredPause pause;
        QList<bool> applied;
        const auto opening = [] { return libvlc_Opening; };
        pause.request(true, opening, [&](bool on) { applied << on; });
        QVERIFY(pause.waiting());
        pause.request(false, opening, [&](bool on) { applied << on; });
        QVERIFY(!pause.waiting());
        QCOMPARE(applied, QList<bool>{false});
        QVERIFY(!pause.take());
    }
};

MORVELIN_TEST_MAIN_CORE(TestVlcDeferredPause)
#include "tst_vlc_deferred_pause.moc"
