// ctest-labels: engine gui
// Deck transport, the volume model and the twins' follow, on real players: the mpv process
// (read back over a second IPC client) and the libVLC mode.
#include "core/discovery.h"
#include "core/json_file.h"
#include "core/playback/player_backend.h"
#include "screen/dual_screen_manager.h"
#include "screen/dual_screen_support.h"
#include "support/dual_screen_probe.h"
#include "support/engine_screens.h"
#include "support/media_fixtures.h"
#include "support/test_env.h"
#include "support/vlc_support.h"

#include <QtTest/QtTest>

using namespace morvelin;
using namespace morvelin::test;

namespace {

// Asks mpv itself through mpv_probe and parses the answer as JSON, so a test sees what the engine
// holds and not what the backend object remembers. An absent answer, a text that is no JSON and a
// JSON value of another type all give nullopt, which callers turn into a failed match or another
// poll.
std::optional<double> probe_number(PlayerBackend* player, const QString& property) {
    const QVariant text = mpv_probe(player, property);
    if (!text.isValid()) return std::nullopt;
    try {
        const auto value = ordered_json::parse(text.toString().toStdString());
        if (value.is_number()) return value.get<double>();
    } catch (...) {
    }
    return std::nullopt;
}

// Matches the probed text exactly. An invalid answer turns into an empty string and gives nullopt,
// so "not answered" stays distinct from false.
std::optional<bool> probe_flag(PlayerBackend* player, const QString& property) {
    const QVariant text = mpv_probe(player, property);
    if (text.toString() == QLatin1String("true")) return true;
    if (text.toString() == QLatin1String("false")) return false;
    return std::nullopt;
}

// A missing value counts as not near, so a QTRY_ check keeps polling until the property exists.
// The tolerance itself is still accepted.
bool near(std::optional<double> value, double expected, double tolerance) {
    return value && std::abs(*value - expected) <= tolerance;
}

} // namespace

// Cases do not count on a fresh manager from start(): they set the scales they depend on, load the
// tone only if deck 1 holds no song, or reset the screens first.
class TestDualScreenTransport : public QObject {
    Q_OBJECT

    QString _tone; // 30 s
    EngineScreens _screens;

    DualScreenManager& start(const QString& engine) { return _screens.start(engine); }

    // Both the deck and its twin hold the tone, paused, at the given positions.
    void park(DualScreenManager& dsm, double deck_pos, double twin_pos) {
        PlayerBackend* deck = dsm.player_a.get();
        PlayerBackend* twin = dsm.player_mixer_a.get();
        // A seek before mpv opened the file is refused: both players must hold it.
        QTRY_VERIFY(probe_number(deck, "duration") && probe_number(twin, "duration"));
        // Pausing comes before the seeks, or the positions would run on while they are read back.
        // The speeds go back to 1.0 because an earlier row may have changed them.
        deck->set_pause(true);
        twin->set_pause(true);
        deck->set_speed(1.0);
        twin->set_speed(1.0);
        deck->set_time_pos(deck_pos);
        twin->set_time_pos(twin_pos);
        // The seeks take effect later, so both are awaited. With 0.02 s of play on each side, a
        // gap of 0.30 s can grow to 0.34 at most and one of 0.40 can shrink to 0.36 at least,
        // which keeps the tolerance rows apart.
        QTRY_VERIFY(near(probe_number(deck, "time-pos"), deck_pos, 0.02));
        QTRY_VERIFY(near(probe_number(twin, "time-pos"), twin_pos, 0.02));
    }

private Q_SLOTS:
    void initTestCase() {
        // The 30 s leave room for every position the cases seek to, and the duration case expects
        // this length back from the player.
        _tone = sine_audio(env().make_dir(QStringLiteral("media")) + "/tone.mp3", 30.0);
        QVERIFY(!_tone.isEmpty());
    }

    void cleanupTestCase() { _screens.reset(); }

