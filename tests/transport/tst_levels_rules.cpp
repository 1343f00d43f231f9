// ctest-labels: unit
#include "screen/routing_rules.h"
#include "support/test_env.h"
#include "transport/levels_rules.h"

#include <limits>

using namespace morvelin;

namespace {
using OptDouble = std::optional<double>;
using OptBool = std::optional<bool>;
// The tables' switch_to column holds plain ints, so 0 stands for "no switch" there and
// crossfader() turns it into an empty optional before comparing. The decks are numbered 1 and 2,
// so 0 can never be mistaken for one.
constexpr int kNoSwitch = 0;
} // namespace

// The declarations let optional values be stored in a data column and read back by QFETCH, which
// checks the column's type by its metatype.
Q_DECLARE_METATYPE(OptDouble)
Q_DECLARE_METATYPE(OptBool)

class TestLevelsRules : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The crossfader's levels, the control deck it leaves, and (for contrast) the deck the
    // screens show with the last PLAY on the far deck.
    void crossfader_data() {
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("control");
        QTest::addColumn<int>("level_a");
        QTest::addColumn<int>("level_b");
        QTest::addColumn<int>("switch_to");
        QTest::addColumn<int>("screens");
        // The side the slider moves towards stays at 100 and the other side loses one point per
        // step: at -73 deck B gets 100 - 73 = 27.
        QTest::newRow("-100") << -100 << 2 << 100 << 0 << 1 << 1;
        // The same position as the row before, but deck 1 is in control already, so the rule
        // reports no switch instead of naming the deck again.
        QTest::newRow("-100, control already A") << -100 << 1 << 100 << 0 << kNoSwitch << 1;
        QTest::newRow("-73") << -73 << 2 << 100 << 27 << 1 << 1;
        QTest::newRow("-50") << -50 << 2 << 100 << 50 << 1 << 1;
        QTest::newRow("-31 switches to A") << -31 << 2 << 100 << 69 << 1 << 1;
        // The two thresholds differ by one step. The control deck changes beyond 30, so -30 still
        // gives no switch, while the screens follow the slider from 30 on and show deck 1 here.
        QTest::newRow("-30 keeps the control deck") << -30 << 2 << 100 << 70 << kNoSwitch << 1;
        // Inside the middle range the slider no longer decides for the screens, so they show the
        // deck of the last PLAY, which is 2 on this side.
        QTest::newRow("-29") << -29 << 2 << 100 << 71 << kNoSwitch << 2;
        QTest::newRow("-1") << -1 << 1 << 100 << 99 << kNoSwitch << 2;
        QTest::newRow("0") << 0 << 1 << 100 << 100 << kNoSwitch << 2;
        QTest::newRow("+1") << 1 << 2 << 99 << 100 << kNoSwitch << 1;
        QTest::newRow("+29") << 29 << 1 << 71 << 100 << kNoSwitch << 1;
        QTest::newRow("+30 keeps the control deck") << 30 << 1 << 70 << 100 << kNoSwitch << 2;
        QTest::newRow("+31 switches to B") << 31 << 1 << 69 << 100 << 2 << 2;
        QTest::newRow("+31, control already B") << 31 << 2 << 69 << 100 << kNoSwitch << 2;
        QTest::newRow("+50") << 50 << 1 << 50 << 100 << 2 << 2;
        QTest::newRow("+87") << 87 << 1 << 13 << 100 << 2 << 2;
        QTest::newRow("+100") << 100 << 1 << 0 << 100 << 2 << 2;
        // At 120 the plain sum would be 100 - 120 = -20, so the level has to be held at 0.
        QTest::newRow("beyond the range stays at 0") << 120 << 1 << 0 << 100 << 2 << 2;
        QTest::newRow("beyond the range on the left") << -130 << 2 << 100 << 0 << 1 << 1;
    }
    void crossfader() {
        QFETCH(int, value);
        QFETCH(int, control);
        QFETCH(int, level_a);
        QFETCH(int, level_b);
        QFETCH(int, switch_to);
        QFETCH(int, screens);
        const CrossfaderLevels levels = crossfader_levels(value);
        QCOMPARE(levels.deck_a, level_a);
        QCOMPARE(levels.deck_b, level_b);
        // The slider value comes back as it was given, not limited: the row with 120 expects 120
        // here although its level stops at 0.
        QCOMPARE(levels.value, value);
        const std::optional<int> expected =
            switch_to == kNoSwitch ? std::nullopt : std::optional<int>(switch_to);
        QCOMPARE(control_deck_switch(value, control), expected);
        // The far deck is the one the slider points away from. Putting the last PLAY there makes
        // the two screen rules give different answers; with the near deck both would name the same
        // one. Position 0 counts as left, so its far deck is 2.
        const int last_play_far = value <= 0 ? 2 : 1;
        QCOMPARE(mixer_visible_deck(value, last_play_far), screens);
    }

    void levels_held_by_auto_dj_and_auto_mix() {
        // The flags are raised one at a time, so a rule that looked at one of them alone, or
        // wanted both, would fail.
        QVERIFY(crossfader_levels_apply(false, false));
        QVERIFY(!crossfader_levels_apply(true, false));
        QVERIFY(!crossfader_levels_apply(false, true));
    }

    void talk_over_data() {
        QTest::addColumn<bool>("on");
        QTest::addColumn<double>("master");
        QTest::addColumn<OptDouble>("logical");
        QTest::addColumn<int>("volume");
        // The player volume is the stored level times the master factor times the talk scale: 100
        // * 1.0 * 0.6 = 60.
        QTest::newRow("on at master 100") << true << 1.0 << OptDouble(100) << 60;
        QTest::newRow("on at master 150") << true << 1.5 << OptDouble(100) << 90;
        QTest::newRow("on at master 0") << true << 0.0 << OptDouble(100) << 0;
        QTest::newRow("off at master 100") << false << 1.0 << OptDouble(100) << 100;
        QTest::newRow("off at master 150") << false << 1.5 << OptDouble(100) << 150;
        QTest::newRow("off at master 0") << false << 0.0 << OptDouble(100) << 0;
        // An empty optional must not be read as 0, or a deck without a stored level would fall
        // silent as soon as the volume is worked out.
        QTest::newRow("nothing stored counts as 100") << true << 1.0 << OptDouble() << 60;
        QTest::newRow("a faded deck") << true << 1.0 << OptDouble(70) << 42;
        // 125 * 1.5 * 0.6 is 112.5, and the half goes down to 112.
        QTest::newRow("112.5 gives 112") << true << 1.5 << OptDouble(125) << 112;
        // The product is 150 * 1.5 = 225, so this row reaches the upper limit of 150; the row "off
        // at master 150" lands on 150 without needing it.
        QTest::newRow("limited to 150") << false << 1.5 << OptDouble(150) << 150;
    }
    void talk_over() {
        QFETCH(bool, on);
        QFETCH(double, master);
        QFETCH(OptDouble, logical);
        QFETCH(int, volume);
        QCOMPARE(talk_over_player_volume(logical, master, talk_scale(on)), volume);
    }

    void talk_over_state_and_texts() {
        // A value in the second argument wins over the first, in both directions.
        QCOMPARE(talk_over_state(false, OptBool(true)), true);
        QCOMPARE(talk_over_state(true, OptBool(false)), false);
        // With an empty second argument a first argument of true stays true, so an absent value
        // does not work as a toggle.
        QCOMPARE(talk_over_state(true, OptBool()), true);
        QCOMPARE(talk_scale(true), 0.6);
        QCOMPARE(talk_scale(false), 1.0);
        const TalkOverTexts on = talk_over_texts(true);
        QCOMPARE(on.button, QStringLiteral("TALK: ON"));
        QCOMPARE(on.status, QStringLiteral("TALK ON — music 60%"));
        QCOMPARE(on.log_line, QStringLiteral("[TALK] ON 60%"));
        const TalkOverTexts off = talk_over_texts(false);
        QCOMPARE(off.button, QStringLiteral("TALK"));
        QCOMPARE(off.status, QStringLiteral("TALK OFF — music 100%"));
        QCOMPARE(off.log_line, QStringLiteral("[TALK] OFF 100%"));
    }

    void master_data() {
        QTest::addColumn<QVariant>("input");
        QTest::addColumn<int>("master");
        QTest::addColumn<double>("factor");
        QTest::addColumn<QString>("log_line");
        QTest::newRow("120") << QVariant(120) << 120 << 1.2 << "[MASTER] 120% scale=1.20";
        QTest::newRow("0 silences") << QVariant(0) << 0 << 0.0 << "[MASTER] 0% scale=0.00";
        QTest::newRow("above 150") << QVariant(200) << 150 << 1.5 << "[MASTER] 150% scale=1.50";
        QTest::newRow("negative") << QVariant(-5) << 0 << 0.0 << "[MASTER] 0% scale=0.00";
        // The fraction is dropped, not rounded: 87.6 would round to 88.
        QTest::newRow("fraction is cut")
            << QVariant(87.6) << 87 << 0.87 << "[MASTER] 87% scale=0.87";
        QTest::newRow("text number") << QVariant("75") << 75 << 0.75 << "[MASTER] 75% scale=0.75";
        // Text that is no number falls back to 100 and not to 0, so bad input leaves the music at
        // full level instead of muting it.
        QTest::newRow("no number") << QVariant("loud") << 100 << 1.0 << "[MASTER] 100% scale=1.00";
        QTest::newRow("nothing") << QVariant() << 100 << 1.0 << "[MASTER] 100% scale=1.00";
        // NaN needs its own check, because it is a valid double that fails every range comparison,
        // and converting it to int is undefined in C++.
        QTest::newRow("NaN") << QVariant(std::numeric_limits<double>::quiet_NaN()) << 100 << 1.0
                             << "[MASTER] 100% scale=1.00";
    }
    void master() {
        QFETCH(QVariant, input);
        QFETCH(int, master);
        QFETCH(double, factor);
        QFETCH(QString, log_line);
        // The limited value, not the raw input, feeds the factor and the log line, so the input
        // 200 gives 150, 1.5 and "150%".
        const int value = master_volume_value(input);
        QCOMPARE(value, master);
        QCOMPARE(master_factor(value), factor);
        QCOMPARE(master_log_line(value, master_factor(value)), log_line);
    }

    void effect_volume_data() {
        QTest::addColumn<int>("fx");
        QTest::addColumn<OptDouble>("scale");
        QTest::addColumn<int>("volume");
        QTest::newRow("FX 100 at master 120") << 100 << OptDouble(1.2) << 120;
        // 150 * 1.5 = 225 is held at 150, the same upper limit as for the players.
        QTest::newRow("FX 150 at master 150 is limited") << 150 << OptDouble(1.5) << 150;
        QTest::newRow("FX 100 at master 150") << 100 << OptDouble(1.5) << 150;
        QTest::newRow("FX 0 at master 150") << 0 << OptDouble(1.5) << 0;
        QTest::newRow("FX 80 at master 0") << 80 << OptDouble(0.0) << 0;
        QTest::newRow("no master yet counts as 100") << 80 << OptDouble() << 80;
        // 125 * 0.5 = 62.5 goes down and the next row's 87.5 goes up. Together they pin rounding
        // of halves to the even number: cutting would give 87 there, and rounding halves up would
        // give 63 here.
        QTest::newRow("62.5 gives 62") << 125 << OptDouble(0.5) << 62;
        QTest::newRow("87.5 gives 88") << 175 << OptDouble(0.5) << 88;
        // An infinite scale is treated like a missing one, so the result is 90 and not the limit
        // of 150.
        QTest::newRow("master that is no number")
            << 90 << OptDouble(std::numeric_limits<double>::infinity()) << 90;
    }
    void effect_volume() {
        QFETCH(int, fx);
        QFETCH(OptDouble, scale);
        QFETCH(int, volume);
        // The namespace is needed here, since inside the class the plain name finds the test slot,
        // which hides the free function.
        QCOMPARE(morvelin::effect_volume(fx, scale), volume);
    }

    void master_through_to_effects() {
        // The master's factor (master / 100) is the scale of the effect volume: an effect plays
        // at the FX slider times it. The master handler does not hand it on yet, since there is
        // no FX Zone to take it.
        QCOMPARE(morvelin::effect_volume(100, master_factor(master_volume_value(150))), 150);
        QCOMPARE(morvelin::effect_volume(100, master_factor(master_volume_value(0))), 0);
        QCOMPARE(morvelin::effect_volume(0, master_factor(master_volume_value(120))), 0);
    }

    void audio_filter_relay_data() {
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("relayed");
        QTest::addColumn<QString>("status");
        QTest::newRow("off") << 0 << 0 << "Audio Filter: OFF";
        QTest::newRow("med") << 1 << 1 << "Audio Filter: MED";
        QTest::newRow("hi") << 2 << 2 << "Audio Filter: HI";
        // States outside 0 to 2 are moved to the nearest end, so 5 relays as 2 and -1 as 0.
        QTest::newRow("above") << 5 << 2 << "Audio Filter: HI";
        QTest::newRow("below") << -1 << 0 << "Audio Filter: OFF";
    }
    void audio_filter_relay() {
        QFETCH(int, state);
        QFETCH(int, relayed);
        QFETCH(QString, status);
        QCOMPARE(audio_filter_relay_state(state), relayed);
        // The status text gets the raw state, not the relayed one, so it has to handle values
        // outside the range by itself.
        QCOMPARE(audio_filter_status(state), status);
    }
};

MORVELIN_TEST_MAIN_CORE(TestLevelsRules)
#include "tst_levels_rules.moc"
