// ctest-labels: unit
// The fixed key map of keyboard control mode and its slider bounds, and the MIDI map with its
// value scaling.
#include "console/keyboard_map.h"
#include "console/midi_controller_bridge.h"
#include "support/test_env.h"

#include <QtTest/QtTest>

using namespace morvelin;

// Checks three kinds of mapping against tables: a Qt key to an action and a slot, a slider value
// and a step to a bounded value, and raw MIDI bytes to a command. Each slot ending in _data fills
// rows, which QtTest feeds one at a time to the slot of the same name. KeyAction and Bytes are
// table columns, so Qt's meta-type system has to know them. MIDI actions travel through the table
// as int, which leaves room for a value that means no command.
Q_DECLARE_METATYPE(morvelin::KeyAction)
Q_DECLARE_METATYPE(morvelin::MidiAction)

namespace {
using Bytes = std::vector<unsigned char>;
// Has to differ from each MidiAction value, or the row of a real command would be read as one to
// ignore.
constexpr int kNone = -1000;
} // namespace
// Has to come after the alias, and outside the unnamed namespace, because the macro specialises a
// Qt template at global scope.
Q_DECLARE_METATYPE(Bytes)

class TestKeyboardMap : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void keys_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<KeyAction>("action");
        QTest::addColumn<int>("slot");
        QTest::newRow("1") << int(Qt::Key_1) << KeyAction::Effect << 0;
        QTest::newRow("5") << int(Qt::Key_5) << KeyAction::Effect << 4;
        QTest::newRow("9") << int(Qt::Key_9) << KeyAction::Effect << 8;
        // Key 0 comes after 9, as on the keyboard's number row, so it takes slot 9, while 1, 5 and
        // 9 give the digit minus one.
        QTest::newRow("0") << int(Qt::Key_0) << KeyAction::Effect << 9;
        QTest::newRow("-") << int(Qt::Key_Minus) << KeyAction::Effect << 10;
        QTest::newRow("+") << int(Qt::Key_Plus) << KeyAction::Effect << 11;
        // Many layouts put + and = on one physical key, so both give slot 11 and the pad works
        // with or without Shift.
        QTest::newRow("=") << int(Qt::Key_Equal) << KeyAction::Effect << 11;
        // The slots jump from 11 to 20 here: no key in these rows reaches slots 12 to 19.
        QTest::newRow("/ is deck 1's disc") << int(Qt::Key_Slash) << KeyAction::Effect << 20;
        QTest::newRow("* is deck 2's disc") << int(Qt::Key_Asterisk) << KeyAction::Effect << 21;
        // Actions that play no pad carry slot -1, because 0 is a real slot.
        QTest::newRow("A") << int(Qt::Key_A) << KeyAction::AutoMix << -1;
        QTest::newRow("T") << int(Qt::Key_T) << KeyAction::Talk << -1;
        QTest::newRow("P") << int(Qt::Key_P) << KeyAction::Play << -1;
        QTest::newRow("S") << int(Qt::Key_S) << KeyAction::Stop << -1;
        QTest::newRow("C") << int(Qt::Key_C) << KeyAction::Cue << -1;
        QTest::newRow("F") << int(Qt::Key_F) << KeyAction::Forward << -1;
        QTest::newRow("R") << int(Qt::Key_R) << KeyAction::Rewind << -1;
        QTest::newRow("Left") << int(Qt::Key_Left) << KeyAction::CrossLeft << -1;
        QTest::newRow("Right") << int(Qt::Key_Right) << KeyAction::CrossRight << -1;
        QTest::newRow("Up") << int(Qt::Key_Up) << KeyAction::MasterUp << -1;
        QTest::newRow("Down") << int(Qt::Key_Down) << KeyAction::MasterDown << -1;
        QTest::newRow("Tab") << int(Qt::Key_Tab) << KeyAction::SwitchDeck << -1;
        QTest::newRow("B does nothing") << int(Qt::Key_B) << KeyAction::None << -1;
        QTest::newRow("Space does nothing") << int(Qt::Key_Space) << KeyAction::None << -1;
        QTest::newRow("Return does nothing") << int(Qt::Key_Return) << KeyAction::None << -1;
        QTest::newRow("F1 does nothing") << int(Qt::Key_F1) << KeyAction::None << -1;
    }
    void keys() {
        QFETCH(int, key);
        QFETCH(KeyAction, action);
        QFETCH(int, slot);
        const KeyCommand command = keyboard_command(key);
        QCOMPARE(command.action, action);
        QCOMPARE(command.slot, slot);
    }

    void crossfader_bounds_data() {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("step");
        QTest::addColumn<int>("to");
        // -95 - 10 would be -105. A step that overshoots lands on the end and is not refused.
        QTest::newRow("Left from -95") << -95 << -10 << -100;
        QTest::newRow("Left from -100") << -100 << -10 << -100;
        QTest::newRow("Left from 0") << 0 << -10 << -10;
        QTest::newRow("Right from 95") << 95 << 10 << 100;
        QTest::newRow("Right from -100") << -100 << 10 << -90;
    }
    void crossfader_bounds() {
        QFETCH(int, from);
        QFETCH(int, step);
        QFETCH(int, to);
        QCOMPARE(keyboard_crossfader_after(from, step), to);
    }

    void master_bounds_data() {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("step");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<int>("to");
        QTest::newRow("Up from 148") << 148 << 5 << 150 << 150;
        QTest::newRow("Up from 150") << 150 << 5 << 150 << 150;
        QTest::newRow("Up from 100") << 100 << 5 << 150 << 105;
        // 98 + 5 is 103, but the expected value is 100: with a maximum of 120 the step stops at
        // 100, not at the slider's own end.
        QTest::newRow("Up on a slider below 150") << 98 << 5 << 120 << 100;
        // 3 - 5 would be -2, so the result is held at 0.
        QTest::newRow("Down from 3") << 3 << -5 << 150 << 0;
        QTest::newRow("Down from 0") << 0 << -5 << 150 << 0;
        QTest::newRow("Down from 100") << 100 << -5 << 150 << 95;
    }
    void master_bounds() {
        QFETCH(int, from);
        QFETCH(int, step);
        QFETCH(int, maximum);
        QFETCH(int, to);
        QCOMPARE(keyboard_master_after(from, step, maximum), to);
    }

    void midi_messages_data() {
        QTest::addColumn<Bytes>("message");
        QTest::addColumn<int>("action"); // kNone: ignored
        QTest::addColumn<int>("deck");
        QTest::addColumn<int>("value");
        // Deck 0 stands for a command that belongs to neither deck. In rows with kNone, deck and
        // value are fillers, because the test returns before it compares them.
        const auto row = [](const char* name, Bytes bytes, int action, int deck, int value) {
            QTest::newRow(name) << bytes << action << deck << value;
        };
        const auto a = [](MidiAction action) { return static_cast<int>(action); };
        // In MIDI a note-on with velocity 0 counts as a note-off, so letting go of a button must
        // not fire its action again.
        row("note 0 velocity 0 is ignored", {0x90, 0, 0}, kNone, 0, 0);
        row("note 0 velocity 1 plays deck 1", {0x90, 0, 1}, a(MidiAction::Play), 1, 1);
        // The high half of the status byte is the kind of message and the low half is the channel
        // counted from zero, so 0x94 is a note-on on channel 5. The map answers it as it does
        // channel 1.
        row("note 1 on channel 5 plays deck 2", {0x94, 1, 100}, a(MidiAction::Play), 2, 100);
        row("note-off 0 is ignored", {0x80, 0, 64}, kNone, 0, 0);
        row("note 3 cues deck 2", {0x90, 3, 90}, a(MidiAction::Cue), 2, 90);
        row("note 4 loads deck 1", {0x90, 4, 90}, a(MidiAction::Load), 1, 90);
        row("note 7 stops deck 2", {0x90, 7, 90}, a(MidiAction::Stop), 2, 90);
        row("note 8 toggles Auto DJ", {0x90, 8, 90}, a(MidiAction::AutoDj), 0, 90);
        row("note 9 rotates the playlist", {0x90, 9, 90}, a(MidiAction::Next), 0, 90);
        row("note 10 is not mapped", {0x90, 10, 90}, kNone, 0, 0);
        // 64 * 100 / 127 is 50.4, which gives 50.
        row("cc 1 at 64 is level 50", {0xB0, 1, 64}, a(MidiAction::DeckLevel), 1, 50);
        row("cc 20 at 127 is level 100", {0xB3, 20, 127}, a(MidiAction::DeckLevel), 2, 100);
        // The master runs to 150: 64 * 150 / 127 is 75.6. The fraction is dropped, since rounding
        // would give 76.
        row("cc 7 at 64 is master 75", {0xB0, 7, 64}, a(MidiAction::Master), 0, 75);
        row("cc 7 at 127 is master 150", {0xB0, 7, 127}, a(MidiAction::Master), 0, 150);
        row("cc 8 at 0 is -100", {0xB0, 8, 0}, a(MidiAction::Crossfader), 0, -100);
        // 63 * 200 / 127 - 100 is -0.8, and 64 in the next row gives +0.8. Both become 0, so
        // either of the two middle values of a controller centres the crossfader.
        row("cc 8 at 63 is the centre", {0xB0, 8, 63}, a(MidiAction::Crossfader), 0, 0);
        row("cc 9 at 64 is the centre", {0xB0, 9, 64}, a(MidiAction::Crossfader), 0, 0);
        row("cc 21 at 127 is +100", {0xB0, 21, 127}, a(MidiAction::Crossfader), 0, 100);
        // 1 * 200 / 127 - 100 is -98.4, which becomes -98. The fraction has to survive until after
        // the subtraction: cutting 1.57 to 1 first would give -99.
        row("cc 21 at 1 truncates toward zero", {0xB0, 21, 1}, a(MidiAction::Crossfader), 0, -98);
        row("cc 10 at 127 pitches deck 1", {0xB0, 10, 127}, a(MidiAction::Pitch), 1, 100);
        row("cc 11 at 0 pitches deck 2", {0xB0, 11, 0}, a(MidiAction::Pitch), 2, -100);
        row("cc 3 is not mapped", {0xB0, 3, 127}, kNone, 0, 0);
        row("pitch bend is ignored", {0xE0, 0, 64}, kNone, 0, 0);
        // A note-on needs a status, a note and a velocity. With two bytes there is no velocity to
        // read, so the length has to be checked first.
        row("a short message is ignored", {0x90, 0}, kNone, 0, 0);
    }
    void midi_messages() {
        QFETCH(Bytes, message);
        QFETCH(int, action);
        QFETCH(int, deck);
        QFETCH(int, value);
        const std::optional<MidiCommand> command = midi_command(DEFAULT_MAP, message);
        // An ignored message gives an empty optional, so the test ends here, before the fields are
        // read through it.
        if (action == kNone) {
            QVERIFY(!command);
            return;
        }
        QVERIFY(command);
        QCOMPARE(static_cast<int>(command->action), action);
        QCOMPARE(command->deck, deck);
        QCOMPARE(command->value, value);
    }
};

MORVELIN_TEST_MAIN_CORE(TestKeyboardMap)
#include "tst_keyboard_map.moc"
