// ctest-labels: gui
// Auto DJ on the stand-in mpv program, for the players a real engine cannot be made to be on
// demand: one that never reports the item opened (paused, or unpaused at 0), and one that opened
// it and reads as playing while its position stands still. The console talks to them as to mpv;
// each song is taken off its deck within its watchdog's limit and the next song of the list is
// loaded.
#include "console/mainwindow.h"
#include "console/deck_widget.h"
#include "core/discovery.h"
#include "core/playback/player_backend.h"
#include "screen/dual_screen_manager.h"
#include "support/console_fixture.h"
#include "support/fake_mpv.h"
#include "support/media_fixtures.h"
#include "support/status_texts.h"
#include "support/stdout_capture.h"
#include "support/test_env.h"

#include <QElapsedTimer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QtTest/QtTest>

using namespace morvelin;
using namespace morvelin::test;

class TestAutoDjStuckPlayers : public QObject {
    Q_OBJECT

    QString _dir;
    QString _songs[2];

private Q_SLOTS:
    void initTestCase() {
        _dir = env().make_dir(QStringLiteral("stuck"));
        for (int i = 0; i < 2; ++i) {
            _songs[i] = sine_audio(_dir + QStringLiteral("/song%1.mp3").arg(i), 20.0, 440 + 220 * i);
            QVERIFY(!_songs[i].isEmpty());
        }
    }

    void a_stuck_player_leaves_within_its_limit_data() {
        QTest::addColumn<bool>("opens");  // reports the item opened, as mpv does
        QTest::addColumn<bool>("paused"); // what every read of "pause" answers
        QTest::addColumn<int>("limit_ms"); // of the watchdog that takes the song off
        // The load watchdog gives an audio file 6 s. A player that never opened the item shows
        // no progress, paused or not, whatever length the song's tags give.
        QTest::newRow("never opens, paused") << false << true << 6000;
        QTest::newRow("never opens, unpaused") << false << false << 6000;
        // It opened the item and reads as playing, but its position stands still: the deck's
        // stall check or the silence watchdog (12 s), whichever comes first.
        QTest::newRow("opens, position stands still") << true << false << 12000;
    }
    void a_stuck_player_leaves_within_its_limit() {
        QFETCH(bool, opens);
        QFETCH(bool, paused);
        QFETCH(int, limit_ms);
        FakeMpv fake(env().make_dir(QStringLiteral("fake-") + QTest::currentDataTag()));
        // Every read of the position and the pause gets the same answer, whatever the player
        // was told. Without the events of an opened item, the console's wait for them runs out
        // after 5 s.
        ordered_json script;
        script["properties"] = {{"duration", 20.0}, {"time-pos", 1.0}, {"pause", paused}};
        ordered_json rules = ordered_json::array(
            {{{"when", {"get_property", "pause"}}, {"data", paused}},
             {{"when", {"get_property", "time-pos"}}, {"data", 1.0}}});
        if (opens)
            rules.push_back({{"when", {"loadfile"}},
                             {"before",
                              {R"({"event":"start-file","playlist_entry_id":1})",
                               R"({"event":"file-loaded"})", R"({"event":"playback-restart"})"}},
                             {"data", {{"playlist_entry_id", 1}}}});
        script["rules"] = rules;
        fake.set_script(script);

        auto w = std::make_unique<MainWindow>();
        w->resize(1200, 700);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        DualScreenManager* dsm = w->dual_screen.get();
        QVERIFY(dsm);
        QVERIFY(QTest::qWaitFor(
            [&] {
                for (PlayerBackend* p : {dsm->player_a.get(), dsm->player_b.get()})
                    if (!p || !p->alive()) return false;
                return true;
            },
            8000));

        const SongPtr a = Song::make("A", "Band", _songs[0]);
        const SongPtr b = Song::make("B", "Band", _songs[1]);
        QSignalSpy texts(w->status, &QStatusBar::messageChanged);
        StdoutCapture out;
        QElapsedTimer clock;
        clock.start();
        start_auto_dj(*w, {a, b});
        auto on_deck = [&](int deck) { return w->deck_panel(deck)->current_song; };
        QVERIFY(QTest::qWaitFor([&] { return on_deck(1) == a || on_deck(2) == a; }, 5000));
        const int first = on_deck(1) == a ? 1 : 2;

        QVERIFY(QTest::qWaitFor([&] { return on_deck(1) == b || on_deck(2) == b; },
                                limit_ms + 10000));
        const qint64 took = clock.elapsed();
        const QString log = out.finish();
        QVERIFY2(took < limit_ms + 6000, qPrintable(QString::number(took)));
        QVERIFY(on_deck(1) != a && on_deck(2) != a);
        QVERIFY(w->auto_dj);
        QVERIFY(w->dj_playlist.empty());
        if (!opens) {
            // Not before the wait for the item ran out; then fail-and-next to the other deck.
            QVERIFY2(took > 5000, qPrintable(QString::number(took)));
            const int other = first == 1 ? 2 : 1;
            QCOMPARE(on_deck(other), b);
            QVERIFY(log.contains(
                QString::fromUtf8("[AUTO DJ FAIL] Deck %1: no progress in first 6s").arg(first)));
            QVERIFY(shown(texts).contains(QString::fromUtf8("Auto DJ skip → Deck %1").arg(other)));
        }
        // The stand-in was asked as mpv is: B went out as a load of its file. The load is
        // written without waiting for an answer, so the stand-in may log it a little after
        // the deck took the song.
        const auto loaded_b = [&] {
            for (const ordered_json& words : fake.commands())
                if (words.is_array() && words.size() > 1 && words[0] == "loadfile" &&
                    words[1] == _songs[1].toStdString())
                    return true;
            return false;
        };
        QVERIFY(QTest::qWaitFor(loaded_b, 5000));
        w.reset();
    }
};

MORVELIN_TEST_MAIN(TestAutoDjStuckPlayers)
#include "tst_auto_dj_stuck_players.moc"
