// ctest-labels: gui
// The console's deck seams on scripted players against a manual clock and schedule: delayed steps
// that end with their deck's load, the deck event of a failed load, an ended item and a stalled
// deck, and the tick's readings of both decks.
#include "console/deck_widget.h"
#include "console/mainwindow.h"
#include "support/console_fixture.h"
#include "support/scripted_console.h"
#include "support/scripted_player.h"
#include "support/test_env.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QtTest/QtTest>

using namespace morvelin;
using namespace morvelin::test;

// One console serves all the tests of this class, so init() has to bring both decks back to empty
// before each test function and data row.
class TestDeckSeams : public QObject {
    Q_OBJECT

    ScriptedConsole _console;
    QString _dir;

    MainWindow& w() { return _console.window(); }

    // Lets `ms` pass on the clock and the schedule together, in 10 ms steps.
    void pass(int ms) { _console.pass(ms); }
    // Lets `ms` pass with the deck tick running every 100 ms.
    void tick_for(int ms) {
        // Time moves first and the tick follows, so a tick sees the state at the end of its 100
        // ms. A length that is no multiple of 100 is rounded up: 250 would run three ticks.
        for (int t = 0; t < ms; t += 100) {
            pass(100);
            w()._update();
        }
    }

    // Returns a path to an existing file of filler bytes, written on first use. It holds no real
    // media; a test that depends on a length or a stall scripts it for that path.
    QString file(const QString& name) {
        const QString path = _dir + "/" + name;
        if (!QFileInfo::exists(path)) write_text(path, QByteArray(4096, 'x'));
        return path;
    }

    // The cast is unchecked and holds only because the scripted console gives its decks scripted
    // players.
    ScriptedPlayer* deck_player(int deck) {
        return static_cast<ScriptedPlayer*>(w().dual_screen->deck_player(deck));
    }

private Q_SLOTS:
    void initTestCase() {
        _dir = env().make_dir(QStringLiteral("media"));
        QString error;
        QVERIFY2(_console.open(&error), qPrintable(error));
    }

    void cleanupTestCase() { _console.close(); }

    void init() {
        // Auto DJ goes off before the decks are cleared, so that an empty deck is not taken as a
        // cue to act while time passes below.
        w().auto_dj = false;
        for (int deck : {1, 2})
            w()._clear_deck_completely(deck);
        // Lets steps that the previous test left on the schedule fall due now, on empty decks,
        // instead of in the middle of the next test.
        pass(3000);
    }

    void delayed_steps_end_with_their_load_data() {
        QTest::addColumn<QString>("story");
        QTest::newRow("PLAY and PAUSE on a video-site item, then a new file") << "soft start";
        QTest::newRow("autoplay load under Auto DJ, then cleared") << "cleared";
    }
    void delayed_steps_end_with_their_load() {
        QFETCH(QString, story);
        const QString mp3 = file(QStringLiteral("next.mp3"));
        DeckWidget* panel = w().deck_a;
        if (story == "soft start") {
            auto site = Song::make("Site", "Band", "https://www.youtube.com/watch?v=AAAAAAAAAAA",
                                   "youtube");
            site->webpage_url = site->path;
            // The item is dressed as already prepared: a local file stands as its direct address,
            // with the ready flag and a fresh timestamp, so the load can open that file without an
            // extraction. The path check below confirms which one was opened.
            site->direct_url = file(QStringLiteral("AAAAAAAAAAA.mp4"));
            site->_yt_prepared = true;
            site->_yt_ready_ts = wall_now();
            w()._load_track(1, site->webpage_url, site, false);
            pass(1000);
            QCOMPARE(deck_player(1)->path(), site->direct_url);
            w()._manual_play(1);
            QVERIFY(panel->is_playing);
            pass(500);
            // The same call toggles: the first one started the deck, this one pauses it while the
            // soft starts of the first are still scheduled.
            w()._manual_play(1);
            QVERIFY(!panel->is_playing);
            pass(200);
            // Soft starts of the site item are still due 800 ms and 1600 ms from here.
            w()._handle_deck_drop(1, mp3);
            QCOMPARE(deck_player(1)->path(), mp3);
        } else {
            // Autoplay is requested and the deck is cleared only 100 ms later, so any start step
            // scheduled beyond that outlives its load.
            w().auto_dj = true;
            w()._load_track(1, mp3, nullptr, true);
            pass(100);
            w()._clear_deck_completely(1);
            QVERIFY(!panel->is_playing);
        }
        // Longer than the 1600 ms of the last soft start, so a step that wrongly survived would
        // have run before the checks.
        pass(2500);
        QVERIFY(!panel->is_playing);
        QVERIFY(!panel->btn_play->isChecked());
        QCOMPARE(panel->btn_play->text(), QStringLiteral("PLAY"));
        // The panel could look stopped while the engine runs, so the player is asked as well: it
        // must be paused at 0. The -1.0 makes a missing position fail instead of passing as 0.
        if (story == "soft start") {
            QVERIFY(deck_player(1)->pause());
            QCOMPARE(deck_player(1)->time_pos().value_or(-1.0), 0.0);
        }
    }

