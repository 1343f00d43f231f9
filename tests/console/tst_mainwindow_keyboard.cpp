// ctest-labels: engine gui
// Keyboard control mode on the real console with its real effect player: each key of the map
// and what it does, a key typed in a search field, a key typed into a modal dialog, real key
// events from the X server, the mode switched off again, and the deck discs' sounds.
#include "autodj/dj_list_view.h"
#include "console/deck_widget.h"
#include "console/mainwindow.h"
#include "console/mixer_widget.h"
#include "console/super_dj_widget.h"
#include "core/playback/player_backend.h"
#include "support/console_fixture.h"
#include "support/media_fixtures.h"
#include "support/stdout_capture.h"
#include "support/test_env.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSlider>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QtTest/QtTest>

using namespace morvelin;
using namespace morvelin::test;

// Sends key presses and clicks to one real console and reads the outcome from its widgets, its
// status bar and its effect player. The pads are told apart by file: initTestCase gives the slots
// under test a copy of the tone each, so the path the player holds shows which slot fired. Before
// each test row, init switches keyboard mode off and empties the player, and a test that needs the
// mode switches it on itself. Window, sliders and control deck live on between tests, so tests set
// their own start values or put things back.
class TestMainWindowKeyboard : public QObject {
    Q_OBJECT

    std::unique_ptr<MainWindow> _window;
    std::map<int, QString> _slot_files; // slot -> its own copy of the tone
    QString _tone;

    MainWindow& console() { return *_window; }

    // What the effect player holds now; empty before it first played.
    QString effect_path() {
        // A missing player and a property read that throws both end as an empty string, so callers
        // can take an empty path to mean that nothing is loaded.
        PlayerBackend* player = console().super_dj->effect_player.get();
        if (!player) return QString();
        try {
            return player->get(QStringLiteral("path")).toString();
        } catch (...) {
            return QString(); // idle: no item
        }
    }

    // Clicks the real button, and just when the state differs, because a click toggles: asking
    // twice for on would otherwise switch the mode off. The last check ties the button to the
    // console's own flag.
    void set_keyboard(bool on) {
        QPushButton* button = console().super_dj->btn_keyboard;
        if (button->isChecked() != on) QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(console().keyboard_control, on);
    }

    // Waits until the player has let go of its file. If the old path were still there, a later row
    // for the same slot would pass without its key having done anything.
    void stop_effect() {
        if (PlayerBackend* player = console().super_dj->effect_player.get()) player->stop();
        QTRY_VERIFY_WITH_TIMEOUT(effect_path().isEmpty(), 3000);
    }

    // Moves the crossfader with its signals blocked, so nothing connected to it reacts to the
    // start position. The key under test is then the first move the console hears of.
    void set_crossfader(int value) {
        const QSignalBlocker quiet(console().mixer->cross);
        console().mixer->cross->setValue(value);
    }

private Q_SLOTS:
    void initTestCase() {
        const QString media = env().make_dir(QStringLiteral("media"));
        _tone = sine_audio(media + QStringLiteral("/tone.mp3"), 20);
        QVERIFY(!_tone.isEmpty());
        QString error;
        _window = open_console(QStringLiteral("mpv"), &error);
        QVERIFY2(_window, qPrintable(error));
        QVERIFY(console().super_dj);
        // These are the slots that the key and disc tests look up. A new row for another slot
        // needs its number here too, or _slot_files.at() throws.
        for (int slot : {0, 2, 8, 9, 10, 11, 20, 21}) {
            const QString copy = media + QStringLiteral("/slot%1.mp3").arg(slot);
            QVERIFY(QFile::copy(_tone, copy));
            _slot_files[slot] = copy;
        }
        // This is a copy, so the panel keeps its old paths until the whole list is handed to
        // _apply_sound_effects.
        std::vector<SoundEffectSlot> slots = console().super_dj->sound_effects;
        // The loop below writes up to index 21 without a range check, so the list must have its 22
        // entries.
        QCOMPARE(slots.size(), size_t(22));
        for (const auto& [slot, file] : _slot_files)
            slots[size_t(slot)].path = file;
        console().super_dj->_apply_sound_effects(slots);
        // Both decks hold the tone from here on, so the transport keys have something to play.
        for (int deck : {1, 2})
            QVERIFY(
                console().dual_screen->load_to_deck(deck, _tone, false, 20.0, false, true, false));
    }

