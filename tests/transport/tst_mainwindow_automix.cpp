// ctest-labels: engine gui
// AUTO MIX on the real console on both engines: the tempo match at 128 to 100 BPM and back, the
// end state, the levels and crossfader along the timeline on the manual clock (also across a
// step back of the wall clock), the refusals, the armed loop's hand-off 3 s in, a deck that
// takes another item during the mix, and the screen refresh after a skin change.
#include "console/deck_widget.h"
#include "console/mainwindow.h"
#include "console/mixer_widget.h"
#include "console/super_dj_widget.h"
#include "core/clock.h"
#include "core/playback/player_backend.h"
#include "core/scheduler.h"
#include "core/song.h"
#include "screen/dual_screen_support.h"
#include "support/console_fixture.h"
#include "support/media_fixtures.h"
#include "support/test_env.h"

#include <QElapsedTimer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QStatusBar>
#include <QTimer>
#include <QtTest/QtTest>
#include <cmath>
#include <optional>
#include <map>

using namespace morvelin;
using namespace morvelin::test;

namespace {

double position_of(PlayerBackend* player) {
    return player->time_pos().value_or(-1.0);
}

struct Reading {
    double position = 0.0;
    qint64 ns = 0; // on the caller's clock, when the reading was taken
};

// The player's next position that differs from the one it reads now.
std::optional<Reading> next_reading(PlayerBackend* player, const QElapsedTimer& clock,
                                    int timeout_ms) {
    const double was = position_of(player);
    const qint64 until = clock.elapsed() + timeout_ms;
    while (clock.elapsed() < until) {
        QTest::qWait(5);
        const double at = position_of(player);
        const qint64 ns = clock.nsecsElapsed();
        if (at != was) return Reading{at, ns};
    }
    return std::nullopt;
}

} // namespace

class TestMainWindowAutoMix : public QObject {
    Q_OBJECT

    QString _tone;
    EngineConsoles _consoles;
    std::unique_ptr<ManualClock> _clock;

    MainWindow* console(const QString& engine) { return _consoles.get(engine); }

    // A song of `bpm` on the deck, playing or paused at 5 s.
    static bool put(MainWindow* w, int deck, const QString& path, double bpm, bool playing) {
        SongPtr song =
            Song::make(QStringLiteral("Deck %1").arg(deck), QStringLiteral("Tester"), path);
        song->bpm = bpm;
        w->deck_songs[deck] = song;
        w->deck_panel(deck)->current_song = song;
        PlayerBackend* player = w->dual_screen->deck_player(deck);
        QElapsedTimer clock;
        clock.start();
        // mpv answers for the file it still holds until the new one is open: the previous
        // test's copy of the same file would pass for the new one, and the seek below would
        // go to it. An idle player answers no position.
        player->stop();
        if (!dual_screen::libvlc_handles(player))
            while (clock.elapsed() < 5000 && player->time_pos())
                QTest::qWait(20);
        if (!w->dual_screen->load_to_deck(deck, path, playing, 0.0, false, true, false))
            return false;
        clock.restart();
        // mpv refuses a seek while it knows the duration but not yet a position.
        while (clock.elapsed() < 8000 &&
               (player->duration().value_or(0.0) <= 0.0 || !player->time_pos()))
            QTest::qWait(50);
        player->set_time_pos(5.0);
        player->set_pause(!playing);
        while (clock.elapsed() < 8000) {
            const double at = position_of(player);
            const bool settled = playing ? at > 5.0 && !player->pause() : std::abs(at - 5.0) < 0.2;
            if (settled && w->dual_screen->is_deck_playing(deck) == playing) return true;
            QTest::qWait(50);
        }
        return false;
    }

    static int volume(MainWindow* w, int deck) {
        return qRound(w->dual_screen->deck_player(deck)->volume());
    }

    static QString status(MainWindow* w) { return w->status->currentMessage(); }

private Q_SLOTS:
    void initTestCase_data() {
        QTest::addColumn<QString>("engine");
        QTest::newRow("vlc") << QStringLiteral("vlc");
        QTest::newRow("mpv") << QStringLiteral("mpv");
    }

    void initTestCase() {
        _tone =
            sine_audio(env().make_dir(QStringLiteral("media")) + QStringLiteral("/tone.mp3"), 60.0);
        QVERIFY(!_tone.isEmpty());
    }