    void deck_events_data() {
        QTest::addColumn<QString>("story");
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("from_extraction");
        QTest::newRow("missing file") << "missing" << int(DeckEventKind::LoadFailed) << false;
        QTest::newRow("link off the site") << "refused" << int(DeckEventKind::LoadFailed) << true;
        QTest::newRow("item played to its end")
            << "ended" << int(DeckEventKind::ItemEnded) << false;
        QTest::newRow("deck stands still under Auto DJ")
            << "stalled" << int(DeckEventKind::Stalled) << false;
    }
    void deck_events() {
        QFETCH(QString, story);
        QFETCH(int, kind);
        QFETCH(bool, from_extraction);
        // The spy stores signal arguments as QVariant, so the event type has to be registered
        // before the spy is built.
        qRegisterMetaType<DeckEvent>();
        QSignalSpy events(&w(), &MainWindow::deck_event);
        QString path;
        SongPtr song;
        if (story == "missing") {
            path = _dir + "/missing.mp3";
            // No song is passed in, yet the event must carry one with this path, as checked below.
            w()._load_track(2, path);
        } else if (story == "refused") {
            path = QStringLiteral("https://evil.example/youtube.com/watch?v=AAAAAAAAAAA");
            song = Song::make("Odd", "A", path, "youtube");
            // The site's name appears in the path of this link while its host is another one, so a
            // plain substring match would let it through.
            w()._load_track(2, path, song, true);
        } else {
            path = file(story + ".mp3");
            ScriptedItem item;
            item.duration = 5.0;
            if (story == "stalled") {
                // The item stops at 3 s of its 120 s. With 100 ms ticks the 31 needed by the stall
                // rule take about 3.1 s more, so the event falls near 6 s, inside the 9 s run
                // below.
                item.duration = 120.0;
                item.stall_at = 3.0;
                w().auto_dj = true;
            }
            _console.players.script(path, item);
            w()._load_track(2, path, nullptr, true);
            // Kept now because the deck has let go of its song by the time the event is examined.
            song = w().deck_songs.value(2);
            QVERIFY(song);
            tick_for(9000);
        }
        // Exactly one event per story. In the two failed loads no time has passed on the clock or
        // the schedule, so the event has to come out of the load call itself.
        QCOMPARE(events.size(), 1);
        const auto event = qvariant_cast<DeckEvent>(events.at(0).at(0));
        QCOMPARE(int(event.kind), kind);
        QCOMPARE(event.deck_num, 2);
        QCOMPARE(event.from_extraction, from_extraction);
        QVERIFY(event.song);
        QCOMPARE(event.song->path, path);
        if (song) QCOMPARE(event.song, song);
        if (story == "missing") QCOMPARE(event.reason, "File not found: " + path);
        if (story == "refused") QVERIFY(event.reason.startsWith("Not a YouTube video link: "));
        if (story == "stalled")
            QVERIFY(event.reason.startsWith("[STUCK] Deck 2 atascado en pos 3"));
        // Raised once the deck was dealt with.
        QVERIFY(!w().deck_songs.value(2));
        QVERIFY(!w().deck_b->current_song);
    }