    // `logical` is the volume stored for the deck, `physical` the one its player gets: logical
    // times master times talk, rounded and limited.
    void volume_model_reaches_the_player_data() {
        QTest::addColumn<QVariant>("volume");
        QTest::addColumn<double>("master");
        QTest::addColumn<double>("talk");
        QTest::addColumn<double>("logical");
        QTest::addColumn<double>("physical");
        // 125 * 0.5 * 1.0 is 62.5; a tie goes to the even neighbour, so the player gets 62 and not
        // 63.
        QTest::newRow("125 at master 0.5") << QVariant(125) << 0.5 << 1.0 << 125.0 << 62.0;
        QTest::newRow("62.5 rounds to even") << QVariant(62.5) << 1.0 << 1.0 << 62.5 << 62.0;
        QTest::newRow("87.5 rounds to even") << QVariant(87.5) << 1.0 << 1.0 << 87.5 << 88.0;
        // 150 * 1.5 would be 225; the limit of 150 applies to the product, after the scaling.
        QTest::newRow("150 at master 1.5 is limited")
            << QVariant(150) << 1.5 << 1.0 << 150.0 << 150.0;
        QTest::newRow("below 0 stores 0") << QVariant(-10) << 1.0 << 1.0 << 0.0 << 0.0;
        // The stored fallback of 100 is still scaled by the master: 100 * 0.8 gives 80.
        QTest::newRow("no number stores 100") << QVariant("loud") << 0.8 << 1.0 << 100.0 << 80.0;
        QTest::newRow("talk-over") << QVariant(100) << 1.0 << 0.6 << 100.0 << 60.0;
    }

    void volume_model_reaches_the_player() {
        QFETCH(QVariant, volume);
        QFETCH(double, master);
        QFETCH(double, talk);
        QFETCH(double, logical);
        QFETCH(double, physical);
        DualScreenManager& dsm = start(QStringLiteral("mpv"));
        // The scales are written straight to the fields, so the set_deck_volume call below is what
        // has to bring them to the player.
        dsm.master_scale = master;
        dsm.talk_scale = talk;
        dsm.set_deck_volume(2, volume);
        QCOMPARE(dsm._logical_vol[2], logical);
        // No expected volume is negative, so -1 makes an unanswered probe fail the comparison.
        QCOMPARE(probe_number(dsm.player_b.get(), "volume").value_or(-1), physical);
        // The twin stays silent whatever volume its deck gets.
        QCOMPARE(probe_number(dsm.player_mixer_b.get(), "volume").value_or(-1), 0.0);
        dsm.talk_scale = 1.0;
    }

    void master_scale_is_limited_and_reapplies_both_decks() {
        DualScreenManager& dsm = start(QStringLiteral("mpv"));
        dsm.talk_scale = 1.0;
        dsm.master_scale = 1.0;
        dsm.set_deck_volume(1, 80);
        dsm.set_deck_volume(2, 40);
        // 2.0 is limited to 1.5, and both decks change without a new set_deck_volume: 80 * 1.5 is
        // 120 and 40 * 1.5 is 60.
        dsm.set_master_scale(2.0);
        QCOMPARE(dsm.master_scale, 1.5);
        QCOMPARE(probe_number(dsm.player_a.get(), "volume").value_or(-1), 120.0);
        QCOMPARE(probe_number(dsm.player_b.get(), "volume").value_or(-1), 60.0);
        // Text that is no number counts as 1.0. Deck 1 returns to 80, which shows that the scaling
        // to 120 left its logical volume alone.
        dsm.set_master_scale(QStringLiteral("none"));
        QCOMPARE(dsm.master_scale, 1.0);
        QCOMPARE(probe_number(dsm.player_a.get(), "volume").value_or(-1), 80.0);
    }

