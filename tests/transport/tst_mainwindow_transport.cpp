// ctest-labels: engine gui
// The deck tick and the transport controls of the real console on both engines (libvlc
// in-process and the mpv process): a track played to its end is unloaded, PLAY from CUE, STOP
// back to the cue point, the REW and FORW bounds, a waveform seek to the end, pitch, and the
// stall rule on a pitched-down deck and on a standing one under Auto DJ.
#include "console/deck_widget.h"
#include "console/mainwindow.h"
#include "console/mini_waveform.h"
#include "core/clock.h"
#include "core/playback/player_backend.h"
#include "core/song.h"
#include "screen/dual_screen_manager.h"
#include "support/console_fixture.h"
#include "support/media_fixtures.h"
#include "support/stdout_capture.h"
#include "support/test_env.h"

#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSlider>
#include <QStatusBar>
#include <QtTest/QtTest>
#include <cmath>
#include <map>

using namespace morvelin;
using namespace morvelin::test;

namespace {

double position_of(PlayerBackend* player) {
    return player->time_pos().value_or(-1.0);
}

bool near(double actual, double expected, double tolerance = 0.3) {
    return std::abs(actual - expected) <= tolerance;
}

} // namespace

class TestMainWindowTransport : public QObject {
    Q_OBJECT

    QString _short_video; // 3 s
    QString _tone;        // 30 s MP3
    EngineConsoles _consoles;
    std::unique_ptr<ManualClock> _clock;

    MainWindow* console(const QString& engine) { return _consoles.get(engine); }

    // Loads a file on a deck the way a finished load leaves it: the song on the deck and its
    // panel, the player holding the item with a known length.
    static bool load(MainWindow* w, int deck, const QString& path, bool autoplay, bool audio) {
        SongPtr song =
            Song::make(QFileInfo(path).completeBaseName(), QStringLiteral("Tester"), path);
        w->deck_songs[deck] = song;
        DeckWidget* panel = w->deck_panel(deck);
        panel->current_song = song;
        panel->title->setText(song->title);
        if (!w->dual_screen->load_to_deck(deck, path, autoplay, 0.0, false, audio)) return false;
        PlayerBackend* player = w->dual_screen->deck_player(deck);
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 8000) {
            const bool known = player->duration().value_or(0.0) > 0.0;
            const bool started = !autoplay || position_of(player) > 0.05;
            if (known && started) return true;
            QTest::qWait(50);
        }
        return false;
    }

    // A paused deck put at a position, once the player reports it there.
    static bool place(PlayerBackend* player, double seconds) {
        player->set_time_pos(seconds);
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 4000) {
            if (near(position_of(player), seconds)) return true;
            QTest::qWait(50);
        }
        return false;
    }

    static void add_engines() {
        QTest::addColumn<QString>("engine");
        QTest::newRow("vlc") << QStringLiteral("vlc");
        QTest::newRow("mpv") << QStringLiteral("mpv");
    }

