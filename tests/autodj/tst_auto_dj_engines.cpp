// ctest-labels: engine gui
// Auto DJ on the real engines with generated songs, unattended: three songs in order with two
// crossfades past a missing entry, an undecodable entry skipped while the list goes on, and a
// silent song played on while a failing video-site item leaves the list. The crossfade as heard
// is in tst_auto_dj_heard.
#include "console/deck_widget.h"
#include "console/mainwindow.h"
#include "core/playback/player_backend.h"
#include "screen/dual_screen_manager.h"
#include "support/console_fixture.h"
#include "support/fake_ytdlp.h"
#include "support/media_fixtures.h"
#include "support/test_env.h"
#include "support/video_site_fixtures.h"

#include <QElapsedTimer>
#include <QPushButton>
#include <QStatusBar>
#include <QtTest/QtTest>
#include <functional>

using namespace morvelin;
using namespace morvelin::test;

class TestAutoDjEngines : public QObject {
    Q_OBJECT

    QString _dir;
    QString _short[3];
    QString _brief[2]; // under the length that opens the 7 s window
    QString _undecodable;
    QString _silent;
    EngineConsoles _consoles;
    MainWindow* _w = nullptr;

    SongPtr on_deck(int deck) { return _w->deck_panel(deck)->current_song; }
    double position(int deck) {
        PlayerBackend* player = _w->dual_screen->deck_player(deck);
        return player ? player->time_pos().value_or(0.0) : 0.0;
    }
    bool playing(int deck, const SongPtr& song) {
        return on_deck(deck) == song && position(deck) > 0.5;
    }
    bool wait_for(const std::function<bool()>& done, int ms) { return QTest::qWaitFor(done, ms); }

    bool open(const QString& engine) { return (_w = _consoles.get(engine)) != nullptr; }

    void start(std::vector<SongPtr> songs) { start_auto_dj(*_w, std::move(songs)); }

private Q_SLOTS:
    void initTestCase() {
        _dir = env().make_dir(QStringLiteral("autodj"));
        const int tones[3] = {440, 660, 880};
        for (int i = 0; i < 3; ++i)
            _short[i] = sine_audio(_dir + QStringLiteral("/short%1.mp3").arg(i), 20.0, tones[i]);
        _undecodable = undecodable_file(_dir + "/broken.mp3");
        for (int i = 0; i < 2; ++i) {
            _brief[i] = sine_audio(_dir + QStringLiteral("/brief%1.mp3").arg(i), 12.0, tones[i]);
            QVERIFY(!_brief[i].isEmpty());
        }
        for (const QString& path : {_short[0], _short[1], _short[2]})
            QVERIFY(!path.isEmpty());
        QVERIFY(!_undecodable.isEmpty());
        _silent = silent_audio(_dir + "/silent.mp3", 21.0);
        QVERIFY(!_silent.isEmpty());
    }
    void cleanup() { _consoles.clear(); }

    void engine_data() {
        QTest::addColumn<QString>("engine");
        QTest::newRow("vlc") << QStringLiteral("vlc");
        QTest::newRow("mpv") << QStringLiteral("mpv");
    }

    void three_songs_play_in_order_with_two_crossfades_data() { engine_data(); }
    void three_songs_play_in_order_with_two_crossfades() {
        QFETCH(QString, engine);
        QVERIFY(open(engine));
        const SongPtr a = Song::make("A", "Band", _short[0]);
        const SongPtr missing = Song::make("Gone", "Band", _dir + "/gone.mp3");
        const SongPtr b = Song::make("B", "Band", _short[1]);
        const SongPtr c = Song::make("C", "Band", _short[2]);
        start({a, missing, b, c});

        QVERIFY(wait_for([&] { return playing(1, a); }, 10000));
        // 7 s before A's end B sounds on deck 2 while deck 1 still holds A.
        QVERIFY(wait_for([&] { return playing(2, b); }, 20000));
        QCOMPARE(on_deck(1), a);
        QVERIFY(_w->_crossfade_active);
        QVERIFY(wait_for([&] { return !_w->_crossfade_active && _w->current_deck == 2; }, 9000));
        QCOMPARE(_w->status->currentMessage(), QString::fromUtf8("Auto DJ → Deck 2"));
        QVERIFY(wait_for([&] { return !on_deck(1); }, 2000));
        QVERIFY(position(2) > 5.0);

        QVERIFY(wait_for([&] { return playing(1, c); }, 20000));
        QVERIFY(wait_for([&] { return !_w->_crossfade_active && _w->current_deck == 1; }, 9000));
        QVERIFY(wait_for([&] { return !on_deck(2); }, 2000));
        QVERIFY(_w->dj_playlist.empty());
    }

