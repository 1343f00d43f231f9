// ctest-labels: engine
// The libVLC mode on the real libvlc: seek units, volume range, pause and end-of-item state,
// command and property mapping, refused locations and the neutral answers after terminate.
#include "core/playback/libvlc_mode.h"
#include "support/media_fixtures.h"
#include "support/stub_http_server.h"
#include "support/test_env.h"
#include "support/vlc_support.h"

#include <QFile>
#include <QtTest/QtTest>

using namespace morvelin;
using namespace morvelin::test;

// Plays short generated files through a player on the real libvlc and compares what its getters,
// replies and log lines say with what was asked. initTestCase loads the library once and fills the
// media paths and the window shared by the tests, while each test builds its own player with make,
// so no playback state passes from one test to the next. Tests that need a running item go through
// play_until_running first. As libvlc takes requests in on its own threads, many results are
// polled with the QTRY macros; a plain QCOMPARE or QVERIFY right after a call means the answer
// must be there at once.
class TestLibVlcMode : public QObject {
    Q_OBJECT

    QString _long;  // 30 s
    QString _short; // 4 s
    // Green graphics, handed to the player only through video-add.
    QString _cdg;
    // One window for the players of all tests. As a member it outlives the player that each test
    // holds as a local.
    std::unique_ptr<QWidget> _surface;

    // Options default to none, so a test passes them only when it is about them. The caller owns
    // the player, and it is destroyed on leaving the test function, also when a failed check
    // returns early.
    std::unique_ptr<LibVlcModePlayer> make(const PlayerOptions& options = {}) {
        return std::make_unique<LibVlcModePlayer>(window_id(_surface.get()), options);
    }

private Q_SLOTS:
    // QtTest runs no test function when a check in here fails, so the tests can rely on the
    // library, the media and the window without checking again.
    void initTestCase() {
        QString error;
        QVERIFY2(load_libvlc_for_tests(&error), qPrintable(error));
        const QString dir = env().make_dir(QStringLiteral("media"));
        _long = sine_audio(dir + "/long.mp3", 30.0);
        _short = sine_audio(dir + "/short.mp3", 4.0);
        _cdg = write_cdg(dir + "/short.cdg", 4.0, Qt::green);
        QVERIFY(!_long.isEmpty() && !_short.isEmpty() && !_cdg.isEmpty());
        _surface = make_video_surface();
    }

    // The rows give the start position, the two arguments of the seek command and the place to
    // reach. For "relative back" the item is first moved to 10, then asked for -2, and has to
    // stand at 10 - 2 = 8. The large absolute values must not be taken for milliseconds: 9999 read
    // that way would land near 10 s instead of at the end.
    void seek_units_data() {
        QTest::addColumn<double>("before");
        QTest::addColumn<double>("position");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<double>("expected"); // -1: the end of the file
        QTest::newRow("seconds") << 0.0 << 5.0 << "absolute" << 5.0;
        QTest::newRow("9999 is seconds, past the end") << 0.0 << 9999.0 << "absolute" << -1.0;
        // A three-hour mix has positions of 10800 s and more.
        QTest::newRow("10800 is seconds, past the end") << 0.0 << 10800.0 << "absolute" << -1.0;
        QTest::newRow("relative back") << 10.0 << -2.0 << "relative" << 8.0;
        QTest::newRow("relative forward") << 10.0 << 3.0 << "rel" << 13.0;
    }
    void seek_units() {
        QFETCH(double, before);
        QFETCH(double, position);
        QFETCH(QString, mode);
        QFETCH(double, expected);
        auto player = make();
        QVERIFY(play_until_running(*player, _long));
        // Pausing keeps the position still while it is compared. On a playing item the relative
        // rows would have no fixed start to count from.
        player->set_pause(true);
        QTRY_VERIFY(player->pause());
        // The rows with 0 are absolute seeks, so it does not matter for them where the item was
        // paused.
        if (before > 0.0) {
            player->seek(before);
            // The fallback of -10 is far from every wanted position, so a missing position cannot
            // pass for a match.
            QTRY_VERIFY(qAbs(player->time_pos().value_or(-10) - before) < 0.3);
        }
        QCOMPARE(player->command({QStringLiteral("seek"), position, mode}), QVariant(true));
        if (expected < 0) {
            // The test itself had paused the item, so pause() would already be true. After
            // resuming, a true reading has to come from the item reaching its end.
            player->set_pause(false);
            // The end-of-track rule: paused, position within 2 s of the length.
            QTRY_VERIFY_WITH_TIMEOUT(player->pause() && player->duration() &&
                                         player->time_pos().value_or(0.0) >=
                                             *player->duration() - 2.0,
                                     10000);
        } else {
            // Still paused here, so the position must settle within 0.4 s of the target and stay
            // there.
            QTRY_VERIFY2(qAbs(player->time_pos().value_or(-10) - expected) < 0.4,
                         qPrintable(QString::number(player->time_pos().value_or(-10))));
        }
    }