private Q_SLOTS:
    void initTestCase() {
        const QString dir = env().make_dir(QStringLiteral("media"));
        _short_video = solid_video(dir + QStringLiteral("/short.mp4"), 3.0, Qt::red);
        _tone = sine_audio(dir + QStringLiteral("/tone.mp3"), 30.0);
        QVERIFY(!_short_video.isEmpty() && !_tone.isEmpty());
    }

    void cleanup() {
        set_clock(nullptr);
        _clock.reset();
        for (auto& [engine, w] : _consoles.all()) {
            if (!w) continue;
            w->auto_dj = false;
            for (int deck : {1, 2}) {
                DeckWidget* panel = w->deck_panel(deck);
                panel->pitch_slider->setValue(0);
                panel->btn_cue->setChecked(false);
                panel->btn_cue->setText(QStringLiteral("CUE"));
                panel->cue_active = false;
                panel->cue_point = 0.0;
                w->_clear_deck_completely(deck);
            }
            w->_stuck_counter.clear();
            w->_last_pos_check.clear();
            w->_last_pos_check_time.clear();
            w->_wave_seek_optimistic = {};
            w->_user_wave_seek_until = 0.0;
            if (!w->timer->isActive()) w->timer->start(100);
        }
    }

    void cleanupTestCase() { _consoles.clear(); }

    void track_played_to_its_end_is_unloaded_data() { add_engines(); }
    void track_played_to_its_end_is_unloaded() {
        QFETCH(QString, engine);
        MainWindow* w = console(engine);
        QVERIFY(w);
        DeckWidget* panel = w->deck_panel(1);
        StdoutCapture log;
        QElapsedTimer since_load;
        since_load.start();
        QVERIFY(load(w, 1, _short_video, true, false));
        const QRegularExpression remaining(QStringLiteral("^-\\d\\d:\\d\\d$"));
        QStringList shown;
        while (panel->title->text() != QLatin1String("NO TRACK") && since_load.elapsed() < 12000) {
            shown << panel->remain->text();
            QTest::qWait(50);
        }
        QCOMPARE(panel->title->text(), QStringLiteral("NO TRACK"));
        // Not before the item really played through.
        QVERIFY2(since_load.elapsed() >= 2500, qPrintable(QString::number(since_load.elapsed())));
        QVERIFY(!w->deck_songs.value(1));
        QVERIFY(!panel->current_song);
        for (const QString& text : shown)
            QVERIFY2(remaining.match(text).hasMatch(), qPrintable(text));
        QVERIFY(log.finish().contains(QStringLiteral("[CLEANUP] Deck 1 terminado (pos=")));
        // The emptied engine idles unpaused; the panel must not take that for playing.
        QTest::qWait(500);
        QCOMPARE(panel->btn_play->text(), QStringLiteral("PLAY"));
        QVERIFY(!panel->btn_play->isChecked());
        QVERIFY(!panel->is_playing);
    }

    // A cleared deck shows no time of the item it held, on the next ticks and after them.
    void a_cleared_deck_shows_no_remaining_time_data() { add_engines(); }
    void a_cleared_deck_shows_no_remaining_time() {
        QFETCH(QString, engine);
        MainWindow* w = console(engine);
        QVERIFY(w);
        DeckWidget* panel = w->deck_panel(1);
        // The console's own load, which hands the file's length to the screens.
        w->_load_track(1, _tone, nullptr, false);
        QTRY_VERIFY_WITH_TIMEOUT(panel->current_song, kDeckOpenMs);
        QTRY_COMPARE_WITH_TIMEOUT(panel->remain->text(), QStringLiteral("-00:30"), kDeckOpenMs);

        w->_clear_deck_completely(1);
        QCOMPARE(panel->title->text(), QStringLiteral("NO TRACK"));
        QTRY_COMPARE_WITH_TIMEOUT(panel->remain->text(), QStringLiteral("-00:00"), 3000);
        QCOMPARE(panel->time->text(), QStringLiteral("00:00"));
        for (int tick = 0; tick < 5; ++tick) {
            QTest::qWait(100);
            QCOMPARE(panel->remain->text(), QStringLiteral("-00:00"));
        }
    }

    void play_from_cue_and_stop_back_to_it_data() { add_engines(); }
    void play_from_cue_and_stop_back_to_it() {
        QFETCH(QString, engine);
        MainWindow* w = console(engine);
        QVERIFY(w);
        DeckWidget* panel = w->deck_panel(1);
        PlayerBackend* player = w->dual_screen->deck_player(1);
        QVERIFY(load(w, 1, _tone, false, true));
        QVERIFY(place(player, 8.0));

        panel->btn_cue->setChecked(true);
        w->_cue(1);
        QVERIFY2(near(panel->cue_point, 8.0), qPrintable(QString::number(panel->cue_point)));
        QVERIFY(panel->cue_active);
        QCOMPARE(panel->btn_cue->text(), QStringLiteral("CUE ON"));
        const QString cue_text = QString::number(panel->cue_point, 'f', 1);
        QCOMPARE(w->status->currentMessage(),
                 QStringLiteral("Deck 1: CUE set at %1s (PLAY starts here)").arg(cue_text));

        // Wherever the paused deck stands, PLAY starts at the cue point.
        QVERIFY(place(player, 20.0));
        w->_manual_play(1);
        QCOMPARE(w->status->currentMessage(),
                 QStringLiteral("Deck 1: Playing (from CUE %1s)").arg(cue_text));
        QTRY_VERIFY_WITH_TIMEOUT(w->dual_screen->is_deck_playing(1), 3000);
        // mpv carries out the seek to the cue point after the PLAY; until then it reads where the
        // deck stood (20 s), which is already past the cue point.
        QTRY_VERIFY_WITH_TIMEOUT(position_of(player) < panel->cue_point + 3.0, 4000);
        QTRY_VERIFY_WITH_TIMEOUT(position_of(player) > panel->cue_point + 0.3, 4000);
        QVERIFY2(position_of(player) < panel->cue_point + 3.0,
                 qPrintable(QString::number(position_of(player))));
        QCOMPARE(panel->btn_play->text(), QStringLiteral("PAUSE"));

        w->_stop_deck(1);
        QTRY_VERIFY_WITH_TIMEOUT(!w->dual_screen->is_deck_playing(1), 3000);
        QTRY_VERIFY_WITH_TIMEOUT(near(position_of(player), panel->cue_point), 3000);
        QCOMPARE(w->status->currentMessage(),
                 QStringLiteral("Deck 1: Stopped at CUE %1s").arg(cue_text));
        QCOMPARE(panel->btn_play->text(), QStringLiteral("PLAY"));
        QVERIFY(!panel->is_playing);
        QVERIFY(w->deck_songs.value(1));

        panel->btn_cue->setChecked(false);
        w->_cue(1);
        QCOMPARE(panel->btn_cue->text(), QStringLiteral("CUE"));
        QCOMPARE(w->status->currentMessage(), QStringLiteral("Deck 1: CUE off"));

        // Under Auto DJ STOP says so first; the deck's own status is the one that stays.
        w->auto_dj = true;
        QSignalSpy messages(w->status, &QStatusBar::messageChanged);
        w->_stop_deck(1);
        QStringList texts;
        for (const auto& args : messages)
            texts << args.at(0).toString();
        QVERIFY2(
            texts.contains(QString::fromUtf8("Auto DJ stopped (Deck 1) — press PLAY to resume")),
            qPrintable(texts.join(QLatin1Char('|'))));
        QCOMPARE(w->status->currentMessage(), QStringLiteral("Deck 1: Stopped at start (0:00)"));
        QVERIFY(w->_auto_dj_user_paused);
        QTRY_VERIFY2_WITH_TIMEOUT(near(position_of(player), 0.0),
                                  qPrintable(QString::number(position_of(player))), 3000);
        QVERIFY(w->deck_songs.value(1));
    }

    void rew_and_forw_stay_within_the_track_data() { add_engines(); }
    void rew_and_forw_stay_within_the_track() {
        QFETCH(QString, engine);
        MainWindow* w = console(engine);
        QVERIFY(w);
        // A deck paused near its end counts as finished; the tick stays out of this test.
        w->timer->stop();
        PlayerBackend* player = w->dual_screen->deck_player(1);
        QVERIFY(load(w, 1, _tone, false, true));
        const double length = player->duration().value_or(0.0);

        QVERIFY(place(player, 3.0));
        w->_seek_deck(1, -5.0);
        QTRY_VERIFY_WITH_TIMEOUT(near(position_of(player), 0.0, 0.15), 3000);
        QCOMPARE(w->status->currentMessage(), QString::fromUtf8("Deck 1: REW → 0.0s"));

        QVERIFY(place(player, 10.0));
        w->_seek_deck(1, 5.0);
        QTRY_VERIFY_WITH_TIMEOUT(near(position_of(player), 15.0, 0.15), 3000);

        QVERIFY(place(player, length - 2.0));
        w->_seek_deck(1, 5.0);
        const double last = length - 0.05;
        QTRY_VERIFY_WITH_TIMEOUT(near(position_of(player), last, 0.15), 3000);
        QCOMPARE(w->status->currentMessage(),
                 QString::fromUtf8("Deck 1: FORW → %1s").arg(last, 0, 'f', 1));
    }

    void waveform_seek_to_the_end_data() { add_engines(); }
    void waveform_seek_to_the_end() {
        QFETCH(QString, engine);
        MainWindow* w = console(engine);
        QVERIFY(w);
        DeckWidget* panel = w->deck_panel(1);
        PlayerBackend* player = w->dual_screen->deck_player(1);
        QVERIFY(load(w, 1, _tone, false, true));
        QVERIFY(place(player, 2.0));
        QTRY_VERIFY_WITH_TIMEOUT(w->known_durations.value(1) > 29.0, 2000);
        const double length = w->known_durations.value(1);
        const double target = length - 0.25;

        _clock = std::make_unique<ManualClock>();
        set_clock(_clock.get());
        w->_seek_deck_to_ratio(1, 1.0);
        // Shown at once, before the player reports anything.
        QCOMPARE(w->_cached_pos.value(1), target);
        QCOMPARE(panel->wave->position, target);
        QCOMPARE(panel->time->text(),
                 QStringLiteral("00:%1").arg(int(target), 2, 10, QLatin1Char('0')));
        QCOMPARE(w->_wave_seek_optimistic.target.at(1), target);
        // The deck was paused; the seek starts it, and it runs into its end.
        QTRY_VERIFY_WITH_TIMEOUT(position_of(player) > target - 0.3, 3000);
        QTRY_VERIFY_WITH_TIMEOUT(position_of(w->dual_screen->twin_player(1)) > target - 1.0, 3000);
        // At its end: mpv may keep reading as playing there after such a seek.
        QTRY_VERIFY2_WITH_TIMEOUT(position_of(player) >= length - 0.5,
                                  qPrintable(QString::number(position_of(player))), 4000);
        // The hold after a waveform seek keeps the finished deck on for 8 s.
        QTest::qWait(600);
        QVERIFY(w->deck_songs.value(1));
        _clock->advance(8.1);
        QTRY_COMPARE_WITH_TIMEOUT(panel->title->text(), QStringLiteral("NO TRACK"), 3000);
    }

    void pitch_sets_the_speed_and_the_bpm_data() { add_engines(); }
    void pitch_sets_the_speed_and_the_bpm() {
        QFETCH(QString, engine);
        MainWindow* w = console(engine);
        QVERIFY(w);
        DeckWidget* panel = w->deck_panel(1);
        PlayerBackend* player = w->dual_screen->deck_player(1);
        QVERIFY(load(w, 1, _tone, true, true));
        panel->_base_bpm = 120.0;
        panel->pitch_slider->setValue(-20);
        QTRY_VERIFY_WITH_TIMEOUT(near(player->speed(), 0.9, 0.001), 2000);
        QTRY_VERIFY_WITH_TIMEOUT(near(w->dual_screen->twin_player(1)->speed(), 0.9, 0.001), 2000);
        QCOMPARE(panel->bpm->text(), QStringLiteral("108"));
        panel->pitch_slider->setValue(40);
        QTRY_VERIFY_WITH_TIMEOUT(near(player->speed(), 1.2, 0.001), 2000);
        QCOMPARE(panel->bpm->text(), QStringLiteral("144"));
    }

    // A deck pitched down advances less than 0.1 s per tick and still plays on under Auto DJ;
    // one that stands still is cleared on the 31st standing tick.
    void stall_rule_under_auto_dj_data() { add_engines(); }
    void stall_rule_under_auto_dj() {
        QFETCH(QString, engine);
        MainWindow* w = console(engine);
        QVERIFY(w);
        DeckWidget* panel = w->deck_panel(1);
        QVERIFY(load(w, 1, _tone, true, true));
        panel->pitch_slider->setValue(-10);
        QTRY_VERIFY_WITH_TIMEOUT(near(w->dual_screen->deck_player(1)->speed(), 0.95, 0.001), 2000);
        w->auto_dj = true;
        StdoutCapture log;
        int highest = 0;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 4500) {
            highest = std::max(highest, w->_stuck_counter.value(1));
            QTest::qWait(20);
        }
        QVERIFY(w->deck_songs.value(1));
        QVERIFY2(highest < 10, qPrintable(QString::number(highest)));
        QVERIFY(!log.finish().contains(QStringLiteral("[STUCK]")));

        // Ticks against a clock that moves a whole second each, while the player moves only
        // the few milliseconds a tick really takes: a deck that stands still. The first tick
        // takes the sample; 30 standing ticks keep the deck, the 31st clears it.
        w->timer->stop();
        _clock = std::make_unique<ManualClock>();
        set_clock(_clock.get());
        w->_last_pos_check.clear();
        w->_last_pos_check_time.clear();
        w->_stuck_counter.clear();
        w->_update();
        for (int tick = 1; tick <= 30; ++tick) {
            _clock->advance(1.0);
            w->_update();
        }
        QCOMPARE(w->_stuck_counter.value(1), 30);
        QVERIFY(w->deck_songs.value(1));
        QString stuck_text;
        {
            StdoutCapture stuck_log;
            _clock->advance(1.0);
            w->_update();
            stuck_text = stuck_log.finish();
        }
        QCOMPARE(panel->title->text(), QStringLiteral("NO TRACK"));
        QVERIFY(stuck_text.contains(QStringLiteral("[STUCK] Deck 1 atascado en pos ")));
    }
};

MORVELIN_TEST_MAIN(TestMainWindowTransport)
#include "tst_mainwindow_transport.moc"