    void cleanupTestCase() { _window.reset(); }

    // Runs before each test and each data row. The empty player is what lets a path found later
    // prove the key or click of that row.
    void init() {
        set_keyboard(false);
        stop_effect();
    }

    // Each pad key, typed into the DJ search field: the field stays empty and the pad plays.
    void pad_keys_in_a_search_field_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("slot");
        QTest::newRow("1") << int(Qt::Key_1) << int(Qt::NoModifier) << 0;
        QTest::newRow("3") << int(Qt::Key_3) << int(Qt::NoModifier) << 2;
        // The keypad sends the same key code with a modifier added, and the modifier must not
        // change the slot.
        QTest::newRow("keypad 3") << int(Qt::Key_3) << int(Qt::KeypadModifier) << 2;
        QTest::newRow("9") << int(Qt::Key_9) << int(Qt::NoModifier) << 8;
        QTest::newRow("0") << int(Qt::Key_0) << int(Qt::NoModifier) << 9;
        QTest::newRow("-") << int(Qt::Key_Minus) << int(Qt::NoModifier) << 10;
        QTest::newRow("=") << int(Qt::Key_Equal) << int(Qt::NoModifier) << 11;
        // Here + comes with Shift held, and has to reach the same slot as the bare = above.
        QTest::newRow("+") << int(Qt::Key_Plus) << int(Qt::ShiftModifier) << 11;
        QTest::newRow("/") << int(Qt::Key_Slash) << int(Qt::NoModifier) << 20;
        QTest::newRow("keypad *") << int(Qt::Key_Asterisk) << int(Qt::KeypadModifier) << 21;
    }
    void pad_keys_in_a_search_field() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, slot);
        set_keyboard(true);
        QCOMPARE(console().status->currentMessage(), QStringLiteral("KEYBOARD ON"));
        console().dj_search->clear();
        // The key goes to the field that would normally take it. The path then shows that the pad
        // fired, and the empty text shows that the field never got the character.
        QTest::keyClick(console().dj_search, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QTRY_COMPARE_WITH_TIMEOUT(effect_path(), _slot_files.at(slot), 5000);
        QCOMPARE(console().dj_search->text(), QString());
    }

    // The slider keys and their bounds, with the crossfader rule behind the arrows.
    void slider_keys_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("cross_before");
        QTest::addColumn<int>("master_before");
        QTest::addColumn<int>("deck_before");
        QTest::addColumn<int>("cross_after");
        QTest::addColumn<int>("master_after");
        QTest::addColumn<int>("deck_after");
        // -95 - 10 is held at -100, and arriving at the end hands control to deck 1. The next row
        // stops at -10, short of the end, and deck 2 keeps control.
        QTest::newRow("Left from -95 gives deck 1")
            << int(Qt::Key_Left) << -95 << 100 << 2 << -100 << 100 << 1;
        QTest::newRow("Left from 0") << int(Qt::Key_Left) << 0 << 100 << 2 << -10 << 100 << 2;
        QTest::newRow("Right from 95 gives deck 2")
            << int(Qt::Key_Right) << 95 << 100 << 1 << 100 << 100 << 2;
        QTest::newRow("Up from 148") << int(Qt::Key_Up) << 0 << 148 << 1 << 0 << 150 << 1;
        QTest::newRow("Up from 150") << int(Qt::Key_Up) << 0 << 150 << 1 << 0 << 150 << 1;
        // 3 - 5 is held at 0, while crossfader and control deck stay as they were.
        QTest::newRow("Down from 3") << int(Qt::Key_Down) << 0 << 3 << 1 << 0 << 0 << 1;
    }
    void slider_keys() {
        QFETCH(int, key);
        QFETCH(int, cross_before);
        QFETCH(int, master_before);
        QFETCH(int, deck_before);
        QFETCH(int, cross_after);
        QFETCH(int, master_after);
        QFETCH(int, deck_after);
        console()._switch_deck_control(deck_before);
        set_crossfader(cross_before);
        // Unlike the crossfader, this slider is set with its signals on, so that the console's
        // _master_volume follows. The row that starts at 150 needs this: its key changes nothing,
        // yet _master_volume must read 150 afterwards.
        console().super_dj->master_slider->setValue(master_before);
        set_keyboard(true);
        QTest::keyClick(console().dj_search, Qt::Key(key));
        QCOMPARE(console().mixer->cross->value(), cross_after);
        QCOMPARE(console().super_dj->master_slider->value(), master_after);
        QCOMPARE(console()._master_volume, master_after);
        QCOMPARE(console().current_deck, deck_after);
        // Back to the centre and to 100, because the next test works on the same sliders.
        set_keyboard(false);
        set_crossfader(0);
        console().super_dj->master_slider->setValue(100);
    }

    // Tab moves the control deck, not the screens.
    void tab_switches_the_control_deck() {
        console()._switch_deck_control(1);
        const int shown = console()._mixer_visible_deck();
        set_keyboard(true);
        // Tab would normally move the focus on from the list, so the mode has to take the key
        // before Qt uses it.
        QTest::keyClick(static_cast<QWidget*>(console().dj_list), Qt::Key_Tab);
        QCOMPARE(console().current_deck, 2);
        QCOMPARE(console().status->currentMessage(),
                 QString::fromUtf8("KEYBOARD control → Deck 2"));
        QCOMPARE(console()._mixer_visible_deck(), shown);
        // A second Tab leads from deck 2 back to deck 1, so the key goes round between the two.
        QTest::keyClick(static_cast<QWidget*>(console().dj_list), Qt::Key_Tab);
        QCOMPARE(console().current_deck, 1);
    }

    // P starts the control deck and never pauses it; C sets CUE and holds the deck there; T
    // turns talk-over on.
    void transport_keys() {
        console()._switch_deck_control(1);
        set_keyboard(true);
        QTest::keyClick(console().dj_search, Qt::Key_P);
        QTRY_VERIFY_WITH_TIMEOUT(console().dual_screen->is_deck_playing(1), 5000);
        // A position past 0.3 shows that the deck really runs, so the second P meets a playing
        // deck and not one still starting.
        QTRY_VERIFY_WITH_TIMEOUT(console().dual_screen->get_deck_position(1) > 0.3, 5000);
        QTest::keyClick(console().dj_search, Qt::Key_P);
        // Gives a wrong pause time to show: a check right after the key could still see the deck
        // playing.
        QTest::qWait(300);
        QVERIFY(console().dual_screen->is_deck_playing(1));
        QTest::keyClick(console().dj_search, Qt::Key_C);
        QVERIFY(console().deck_a->btn_cue->isChecked());
        // The button changes at once, but the deck may take a moment to halt, so this is polled.
        QTRY_VERIFY_WITH_TIMEOUT(!console().dual_screen->is_deck_playing(1), 5000);
        QTest::keyClick(console().dj_search, Qt::Key_T);
        QVERIFY(console().super_dj->btn_talk->isChecked());
        // The second T lets talk-over go again, which shows that the key toggles and leaves the
        // button up for later tests.
        QTest::keyClick(console().dj_search, Qt::Key_T);
        QVERIFY(!console().super_dj->btn_talk->isChecked());
        QTest::keyClick(console().dj_search, Qt::Key_S);
        set_keyboard(false);
        // CUE is released by hand, or it would stay pressed for the tests that follow.
        console().deck_a->btn_cue->setChecked(false);
    }

    // Keys typed into a modal dialog are the dialog's: the pad name goes into its field and
    // neither AUTO MIX nor a pad starts.
    void keys_in_a_modal_dialog() {
        set_keyboard(true);
        QDialog dialog(_window.get());
        auto* field = new QLineEdit(&dialog);
        (new QVBoxLayout(&dialog))->addWidget(field);
        dialog.setModal(true);
        dialog.show();
        // Typing starts once Qt names this dialog as the active modal widget. Keys sent earlier
        // would not test the modal case.
        QTRY_VERIFY(QApplication::activeModalWidget() == &dialog);
        StdoutCapture log;
        // The text holds an A, which is AUTO MIX in the key map, and a 3, which is slot 2, so one
        // string tries both.
        QTest::keyClicks(field, QStringLiteral("Airhorn 3"));
        QCOMPARE(field->text(), QStringLiteral("Airhorn 3"));
        dialog.close();
        // The mix flag, the trigger's line in the log and the player's path are three separate
        // traces. The log would show a trigger even if no sound followed.
        QVERIFY(!console()._auto_mix_running);
        QVERIFY(!log.finish().contains(QStringLiteral("[SUPER DJ] Efecto")));
        QVERIFY(effect_path().isEmpty());
    }

    // Real key presses from the X server reach the map the same way.
    void real_key_events() {
        const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
        QVERIFY2(!xdotool.isEmpty(), "xdotool is part of the set-up");
        // xdotool sends its keys to whatever has the focus on the X server, so the console has to
        // be active and the field focused before the key goes out.
        console().activateWindow();
        console().dj_search->setFocus();
        QTRY_VERIFY(console().isActiveWindow());
        set_keyboard(true);
        console().dj_search->clear();
        // Exit code 0 says that xdotool ran. The key itself arrives through the event loop, so its
        // effect is polled below.
        QCOMPARE(QProcess::execute(xdotool, {QStringLiteral("key"), QStringLiteral("3")}), 0);
        QTRY_COMPARE_WITH_TIMEOUT(effect_path(), _slot_files.at(2), 5000);
        QCOMPARE(console().dj_search->text(), QString());
        stop_effect();
        set_keyboard(false);
        QCOMPARE(console().status->currentMessage(), QStringLiteral("KEYBOARD OFF"));
        // The click that switched the mode off may have taken the focus, so the field gets it back
        // before the typing.
        console().dj_search->setFocus();
        QCOMPARE(QProcess::execute(xdotool, {QStringLiteral("type"), QStringLiteral("3a")}), 0);
        // Waits for the full text first: by then both keys have been handled, and the empty path
        // below shows that neither fired a pad.
        QTRY_COMPARE_WITH_TIMEOUT(console().dj_search->text(), QStringLiteral("3a"), 5000);
        QVERIFY(effect_path().isEmpty());
        console().dj_search->clear();
    }

    // Off, typing works again and no key fires anything.
    void mode_off_types_again() {
        // On and then off, so the test covers the way back from the mode and not a console where
        // it was never on.
        set_keyboard(true);
        set_keyboard(false);
        StdoutCapture log;
        // All three characters are in the key map: 3 is slot 2, a is AUTO MIX and - is slot 10.
        QTest::keyClicks(console().dj_search, QStringLiteral("3a-"));
        QCOMPARE(console().dj_search->text(), QStringLiteral("3a-"));
        QVERIFY(!log.finish().contains(QStringLiteral("[SUPER DJ] Efecto")));
        console().dj_search->clear();
    }

    // A click on a deck's disc plays that deck's slot.
    void disc_click_plays_its_slot_data() {
        QTest::addColumn<int>("deck");
        QTest::addColumn<int>("slot");
        QTest::newRow("deck 1") << 1 << 20;
        QTest::newRow("deck 2") << 2 << 21;
    }
    void disc_click_plays_its_slot() {
        QFETCH(int, deck);
        QFETCH(int, slot);
        // Keyboard mode is off here, because init switched it off, so the disc has to play its
        // slot without it.
        QTest::mouseClick(console().deck_panel(deck)->vinyl_label, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(effect_path(), _slot_files.at(slot), 5000);
    }
};

MORVELIN_TEST_MAIN(TestMainWindowKeyboard)
#include "tst_mainwindow_keyboard.moc"