    // Values outside 0 to 150 are moved to the nearer limit, not refused: 400 reads back as 150
    // and -20 as 0. Text is taken as a number, so "35" gives 35.
    void volume_range_data() {
        QTest::addColumn<QVariant>("asked");
        QTest::addColumn<double>("expected");
        QTest::newRow("150 is allowed") << QVariant(150) << 150.0;
        QTest::newRow("above 150") << QVariant(400.0) << 150.0;
        QTest::newRow("below 0") << QVariant(-20) << 0.0;
        QTest::newRow("as text") << QVariant(QStringLiteral("35")) << 35.0;
    }
    // Writes by property name, so the conversion of the QVariant is tested along with the limits.
    void volume_range() {
        QFETCH(QVariant, asked);
        QFETCH(double, expected);
        auto player = make();
        QVERIFY(play_until_running(*player, _long));
        player->set(QStringLiteral("volume"), asked);
        // libvlc answers the old volume for a moment after a write.
        QTRY_COMPARE(player->volume(), expected);
    }

    void pause_and_resume() {
        auto player = make();
        QVERIFY(play_until_running(*player, _long));
        QCOMPARE(player->get(QStringLiteral("pause")), QVariant(false));
        // libvlc takes a pause or a play in on its own thread; the reading follows the request
        // at once, or a tick in between would undo it.
        player->set(QStringLiteral("pause"), QStringLiteral("yes"));
        // Not polled on purpose: a caller that reads pause right after writing it must see its own
        // request.
        QVERIFY(player->pause());
        // If the position were missing, both readings below would fall back to -1 and look like a
        // held item.
        QTRY_VERIFY(player->time_pos().has_value());
        // Gives libvlc time to really stop before the reference position is taken. Over the next
        // 600 ms a playing item would move by about 0.6 s, far beyond the 0.05 s allowed.
        QTest::qWait(300);
        const double held = player->time_pos().value_or(-1);
        QTest::qWait(600);
        QVERIFY(qAbs(player->time_pos().value_or(-1) - held) < 0.05);
        player->set_pause(false);
        QVERIFY(!player->pause());
        QTRY_VERIFY(player->time_pos().value_or(0) > held + 0.2);
    }

    // A load that is not to play yet pauses right after play, while libvlc is still opening the
    // item; the item must wait at its start and play on the next un-pause, not stop.
    void pause_right_after_play_holds_the_item() {
        auto player = make();
        // The first round starts with nothing loaded; the later ones load over an item that is
        // playing, since each round ends with playback running.
        for (int round = 0; round < 4; ++round) {
            player->play(_long);
            player->set_pause(true);
            QVERIFY(player->pause());
            // Longer than the 0.5 s limit below, so an item that started in spite of the pause has
            // time to give itself away.
            QTest::qWait(700);
            QVERIFY2(player->pause(), "the item played although it was paused");
            // An item that has no position yet counts as 0, that is, as waiting at its start.
            const double held = player->time_pos().value_or(0);
            QVERIFY2(held < 0.5, qPrintable(QString::number(held)));
            player->set_pause(false);
            QTRY_VERIFY_WITH_TIMEOUT(player->time_pos().value_or(0) > held + 0.2, 5000);
        }
    }

