// ctest-labels: gui
// Auto DJ on the console with scripted players on the test's clock: the unattended run with its
// crossfades, the hand-over of short and paused songs, AUTO DJ OFF mid-fade, the load and silence
// watchdogs with fail-and-next, the safety check's releases and the next playable song.
#include "autodj/dj_list_view.h"
#include "autodj/dj_playlist.h"
#include "console/deck_widget.h"
#include "console/mainwindow.h"
#include "console/mixer_widget.h"
#include "core/playback/player_backend.h"
#include "screen/dual_screen_manager.h"
#include "support/console_fixture.h"
#include "support/fake_ytdlp.h"
#include "support/scripted_console.h"
#include "support/stdout_capture.h"
#include "support/test_env.h"
#include "support/video_site_fixtures.h"

#include <QPushButton>
#include <QSlider>
#include <QStatusBar>
#include <QTreeWidget>
#include <QtTest/QtTest>
#include <functional>

using namespace morvelin;
using namespace morvelin::test;

class TestMainWindowAutoDj : public QObject {
    Q_OBJECT

    std::unique_ptr<ScriptedConsole> _console;
    QString _dir;
    int _since_safety = 0;

    MainWindow& w() { return _console->window(); }
    double now() { return _console->clock.monotonic(); }

    // The window's 100 ms tick and its 1 s safety check, for `ms` of the test's clock.
    void run(int ms) {
        for (int t = 0; t < ms; t += 100) {
            _console->pass(100);
            w()._update();
            _since_safety += 100;
            if (_since_safety >= 1000) {
                _since_safety = 0;
                w()._check_auto_dj_stuck();
            }
        }
    }
    // Runs until `done` holds, at most `ms`; answers whether it held.
    bool run_until(const std::function<bool()>& done, int ms) {
        for (int t = 0; t < ms; t += 100) {
            if (done()) return true;
            run(100);
        }
        return done();
    }

    SongPtr song(const QString& name, const ScriptedItem& item) {
        const QString path = _dir + "/" + name;
        write_text(path, QByteArray(4096, 'x'));
        _console->players.script(path, item);
        auto made = Song::make(name.section('.', 0, 0), QStringLiteral("Band"), path);
        return made;
    }
    SongPtr song(const QString& name, double seconds) {
        ScriptedItem item;
        item.duration = seconds;
        return song(name, item);
    }

    void start(std::vector<SongPtr> songs) {
        start_auto_dj(w(), std::move(songs));
        QCOMPARE(w().auto_dj_btn->text(), QStringLiteral("AUTO DJ: ON"));
    }

    PlayerBackend* player(int deck) { return w().dual_screen->deck_player(deck); }
    double volume(int deck) { return player(deck)->volume(); }
    double position(int deck) { return player(deck)->time_pos().value_or(0.0); }
    SongPtr on_deck(int deck) { return w().deck_panel(deck)->current_song; }
    QString status() { return w().status->currentMessage(); }

private Q_SLOTS:
    void init() {
        _dir =
            env().make_dir(QStringLiteral("songs%1").arg(QRandomGenerator::global()->generate()));
        _console = std::make_unique<ScriptedConsole>();
        QString error;
        QVERIFY2(_console->open(&error), qPrintable(error));
        _since_safety = 0;
    }
    void cleanup() { _console.reset(); }

    void plays_the_list_unattended_with_two_crossfades() {
        const SongPtr a = song("a.mp3", 30.0), b = song("b.mp3", 30.0), c = song("c.mp3", 30.0);
        start({a, b, c});
        QVERIFY(run_until([&] { return on_deck(1) == a && position(1) > 0.5; }, 3000));
        QCOMPARE(volume(1), 100.0);
        QCOMPARE(w().dj_playlist.size(), 2);

        // 7 s before A's end, B comes in on deck 2 at full level while A still plays.
        QVERIFY(run_until([&] { return w()._crossfade_active; }, 30000));
        QCOMPARE(on_deck(2), b);
        QVERIFY(position(1) >= 22.9 && position(1) <= 23.1);
        run(100);
        QVERIFY(!player(2)->pause());
        QCOMPARE(volume(2), 100.0);
        run(3400);
        QVERIFY2(qAbs(volume(1) - 60.0) <= 2.0, qPrintable(QString::number(volume(1))));
        QCOMPARE(volume(2), 100.0);
        QCOMPARE(w().mixer->cross->value(), 0);

        // At 7 s deck 2 takes over; deck 1 is cleared 200 ms later.
        QVERIFY(run_until([&] { return !w()._crossfade_active; }, 4000));
        QCOMPARE(w().current_deck, 2);
        QCOMPARE(status(), QString::fromUtf8("Auto DJ → Deck 2"));
        QCOMPARE(w().dual_screen->active_deck, 2);
        QCOMPARE(on_deck(1), a);
        run(300);
        QVERIFY(!on_deck(1));

        // And C follows B on deck 1.
        QVERIFY(run_until([&] { return on_deck(1) == c; }, 30000));
        QVERIFY(run_until([&] { return !w()._crossfade_active && w().current_deck == 1; }, 8000));
        run(300);
        QVERIFY(!on_deck(2));
        QVERIFY(w().dj_playlist.empty());
        QCOMPARE(w().dj_list->row_count(), 0);
    }

