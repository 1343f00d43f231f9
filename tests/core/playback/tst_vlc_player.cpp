// ctest-labels: engine
// VLCPlayer on the real libvlc: its volume clamp and remembered volume, its pause rule with the
// replay of an ended item, start-up options, "video-add" and the answers after terminate.
#include "core/playback/vlc_player.h"
#include "support/media_fixtures.h"
#include "support/test_env.h"
#include "support/vlc_support.h"

#include <QtTest/QtTest>

using namespace morvelin;
using namespace morvelin::test;

// Runs a real VLCPlayer on generated media and checks it from two sides: what the player itself
// answers, and what libvlc says about the same media player. initTestCase loads libvlc and makes
// the media and the one video surface before the tests; each test then builds its own player on
// that surface through make. libvlc works on its own threads, so a change is mostly awaited with
// QTRY checks, while answers the player gives by itself are compared at once.
class TestVlcPlayer : public QObject {
    Q_OBJECT

    QString _long;  // 30 s
    // Short enough for a test to wait for its real end.
    QString _short; // 3 s
    QString _video;
    QString _cdg;
    // Shared by the players of all tests. They are locals of the test functions, so each is gone
    // before the surface is.
    std::unique_ptr<QWidget> _surface;

    // Embeds the new player into the shared surface, so it may be called only once initTestCase
    // has made that surface. The caller owns the player, and it is destroyed when the test
    // returns.
    std::unique_ptr<VLCPlayer> make(const PlayerOptions& options = {}) {
        return std::make_unique<VLCPlayer>(window_id(_surface.get()), options);
    }

private Q_SLOTS:
    // A failed check here makes Qt Test skip the test functions, so none of them runs without
    // libvlc or with a media file that could not be made.
    void initTestCase() {
        QString error;
        QVERIFY2(load_libvlc_for_tests(&error), qPrintable(error));
        const QString dir = env().make_dir(QStringLiteral("media"));
        _long = sine_audio(dir + "/long.mp3", 30.0);
        _short = sine_audio(dir + "/short.mp3", 3.0);
        _video = solid_video(dir + "/red.mp4", 5.0, Qt::red);
        _cdg = write_cdg(dir + "/short.cdg", 3.0, Qt::green);
        QVERIFY(!_long.isEmpty() && !_short.isEmpty() && !_video.isEmpty() && !_cdg.isEmpty());
        _surface = make_video_surface();
    }

    void start_up_logs_and_embeds() {
        // Collecting has to begin before the player is made, because the lines looked for are
        // written while it starts up.
        LogLines log;
        auto player = make();
        const QString wid = window_id(_surface.get());
        QVERIFY(log.lines().contains(QStringLiteral("[VLC] embedded into wid=") + wid));
        QVERIFY(log.lines().contains(QStringLiteral("[VLC] player ready wid=") + wid +
                                     QStringLiteral(" no_audio=false")));
        QVERIFY(player->alive());
        QCOMPARE(player->backend(), QStringLiteral("vlcplayer"));
        QVERIFY(!player->has_seek_fast() && !player->has_set_prop_fast());
        QVERIFY(play_until_running(*player, _video));
        // The video output opens some time after playback has begun, hence the wait.
        QTRY_VERIFY(libvlc_api()->libvlc_media_player_has_vout(player->vlc_media_player()) > 0);
    }

    void volume_clamps_to_100_and_remembers_the_ask_data() {
        QTest::addColumn<double>("asked");
        QTest::addColumn<double>("engine");
        QTest::newRow("150") << 150.0 << 100.0;
        QTest::newRow("60") << 60.0 << 60.0;
        QTest::newRow("below 0") << -5.0 << 0.0;
    }
    // Two values are kept apart: the one libvlc plays at and the one that was asked for. An ask of
    // 150 plays at 100 but is answered as 150 after terminate, and -5 plays at 0 but comes back as
    // -5.
    void volume_clamps_to_100_and_remembers_the_ask() {
        QFETCH(double, asked);
        QFETCH(double, engine);
        auto player = make();
        QVERIFY(play_until_running(*player, _long));
        player->set_volume(asked);
        // libvlc answers the old volume for a moment after a write.
        QTRY_COMPARE(player->volume(), engine);
        // Asks libvlc directly as well, so that a player merely repeating a remembered number
        // would not pass.
        QTRY_COMPARE(double(libvlc_api()->libvlc_audio_get_volume(player->vlc_media_player())),
                     engine);
        player->terminate();
        QCOMPARE(player->volume(), asked);
    }