    // libvlc stops reporting positions a little before the stated length and then ends; the
    // end-of-track rule must still see a paused item at its end.
    void ended_item_keeps_its_end_position() {
        auto player = make();
        QVERIFY(play_until_running(*player, _short));
        // No pause is requested in this test, so a true pause() is the player's own sign of the
        // end. The position condition rules out a reading from before the item got going.
        QTRY_VERIFY_WITH_TIMEOUT(player->pause() && player->time_pos().value_or(0) > 2.0, 10000);
        const auto length = player->duration();
        QVERIFY(length.has_value());
        QVERIFY(qAbs(*length - 4.0) < 0.3);
        // The end state has to last, not just show up in one reading. For a length of 4 s the
        // position must still be 2 s or more after this wait.
        QTest::qWait(500);
        QVERIFY(player->pause());
        QVERIFY2(player->time_pos().value_or(0) >= *length - 2.0,
                 qPrintable(QString::number(player->time_pos().value_or(-1))));
    }

    // The rows mix hyphens, underscores and upper case, and several read the property back in the
    // other spelling: a value written as ab_loop_a must be found as ab-loop-a. Numbers given as
    // text come back as numbers ("7.5" as 7.5), while the properties that are only stored return
    // the text they were given.
    void set_property_command_reaches_the_setter_data() {
        QTest::addColumn<QVariantList>("words");
        QTest::addColumn<QString>("property");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("set_property volume")
            << QVariantList{"set_property", "volume", 40} << "volume" << QVariant(40.0);
        QTest::newRow("set-property speed")
            << QVariantList{"set-property", "speed", 1.5} << "speed" << QVariant(1.5);
        QTest::newRow("upper case, property with _")
            << QVariantList{"SET_PROPERTY", "ab_loop_a", "7.5"} << "ab-loop-a" << QVariant(7.5);
        QTest::newRow("ab loop cleared by no")
            << QVariantList{"set_property", "ab-loop-b", "no"} << "ab_loop_b" << QVariant("no");
        QTest::newRow("mpv-only property stored")
            << QVariantList{"set_property", "keep_open", "yes"} << "keep-open" << QVariant("yes");
        QTest::newRow("mute stored only")
            << QVariantList{"set_property", "mute", "yes"} << "mute" << QVariant("yes");
    }
    void set_property_command_reaches_the_setter() {
        QFETCH(QVariantList, words);
        QFETCH(QString, property);
        QFETCH(QVariant, expected);
        auto player = make();
        QVERIFY(play_until_running(*player, _long));
        QCOMPARE(player->command(words), QVariant(true));
        // Reads through get with the row's own spelling, so the getter has to map names the same
        // way as the command does.
        QTRY_COMPARE(player->get(property), expected);
    }

    // True means that the command was taken, an invalid QVariant that it was not. A seek whose
    // position is missing or not a number is answered like an unknown command.
    void command_results_data() {
        QTest::addColumn<QVariantList>("words");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("video-remove") << QVariantList{"video-remove", "0"} << QVariant(true);
        QTest::newRow("playlist-clear is not handled")
            << QVariantList{"playlist-clear"} << QVariant();
        QTest::newRow("af is not handled") << QVariantList{"af", "set", "loudnorm"} << QVariant();
        QTest::newRow("seek without a position") << QVariantList{"seek"} << QVariant();
        QTest::newRow("seek to a word") << QVariantList{"seek", "soon", "absolute"} << QVariant();
    }
    void command_results() {
        QFETCH(QVariantList, words);
        QFETCH(QVariant, expected);
        auto player = make();
        QVERIFY(play_until_running(*player, _long));
        QCOMPARE(player->command(words), expected);
        QVERIFY(!player->pause()); // nothing above disturbs the playing item
    }

    void stop_and_quit_stop_the_item_data() {
        QTest::addColumn<QString>("word");
        QTest::newRow("stop") << "stop";
        QTest::newRow("quit") << "quit";
    }
    // Both words end the item but not the player: the position becomes empty and pause reads true,
    // yet the player stays alive and can load again. That differs from terminate, after which play
    // does nothing.
    void stop_and_quit_stop_the_item() {
        QFETCH(QString, word);
        auto player = make();
        QVERIFY(play_until_running(*player, _long));
        QCOMPARE(player->command({word}), QVariant(true));
        QTRY_VERIFY(!player->time_pos().has_value());
        QVERIFY(player->pause());
        QVERIFY(player->alive());
        QVERIFY(play_until_running(*player, _long)); // the player is still usable
    }