    // The sync's tolerance lies between 0.30 and 0.40 s. A row whose `expected` equals `twin_pos`
    // stands for "no seek".
    void twin_follows_position_past_its_tolerance_data() {
        QTest::addColumn<double>("twin_pos");
        QTest::addColumn<double>("expected");
        QTest::newRow("0.30 s behind stays") << 9.70 << 9.70;
        QTest::newRow("0.40 s behind is sought") << 9.60 << 10.0;
        QTest::newRow("0.40 s ahead is sought") << 10.40 << 10.0;
    }

    void twin_follows_position_past_its_tolerance() {
        QFETCH(double, twin_pos);
        QFETCH(double, expected);
        DualScreenManager& dsm = start(QStringLiteral("mpv"));
        // Later rows reuse the loaded tone; park() puts both players back in a known state anyway.
        if (!dsm.deck_states[1].song) QVERIFY(dsm.load_to_deck(1, _tone, false));
        park(dsm, 10.0, twin_pos);
        dsm._update_mixer_preview();
        PlayerBackend* twin = dsm.player_mixer_a.get();
        // Comparing doubles exactly works here, as both come from the same literal in the rows
        // that expect no seek.
        if (expected != twin_pos) {
            // The seek goes out without waiting for its reply; mpv makes it when its core gets
            // to it, which a loaded machine can hold up.
            QTRY_VERIFY2_WITH_TIMEOUT(near(probe_number(twin, "time-pos"), expected, 0.05),
                                      qPrintable(mpv_probe(twin, "time-pos").toString()), 5000);
            return;
        }
        // No seek goes out: the twin still stands where it was parked.
        QTest::qWait(150);
        QVERIFY2(near(probe_number(twin, "time-pos"), expected, 0.05),
                 qPrintable(mpv_probe(twin, "time-pos").toString()));
    }

    // The deck's speed differs from the twin's 1.0 by 0.005 in the first row, which is ignored,
    // and by 0.05 in the others, which is copied.
    void twin_follows_speed_past_its_tolerance_data() {
        QTest::addColumn<double>("deck_speed");
        QTest::addColumn<double>("expected");
        QTest::newRow("1.005 stays") << 1.005 << 1.0;
        QTest::newRow("1.05 follows") << 1.05 << 1.05;
        QTest::newRow("0.95 follows") << 0.95 << 0.95;
    }

    void twin_follows_speed_past_its_tolerance() {
        QFETCH(double, deck_speed);
        QFETCH(double, expected);
        DualScreenManager& dsm = start(QStringLiteral("mpv"));
        if (!dsm.deck_states[1].song) QVERIFY(dsm.load_to_deck(1, _tone, false));
        // Both stand at 5.0 s, so speed is the one difference the sync finds.
        park(dsm, 5.0, 5.0);
        dsm.player_a->set_speed(deck_speed);
        dsm._update_mixer_preview();
        QVERIFY(near(probe_number(dsm.player_mixer_a.get(), "speed"), expected, 1e-6));
    }

    void twin_follows_pause_and_stays_muted_data() {
        QTest::addColumn<QString>("engine");
        QTest::newRow("vlc") << QStringLiteral("vlc");
        QTest::newRow("mpv") << QStringLiteral("mpv");
    }