    void init() {
        QFETCH_GLOBAL(QString, engine);
        MainWindow* w = console(engine);
        QVERIFY(w && w->super_dj);
        QVERIFY(!w->_auto_mix_running);
        w->_sample_clear(true);
        w->_switch_deck_control(1);
        {
            const QSignalBlocker block(w->mixer->cross);
            w->mixer->cross->setValue(0);
        }
        QVERIFY(put(w, 1, _tone, 128.0, true));
        QVERIFY(put(w, 2, _tone, 100.0, false));
        w->_apply_crossfader_volumes(false);
    }

    void cleanup() {
        set_clock(nullptr);
        _clock.reset();
        set_scheduler(nullptr);
        for (auto& [engine, w] : _consoles.all()) {
            if (!w) continue;
            if (w->_auto_mix_running) w->_auto_mix_cancel(QStringLiteral("test over"));
            for (int deck : {1, 2})
                w->dual_screen->deck_player(deck)->set_speed(1.0);
        }
    }

    void tempo_match_and_the_end_of_a_mix() {
        QFETCH_GLOBAL(QString, engine);
        MainWindow* w = console(engine);
        PlayerBackend* incoming = w->dual_screen->deck_player(2);
        QTest::mouseClick(w->btn_auto_mix, Qt::LeftButton);
        QVERIFY(w->_auto_mix_running);
        QCOMPARE(status(w), QString::fromUtf8("AUTO MIX: in 70→100 @ 128 BPM…"));
        QTRY_VERIFY_WITH_TIMEOUT(std::abs(incoming->speed() - 1.28) < 0.001, 2000);
        QTRY_VERIFY_WITH_TIMEOUT(!incoming->pause(), 2000);
        // Both decks play together at the incoming deck's new speed until the end. The deck
        // reads as playing once asked, and as standing at its mix point until the engine has
        // carried out the seek: the speed is timed once its position moves. libVLC reports a
        // playing item's time in steps, about four a second, so each end of the span is taken
        // just as the reading changes: a span read inside the steps can miss a whole one.
        QElapsedTimer clock;
        clock.start();
        const std::optional<Reading> moving = next_reading(incoming, clock, 3000);
        QVERIFY2(moving, "the incoming deck did not move");
        const std::optional<Reading> from = next_reading(incoming, clock, 2000);
        QVERIFY2(from, "the incoming deck's position stood still");
        QTest::qWait(1500);
        const std::optional<Reading> to = next_reading(incoming, clock, 2000);
        QVERIFY2(to, "the incoming deck's position stood still");
        QVERIFY(w->_auto_mix_running);
        const double moved = to->position - from->position;
        const double seconds = (to->ns - from->ns) / 1e9;
        QVERIFY2(moved > 1.1 * seconds,
                 qPrintable(QStringLiteral("%1 s of the item in %2 s").arg(moved).arg(seconds)));

        QTRY_VERIFY_WITH_TIMEOUT(!w->_auto_mix_running, 10000);
        QCOMPARE(status(w), QStringLiteral("AUTO MIX done → Deck 2 (normal tempo)"));
        QTRY_VERIFY_WITH_TIMEOUT(std::abs(incoming->speed() - 1.0) < 0.001, 2000);
        QTRY_VERIFY_WITH_TIMEOUT(w->dual_screen->deck_player(1)->pause(), 2000);
        QCOMPARE(volume(w, 1), 50);
        QCOMPARE(volume(w, 2), 100);
        QCOMPARE(w->mixer->cross->value(), 100);
        QCOMPARE(w->current_deck, 2);
        QCOMPARE(w->deck_b->objectName(), QStringLiteral("deck_box_active"));
        QCOMPARE(w->deck_a->objectName(), QStringLiteral("deck_box"));
        QCOMPARE(w->dual_screen->active_deck, 2);
        QVERIFY(!incoming->pause());
    }