    // The reply is true even with nothing to attach to, so it cannot show what happened. The log
    // and the media pointer can: no slave line, and no media created by the command.
    void video_add_before_any_load_is_silent() {
        auto player = make();
        LogLines log;
        QCOMPARE(player->command({QStringLiteral("video-add"), _cdg}), QVariant(true));
        QVERIFY(!log.has_line_starting(QStringLiteral("[VLC] slave/sub")));
        QVERIFY(player->vlc_media() == nullptr);
    }

    void video_add_attaches_to_the_current_media() {
        auto player = make();
        QVERIFY(play_until_running(*player, _short));
        // Collecting starts after the item runs and before the command, so the line looked for
        // comes from this video-add.
        LogLines log;
        QCOMPARE(player->command({QStringLiteral("video-add"), _cdg}), QVariant(true));
        QVERIFY(log.lines().contains(QStringLiteral("[VLC] slave/sub: ") + _cdg));
    }

    // Before the first load, unknown times are empty and pause is true. The two mpv properties
    // give an invalid QVariant, which a caller can tell from false. An unset loop point reads "no"
    // here, whereas after terminate it is invalid.
    void nothing_loaded_answers_none() {
        auto player = make();
        QVERIFY(!player->duration().has_value());
        QVERIFY(!player->time_pos().has_value());
        QVERIFY(player->pause());
        QCOMPARE(player->get(QStringLiteral("eof-reached")), QVariant());
        QCOMPARE(player->get(QStringLiteral("idle_active")), QVariant());
        QCOMPARE(player->ab_loop_a(), QVariant(QStringLiteral("no")));
        QCOMPARE(player->speed(), 1.0);
        QCOMPARE(player->backend(), QStringLiteral("vlc"));
        QVERIFY(player->has_seek_fast() && player->has_set_prop_fast());
    }

    void fast_forms_act_without_a_reply() {
        auto player = make();
        QVERIFY(play_until_running(*player, _long));
        player->seek_fast(20.0);
        // Only a lower bound, because the item plays on after the jump. The 0.2 s of slack lets
        // the seek land slightly before 20.
        QTRY_VERIFY(player->time_pos().value_or(0) >= 19.8);
        player->set_prop_fast(QStringLiteral("speed"), 2.0);
        QTRY_COMPARE(player->speed(), 2.0);
        player->set_speed(0.0); // none or 0 means normal speed
        QTRY_COMPARE(player->speed(), 1.0);
    }

