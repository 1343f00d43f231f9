// ctest-labels: unit
// AUTO MIX without a window: the deck choice, the tempo match and the 5.5 s timeline.
#include "support/test_env.h"
#include "transport/auto_mix_rules.h"

using namespace morvelin;

namespace {
using OptInt = std::optional<int>;
// Decks are numbered 1 and 2, so 0 is free to mark a row in which the rule must return no pair at
// all.
constexpr int kNone = 0;
} // namespace

// Qt Test needs a metatype for a column's type, and the macro has to stand outside any namespace,
// which is why it follows the closed anonymous one.
Q_DECLARE_METATYPE(OptInt)
Q_DECLARE_METATYPE(AutoMixPhase)

class TestAutoMixRules : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void decks_data() {
        QTest::addColumn<bool>("playing1");
        QTest::addColumn<bool>("playing2");
        QTest::addColumn<OptInt>("loop_deck");
        QTest::addColumn<int>("control");
        QTest::addColumn<int>("out"); // 0: refused
        // The control deck is 2 here, yet deck 1 goes out: a deck that plays alone outranks the
        // control deck.
        QTest::newRow("only deck 1 plays") << true << false << OptInt() << 2 << 1;
        QTest::newRow("only deck 2 plays") << false << true << OptInt() << 1 << 2;
        QTest::newRow("both: the control deck goes out") << true << true << OptInt() << 2 << 2;
        QTest::newRow("both: control deck 1") << true << true << OptInt() << 1 << 1;
        QTest::newRow("both: an armed loop's deck goes out") << true << true << OptInt(1) << 2 << 1;
        QTest::newRow("neither plays") << false << false << OptInt() << 1 << kNone;
    }
    void decks() {
        QFETCH(bool, playing1);
        QFETCH(bool, playing2);
        QFETCH(OptInt, loop_deck);
        QFETCH(int, control);
        QFETCH(int, out);
        const std::optional<AutoMixDecks> decks =
            auto_mix_decks(playing1, playing2, loop_deck, control);
        // Presence is compared first, so a refusal where a pair was expected fails here and the
        // dereference below is reached only with a value.
        QCOMPARE(decks.has_value(), out != kNone);
        if (decks) QVERIFY(*decks == (AutoMixDecks{out, out == 1 ? 2 : 1}));
    }

    void tempo_match_data() {
        QTest::addColumn<double>("out_song_bpm");
        QTest::addColumn<double>("in_song_bpm");
        QTest::addColumn<double>("ratio");
        QTest::newRow("128 onto 100") << 128.0 << 100.0 << 1.28;
        // 60 / 150 is 0.4 and falls below the lower bound; the next row's 150 / 60 is 2.5 and
        // exceeds the upper one.
        QTest::newRow("60 onto 150 is held at 0.5") << 60.0 << 150.0 << 0.5;
        QTest::newRow("150 onto 60 is held at 2.0") << 150.0 << 60.0 << 2.0;
        QTest::newRow("outgoing without BPM counts as 120") << 0.0 << 100.0 << 1.2;
        QTest::newRow("incoming without BPM takes the outgoing's") << 128.0 << 0.0 << 1.0;
        // 40 itself does not count as a tempo. The outgoing deck falls back to 120, the incoming
        // one then takes that 120, and 120 / 120 gives 1.0.
        QTest::newRow("neither above 40") << 40.0 << 12.0 << 1.0;
    }
    void tempo_match() {
        QFETCH(double, out_song_bpm);
        QFETCH(double, in_song_bpm);
        QFETCH(double, ratio);
        const double out_bpm = auto_mix_deck_bpm(out_song_bpm, kAutoMixDefaultBpm);
        // The outgoing tempo must be settled first, because it is the fallback for an incoming
        // song without a usable BPM.
        const double in_bpm = auto_mix_deck_bpm(in_song_bpm, out_bpm);
        QVERIFY(qFuzzyCompare(auto_mix_ratio(out_bpm, in_bpm), ratio));
    }

    // Deck 1 to deck 2 unless said: t, phase, levels, crossfader (kNoSlider: left alone) and the
    // deck the mix puts on the screens.
    void timeline_data() {
        // Lies outside the slider's -100..100 and must equal the value_or(1000) in timeline(),
        // which turns an absent crossfader into this number.
        constexpr int kNoSlider = 1000;
        QTest::addColumn<double>("t");
        QTest::addColumn<int>("in_deck");
        QTest::addColumn<AutoMixPhase>("phase");
        QTest::addColumn<double>("out_level");
        QTest::addColumn<double>("in_level");
        QTest::addColumn<int>("crossfader");
        QTest::addColumn<int>("screen");
        const auto rise = AutoMixPhase::Rise, meet = AutoMixPhase::Meet, exit = AutoMixPhase::Exit,
                   finish = AutoMixPhase::Finish;
        QTest::newRow("start") << 0.0 << 2 << rise << 100.0 << 70.0 << kNoSlider << 1;
        // The incoming level climbs from 70 to 100 over two seconds, 15 per second: 70 + 15 x 1 =
        // 85, and 70 + 15 x 1.69 = 95.35 in the next row.
        QTest::newRow("1 s") << 1.0 << 2 << rise << 100.0 << 85.0 << kNoSlider << 1;
        QTest::newRow("1.69 s still shows the outgoing deck")
            << 1.69 << 2 << rise << 100.0 << 95.35 << kNoSlider << 1;
        QTest::newRow("1.72 s shows the incoming deck")
            << 1.72 << 2 << rise << 100.0 << 95.8 << kNoSlider << 2;
        // A boundary belongs to the phase that ends there: 2 s is still Rise, 3.5 s still Meet and
        // 5.5 s still Exit.
        QTest::newRow("2 s ends the rise") << 2.0 << 2 << rise << 100.0 << 100.0 << kNoSlider << 2;
        QTest::newRow("3 s meet") << 3.0 << 2 << meet << 100.0 << 100.0 << kNoSlider << 2;
        QTest::newRow("3.5 s ends the meet")
            << 3.5 << 2 << meet << 100.0 << 100.0 << kNoSlider << 2;
        // Exit runs from 3.5 s to 5.5 s, so this is its midpoint: the outgoing level is halfway
        // from 100 to 50 and the slider halfway to its end.
        QTest::newRow("4.5 s") << 4.5 << 2 << exit << 75.0 << 100.0 << 50 << 2;
        QTest::newRow("4.5 s toward deck 1") << 4.5 << 1 << exit << 75.0 << 100.0 << -50 << 1;
        // 0.75 s of 2 s is 0.375, so the level is 100 - 50 x 0.375 = 81.25, and the slider's 37.5
        // becomes 37, not 38.
        QTest::newRow("4.25 s truncates the crossfader")
            << 4.25 << 2 << exit << 81.25 << 100.0 << 37 << 2;
        QTest::newRow("5.5 s") << 5.5 << 2 << exit << 50.0 << 100.0 << 100 << 2;
        QTest::newRow("after 5.5 s") << 5.6 << 2 << finish << 50.0 << 100.0 << 100 << 2;
        QTest::newRow("after 5.5 s toward deck 1")
            << 7.0 << 1 << finish << 50.0 << 100.0 << -100 << 1;
        // A clock step backwards never leaves the rise's range (70..100).
        QTest::newRow("before the start") << -3.0 << 2 << rise << 100.0 << 70.0 << kNoSlider << 1;
    }
    void timeline() {
        QFETCH(double, t);
        QFETCH(int, in_deck);
        QFETCH(AutoMixPhase, phase);
        QFETCH(double, out_level);
        QFETCH(double, in_level);
        QFETCH(int, crossfader);
        QFETCH(int, screen);
        const AutoMixFrame frame = auto_mix_frame(t, {in_deck == 2 ? 1 : 2, in_deck});
        QCOMPARE(frame.phase, phase);
        // The levels come out of floating-point arithmetic, so they are compared within a
        // tolerance; on failure the actual level is printed.
        QVERIFY2(qAbs(frame.out_level - out_level) < 1e-9,
                 qPrintable(QString::number(frame.out_level)));
        QVERIFY2(qAbs(frame.in_level - in_level) < 1e-9,
                 qPrintable(QString::number(frame.in_level)));
        QCOMPARE(frame.crossfader.value_or(1000), crossfader);
        QCOMPARE(frame.screen_deck, screen);
    }

    void short_phases_count_as_50_ms() {
        // Zero, negative and merely too short lengths are all raised to the same minimum.
        const AutoMixPhases phases = AutoMixPhases{0.0, -1.0, 0.01}.normalised();
        QCOMPARE(phases.rise, kAutoMixMinPhaseS);
        QCOMPARE(phases.meet, kAutoMixMinPhaseS);
        QCOMPARE(phases.exit, kAutoMixMinPhaseS);
        // Three phases of 0.05 s end at 0.15 s, so 0.2 s already lies past the whole mix.
        QCOMPARE(auto_mix_frame(0.2, {1, 2}, phases).phase, AutoMixPhase::Finish);
    }
};

MORVELIN_TEST_MAIN_CORE(TestAutoMixRules)
#include "tst_auto_mix_rules.moc"
