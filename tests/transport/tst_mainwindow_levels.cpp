// ctest-labels: engine gui
// The level handlers of the real console on real players: talk-over and master read back from
// the deck players, the crossfader with its control-deck switch, the hold while Auto DJ fades,
// and the audio-filter relay.
#include "console/mainwindow.h"
#include "console/mixer_widget.h"
#include "console/super_dj_widget.h"
#include "core/playback/player_backend.h"
#include "support/console_fixture.h"
#include "support/media_fixtures.h"
#include "support/test_env.h"

#include <QPushButton>
#include <QSlider>
#include <QStatusBar>
#include <QtTest/QtTest>

using namespace morvelin;
using namespace morvelin::test;

// One console with both decks playing a tone serves all cases. They call the level handlers
// directly, then read the volume back from the deck players, so a handler that only updated its
// own fields would be caught. Cases share that window, which is why the levels are put back before
// each one.
class TestMainWindowLevels : public QObject {
    Q_OBJECT

    std::unique_ptr<MainWindow> _window;
    // Path of the tone both decks play; empty if it could not be made, which ends the setup.
    QString _tone;

    // Valid only between a successful initTestCase and cleanupTestCase, as it dereferences the
    // pointer without a check.
    MainWindow& console() { return *_window; }

    // Callers have to run _on_crossfade or _apply_crossfader_volumes afterwards, since the move by
    // itself changes no volume.
    void set_crossfader(int value) {
        // Moves the slider without its signal, so only the handler under test runs.
        const QSignalBlocker block(console().mixer->cross);
        console().mixer->cross->setValue(value);
    }

    // Talk-over as the FX Zone's TALK button sets it: the button decides over the argument.
    void talk(bool on) {
        // The handler gets the opposite of the button's state on purpose: one that followed its
        // argument would turn talk-over the wrong way and fail the volume rows.
        console().super_dj->btn_talk->setChecked(on);
        console()._on_talk_over(!on);
    }

    void reset_levels() {
        // The two Auto DJ flags go first, because volume changes are held while both are set. The
        // levels restored below would otherwise not reach the players.
        console().auto_dj = false;
        console()._crossfade_active = false;
        talk(false);
        console()._on_master_volume(100);
        set_crossfader(0);
        console()._apply_crossfader_volumes(false);
    }

private Q_SLOTS:
    void initTestCase() {
        _tone = sine_audio(env().make_dir(QStringLiteral("media")) + QStringLiteral("/tone.mp3"), 20);
        QVERIFY(!_tone.isEmpty());
        QString error;
        _window = open_console(QStringLiteral("vlc"), &error);
        QVERIFY2(_window, qPrintable(error));
        for (int deck : {1, 2})
            QVERIFY(console().dual_screen->load_to_deck(deck, _tone, true, 20.0, false, true, false));
        // The later checks read volumes from running players, so both decks have to be past 0.2 s
        // before the first case starts.
        QTRY_VERIFY_WITH_TIMEOUT(console().dual_screen->get_deck_position(1) > 0.2 &&
                                     console().dual_screen->get_deck_position(2) > 0.2,
                                 8000);
    }

    void cleanupTestCase() { _window.reset(); }

    // QtTest calls this before each data row too, so a row at master 150 does not leak into the
    // next.
    void init() { reset_levels(); }

    // Talk-over takes 60 percent of the master: 100 gives 60, 150 gives 90, and 0 stays 0. Without
    // it the player gets the master value itself, which may exceed 100.
    void talk_over_and_master_data() {
        QTest::addColumn<int>("master");
        QTest::addColumn<bool>("talk");
        QTest::addColumn<int>("player_volume");
        QTest::newRow("talk at master 100") << 100 << true << 60;
        QTest::newRow("talk at master 150") << 150 << true << 90;
        QTest::newRow("talk at master 0") << 0 << true << 0;
        QTest::newRow("no talk at master 100") << 100 << false << 100;
        QTest::newRow("no talk at master 150") << 150 << false << 150;
        QTest::newRow("master 0 silences") << 0 << false << 0;
    }
    void talk_over_and_master() {
        QFETCH(int, master);
        QFETCH(bool, talk);
        QFETCH(int, player_volume);
        console()._on_master_volume(master);
        // The fetched variable hides the method of the same name, hence the explicit this.
        this->talk(talk);
        for (int deck : {1, 2}) {
            PlayerBackend* player = console().dual_screen->deck_player(deck);
            // The volume is polled for up to two seconds because a player may take a moment to
            // report the new level, and rounded because it comes back as a fraction.
            QTRY_COMPARE_WITH_TIMEOUT(qRound(player->volume()), player_volume, 2000);
        }
        // The percentage in the message is the talk-over factor, not the resulting volume, so it
        // is the same at master 0, 100 and 150.
        QCOMPARE(console().status->currentMessage(),
                 talk ? QStringLiteral("TALK ON — music 60%") : QStringLiteral("TALK OFF — music 100%"));
        QCOMPARE(console().super_dj->btn_talk->text(),
                 talk ? QStringLiteral("TALK: ON") : QStringLiteral("TALK"));
        // Talk-over scales what the players get and must leave the master setting alone, or
        // switching it off could not bring the old level back.
        QCOMPARE(console()._master_volume, master);
    }