    // Reads through the backend's own methods instead of the mpv probes, so the same steps serve
    // both engines.
    void twin_follows_pause_and_stays_muted() {
        QFETCH(QString, engine);
        DualScreenManager& dsm = start(engine);
        QVERIFY(dsm.load_to_deck(1, _tone, true));
        PlayerBackend* deck = dsm.player_a.get();
        PlayerBackend* twin = dsm.player_mixer_a.get();
        QTRY_VERIFY(dsm.is_deck_playing(1));
        // The twin has to be really playing before it is disturbed; otherwise the pause below
        // could hit a player that is still opening.
        QTRY_VERIFY_WITH_TIMEOUT(twin->time_pos().value_or(0) > 0.2, 5000);
        // Puts the twin in the wrong state on purpose, paused and audible, for the sync to undo.
        twin->set_pause(true);
        twin->set_volume(50);
        // What the twin sync read, when the twin stays paused.
        const auto readings = [&] {
            auto one = [](PlayerBackend* player) {
                QString text = QStringLiteral("pause %1 at %2")
                                   .arg(player->get(QStringLiteral("pause")).toString())
                                   .arg(player->time_pos().value_or(-1.0));
                // The handles are null for a player that is not libVLC's, so the state is added
                // for that engine alone.
                if (const LibVlcPlayerHandles* vlc = dual_screen::libvlc_handles(player))
                    text += QStringLiteral(" state %1").arg(vlc_state(*vlc));
                return text;
            };
            return QStringLiteral("deck: %1; twin: %2").arg(one(deck), one(twin));
        };
        // The comma expression runs the sync again on each poll and tests its second operand; the
        // extra parentheses keep the macro from splitting it into two arguments.
        QTRY_VERIFY2_WITH_TIMEOUT((dsm._update_mixer_preview(), !twin->pause()),
                                  qPrintable(readings()), 3000);
        QTRY_VERIFY_WITH_TIMEOUT((dsm._update_mixer_preview(), twin->volume() == 0.0), 3000);
        QTRY_VERIFY(std::abs(twin->time_pos().value_or(0) - deck->time_pos().value_or(0)) < 0.5);

        // The toggle returns false when it leaves the deck paused. The twin follows only through
        // the sync calls below.
        QVERIFY(!dsm.toggle_play_deck(1));
        QTRY_VERIFY(!dsm.is_deck_playing(1));
        QTRY_VERIFY_WITH_TIMEOUT((dsm._update_mixer_preview(), twin->pause()), 3000);
        QCOMPARE(dsm.player_mixer, twin);
    }

    void duration_falls_back_to_the_last_load() {
        DualScreenManager& dsm = start(QStringLiteral("mpv"));
        // The 200.0 given here differs from the tone's real 30 s, so each later reading shows
        // which source it came from.
        QVERIFY(dsm.load_to_deck(2, _tone, false, 200.0));
        QCOMPARE(dsm.deck_states[2].duration, 200.0);
        // Once mpv has opened the file, the player's own length wins over the stored 200.
        QTRY_VERIFY(qAbs(dsm.get_deck_duration(2) - 30.0) < 0.5);
        dsm.stop_deck(2);
        // Until mpv has dropped the file it could still report 30 s, so the fallback is read only
        // after that.
        QTRY_VERIFY(!probe_number(dsm.player_b.get(), "duration"));
        QCOMPARE(dsm.get_deck_duration(2), 200.0);
        QCOMPARE(dsm.get_deck_position(2), 0.0);
        QVERIFY(!dsm.is_deck_playing(2));
        QCOMPARE(dsm.deck_states[2].song.value_or(QString()), _tone);
    }

    void stop_of_a_never_loaded_deck_still_stops_its_twin() {
        // An earlier case may have left a song on deck 2, and this one needs a deck that never had
        // any.
        _screens.reset();
        DualScreenManager& dsm = start(QStringLiteral("mpv"));
        // Playing on the twin directly, past the manager, keeps deck 2 without a song.
        dsm.player_mixer_b->play(_tone);
        // An empty optional does not equal false, so this waits for a real answer and not merely
        // for the absence of true.
        QTRY_VERIFY(probe_flag(dsm.player_mixer_b.get(), "pause") == false);
        LogLines log;
        dsm.stop_deck(2);
        QVERIFY(log.has_line_starting(QStringLiteral("[STOP] Deck 2 - No file loaded")));
        // The pause must hold as soon as stop_deck returns, while mpv's turn to idle may take
        // longer and is polled.
        QCOMPARE(probe_flag(dsm.player_mixer_b.get(), "pause"), std::optional<bool>(true));
        QTRY_COMPARE(probe_flag(dsm.player_mixer_b.get(), "idle-active"),
                     std::optional<bool>(true));
    }