    void tick_reads_both_decks() {
        const QString a = file(QStringLiteral("a.mp3"));
        const QString b = file(QStringLiteral("b.mp3"));
        _console.players.script(a, ScriptedItem{180.0, false, std::nullopt});
        _console.players.script(b, ScriptedItem{200.0, false, std::nullopt});
        w()._load_track(1, a, nullptr, true);
        w()._load_track(2, b, nullptr, false);
        tick_for(2500);
        const TickReadings& read = w()._tick_readings;
        QVERIFY(read.complete());
        // The deck has played for 2.5 s of manual time; the tolerance leaves room for a tick or a
        // 10 ms step at the start.
        QVERIFY2(std::abs(read.of(1)->position - 2.5) < 0.15,
                 qPrintable(QString::number(read.of(1)->position)));
        // With no waveform seek pending, the shown position and the engine's own must agree.
        QCOMPARE(read.of(1)->reported_position, read.of(1)->position);
        QCOMPARE(read.of(1)->duration, 180.0);
        QVERIFY(read.of(1)->playing);
        // Deck 2 was loaded without autoplay: it stays at 0 and not playing, but its length is
        // still read.
        QCOMPARE(read.of(2)->position, 0.0);
        QCOMPARE(read.of(2)->duration, 200.0);
        QVERIFY(!read.of(2)->playing);
        // Any number but 2 is deck A.
        QCOMPARE(read.of(0)->duration, 180.0);
    }

    // mpv answers nothing while it opens a new item, so every read of it then holds the GUI
    // thread: the tick and the load's follow-ups leave such a deck's engine alone, and the deck
    // reads as its load left it until the engine has opened the item.
    void an_engine_still_opening_is_not_asked() {
        const QString a = file(QStringLiteral("a.mp3"));
        const QString b = file(QStringLiteral("slow.mp3"));
        _console.players.script(a, ScriptedItem{180.0, false, std::nullopt});
        ScriptedItem slow{200.0, false, std::nullopt};
        // The engine needs one second to open the item, and the first stretch of ticks covers 800
        // ms, so all of it falls within the opening.
        slow.opening_s = 1.0;
        _console.players.script(b, slow);
        w()._load_track(1, a, nullptr, true);
        tick_for(1000);
        w()._load_track(2, b, nullptr, true);
        // Reads made during the load call itself are discarded; what counts is what the ticks and
        // the delayed steps ask from here on.
        deck_player(2)->reads_while_opening.clear();
        tick_for(800);
        // Joined into one string so that a failure names the reads that were made.
        QCOMPARE(deck_player(2)->reads_while_opening.join(','), QString());
        const TickReadings& opening = w()._tick_readings;
        QVERIFY(opening.complete());
        QVERIFY(opening.of(2)->opening);
        QCOMPARE(opening.of(2)->position, 0.0);
        QVERIFY(opening.of(2)->playing);
        QVERIFY(!opening.of(1)->opening);
        // Deck 1 has played 1.0 s + 0.8 s = 1.8 s, which shows that the opening deck does not hold
        // up the other one's readings.
        QVERIFY(opening.of(1)->position > 1.5);

        tick_for(1000);
        const TickReadings& opened = w()._tick_readings;
        QVERIFY(!opened.of(2)->opening);
        // 1.8 s after the load, less the 1.0 s of opening, leaves about 0.8 s played.
        QVERIFY2(opened.of(2)->position > 0.5, qPrintable(QString::number(opened.of(2)->position)));
        QCOMPARE(opened.of(2)->duration, 200.0);
        QVERIFY(opened.of(2)->playing);
        // The second spent at position 0 must not have been taken for a stall or an end, either of
        // which would have emptied the deck.
        QVERIFY(w().deck_songs.value(2));
    }
};

MORVELIN_TEST_MAIN(TestDeckSeams)
#include "tst_deck_seams.moc"