    // The fader lowers the deck it moves away from by its own value: at -31 deck B gets 100 - 31 =
    // 69 and deck A keeps 100. Control changes hands only past 30 on either side, so the rows at
    // 30 and 31 pin that limit. Each outer row starts with control on the deck being faded out, so
    // that a switch is visible.
    void crossfader_switches_control_deck_data() {
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("control_before");
        QTest::addColumn<int>("volume_a");
        QTest::addColumn<int>("volume_b");
        QTest::addColumn<int>("control_after");
        QTest::newRow("-31") << -31 << 2 << 100 << 69 << 1;
        QTest::newRow("-30") << -30 << 2 << 100 << 70 << 2;
        QTest::newRow("0") << 0 << 2 << 100 << 100 << 2;
        QTest::newRow("+30") << 30 << 1 << 70 << 100 << 1;
        QTest::newRow("+31") << 31 << 1 << 69 << 100 << 2;
    }
    void crossfader_switches_control_deck() {
        QFETCH(int, value);
        QFETCH(int, control_before);
        QFETCH(int, volume_a);
        QFETCH(int, volume_b);
        QFETCH(int, control_after);
        console()._switch_deck_control(control_before);
        set_crossfader(value);
        console()._on_crossfade(value);
        QCOMPARE(console().current_deck, control_after);
        QTRY_COMPARE_WITH_TIMEOUT(qRound(console().dual_screen->deck_player(1)->volume()), volume_a, 2000);
        QTRY_COMPARE_WITH_TIMEOUT(qRound(console().dual_screen->deck_player(2)->volume()), volume_b, 2000);
    }

    // By the rules of the previous case, -100 would silence deck 2 and give control to deck 1.
    // Here neither may happen while Auto DJ runs its own fade.
    void crossfader_held_while_auto_dj_fades() {
        console()._switch_deck_control(2);
        console().auto_dj = true;
        console()._crossfade_active = true;
        set_crossfader(-100);
        console()._on_crossfade(-100);
        // Talk-over and master are two further ways to reapply the crossfader levels, so they are
        // called as well and must respect the hold.
        talk(false);
        console()._on_master_volume(100);
        // Gives a volume change that slipped through time to reach the player before it is read
        // once, without polling.
        QTest::qWait(200);
        QCOMPARE(qRound(console().dual_screen->deck_player(2)->volume()), 100);
        QCOMPARE(console().current_deck, 2);
        console().auto_dj = false;
        console()._crossfade_active = false;
    }

    // State 2 is the highest step. Anything above it, such as 7, is treated as 2, and 0 switches
    // the filter off.
    void audio_filter_relay_data() {
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("status");
        QTest::newRow("MED") << 1 << QStringLiteral("Audio Filter: MED");
        QTest::newRow("HI") << 2 << QStringLiteral("Audio Filter: HI");
        QTest::newRow("above HI is HI") << 7 << QStringLiteral("Audio Filter: HI");
        QTest::newRow("OFF") << 0 << QStringLiteral("Audio Filter: OFF");
    }
    void audio_filter_relay() {
        QFETCH(int, state);
        QFETCH(QString, status);
        console()._on_audio_filter_changed(state);
        QCOMPARE(console().status->currentMessage(), status);
    }
};

MORVELIN_TEST_MAIN(TestMainWindowLevels)
#include "tst_mainwindow_levels.moc"
