// ctest-labels: engine
// The libvlc players on the real libvlc, replacing an item whose stream stalled: the new item
// plays with the player's volume and speed while the old one is stopped in the background, and
// nothing of the old item (a pause that waited for it) reaches the new one.
#include "core/playback/libvlc_mode.h"
#include "core/playback/vlc_player.h"
#include "support/media_fixtures.h"
#include "support/stub_http_server.h"
#include "support/test_env.h"
#include "support/vlc_support.h"

#include <QFile>
#include <QtTest/QtTest>

using namespace morvelin;
using namespace morvelin::test;

class TestLibVlcHandoff : public QObject {
    Q_OBJECT

    QString _long;  // 30 s
    QString _short; // 4 s
    std::unique_ptr<QWidget> _surface;
    std::unique_ptr<StubHttpServer> _server;

    std::unique_ptr<LibVlcPlayer> make(const QString& kind) {
        const QString wid = window_id(_surface.get());
        if (kind == QLatin1String("vlcplayer"))
            return std::make_unique<VLCPlayer>(wid, PlayerOptions{});
        return std::make_unique<LibVlcModePlayer>(wid, PlayerOptions{});
    }

    // Plays a stream of the stand-in server and waits until its input is held: a stream that
    // played its few seconds and gets no more, or one whose request is never answered.
    bool play_held_stream(LibVlcPlayer& player, const QString& kind) {
        player.play(_server->base_url() + QLatin1Char('/') + kind);
        if (kind != QLatin1String("unanswered")) return wait_for_held_position(player, 1000);
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 20000) {
            QTest::qWait(50);
            if (vlc_state(player) == libvlc_Opening && clock.elapsed() > 1000) return true;
        }
        return false;
    }

    static void add_rows() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("stream");
        for (const char* kind : {"libvlc mode", "vlcplayer"})
            for (const char* stream : {"stalled", "unanswered"})
                QTest::addRow("%s, %s stream", kind, stream) << QString(kind) << QString(stream);
    }

private Q_SLOTS:
    void initTestCase() {
        QString error;
        QVERIFY2(load_libvlc_for_tests(&error), qPrintable(error));
        const QString dir = env().make_dir(QStringLiteral("media"));
        _long = sine_audio(dir + "/long.mp3", 30.0);
        _short = sine_audio(dir + "/short.mp3", 4.0);
        QVERIFY(!_long.isEmpty() && !_short.isEmpty());
        QFile file(_long);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray head = file.read(48 * 1024);
        _server = std::make_unique<StubHttpServer>([head](const HttpRequest& request) {
            HttpResponse reply;
            reply.content_type = "audio/mpeg";
            reply.body = head;
            // The head of the file without a length, then silence: a stream whose server stopped.
            reply.omit_length = true;
            reply.stall_after = head.size();
            if (request.path == QLatin1String("/unanswered")) reply.delay_ms = 3600 * 1000;
            return reply;
        });
        _surface = make_video_surface();
    }

    // The old items' media players are all stopped and released in the end.
    void cleanup() { QTRY_COMPARE_WITH_TIMEOUT(LibVlcPlayer::stops_running(), 0, 15000); }

    void a_load_replaces_a_held_stream_data() { add_rows(); }
    void a_load_replaces_a_held_stream() {
        QFETCH(QString, kind);
        QFETCH(QString, stream);
        auto player = make(kind);
        player->set_volume(35);
        player->set_speed(1.5);
        QVERIFY(play_held_stream(*player, stream));
        player->play(_long);
        QTRY_VERIFY_WITH_TIMEOUT(!player->pause() && player->time_pos().value_or(0) > 0.3, 10000);
        QTRY_VERIFY(qAbs(player->duration().value_or(0) - 30.0) < 0.3);
        QTRY_COMPARE(player->volume(), 35.0);
        QCOMPARE(player->speed(), 1.5);
        QCOMPARE(libvlc_api()->libvlc_audio_get_mute(player->vlc_media_player()), 0);
    }

    // Loads that come while the old item still stops each replace the one before.
    void loads_one_after_another_data() { add_rows(); }
    void loads_one_after_another() {
        QFETCH(QString, kind);
        QFETCH(QString, stream);
        auto player = make(kind);
        QVERIFY(play_held_stream(*player, stream));
        player->play(_long);
        player->play(_short);
        QTRY_VERIFY_WITH_TIMEOUT(!player->pause() && player->time_pos().value_or(0) > 0.3, 10000);
        QTRY_VERIFY(qAbs(player->duration().value_or(0) - 4.0) < 0.3);
    }

    void a_stop_ends_a_held_stream_data() { add_rows(); }
    void a_stop_ends_a_held_stream() {
        QFETCH(QString, kind);
        QFETCH(QString, stream);
        auto player = make(kind);
        QVERIFY(play_held_stream(*player, stream));
        player->stop();
        QVERIFY(player->pause());
        QCOMPARE(player->time_pos().value_or(0.0), 0.0);
        QVERIFY(player->alive());
        player->play(_short);
        QTRY_VERIFY_WITH_TIMEOUT(!player->pause() && player->time_pos().value_or(0) > 0.3, 10000);
    }

    // A pause asked for while the stream was still opening waits for that item, not the next.
    void a_waiting_pause_stays_with_its_item() {
        auto player = make(QStringLiteral("libvlc mode"));
        QVERIFY(play_held_stream(*player, QStringLiteral("unanswered")));
        player->set_pause(true);
        QVERIFY(player->pause());
        player->play(_long);
        QTRY_VERIFY_WITH_TIMEOUT(!player->pause() && player->time_pos().value_or(0) > 0.3, 10000);
        const double now = *player->time_pos();
        QTest::qWait(600);
        QVERIFY(!player->pause());
        QVERIFY(player->time_pos().value_or(0) > now + 0.2);
    }

    void cleanupTestCase() { _server.reset(); }
};

MORVELIN_TEST_MAIN(TestLibVlcHandoff)
#include "tst_libvlc_handoff.moc"