    void hands_a_short_song_over_just_before_its_end() {
        const SongPtr a = song("short.mp3", 15.0), b = song("next.mp3", 30.0);
        start({a, b});
        QVERIFY(run_until([&] { return w()._crossfade_active; }, 20000));
        QVERIFY2(position(1) >= 14.65 && position(1) < 15.0,
                 qPrintable(QString::number(position(1))));
        QCOMPARE(on_deck(2), b);
    }

    void a_song_of_unknown_length_is_not_crossfaded_by_time() {
        const SongPtr a = song("endless.mp3", 0.0), b = song("b.mp3", 30.0);
        start({a, b});
        run(60000);
        QVERIFY(!w()._crossfade_active);
        QCOMPARE(on_deck(1), a);
        QVERIFY(!on_deck(2));
        QVERIFY(position(1) > 55.0);
    }

    void an_operator_pause_near_the_end_starts_the_crossfade() {
        const SongPtr a = song("a.mp3", 40.0), b = song("b.mp3", 30.0);
        start({a, b});
        QVERIFY(run_until([&] { return position(1) >= 31.0; }, 40000));
        w().deck_a->btn_play->click();
        QVERIFY(player(1)->pause());
        run(1000);
        QVERIFY(!w()._crossfade_active);
        QVERIFY(player(1)->pause());
        // Past duration - 3 s, paused: the next song comes in. (Seek as the strip would.)
        player(1)->set_time_pos(37.0);
        run(200);
        QVERIFY(w()._crossfade_active);
        QCOMPARE(on_deck(2), b);
    }

    void auto_dj_off_mid_fade_leaves_both_songs_at_full_level() {
        const SongPtr a = song("a.mp3", 25.0), b = song("b.mp3", 30.0);
        start({a, b});
        QVERIFY(run_until([&] { return w()._crossfade_active; }, 30000));
        run(2000);
        QVERIFY(volume(1) < 90.0);
        w().auto_dj_btn->click();
        QCOMPARE(status(), QStringLiteral("Auto DJ OFF"));
        run(1000);
        QCOMPARE(volume(1), 100.0);
        QCOMPARE(volume(2), 100.0);
        QVERIFY(!player(1)->pause());
        QVERIFY(!player(2)->pause());
        QCOMPARE(on_deck(1), a);
        QCOMPARE(on_deck(2), b);
    }

    void play_on_the_deck_off_air_is_undone_on_the_next_tick() {
        const SongPtr a = song("a.mp3", 60.0), b = song("b.mp3", 30.0);
        start({a});
        QVERIFY(run_until([&] { return position(1) > 2.0; }, 5000));
        w()._load_track(2, b->path, b, false, false);
        QCOMPARE(on_deck(2), b);
        w().deck_b->btn_play->click();
        w()._auto_dj_engine(position(1), 60.0, true, 0.0, 30.0, true);
        QVERIFY(player(2)->pause());
        QCOMPARE(volume(2), 0.0);
        QCOMPARE(w().current_deck, 1);
    }

