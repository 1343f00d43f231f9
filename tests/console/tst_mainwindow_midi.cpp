// ctest-labels: engine gui
// The MIDI controller on the real console: a JACK server on its dummy driver and a virtual
// output port stand in for a DJ controller, so real note-on and control-change messages reach
// the bridge's listener; the console closes at once with the port open.
#include "autodj/dj_list_view.h"
#include "console/mainwindow.h"
#include "console/midi_controller_bridge.h"
#include "console/mixer_widget.h"
#include "core/discovery.h"
#include "core/playback/player_backend.h"
#include "support/console_fixture.h"
#include "support/media_fixtures.h"
#include "support/test_env.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSlider>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTreeWidget>
#include <QtTest/QtTest>

#include <RtMidi.h>

using namespace morvelin;
using namespace morvelin::test;

// Drives the console through real MIDI messages instead of calling the bridge. The set-up starts
// the JACK server, opens the virtual controller port, then opens the window and puts the same tone
// on both decks. Each test sends raw bytes and polls the console until the effect appears, because
// delivery is not immediate. One window serves the whole run, so state passes from slot to slot:
// the playlist built by the rotation test feeds the load test, and the closing test must come last
// because it destroys the window.
class TestMainWindowMidi : public QObject {
    Q_OBJECT

    QProcess _jackd;
    // Stays null until a port has really been opened, which is what the set-up loop tests.
    std::unique_ptr<RtMidiOut> _controller;
    std::unique_ptr<MainWindow> _window;
    QString _tone;

    MainWindow& console() { return *_window; }

    // Taken by value so that callers can write the bytes as a braced list, while sendMessage gets
    // the address of a real vector.
    void send(std::vector<unsigned char> message) { _controller->sendMessage(&message); }

    void set_crossfader(int value) {
        // With the slider's own signals blocked, the handler runs once, from the explicit call
        // below, and not a second time through the slider.
        const QSignalBlocker quiet(console().mixer->cross);
        console().mixer->cross->setValue(value);
        console()._on_crossfade(value);
    }

private Q_SLOTS:
    void initTestCase() {
        const QString media = env().make_dir(QStringLiteral("media"));
        _tone = sine_audio(media + QStringLiteral("/tone.mp3"), 20);
        QVERIFY(!_tone.isEmpty());

        // A server of this test's own, found by name by every client of this process.
        const QString server =
            QStringLiteral("morvelin-midi-%1").arg(QCoreApplication::applicationPid());
        // Set before the server process and the first MIDI client are created, as both take their
        // settings from this environment.
        qputenv("JACK_DEFAULT_SERVER", server.toUtf8());
        qputenv("JACK_NO_AUDIO_RESERVATION", "1");
        const QString jackd = QStandardPaths::findExecutable(QStringLiteral("jackd"));
        QVERIFY2(!jackd.isEmpty(), "jackd is part of the set-up");
        _jackd.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        _jackd.start(jackd, {QStringLiteral("-n"), server, QStringLiteral("--no-realtime"),
                             QStringLiteral("-d"), QStringLiteral("dummy")});
        QVERIFY(_jackd.waitForStarted(5000));

        // The controller's port, made once the server answers.
        QElapsedTimer waited;
        waited.start();
        // Creating the client throws while the server is still starting, so the loop tries again
        // every 100 ms for up to 10 s. The member is assigned after both steps succeed; a client
        // whose port failed to open is dropped with the local pointer.
        while (!_controller && waited.elapsed() < 10000) {
            try {
                auto out = std::make_unique<RtMidiOut>(RtMidi::UNIX_JACK, "Test controller");
                out->openVirtualPort("Test pads");
                _controller = std::move(out);
            } catch (const RtMidiError&) {
                QTest::qWait(100);
            }
        }
        QVERIFY2(_controller, "the JACK server did not answer");
        // The port has to be listed before the window opens, since the checks further down expect
        // the bridge to be connected to it.
        QTRY_VERIFY_WITH_TIMEOUT(!MidiControllerBridge::list_ports().isEmpty(), 5000);

        QString error;
        tools().MIDI_AVAILABLE = true;
        _window = open_console(QStringLiteral("mpv"), &error);
        QVERIFY2(_window, qPrintable(error));
        QVERIFY(console().midi);
        QTRY_VERIFY(console().midi->is_enabled());
        QVERIFY(console().midi->port_name().contains(QStringLiteral("Test pads")));
        for (int deck : {1, 2})
            QVERIFY(
                console().dual_screen->load_to_deck(deck, _tone, false, 20.0, false, true, false));
    }

    void cleanupTestCase() {
        // The window and the controller are clients of the server, so both go before the server is
        // told to stop.
        _window.reset();
        _controller.reset();
        _jackd.terminate();
        _jackd.waitForFinished(5000);
    }