    // The expected log line tells the reasons apart: a video-site address, a capture device or an
    // empty path. The mixed-case host and the long googlevideo.com subdomain show that hosts are
    // matched without regard to case and also below the site's domain.
    void refused_locations_leave_the_item_playing_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("log_prefix");
        const QString refuse =
            QStringLiteral("[VLC] refuse raw YouTube URL (download to cache first): ");
        QTest::newRow("video-site page") << "https://www.YouTube.com/watch?v=abcdefghijk" << refuse;
        QTest::newRow("short link") << "https://youtu.be/abcdefghijk" << refuse;
        QTest::newRow("stream host")
            << "https://rr3---sn-abc.googlevideo.com/videoplayback?x=1" << refuse;
        QTest::newRow("desktop capture") << "screen://"
                                         << "[VLC] play: refused location";
        QTest::newRow("camera") << "v4l2:///dev/video0"
                                << "[VLC] play: refused location";
        QTest::newRow("windows capture") << "dshow://"
                                         << "[VLC] play: refused location";
        QTest::newRow("empty") << ""
                               << "[VLC] play: empty path";
    }
    void refused_locations_leave_the_item_playing() {
        QFETCH(QString, link);
        QFETCH(QString, log_prefix);
        auto player = make();
        QVERIFY(play_until_running(*player, _long));
        // Kept to compare pointers later. loadfile replies true for a refused location too, so an
        // unchanged media and a position that moves on are what prove that the old item was left
        // alone.
        libvlc_media_t* playing = player->vlc_media();
        const double before = player->time_pos().value_or(0);
        LogLines log;
        QCOMPARE(player->command({QStringLiteral("loadfile"), link, QStringLiteral("replace")}),
                 QVariant(true));
        QVERIFY2(log.has_line_starting(log_prefix), qPrintable(log.lines().join('\n')));
        QVERIFY(player->vlc_media() == playing);
        QTRY_VERIFY(player->time_pos().value_or(0) > before + 0.3);
        QVERIFY(!player->pause());
    }

    void http_link_and_file_url_play_data() {
        QTest::addColumn<bool>("http");
        QTest::newRow("http") << true;
        QTest::newRow("file url") << false;
    }
    void http_link_and_file_url_play() {
        QFETCH(bool, http);
        QFile file(_long);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // Declared before the player and therefore destroyed after it, so the player never
        // outlives the server it streams from.
        StubHttpServer server(serving(bytes, "audio/mpeg"));
        auto player = make();
        const QString link = http ? server.base_url() + QStringLiteral("/song.mp3")
                                  : QUrl::fromLocalFile(_long).toString();
        QVERIFY2(play_until_running(*player, link), qPrintable(link));
    }

    void replaced_media_is_the_current_one() {
        auto player = make();
        QVERIFY(play_until_running(*player, _long));
        // Used only as an address to compare with and never dereferenced, since the player may
        // have released this media after the next load.
        libvlc_media_t* first = player->vlc_media();
        QVERIFY(play_until_running(*player, _short));
        QVERIFY(player->vlc_media() != nullptr && player->vlc_media() != first);
        QTRY_VERIFY(qAbs(player->duration().value_or(0) - 4.0) < 0.3);
    }

    // "null" or "no" for vo, in upper or lower case, and false for video each select audio-only;
    // another vo value such as "gpu" does not.
    void audio_only_options_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("audio_only");
        QTest::newRow("vo null") << "vo" << QVariant("null") << true;
        QTest::newRow("vo NO") << "vo" << QVariant("NO") << true;
        QTest::newRow("video false") << "video" << QVariant(false) << true;
        QTest::newRow("vo gpu") << "vo" << QVariant("gpu") << false;
    }
    void audio_only_options() {
        QFETCH(QString, name);
        QFETCH(QVariant, value);
        QFETCH(bool, audio_only);
        // Must exist before the player, because the line checked below is written while the player
        // is built.
        LogLines log;
        auto player = make({{name, value}, {QStringLiteral("volume"), 0}});
        QCOMPARE(player->audio_only(), audio_only);
        // The list is searched for a whole line, so the plain "player ready" does not match the
        // longer audio-only one.
        QVERIFY(log.lines().contains(audio_only ? QStringLiteral("[VLC] player ready (audio-only)")
                                                : QStringLiteral("[VLC] player ready")));
        QVERIFY(play_until_running(*player, _short));
    }

    void neutral_answers_after_terminate() {
        auto player = make();
        QVERIFY(play_until_running(*player, _long));
        // Sets a loop point so that the check below shows terminate dropping it: it then reads as
        // invalid, neither 3.0 nor "no".
        player->set_ab_loop_a(3.0);
        player->terminate();
        QVERIFY(!player->alive());
        QVERIFY(player->vlc_media_player() == nullptr && player->vlc_instance() == nullptr);
        QCOMPARE(player->volume(), 100.0);
        QVERIFY(player->pause());
        QVERIFY(!player->time_pos().has_value());
        QVERIFY(!player->duration().has_value());
        QCOMPARE(player->speed(), 1.0);
        QVERIFY(!player->fullscreen());
        QCOMPARE(player->ab_loop_a(), QVariant());
        QCOMPARE(player->get(QStringLiteral("keep-open")), QVariant());
        // Calls that arrive after terminate must do nothing: no media appears, and a second
        // terminate is allowed.
        player->set_volume(50);
        player->play(_short);
        QVERIFY(player->vlc_media() == nullptr);
        player->terminate();
    }
};

MORVELIN_TEST_MAIN(TestLibVlcMode)
#include "tst_libvlc_mode.moc"