    // Each kind of song gets its own time to start before the load watchdog moves on.
    void load_watchdog_limits_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("cdg");
        QTest::addColumn<double>("limit");
        QTest::newRow("audio") << "dead.mp3" << false << 6.0;
        QTest::newRow("video") << "dead.mp4" << false << 18.0;
        QTest::newRow("CD+G") << "dead_karaoke.mp3" << true << 90.0;
    }
    void load_watchdog_limits() {
        QFETCH(QString, name);
        QFETCH(bool, cdg);
        QFETCH(double, limit);
        ScriptedItem dead;
        dead.dead = true;
        const SongPtr bad = song(name, dead);
        // A song is CD+G by its graphics file.
        if (cdg) write_text(_dir + "/" + name.section('.', 0, 0) + ".cdg", QByteArray(96, '\0'));
        bad->has_cdg = cdg;
        const SongPtr good = song("good.mp3", 60.0);
        // The silence watchdog must not get there first.
        bad->is_karaoke = cdg;
        start({bad, good});
        QVERIFY(run_until([&] { return w()._auto_dj_load_watch.has_value(); }, 3000));
        const double t0 = w()._auto_dj_load_watch->t0;
        const bool video = name.endsWith(".mp4");
        if (!video) {
            QVERIFY(run_until([&] { return now() >= t0 + limit - 0.3; }, int(limit * 1000) + 500));
            QCOMPARE(on_deck(1), bad);
            QVERIFY(run_until([&] { return on_deck(2) == good; }, 600));
            QCOMPARE(status(), QString::fromUtf8("Auto DJ skip → Deck 2"));
            QVERIFY(!on_deck(1));
            QCOMPARE(w().current_deck, 2);
            QVERIFY(run_until([&] { return position(2) > 0.5; }, 3000));
        } else {
            // A still video is failed by the silence watchdog at 12 s, before its 18 s.
            StdoutCapture log;
            QVERIFY(run_until([&] { return on_deck(2) == good; }, 14000));
            QVERIFY(log.finish().contains(
                QString::fromUtf8("[AUTO DJ FAIL] Deck 1: silent / stuck 12s → jump to Deck 2")));
            QVERIFY(now() - t0 < limit);
        }
    }

    void a_still_cdg_song_on_air_is_only_logged() {
        ScriptedItem still;
        still.stall_at = 3.0;
        const SongPtr karaoke = song("still.mp3", still);
        write_text(_dir + "/still.cdg", QByteArray(96, '\0'));
        karaoke->has_cdg = true;
        start({karaoke, song("next.mp3", 60.0)});
        QVERIFY(run_until([&] { return position(1) >= 3.0; }, 6000));
        player(1)->set_pause(true);
        w()._auto_dj_user_paused = false;
        StdoutCapture log;
        // The keep-alive unpauses it every tick; pause it again so that it stands still.
        for (int i = 0; i < 140; ++i) {
            player(1)->set_pause(true);
            run(100);
        }
        QVERIFY(log.finish().contains(
            QStringLiteral("[AUTO DJ] CDG keep-alive: ignore silent watchdog")));
        QCOMPARE(on_deck(1), karaoke);
    }

    void a_song_that_ends_before_its_load_is_done_lets_the_next_one_start() {
        const SongPtr blip = song("blip.mp3", 0.5), b = song("b.mp3", 60.0);
        start({blip, b});
        QVERIFY(run_until([&] { return on_deck(1) == blip; }, 1000));
        QVERIFY(run_until([&] { return on_deck(1) == b && position(1) > 0.5; }, 4000));
        QVERIFY(!w()._auto_dj_load_lock || w()._auto_dj_loading);
    }

    void a_load_that_never_reports_done_is_timed_out_by_the_safety_check() {
        const SongPtr a = song("a.mp3", 120.0);
        start({a});
        QVERIFY(run_until([&] { return on_deck(1) == a; }, 1000));
        // A newer reset makes the load's own "done" steps void: the lock stays held with no
        // start time, which only the safety check can free.
        w()._auto_dj_recovery();
        QVERIFY(w()._auto_dj_load_lock);
        run(20000);
        QVERIFY(w()._auto_dj_load_lock);
        StdoutCapture log;
        QVERIFY(run_until([&] { return !w()._auto_dj_load_lock; }, 7000));
        QVERIFY(log.finish().contains(QStringLiteral("[AUTO DJ SAFETY] Lock held")));
        QCOMPARE(on_deck(1), a);
        QVERIFY(!player(1)->pause());
    }

    void a_stuck_load_is_reset_after_12_seconds() {
        const SongPtr a = song("a.mp3", 120.0);
        start({a});
        QVERIFY(run_until([&] { return on_deck(1) == a; }, 3000));
        run(2000);
        // A load that began and never finished (as a fail-and-next load that hangs).
        w()._auto_dj_state.fail_and_next_loads(2, now());
        run(12000);
        QVERIFY(w()._auto_dj_loading);
        StdoutCapture log;
        run(1000);
        QVERIFY(!w()._auto_dj_loading);
        QVERIFY(!w()._auto_dj_loading_deck);
        QVERIFY(log.finish().contains(
            QStringLiteral("[AUTO DJ SAFETY] Resetting stuck loading flag (elapsed: 1")));
    }

    // A download still pending for a load Auto DJ gave up never lands on the deck afterwards.
    void a_given_up_load_drops_its_pending_download_data() {
        QTest::addColumn<bool>("timed_out"); // else failed by fail-and-next
        QTest::newRow("timed out by the safety check") << true;
        QTest::newRow("skipped by fail-and-next") << false;
    }
    void a_given_up_load_drops_its_pending_download() {
        QFETCH(bool, timed_out);
        const SongPtr a = song("a.mp3", 120.0), b = song("b.mp3", 120.0);
        start({a, b});
        QVERIFY(run_until([&] { return on_deck(1) == a && position(1) > 1.0; }, 3000));
        ExtractRequest request;
        request.deck_num = 2;
        request.song =
            Song::make("Clip", "Band", "https://www.youtube.com/watch?v=FFFFFFFFFFF", "youtube");
        request.autoplay = true;
        const quint64 id = w()._extractions->keep(request);
        QVERIFY(w()._extractions->holds(id));
        if (timed_out) {
            w()._auto_dj_state.fail_and_next_loads(2, now());
            run(14000);
            QVERIFY(!w()._auto_dj_loading);
        } else {
            w()._auto_dj_fail_deck_and_next(2, QStringLiteral("probe"));
        }
        QVERIFY(!w()._extractions->holds(id));
    }

    void an_idle_auto_dj_is_restarted_by_the_safety_check() {
        start({});
        run(3000);
        QVERIFY(!on_deck(1) && !on_deck(2));
        QVERIFY(!w()._auto_dj_loading && !w()._auto_dj_load_lock);
        const SongPtr late = song("late.mp3", 60.0);
        w().dj_playlist.append(late);
        // The engine's own idle start is one way in; the safety check is the other.
        w()._check_auto_dj_stuck();
        _console->schedule.advance(250);
        QCOMPARE(on_deck(1), late);
    }

    void the_outgoing_deck_keeps_a_song_loaded_within_the_200_ms() {
        const SongPtr a = song("a.mp3", 25.0), b = song("b.mp3", 60.0), c = song("c.mp3", 60.0);
        start({a, b, c});
        QVERIFY(run_until([&] { return w()._crossfade_active; }, 30000));
        QVERIFY(run_until([&] { return !w()._crossfade_active; }, 8000));
        // Deck 2 fails at once: C goes onto deck 1, the outgoing deck, before its clear is due.
        w()._auto_dj_fail_deck_and_next(2, QStringLiteral("test"));
        QCOMPARE(on_deck(1), c);
        run(500);
        QCOMPARE(on_deck(1), c);
    }

    void fail_and_next_waits_during_a_waveform_seek() {
        const SongPtr a = song("a.mp3", 60.0), b = song("b.mp3", 60.0);
        start({a, b});
        QVERIFY(run_until([&] { return position(1) > 1.0; }, 3000));
        w()._user_wave_seek_until = now() + 8.0;
        StdoutCapture log;
        w()._auto_dj_fail_deck_and_next(1, QStringLiteral("probe"));
        QVERIFY(log.finish().contains(
            QStringLiteral("[AUTO DJ FAIL] ignored during wave seek: probe")));
        QCOMPARE(on_deck(1), a);
    }

    void broken_entries_leave_and_a_curly_apostrophe_is_repaired() {
        const SongPtr good = song(QString::fromUtf8("Don’t Stop.mp3"), 60.0);
        const SongPtr stored = Song::make("Dont", "Band", _dir + "/Don't Stop.mp3");
        const SongPtr missing = Song::make("Missing", "Band", _dir + "/missing.mp3");
        start({missing, stored});
        QVERIFY(run_until([&] { return on_deck(1) != nullptr; }, 2000));
        QCOMPARE(on_deck(1), stored);
        QCOMPARE(stored->path, good->path);
        QVERIFY(w().dj_playlist.empty());
    }

    void an_uncached_video_site_item_waits_while_a_spare_mp3_plays() {
        const SongPtr video =
            Song::make("Clip", "Band", "https://www.youtube.com/watch?v=AAAAAAAAAAA", "youtube");
        const SongPtr spare = song("spare.mp3", 60.0);
        start({video, spare});
        QVERIFY(run_until([&] { return on_deck(1) == spare; }, 2000));
        QCOMPARE(w().dj_playlist.size(), 1);
        QCOMPARE(w().dj_playlist.at(0), video);
        QCOMPARE(status().left(22), QString::fromUtf8("YouTube downloading — "));
    }

    void with_no_spare_mp3_the_emergency_scan_runs_every_3_seconds_at_most() {
        const SongPtr a = song("a.mp3", 20.0);
        const SongPtr video =
            Song::make("Clip", "Band", "https://www.youtube.com/watch?v=BBBBBBBBBBB", "youtube");
        start({a, video});
        QVERIFY(run_until([&] { return on_deck(1) == a; }, 2000));
        // From A's last 7 s on, the engine asks for the next song on every tick.
        QVERIFY(run_until([&] { return w()._auto_dj_emergency_scan_at > 0.0; }, 20000));
        double last = w()._auto_dj_emergency_scan_at;
        int scans = 1;
        for (int i = 0; i < 30; ++i) {
            run(100);
            if (w()._auto_dj_emergency_scan_at != last) {
                QVERIFY(w()._auto_dj_emergency_scan_at - last >= 3.0);
                last = w()._auto_dj_emergency_scan_at;
                ++scans;
            }
        }
        QVERIFY2(scans <= 2, qPrintable(QString::number(scans)));
        QCOMPARE(w().dj_playlist.at(0), video);
    }

    // A video-site item whose download fails leaves the list while the song before it plays,
    // and the song after it follows with a crossfade.
    void a_failing_video_site_item_leaves_and_the_list_goes_on() {
        FakeYtDlp fake(env().make_dir(QStringLiteral("fake-failing")));
        fake.add_rule(ytdlp_failing_rule(QStringLiteral("GGGGGGGGGGG")));
        const SongPtr a = song("a.mp3", 30.0);
        const SongPtr video = video_site_song(QStringLiteral("GGGGGGGGGGG"), QStringLiteral("Clip"));
        const SongPtr b = song("b.mp3", 60.0);
        start({a, video, b});
        QVERIFY(run_until([&] { return on_deck(1) == a; }, 2000));
        // The preparation tick fetches it; the download is a real run of the stand-in, waited
        // for on the event loop while A's clock stands.
        w()._playlist_prep_tick();
        QVERIFY(QTest::qWaitFor([&] { return video->_yt_failed; }, 30000));
        QVERIFY(video->_yt_failed && video->_broken);
        QCOMPARE(w().dj_playlist.index_of(video), -1);
        QVERIFY(run_until([&] { return on_deck(2) == b; }, 25000));
        QVERIFY(w()._crossfade_active);
        QCOMPARE(on_deck(1), a);
        QVERIFY(fake.calls().size() >= 1);
    }

    void rotating_unready_items_redraws_the_list() {
        const SongPtr first =
            Song::make("First", "Band", "https://www.youtube.com/watch?v=CCCCCCCCCCC", "youtube");
        const SongPtr second =
            Song::make("Second", "Band", "https://www.youtube.com/watch?v=DDDDDDDDDDD", "youtube");
        const SongPtr third =
            Song::make("Third", "Band", "https://www.youtube.com/watch?v=EEEEEEEEEEE", "youtube");
        w().dj_playlist.assign({first, second, third});
        w()._refresh_dj_list();
        QVERIFY(!w()._get_next_song());
        // 40 + 40 steps over three entries: each pass leaves the order turned by one.
        QStringList shown;
        for (int i = 0; i < w().dj_list->row_count(); ++i)
            shown << w().dj_list->row_text(i);
        QStringList listed;
        for (int i = 0; i < w().dj_playlist.size(); ++i)
            listed << dj_row_text(*w().dj_playlist.at(i), i);
        QCOMPARE(shown, listed);
        QVERIFY(w().dj_playlist.at(0) != first);
    }
};

MORVELIN_TEST_MAIN(TestMainWindowAutoDj)
#include "tst_mainwindow_autodj.moc"