    void timeline_on_the_manual_clock() {
        QFETCH_GLOBAL(QString, engine);
        MainWindow* w = console(engine);
        _clock = std::make_unique<ManualClock>();
        set_clock(_clock.get());
        w->_auto_mix();
        QVERIFY(w->_auto_mix_running);
        QTRY_COMPARE_WITH_TIMEOUT(volume(w, 1), 100, 2000);
        QTRY_COMPARE_WITH_TIMEOUT(volume(w, 2), 70, 2000);

        // The wall clock steps back an hour: the mix goes by the monotonic clock.
        _clock->set_wall(_clock->wall() - 3600.0);
        _clock->advance(1.0);
        w->_auto_mix_tick();
        QTRY_COMPARE_WITH_TIMEOUT(volume(w, 2), 85, 2000);

        _clock->advance(1.5);
        w->_auto_mix_tick();
        QCOMPARE(status(w), QString::fromUtf8("AUTO MIX: both at 100 — same tempo"));
        QTRY_COMPARE_WITH_TIMEOUT(volume(w, 2), 100, 2000);

        _clock->advance(2.0); // 4.5 s
        w->_auto_mix_tick();
        QCOMPARE(status(w), QString::fromUtf8("AUTO MIX: outgoing 100→50…"));
        QCOMPARE(w->mixer->cross->value(), 50);
        QTRY_COMPARE_WITH_TIMEOUT(volume(w, 1), 75, 2000);
        QTRY_COMPARE_WITH_TIMEOUT(volume(w, 2), 100, 2000);
        QVERIFY(w->_auto_mix_running);

        _clock->advance(1.1);
        w->_auto_mix_tick();
        QVERIFY(!w->_auto_mix_running);
        QCOMPARE(w->mixer->cross->value(), 100);
        QTRY_COMPARE_WITH_TIMEOUT(volume(w, 1), 50, 2000);
        QCOMPARE(w->current_deck, 2);
    }

    void refusals() {
        QFETCH_GLOBAL(QString, engine);
        MainWindow* w = console(engine);
        w->_auto_mix();
        w->_auto_mix();
        QCOMPARE(status(w), QStringLiteral("AUTO MIX already running"));
        w->_auto_mix_cancel(QStringLiteral("test"));

        // The started mix unpaused the incoming deck; with neither deck playing it refuses.
        for (int deck : {1, 2}) {
            w->dual_screen->deck_player(deck)->set_pause(true);
            QTRY_VERIFY_WITH_TIMEOUT(!w->dual_screen->is_deck_playing(deck), 3000);
        }
        w->_auto_mix();
        QCOMPARE(status(w),
                 QStringLiteral("AUTO MIX: play one deck and load a track on the other"));
        QVERIFY(!w->_auto_mix_running);
    }

    void deck_without_a_song_refuses_and_leaves_the_loop_armed() {
        QFETCH_GLOBAL(QString, engine);
        MainWindow* w = console(engine);
        // Deck 1 plays with a loop 10 s to 14 s; deck 2 has no song.
        w->_sample_meta = LoopRecord{10.0, 14.0, 1};
        w->super_dj->btn_sample_play->setChecked(true);
        w->_sample_play_toggle();
        QVERIFY(w->_deck_loop_armed());
        w->_clear_deck_completely(2);
        w->_auto_mix();
        QCOMPARE(status(w), QStringLiteral("AUTO MIX: both decks need a song (play A, load B)"));
        QVERIFY(w->_deck_loop_armed());
        QTRY_VERIFY_WITH_TIMEOUT(w->_loop_soft_active, 3000);
    }

    void armed_loop_is_released_three_seconds_in() {
        QFETCH_GLOBAL(QString, engine);
        MainWindow* w = console(engine);
        w->_sample_meta = LoopRecord{8.0, 16.0, 1};
        w->super_dj->btn_sample_play->setChecked(true);
        w->_sample_play_toggle();
        QVERIFY(w->_deck_loop_armed());
        // Both decks play: the loop's deck goes out even though deck 2 is the control deck.
        w->dual_screen->deck_player(2)->set_pause(false);
        QTRY_VERIFY_WITH_TIMEOUT(w->dual_screen->is_deck_playing(2), 3000);
        w->_switch_deck_control(2);

        bool running_at_handoff = false;
        double seconds_in = 0.0;
        QElapsedTimer since;
        connect(w->super_dj->btn_sample_play, &QPushButton::toggled, this, [&](bool on) {
            if (on) return;
            running_at_handoff = w->_auto_mix_running;
            seconds_in = since.elapsed() / 1000.0;
        });
        since.start();
        w->_auto_mix();
        QVERIFY(w->_auto_mix_decks == (std::optional<AutoMixDecks>(AutoMixDecks{1, 2})));
        QTRY_VERIFY_WITH_TIMEOUT(!w->super_dj->btn_sample_play->isChecked(), 6000);
        disconnect(w->super_dj->btn_sample_play, nullptr, this, nullptr);
        QVERIFY(running_at_handoff);
        QVERIFY2(seconds_in > 2.8, qPrintable(QString::number(seconds_in)));
        QCOMPARE(status(w), QStringLiteral("SAMPLE stopped (Auto Mix handoff)"));
        QVERIFY(w->dual_screen->deck_player(1)->ab_loop_b().toString() == QLatin1String("no"));
        QVERIFY(!w->_loop_soft_active);
        QVERIFY(w->_sample_meta == (LoopRecord{8.0, 16.0, 1}));
        QTRY_VERIFY_WITH_TIMEOUT(!w->_auto_mix_running, 6000);
    }