    // A song too short for the 7 s window hands over at its end: the next one starts on the
    // other deck while the ended song is still loaded, with a crossfade, not from idle.
    void a_short_song_hands_over_at_its_end_data() { engine_data(); }
    void a_short_song_hands_over_at_its_end() {
        QFETCH(QString, engine);
        QVERIFY(open(engine));
        const SongPtr a = Song::make("A", "Band", _brief[0]);
        const SongPtr b = Song::make("B", "Band", _brief[1]);
        start({a, b});
        QVERIFY(wait_for([&] { return playing(1, a); }, 10000));
        bool a_cleared_first = false;
        QVERIFY(wait_for(
            [&] {
                if (!on_deck(1) && on_deck(2) != b) a_cleared_first = true;
                return on_deck(2) == b;
            },
            20000));
        QVERIFY2(!a_cleared_first, "A was cleared before B was loaded");
        QCOMPARE(on_deck(1), a);
        QVERIFY(_w->_crossfade_active);
        QVERIFY(wait_for([&] { return playing(2, b); }, 5000));
        QVERIFY(wait_for([&] { return !_w->_crossfade_active && _w->current_deck == 2; }, 9000));
        QVERIFY(wait_for([&] { return !on_deck(1); }, 2000));
    }

    void an_undecodable_entry_is_skipped_and_the_list_goes_on_data() { engine_data(); }
    void an_undecodable_entry_is_skipped_and_the_list_goes_on() {
        QFETCH(QString, engine);
        QVERIFY(open(engine));
        const SongPtr broken = Song::make("Broken", "Band", _undecodable);
        const SongPtr b = Song::make("B", "Band", _short[1]);
        start({broken, b});
        // The load watchdog gives an audio file 6 s to start; the next song follows at once.
        QElapsedTimer clock;
        clock.start();
        QVERIFY(wait_for([&] { return playing(1, b) || playing(2, b); }, 15000));
        QVERIFY2(clock.elapsed() < 12000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!on_deck(1) || on_deck(1) == b);
    }

    // A song of digital silence, then a video-site item whose download fails, then B. The
    // silence watchdog watches for a player that stands still, and a silent song's position
    // moves: it plays on past the watchdog's 12 s while the item leaves the list, and B follows
    // it by crossfade.
    void a_silent_song_plays_on_while_a_failing_video_site_item_leaves_data() { engine_data(); }
    void a_silent_song_plays_on_while_a_failing_video_site_item_leaves() {
        QFETCH(QString, engine);
        const QString id = QStringLiteral("FFFFFFFFFFF");
        FakeYtDlp site(env().make_dir(QStringLiteral("site-") + engine));
        site.add_rule(ytdlp_failing_rule(id));
        QVERIFY(open(engine));
        const SongPtr hush = Song::make("Hush", "Band", _silent);
        const SongPtr clip = video_site_song(id, QStringLiteral("Clip"));
        const SongPtr b = Song::make("B", "Band", _short[1]);
        QElapsedTimer clock;
        clock.start();
        start({hush, clip, b});
        QVERIFY(wait_for([&] { return playing(1, hush); }, 10000));

        QVERIFY(wait_for([&] { return _w->dj_playlist.index_of(clip) < 0; }, 20000));
        // The preparation tick starts the download within its 3 s; six download runs fail, then
        // three stream attempts, each followed by a pause of 0.4, 0.8 and 1.2 s; the stand-in's
        // nine runs get half a second each on a loaded two-core machine. All inside the 13 s
        // before the silent song's window opens.
        QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(clip->_yt_failed && clip->_broken);
        QVERIFY(!on_deck(2));
        QCOMPARE(on_deck(1), hush);
        const double at_drop = position(1);
        QVERIFY(wait_for([&] { return position(1) > at_drop + 0.5; }, 3000));
        QCOMPARE(_w->dj_playlist.at(0), b);

        QVERIFY(wait_for([&] { return on_deck(2) == b || on_deck(1) != hush; }, 25000));
        // Its 7 s window opens 14 s in, past the watchdog's 12 s: a skip would have cleared the
        // deck before B was loaded on the other one.
        QCOMPARE(on_deck(1), hush);
        QCOMPARE(on_deck(2), b);
        QVERIFY(_w->_crossfade_active);
        QVERIFY2(position(1) > 13.0, qPrintable(QString::number(position(1))));
        QVERIFY(wait_for([&] { return playing(2, b); }, 5000));
    }
};

MORVELIN_TEST_MAIN(TestAutoDjEngines)
#include "tst_auto_dj_engines.moc"