    void note_zero_plays_deck_one_only_with_velocity() {
        send({0x90, 0, 0});
        // Something that must not happen cannot be polled for, so the test gives the message a
        // fixed 300 ms to arrive. In MIDI a note-on with velocity 0 means note-off, the release of
        // a pad.
        QTest::qWait(300);
        QVERIFY(!console().dual_screen->is_deck_playing(1));
        send({0x90, 0, 1});
        QTRY_VERIFY_WITH_TIMEOUT(console().dual_screen->is_deck_playing(1), 5000);
        QVERIFY(!console().dual_screen->is_deck_playing(2));
        // The same note again stops the deck: the pad toggles.
        send({0x90, 0, 1});
        QTRY_VERIFY_WITH_TIMEOUT(!console().dual_screen->is_deck_playing(1), 5000);
    }

    void crossfader_controls_data() {
        QTest::addColumn<int>("controller");
        QTest::newRow("cc 8") << 8;
        QTest::newRow("cc 9") << 9;
        QTest::newRow("cc 21") << 21;
    }
    void crossfader_controls() {
        QFETCH(int, controller);
        console()._switch_deck_control(1);
        // Starting from deck 1 and a centred fader, the values 100 and deck 2 can come only from
        // the message. The controller's top value, 127, lands on the slider's maximum of 100.
        set_crossfader(0);
        send({0xB0, static_cast<unsigned char>(controller), 127});
        QTRY_COMPARE_WITH_TIMEOUT(console().mixer->cross->value(), 100, 5000);
        QCOMPARE(console().current_deck, 2);
        // Centred again for the next row and for the volume test that follows.
        set_crossfader(0);
    }

    void deck_level_under_the_master() {
        console()._on_master_volume(50);
        // A deck control at its top value of 127 asks for full level; under a master of 50 the
        // player must end at 50, not 100.
        send({0xB0, 1, 127});
        QTRY_COMPARE_WITH_TIMEOUT(qRound(console().dual_screen->deck_player(1)->volume()), 50,
                                  5000);
        console()._on_master_volume(100);
    }

    void next_rotates_the_playlist() {
        const QString media = env().make_dir(QStringLiteral("playlist"));
        for (const char* name : {"First", "Second", "Third"}) {
            const QString file =
                media + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".mp3");
            QVERIFY(QFile::copy(_tone, file));
            auto song = std::make_shared<Song>();
            song->path = file;
            song->title = QLatin1String(name);
            QVERIFY(console()._dj_push(song, false));
        }
        // The entry at the front goes to the back: First, Second, Third becomes Second, Third,
        // First, and the status line names the new front.
        send({0x90, 9, 100});
        QTRY_COMPARE_WITH_TIMEOUT(console().dj_playlist.at(0)->title, QStringLiteral("Second"),
                                  5000);
        QCOMPARE(console().dj_playlist.at(2)->title, QStringLiteral("First"));
        QCOMPARE(console().status->currentMessage(), QStringLiteral("MIDI Next: Second"));
    }

    // The load note puts the picked playlist entry on its deck and keeps it in the list.
    void load_note_loads_the_picked_entry() {
        // Relies on the three songs left by the rotation test; Qt Test runs the slots in the order
        // they are declared.
        QCOMPARE(console().dj_playlist.size(), 3);
        console().dj_list->clearSelection();
        console().dj_playlist.select(1);
        // Read before the note is sent, so the expected title does not depend on what loading does
        // to the list.
        const QString picked = console().dj_playlist.at(1)->title;
        send({0x90, 4, 100});
        // The deck has no song until the load is through, so the pointer is tested before its
        // title is read.
        QTRY_VERIFY_WITH_TIMEOUT(
            console().deck_songs.value(1) && console().deck_songs.value(1)->title == picked, 8000);
        QCOMPARE(console().dj_playlist.size(), 3);
    }

    // Last: the console closes with the port open and its listener ends within the close's
    // bounded wait, so the bridge's destructor has nothing left to wait for.
    void closing_with_the_port_open() {
        // A QPointer turns null when its object is destroyed, which lets the last check prove that
        // the bridge went with the window.
        QPointer<MidiControllerBridge> bridge = console().midi;
        QVERIFY(!bridge->listener_done());
        console().close();
        // Checked without polling: the port must be shut and the listener finished by the time
        // close() returns.
        QVERIFY(!bridge->is_enabled());
        QVERIFY(bridge->listener_done());
        _window.reset();
        QVERIFY(!bridge);
    }
};

MORVELIN_TEST_MAIN(TestMainWindowMidi)
#include "tst_mainwindow_midi.moc"