    void incoming_deck_taking_another_item_stops_the_mix() {
        QFETCH_GLOBAL(QString, engine);
        MainWindow* w = console(engine);
        _clock = std::make_unique<ManualClock>();
        set_clock(_clock.get());
        w->_auto_mix();
        QTRY_VERIFY_WITH_TIMEOUT(std::abs(w->dual_screen->deck_player(2)->speed() - 1.28) < 0.001,
                                 2000);
        w->_clear_deck_completely(2);
        QVERIFY(put(w, 2, _tone, 90.0, false));
        _clock->advance(1.0);
        w->_auto_mix_tick();
        QVERIFY(!w->_auto_mix_running);
        QCOMPARE(status(w), QStringLiteral("AUTO MIX stopped: Deck 2 changed item"));
        QTRY_VERIFY_WITH_TIMEOUT(std::abs(w->dual_screen->deck_player(2)->speed() - 1.0) < 0.001,
                                 2000);
        // The new item was loaded paused and stays so; the crossfader's levels are back.
        QTest::qWait(200);
        QVERIFY(w->dual_screen->deck_player(2)->pause());
        QCOMPARE(volume(w, 2), 100);
    }

    void outgoing_deck_ending_during_the_mix_ends_it_at_once() {
        QFETCH_GLOBAL(QString, engine);
        MainWindow* w = console(engine);
        _clock = std::make_unique<ManualClock>();
        set_clock(_clock.get());
        w->_auto_mix();
        // The outgoing track ends and its deck is cleared, as the deck tick does at an end.
        w->_clear_deck_completely(1);
        _clock->advance(0.5);
        w->_auto_mix_tick();
        QVERIFY(!w->_auto_mix_running);
        QCOMPARE(status(w), QStringLiteral("AUTO MIX done → Deck 2 (normal tempo)"));
        QCOMPARE(w->current_deck, 2);
        QCOMPARE(w->mixer->cross->value(), 100);
        QTRY_VERIFY_WITH_TIMEOUT(std::abs(w->dual_screen->deck_player(2)->speed() - 1.0) < 0.001,
                                 2000);
        QTRY_COMPARE_WITH_TIMEOUT(volume(w, 2), 100, 2000);
        QVERIFY(!w->dual_screen->deck_player(2)->pause());
    }

    void skin_change_refreshes_the_screens_at_50_ms() {
        QFETCH_GLOBAL(QString, engine);
        MainWindow* w = console(engine);
        ManualScheduler steps;
        set_scheduler(&steps);
        {
            const QSignalBlocker block(w->mixer->cross);
            w->mixer->cross->setValue(60);
        }
        w->dual_screen->active_deck = 1;
        w->dual_screen->_update_mixer_layering(1, true);
        w->_restore_video_after_skin();
        QCOMPARE(steps.pending_delays(), (std::vector<qint64>{50, 200}));
        steps.advance(50);
        QCOMPARE(w->dual_screen->active_deck, 2);
        QCOMPARE(w->dual_screen->mixer_active_deck, 2);
        steps.run_all();
        set_scheduler(nullptr);
        const QSignalBlocker block(w->mixer->cross);
        w->mixer->cross->setValue(0);
    }
};

MORVELIN_TEST_MAIN(TestMainWindowAutoMix)
#include "tst_mainwindow_automix.moc"