    // The panel's cue point is 4.0 in all rows: `force_pos` overrides it, and with the cue off the
    // target is the start.
    void twin_resync_resets_to_the_cue_point_data() {
        QTest::addColumn<bool>("cue_active");
        QTest::addColumn<QVariant>("force_pos");
        QTest::addColumn<double>("target");
        QTest::newRow("cue on at 4.0") << true << QVariant() << 4.0;
        QTest::newRow("force_pos 2.0") << true << QVariant(2.0) << 2.0;
        QTest::newRow("cue off") << false << QVariant() << 0.0;
    }

    void twin_resync_resets_to_the_cue_point() {
        QFETCH(bool, cue_active);
        QFETCH(QVariant, force_pos);
        QFETCH(double, target);
        DualScreenManager& dsm = start(QStringLiteral("mpv"));
        QVERIFY(dsm.load_to_deck(1, _tone, true));
        // Past 0.3 s the deck lies outside the 0.25 s tolerance around 0, so the "cue off" row
        // cannot pass without a seek.
        QTRY_VERIFY(dsm.get_deck_position(1) > 0.3);
        bool panel_reset = false;
        DeckPanelView panel{cue_active, 4.0, true, [&] { panel_reset = true; }};
        std::optional<double> pos;
        if (force_pos.isValid()) pos = force_pos.toDouble();
        // With the third argument true the call resets: the deck moves too, both players end up
        // paused, and the panel's callback runs.
        dsm._sync_deck_mixer_twin(1, panel, true, std::nullopt, pos);
        QVERIFY(panel_reset);
        for (PlayerBackend* p : {dsm.player_a.get(), dsm.player_mixer_a.get()}) {
            QTRY_VERIFY2(near(probe_number(p, "time-pos"), target, 0.25),
                         qPrintable(mpv_probe(p, "time-pos").toString() + " " +
                                    mpv_probe(p, "path").toString()));
            QCOMPARE(probe_flag(p, "pause"), std::optional<bool>(true));
        }

        // Follow mode: the twin goes where the deck is and plays with it.
        dsm.player_a->set_time_pos(6.0);
        dsm.player_a->set_pause(false);
        // The deck must have arrived before the twin is told to follow it. The wide tolerance
        // allows for it playing on from 6.0.
        QTRY_VERIFY(near(probe_number(dsm.player_a.get(), "time-pos"), 6.0, 0.5));
        dsm._sync_deck_mixer_twin(1, DeckPanelView{false, 0.0, true, {}});
        QCOMPARE(probe_flag(dsm.player_mixer_a.get(), "pause"), std::optional<bool>(false));
        // Both positions are read anew on each poll because both players are running. A missing
        // deck reading becomes -9, which no twin position can match.
        QTRY_VERIFY(near(probe_number(dsm.player_mixer_a.get(), "time-pos"),
                         probe_number(dsm.player_a.get(), "time-pos").value_or(-9), 0.3));
    }

    void audio_filter_reaches_both_decks_and_the_shown_twin() {
        DualScreenManager& dsm = start(QStringLiteral("mpv"));
        // Shows deck 1's twin, which decides that the filter goes to player_mixer_a and not to
        // player_mixer_b.
        dsm._update_mixer_layering(1, true);
        dsm.set_audio_filter(1);
        for (PlayerBackend* p : {dsm.player_a.get(), dsm.player_b.get(), dsm.player_mixer_a.get()})
            QVERIFY2(mpv_probe(p, "af").toString().contains("dynaudnorm"),
                     qPrintable(mpv_probe(p, "af").toString()));
        QVERIFY(!mpv_probe(dsm.player_mixer_b.get(), "af").toString().contains("dynaudnorm"));
        // Filter 0 takes the normalizer out of the chain again.
        dsm.set_audio_filter(0);
        QVERIFY(!mpv_probe(dsm.player_a.get(), "af").toString().contains("dynaudnorm"));
    }
};

MORVELIN_TEST_MAIN(TestDualScreenTransport)
#include "tst_dual_screen_transport.moc"
