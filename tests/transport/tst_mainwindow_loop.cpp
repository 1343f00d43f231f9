// ctest-labels: engine gui
// The deck loop on the real console on both engines: a loop from 30 s to 38 s holds the deck in
// its stretch, PLAY's refusals and texts, PLAY off and on, STOP, the loop deck fixed by START,
// and a new item on the loop deck playing through to its end.
#include "console/deck_widget.h"
#include "console/mainwindow.h"
#include "console/super_dj_widget.h"
#include "core/playback/libvlc_player.h"
#include "core/playback/player_backend.h"
#include "core/libvlc_api.h"
#include "core/song.h"
#include "screen/dual_screen_support.h"
#include "support/console_fixture.h"
#include "support/media_fixtures.h"
#include "support/test_env.h"

#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QtTest/QtTest>
#include <cmath>
#include <cstdint>
#include <map>

using namespace morvelin;
using namespace morvelin::test;

namespace {

double position_of(PlayerBackend* player) {
    return player->time_pos().value_or(-1.0);
}

// Where the engine itself stands. A libVLC deck reads a seek it has not carried out yet as its
// target, and the engine can then land a frame short of it (37.99 s for 38 s), which the deck
// reads from then on: only the engine's own reading says that the seek is done.
double engine_position_of(PlayerBackend* player) {
    if (const LibVlcPlayerHandles* vlc = dual_screen::libvlc_handles(player)) {
        const LibVlcApi* api = libvlc_api();
        libvlc_media_player_t* media_player = vlc->vlc_media_player();
        if (!api || !media_player) return -1.0;
        const std::int64_t ms = api->libvlc_media_player_get_time(media_player);
        return ms < 0 ? -1.0 : static_cast<double>(ms) / 1000.0;
    }
    return position_of(player);
}

bool is_no(const QVariant& point) {
    return point.toString() == QLatin1String("no");
}

} // namespace

class TestMainWindowLoop : public QObject {
    Q_OBJECT

    QString _long_clip; // 60 s, all keyframes
    QString _next_tone; // 42 s
    EngineConsoles _consoles;

    MainWindow* console(const QString& engine) { return _consoles.get(engine); }

    // An item on a deck as a finished load leaves it, paused at its start.
    static bool load(MainWindow* w, int deck, const QString& path) {
        SongPtr song =
            Song::make(QFileInfo(path).completeBaseName(), QStringLiteral("Tester"), path);
        w->deck_songs[deck] = song;
        w->deck_panel(deck)->current_song = song;
        const bool audio = !path.endsWith(QLatin1String(".mp4"));
        if (!w->dual_screen->load_to_deck(deck, path, false, 0.0, false, audio, false))
            return false;
        PlayerBackend* player = w->dual_screen->deck_player(deck);
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < kDeckOpenMs) {
            // mpv refuses a seek while it knows the duration but not yet a position.
            if (player->duration().value_or(0.0) > 0.0 && player->time_pos()) return true;
            QTest::qWait(50);
        }
        qWarning("deck %d did not open %s: duration %.3f, the engine reads %.3f, old items still "
                 "stopping %d",
                 deck, qPrintable(path), player->duration().value_or(-1.0),
                 engine_position_of(player), LibVlcPlayer::stops_running());
        return false;
    }

    // A paused deck at a position, once the engine, the player and the deck tick all report it
    // there, to the millisecond for the first two. libVLC can land a paused seek on the frame
    // before the point (29.99 s for 30 s) when the item has only just started; the test then asks
    // again, as an operator would nudge it.
    static bool place(MainWindow* w, int deck, double seconds) {
        PlayerBackend* player = w->dual_screen->deck_player(deck);
        player->set_pause(true);
        player->set_time_pos(seconds);
        QElapsedTimer clock;
        clock.start();
        qint64 asked = 0;
        while (clock.elapsed() < 5000) {
            if (std::abs(engine_position_of(player) - seconds) < 0.0005 &&
                std::abs(position_of(player) - seconds) < 0.0005 &&
                std::abs(w->_cached_pos.value(deck, -1.0) - seconds) < 0.3)
                return true;
            if (clock.elapsed() - asked >= 1000) {
                asked = clock.elapsed();
                player->set_time_pos(seconds);
            }
            QTest::qWait(50);
        }
        qWarning("deck %d not at %.2f s: the engine reads %.3f, the player %.3f, the console %.3f, "
                 "paused %d",
                 deck, seconds, engine_position_of(player), position_of(player),
                 w->_cached_pos.value(deck, -1.0), player->pause());
        return false;
    }

    static void press_play(MainWindow* w, bool on) {
        w->super_dj->btn_sample_play->setChecked(on);
        w->_sample_play_toggle();
    }

    static QString status(MainWindow* w) { return w->status->currentMessage(); }

    // START at `a` and PLAY at `b` on the control deck.
    static bool arm(MainWindow* w, int deck, double a, double b) {
        if (!place(w, deck, a)) return false;
        w->_sample_rec();
        if (!place(w, deck, b)) return false;
        press_play(w, true);
        return w->_sample_meta.has_value() && w->super_dj->btn_sample_play->isChecked();
    }

    // START at 10 s on deck 1, then deck 2 at 50 s made the control deck.
    static bool start_on_a_then_control_b(MainWindow* w) {
        if (!place(w, 1, 10.0)) return false;
        w->_sample_rec();
        if (!place(w, 2, 50.0)) return false;
        w->_switch_deck_control(2);
        return true;
    }