    // The default is 100: a missing volume and a volume of 0 both end there, and 60 is taken as it
    // is.
    void start_volume_from_options_data() {
        QTest::addColumn<QVariant>("option");
        QTest::addColumn<double>("expected");
        QTest::newRow("mixer twin: 0 counts as not given") << QVariant(0) << 100.0;
        QTest::newRow("60") << QVariant(60) << 60.0;
        QTest::newRow("none") << QVariant() << 100.0;
    }
    void start_volume_from_options() {
        QFETCH(QVariant, option);
        QFETCH(double, expected);
        auto player = make({{QStringLiteral("volume"), option}});
        QVERIFY(play_until_running(*player, _long));
        QTRY_COMPARE(player->volume(), expected);
    }

    void no_audio_options_mute_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("no_audio") << "no_audio";
        QTest::newRow("mute") << "mute";
    }
    // Either option wins over a given volume: 80 is passed along, yet the volume reads 0 both
    // before anything is loaded and while an item plays.
    void no_audio_options_mute() {
        QFETCH(QString, name);
        LogLines log;
        auto player = make({{name, true}, {QStringLiteral("volume"), 80}});
        QVERIFY(player->no_audio());
        QVERIFY(log.has_line_starting(QStringLiteral("[VLC] player ready wid=")));
        // The ready line must be the last one of the start-up, as its ending is read from the last
        // line in the log.
        QVERIFY(log.lines().last().endsWith(QStringLiteral("no_audio=true")));
        QCOMPARE(player->volume(), 0.0);
        QVERIFY(play_until_running(*player, _short));
        QCOMPARE(player->volume(), 0.0);
    }

    void vo_null_plays_without_a_picture() {
        auto player = make({{QStringLiteral("vo"), QStringLiteral("null")}});
        QVERIFY(play_until_running(*player, _video));
        // A picture that never comes cannot be polled for: the count is also 0 just before an
        // output opens. The half second gives a wrong output time to show up.
        QTest::qWait(500);
        QCOMPARE(libvlc_api()->libvlc_media_player_has_vout(player->vlc_media_player()), 0u);
    }

    // Follows one item through pause, resume, its end and a replay. The order matters, since
    // set_pause(false) has to act on an item that has already ended.
    void pause_rule_and_replay_after_end() {
        auto player = make();
        QVERIFY(play_until_running(*player, _short));
        player->set(QStringLiteral("pause"), true);
        QTRY_VERIFY(player->pause());
        player->set(QStringLiteral("pause"), false);
        QTRY_VERIFY(!player->pause());
        // The 3 s item has to play out in real time, longer than some waits would allow, so this
        // one gets 10 s.
        QTRY_VERIFY_WITH_TIMEOUT(vlc_state(*player) == libvlc_Ended, 10000);
        // An ended item does not read paused.
        QCOMPARE(player->get(QStringLiteral("pause")), QVariant(false));
        // On an ended item this starts it over. The position check below proves it: above 0 shows
        // it runs, and below 2 shows it began again instead of standing near the 3 s end.
        player->set_pause(false);
        QTRY_VERIFY(vlc_state(*player) == libvlc_Playing);
        QTRY_VERIFY(player->time_pos().value_or(0) > 0.0);
        QVERIFY(*player->time_pos() < 2.0);
    }

    // A stopped item reads paused at position 0, unlike an ended one, which reads not paused.
    // Unpausing plays it again without a new load.
    void pause_false_after_stop_plays_again() {
        auto player = make();
        QVERIFY(play_until_running(*player, _long));
        player->stop();
        QTRY_VERIFY(player->pause());
        QCOMPARE(*player->time_pos(), 0.0);
        player->set_pause(false);
        QTRY_VERIFY(!player->pause() && player->time_pos().value_or(0) > 0.0);
    }

    // The three spellings reach the same setter, and the value may be a number or text: "45" sets
    // 45. With the value left out the volume stays at the 70 it started with.
    void set_property_command_reaches_the_setter_data() {
        QTest::addColumn<QVariantList>("words");
        QTest::addColumn<double>("volume");
        QTest::newRow("set_property") << QVariantList{"set_property", "volume", 30} << 30.0;
        QTest::newRow("set-property") << QVariantList{"set-property", "volume", 35} << 35.0;
        QTest::newRow("set") << QVariantList{"set", "volume", "45"} << 45.0;
        QTest::newRow("two words are ignored") << QVariantList{"set_property", "volume"} << 70.0;
    }
    void set_property_command_reaches_the_setter() {
        QFETCH(QVariantList, words);
        QFETCH(double, volume);
        auto player = make({{QStringLiteral("volume"), 70}});
        QVERIFY(play_until_running(*player, _long));
        // Waits until the starting volume has settled, so that a late 70 is not mistaken for the
        // outcome of the command.
        QTRY_COMPARE(player->volume(), 70.0);
        QCOMPARE(player->command(words), QVariant());
        QTRY_COMPARE(player->volume(), volume);
    }

    // The words yes and no and a plain bool all have to arrive as libvlc's own mute state. That
    // state is read from libvlc each time, not from the player.
    void mute_property() {
        auto player = make();
        QVERIFY(play_until_running(*player, _long));
        const LibVlcApi* vlc = libvlc_api();
        player->command(
            {QStringLiteral("set_property"), QStringLiteral("mute"), QStringLiteral("yes")});
        QTRY_COMPARE(vlc->libvlc_audio_get_mute(player->vlc_media_player()), 1);
        player->command(
            {QStringLiteral("set_property"), QStringLiteral("mute"), QStringLiteral("no")});
        QTRY_COMPARE(vlc->libvlc_audio_get_mute(player->vlc_media_player()), 0);
        player->set(QStringLiteral("mute"), true);
        QTRY_COMPARE(vlc->libvlc_audio_get_mute(player->vlc_media_player()), 1);
        LogLines log;
        // Text that is no yes or no is reported in the log.
        player->set(QStringLiteral("mute"), QStringLiteral("maybe"));
        QVERIFY(log.has_line_starting(QStringLiteral("[VLC] set_property mute: ")));
    }

    void video_add_needs_a_current_media() {
        auto player = make();
        {
            // This log has its own scope because its line also begins with "[VLC] video-add"; the
            // check further down demands that no such line was collected.
            LogLines log;
            player->command({QStringLiteral("video-add"), _cdg});
            QVERIFY(log.lines().contains(
                QStringLiteral("[VLC] video-add ignored (no media, use load_cdg_pair): ") + _cdg));
        }
        QVERIFY(play_until_running(*player, _short));
        LogLines log;
        // With a media loaded, a file that does not exist is passed over without any video-add
        // line, neither ignored nor added.
        player->command({QStringLiteral("video-add"), _cdg + QStringLiteral(".missing")});
        QVERIFY(!log.has_line_starting(QStringLiteral("[VLC] video-add")));
        player->command({QStringLiteral("video-add"), _cdg});
        QVERIFY(log.lines().contains(QStringLiteral("[VLC] video-add soft sub-file: ") + _cdg));
    }

    // Before any load the player answers fixed values instead of empty ones: length and position
    // 0, paused, speed 1.
    void nothing_loaded_answers_zero() {
        auto player = make();
        QCOMPARE(player->duration(), std::optional<double>(0.0));
        QCOMPARE(player->time_pos(), std::optional<double>(0.0));
        QCOMPARE(player->get(QStringLiteral("duration")), QVariant(0.0));
        QVERIFY(player->pause());
        QCOMPARE(player->speed(), 1.0);
        // Item access knows only pause, volume, time-pos and duration.
        QCOMPARE(player->get(QStringLiteral("speed")), QVariant());
        QCOMPARE(player->get(QStringLiteral("eof-reached")), QVariant());
        // The loop point is accepted without complaint but not kept, so reading it back gives an
        // empty value.
        player->set_ab_loop_a(4.0);
        QCOMPARE(player->ab_loop_a(), QVariant());
        QCOMPARE(player->command({QStringLiteral("loadfile"), _long}), QVariant());
    }

    // One player takes the commands in turn, and each step waits until its effect shows, because
    // the next one builds on it: the seek needs a running item, and the second load needs a
    // cleared one.
    void commands_map_onto_libvlc() {
        auto player = make();
        player->command({QStringLiteral("loadfile"), _long, QStringLiteral("replace")});
        QTRY_VERIFY(!player->pause() && player->time_pos().value_or(0) > 0.0);
        player->command({QStringLiteral("seek"), 12.0, QStringLiteral("absolute")});
        QTRY_VERIFY(qAbs(player->time_pos().value_or(0) - 12.0) < 0.5);
        player->set(QStringLiteral("time_pos"), -3.0); // clamped at the start
        // The fallback of 10 keeps a missing position from passing as one near the start.
        QTRY_VERIFY(player->time_pos().value_or(10) < 0.5);
        player->set(QStringLiteral("speed"), 1.5);
        QTRY_COMPARE(player->speed(), 1.5);
        player->command({QStringLiteral("playlist-clear")});
        QTRY_VERIFY(player->pause() && *player->time_pos() == 0.0);
        player->command({QStringLiteral("load"), _short});
        QTRY_VERIFY(!player->pause());
        player->command({QStringLiteral("stop")});
        QTRY_VERIFY(player->pause());
    }

    void refused_locations_leave_the_item_playing_data() {
        QTest::addColumn<QString>("link");
        QTest::newRow("desktop capture") << "screen://";
        QTest::newRow("camera") << "v4l2:///dev/video0";
        QTest::newRow("empty") << "";
    }
    // A refused load must leave the current item alone. The same media pointer shows that it was
    // not replaced, and a position more than 0.3 s further on shows that it still plays, not just
    // that it is still loaded.
    void refused_locations_leave_the_item_playing() {
        QFETCH(QString, link);
        auto player = make();
        QVERIFY(play_until_running(*player, _long));
        libvlc_media_t* playing = player->vlc_media();
        const double before = *player->time_pos();
        LogLines log;
        player->play(link);
        QVERIFY2(log.has_line_starting(QStringLiteral("[VLC] load failed: ")),
                 qPrintable(log.lines().join('\n')));
        QVERIFY(player->vlc_media() == playing);
        QTRY_VERIFY(player->time_pos().value_or(0) > before + 0.3);
    }

    // Calling terminate twice must do no harm. Afterwards the libvlc pointers are null and the
    // getters answer their resting values, except for the volume, which stays at the 80 last asked
    // for.
    void neutral_answers_after_terminate() {
        auto player = make();
        QVERIFY(play_until_running(*player, _long));
        player->set_volume(80);
        player->terminate();
        player->terminate();
        QVERIFY(!player->alive());
        QVERIFY(player->vlc_media_player() == nullptr && player->vlc_media() == nullptr);
        QCOMPARE(player->volume(), 80.0);
        QVERIFY(player->pause());
        QCOMPARE(player->time_pos(), std::optional<double>(0.0));
        QCOMPARE(player->duration(), std::optional<double>(0.0));
        QCOMPARE(player->speed(), 1.0);
        QVERIFY(!player->fullscreen());
        player->play(_short); // skipped
        QVERIFY(player->vlc_media() == nullptr);
    }
};

MORVELIN_TEST_MAIN(TestVlcPlayer)
#include "tst_vlc_player.moc"