private Q_SLOTS:
    void initTestCase_data() {
        QTest::addColumn<QString>("engine");
        QTest::newRow("vlc") << QStringLiteral("vlc");
        QTest::newRow("mpv") << QStringLiteral("mpv");
    }

    void initTestCase() {
        const QString dir = env().make_dir(QStringLiteral("media"));
        // Every frame a keyframe, so a seek lands exactly where asked and the reported position
        // is the frame shown (mpv reports an audio-only item's position behind its output buffer).
        _long_clip = dir + QStringLiteral("/long.mp4");
        QString error;
        QVERIFY2(run_ffmpeg({"-f", "lavfi", "-i", "color=c=blue:s=160x120:r=50:d=60", "-f", "lavfi",
                             "-i", "sine=frequency=440:duration=60", "-c:v", "libx264", "-g", "1",
                             "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", _long_clip},
                            &error),
                 qPrintable(error));
        _next_tone = sine_audio(dir + QStringLiteral("/next.mp3"), 42.0, 660);
        QVERIFY(!_long_clip.isEmpty() && !_next_tone.isEmpty());
    }

    void init() {
        QFETCH_GLOBAL(QString, engine);
        MainWindow* w = console(engine);
        QVERIFY(w && w->super_dj);
        w->_sample_clear(true);
        w->_switch_deck_control(1);
        for (int deck : {1, 2})
            if (!w->deck_panel(deck)->current_song) QVERIFY(load(w, deck, _long_clip));
    }

    void loop_holds_the_deck_between_its_points() {
        QFETCH_GLOBAL(QString, engine);
        MainWindow* w = console(engine);
        QVERIFY(place(w, 1, 30.0));
        w->_sample_rec();
        QCOMPARE(w->super_dj->sample_status->text(), QStringLiteral("A@30.0s"));
        QCOMPARE(status(w), QString::fromUtf8("LOOP START A @ 30.00s (Deck 1) — PLAY sets B"));

        QVERIFY(place(w, 1, 30.1));
        press_play(w, true);
        QCOMPARE(status(w), QString::fromUtf8("LOOP too short — wait longer after START"));
        QVERIFY(!w->super_dj->btn_sample_play->isChecked());
        QVERIFY(!w->_sample_meta);

        QVERIFY(place(w, 1, 38.0));
        press_play(w, true);
        QCOMPARE(status(w), QString::fromUtf8("LOOP ON Deck 1: 30.00s → 38.00s (8.00s)"));
        QCOMPARE(w->super_dj->sample_status->text(), QString::fromUtf8("↻ 8.0s"));
        QVERIFY(!w->super_dj->btn_sample_rec->isChecked());
        PlayerBackend* player = w->dual_screen->deck_player(1);
        if (engine == QLatin1String("mpv")) {
            QCOMPARE(player->ab_loop_a().toDouble(), 30.0);
            QCOMPARE(player->ab_loop_b().toDouble(), 38.0);
            // mpv answers the choice "yes" as a flag.
            QCOMPARE(player->get(QStringLiteral("hr-seek")).toString(), QStringLiteral("true"));
        }
        QTRY_VERIFY_WITH_TIMEOUT(w->_loop_soft_active && w->_loop_soft_deck == 1, 3000);
        // A new item on a video deck starts once the old one has let go of the window, which
        // on a busy machine takes a moment; the loop is timed from the first sound.
        QTRY_VERIFY_WITH_TIMEOUT(position_of(player) > 30.2, 10000);

        // 20 s of play: always inside the loop, and back at its start more than once.
        QElapsedTimer clock;
        clock.start();
        double lowest = 1e9, highest = -1e9;
        int wraps = 0;
        double previous = -1.0;
        while (clock.elapsed() < 20000) {
            const double at = position_of(player);
            if (at >= 0.0 && at < 29.9)
                qWarning("a reading below the loop: %f after %f at %lld ms", at, previous, clock.elapsed());
            if (at >= 0.0) {
                lowest = std::min(lowest, at);
                highest = std::max(highest, at);
                if (previous >= 0.0 && at < previous - 4.0) ++wraps;
                previous = at;
            }
            QTest::qWait(30);
        }
        const QString seen = QStringLiteral("%1..%2 s, %3 wraps, paused %4, soft %5")
                                 .arg(lowest)
                                 .arg(highest)
                                 .arg(wraps)
                                 .arg(player->pause())
                                 .arg(w->_loop_soft_active);
        QVERIFY2(lowest >= 29.95 && highest <= 38.3, qPrintable(seen));
        QVERIFY2(wraps >= 2 && highest > 37.0, qPrintable(seen));
        QVERIFY(!player->pause());
    }

    void play_off_keeps_the_points_and_on_arms_them_again() {
        QFETCH_GLOBAL(QString, engine);
        MainWindow* w = console(engine);
        QVERIFY(arm(w, 1, 12.0, 16.0));
        press_play(w, false);
        QCOMPARE(status(w), QStringLiteral("LOOP paused (PLAY off)"));
        QCOMPARE(w->super_dj->sample_status->text(), QStringLiteral("4.0s ready"));
        QVERIFY(!w->_loop_soft_active);
        QVERIFY(is_no(w->dual_screen->deck_player(1)->ab_loop_a()));
        QVERIFY(w->_sample_meta == (LoopRecord{12.0, 16.0, 1}));

        press_play(w, true);
        QCOMPARE(status(w), QString::fromUtf8("LOOP ON Deck 1: 12.00s → 16.00s (4.00s)"));
        QTRY_VERIFY_WITH_TIMEOUT(w->_loop_soft_active, 3000);
    }

    void play_without_start_asks_for_start() {
        QFETCH_GLOBAL(QString, engine);
        MainWindow* w = console(engine);
        press_play(w, true);
        QCOMPARE(status(w), QStringLiteral("LOOP: press START first, then PLAY at the end"));
        QVERIFY(!w->super_dj->btn_sample_play->isChecked());
    }

    void stop_releases_both_decks() {
        QFETCH_GLOBAL(QString, engine);
        MainWindow* w = console(engine);
        QVERIFY(arm(w, 1, 12.0, 16.0));
        QTRY_VERIFY_WITH_TIMEOUT(w->_loop_soft_active, 3000);
        w->_sample_stop();
        QCOMPARE(status(w), QStringLiteral("LOOP OFF (Deck 1)"));
        QCOMPARE(w->super_dj->sample_status->text(), QString::fromUtf8("—"));
        QVERIFY(!w->_sample_meta && !w->_sample_point_a && !w->_sample_recording);
        QVERIFY(!w->_loop_soft_active);
        for (int deck : {1, 2}) {
            QVERIFY(is_no(w->dual_screen->deck_player(deck)->ab_loop_a()));
            QVERIFY(is_no(w->dual_screen->deck_player(deck)->ab_loop_b()));
        }
        // A software-loop start still pending from the arming does not come back after STOP.
        QVERIFY(arm(w, 1, 12.0, 16.0));
        w->_sample_stop();
        QTest::qWait(400);
        QVERIFY(!w->_loop_soft_active);
    }

    void loop_stays_on_the_deck_where_start_was_pressed() {
        QFETCH_GLOBAL(QString, engine);
        MainWindow* w = console(engine);
        QVERIFY(start_on_a_then_control_b(w));
        QVERIFY(place(w, 1, 14.0));
        press_play(w, true);
        QVERIFY(w->_sample_meta == (LoopRecord{10.0, 14.0, 1}));
        QCOMPARE(status(w), QString::fromUtf8("LOOP ON Deck 1: 10.00s → 14.00s (4.00s)"));
        QVERIFY(is_no(w->dual_screen->deck_player(2)->ab_loop_b()));
    }

    void point_b_never_comes_from_the_other_deck() {
        QFETCH_GLOBAL(QString, engine);
        MainWindow* w = console(engine);
        QVERIFY(start_on_a_then_control_b(w));
        // Deck 1's player stops answering a position; deck 2 stands at 50 s.
        PlayerBackend* loop_player = w->dual_screen->deck_player(1);
        loop_player->stop();
        QTRY_VERIFY_WITH_TIMEOUT(!loop_player->time_pos().has_value() ||
                                     loop_player->time_pos().value_or(0.0) <= 0.0,
                                 5000);
        w->_cached_pos[1] = 10.05;
        press_play(w, true);
        QCOMPARE(status(w), QString::fromUtf8("LOOP too short — wait longer after START"));
        QVERIFY(!w->_sample_meta);
        QVERIFY(!w->super_dj->btn_sample_play->isChecked());
        w->_clear_deck_completely(1);
    }

    void clearing_the_loop_deck_releases_its_loop() {
        QFETCH_GLOBAL(QString, engine);
        MainWindow* w = console(engine);
        QVERIFY(arm(w, 1, 30.0, 38.0));
        QTRY_VERIFY_WITH_TIMEOUT(w->_loop_soft_active, 3000);
        w->_clear_deck_completely(1);
        QVERIFY(!w->super_dj->btn_sample_play->isChecked());
        QVERIFY(!w->_loop_soft_active);
        QVERIFY(!w->_deck_loop_armed());
        QVERIFY(w->_sample_meta == (LoopRecord{30.0, 38.0, 1}));
        PlayerBackend* player = w->dual_screen->deck_player(1);
        QVERIFY(is_no(player->ab_loop_a()));
        QVERIFY(is_no(player->ab_loop_b()));
    }

    void new_item_on_the_loop_deck_plays_through() {
        QFETCH_GLOBAL(QString, engine);
        MainWindow* w = console(engine);
        QVERIFY(arm(w, 1, 30.0, 38.0));
        QTRY_VERIFY_WITH_TIMEOUT(w->_loop_soft_active, 3000);

        w->_load_track(1, _next_tone, nullptr, true);
        QVERIFY(!w->super_dj->btn_sample_play->isChecked());
        QVERIFY(!w->_loop_soft_active);
        QCOMPARE(w->super_dj->sample_status->text(), QStringLiteral("8.0s ready"));
        PlayerBackend* player = w->dual_screen->deck_player(1);
        QVERIFY(is_no(player->ab_loop_a()));
        QVERIFY(is_no(player->ab_loop_b()));

        // From 35 s the new item runs past the old B and to its end, where the deck is cleared.
        QTRY_VERIFY_WITH_TIMEOUT(position_of(player) > 0.3, 8000);
        player->set_time_pos(35.0);
        QTRY_VERIFY_WITH_TIMEOUT(position_of(player) > 38.5, 8000);
        QTRY_VERIFY_WITH_TIMEOUT(!w->deck_panel(1)->current_song, 10000);
        QVERIFY(!w->_loop_soft_active);
    }

    // Last: the console is closed.
    void closing_the_console_clears_the_loop() {
        QFETCH_GLOBAL(QString, engine);
        MainWindow* w = console(engine);
        QVERIFY(arm(w, 1, 12.0, 16.0));
        QTRY_VERIFY_WITH_TIMEOUT(w->_loop_soft_active, 3000);
        w->close();
        QVERIFY(!w->_sample_meta && !w->_sample_point_a);
        QVERIFY(!w->_loop_soft_active);
        QVERIFY(!w->super_dj->btn_sample_play->isChecked());
    }
};

MORVELIN_TEST_MAIN(TestMainWindowLoop)
#include "tst_mainwindow_loop.moc"
