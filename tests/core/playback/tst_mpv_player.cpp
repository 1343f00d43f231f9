// ctest-labels: unit
// MPVPlayer against the stand-in mpv: what reaches mpv's socket, how replies are picked out of
// what comes back, and how the player behaves when mpv misbehaves or disappears.
#include "core/discovery.h"
#include "core/libvlc_api.h"
#include "core/playback/mpv_player.h"
#include "support/fake_mpv.h"
#include "support/stdout_capture.h"
#include "support/test_env.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <csignal>
#include <sys/types.h>

using namespace morvelin;
using morvelin::test::FakeMpv;

namespace {

using json = ordered_json;

bool process_exists(qint64 pid) {
    // Signal 0 delivers nothing and just tests for the process. The check for a positive pid
    // matters because kill() takes 0 and negative numbers as process groups. A process that has
    // ended but was not yet waited for still counts as existing.
    return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0;
}

// Taken before and after a start to show that no socket folder was left behind.
QStringList ipc_folders() {
    return QDir(QDir::tempPath()).entryList({"mpv-morvelin-*"}, QDir::Dirs | QDir::NoDotAndDotDot);
}

std::unique_ptr<MPVPlayer> start(const PlayerOptions& options = {}) {
    return std::make_unique<MPVPlayer>(std::nullopt, options);
}

// What a dead or unanswering player gives for every property.
void verify_neutral(MPVPlayer& p) {
    // The fallbacks are usable values rather than zeros: full volume, normal speed, paused. Times
    // and loop points have no harmless number and come back empty. A failing QCOMPARE here leaves
    // just this helper, so the calling test runs on.
    QCOMPARE(p.volume(), 100.0);
    QCOMPARE(p.pause(), true);
    QVERIFY(!p.time_pos());
    QVERIFY(!p.duration());
    QCOMPARE(p.speed(), 1.0);
    QCOMPARE(p.fullscreen(), false);
    QVERIFY(!p.ab_loop_a().isValid());
    QVERIFY(!p.ab_loop_b().isValid());
}

} // namespace

// Tests reach into the player's underscore members (process, socket, request counter) to cause
// failures and to check what is left afterwards.
class TestMpvPlayer : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        // A temporary folder of this program's own, so other programs' players do not show up
        // among the IPC folders counted here.
        qputenv("TMPDIR", QFile::encodeName(test::env().make_dir("tmp")));
    }
    // QtTest calls this before each test and each data row. It takes back what a row changed in
    // tools(), such as MPV_AVAILABLE set to false in start_failures.
    void init() { tools() = ToolState{}; }

    void starts_mpv_with_its_arguments_in_a_private_folder() {
        FakeMpv fake(test::env().make_dir("fake"));
        auto p = std::make_unique<MPVPlayer>(QStringLiteral("4711"),
                                             PlayerOptions{{"af", ""}, {"volume", 0}});
        QVERIFY(p->alive());
        QCOMPARE(p->backend(), QStringLiteral("mpv"));
        QCOMPARE(fake.starts().size(), 1);
        const QStringList args = fake.starts().first();
        // The first recorded argument is the program itself, so the comparison with mpv_arguments
        // starts at the second.
        QCOMPARE(args.first(), fake.program());
        // The expected list is built from the player's own socket path, which is not known until
        // it has started.
        QCOMPARE(args.mid(1), MPVPlayer::mpv_arguments(*p->_sock_path, QStringLiteral("4711"),
                                                       {{"af", ""}, {"volume", 0}}));
        QVERIFY(args.contains("--volume=0"));

        const QFileInfo folder(QFileInfo(*p->_sock_path).absolutePath());
        QCOMPARE(folder.absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
        // Qt reports the current user's rights next to the owner's, so the user bits are masked
        // out first. What remains must be exactly read, write and enter for the owner, with
        // nothing for group or others.
        QCOMPARE(folder.permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY(QFileInfo(*p->_sock_path).fileName().startsWith("mpv-morvelin-"));
        QVERIFY(QFileInfo(*p->_sock_path).fileName().endsWith(".sock"));
    }

    void first_request_sets_volume_100() {
        FakeMpv fake(test::env().make_dir("fake"));
        // The option asks for volume 0, yet the first request on the socket sets 100: the start's
        // own write comes after the command line and wins.
        auto p = start({{"volume", 0}});
        const auto got = fake.received();
        QVERIFY(!got.isEmpty());
        QCOMPARE(QString::fromStdString(got.first()["raw"].get<std::string>()),
                 QStringLiteral(R"({"command":["set_property","volume",100],"request_id":1})"));
        QCOMPARE(p->volume(), 100.0);
        // The counter holds the last id used: 1 went to the volume write at the start, 2 to the
        // read just above.
        QCOMPARE(p->_request_id, qint64(2));
    }

    void reply_is_picked_out_data() {
        QTest::addColumn<QByteArray>("rule");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("plain") << QByteArray("{}") << QVariant(12.5);
        // With the reply arriving in two pieces, the player has to keep the first one and go on
        // reading until the newline.
        QTest::newRow("split in two writes") << QByteArray(R"({"split_ms":150})") << QVariant(12.5);
        // Here the awaited answer comes behind an event, a reply to an earlier request, an empty
        // line, junk and an event carrying the awaited id. Taking the first thing that looks like
        // a reply would give 999 instead of 12.5.
        QTest::newRow("events, stale ids and junk first")
            << QByteArray::fromStdString(
                   json{{"before",
                         {json{{"event", "playback-restart"}}.dump(),
                          R"({"request_id":$PREV,"error":"success","data":999})", "", "not json",
                          R"({"event":"seek","request_id":$ID})"}}}
                       .dump())
            << QVariant(12.5);
        QTest::newRow("error reply")
            << QByteArray(R"({"error":"property unavailable"})") << QVariant();
    }
    void reply_is_picked_out() {
        QFETCH(QByteArray, rule);
        QFETCH(QVariant, expected);
        FakeMpv fake(test::env().make_dir("fake"));
        json r = json::parse(rule.toStdString());
        // Each row gives just the misbehaviour; the request it applies to is added here, so the
        // start's volume write is answered normally.
        r["when"] = {"get_property", "duration"};
        fake.set_script({{"properties", {{"duration", 12.5}}}, {"rules", {r}}});
        auto p = start();
        p->_command_noreply({"set_property", "speed", 1.0}); // leaves a reply unread
        const std::optional<double> duration = p->duration();
        // An invalid expected value means that no duration may be returned. The player must stay
        // alive all the same, since an error reply is still an answer.
        QCOMPARE(duration.has_value(), expected.isValid());
        if (duration) QCOMPARE(*duration, expected.toDouble());
        QVERIFY(p->alive());
        QCOMPARE(p->speed(), 1.0);
    }

    void neutral_values_data() {
        QTest::addColumn<bool>("kill_engine");
        QTest::newRow("every property unavailable") << false;
        QTest::newRow("engine dead") << true;
    }
    void neutral_values() {
        QFETCH(bool, kill_engine);
        FakeMpv fake(test::env().make_dir("fake"));
        // The rule names no property, so it covers each get_property, while the volume write
        // during start-up is still accepted.
        fake.set_script(
            {{"rules", {{{"when", {"get_property"}}, {"error", "property unavailable"}}}}});
        auto p = start();
        if (kill_engine) {
            ::kill(static_cast<pid_t>(p->_proc->processId()), SIGKILL);
            // Waiting for the process to end makes the next write meet a dead engine for certain,
            // instead of racing with the signal.
            QVERIFY(p->_proc->waitForFinished(2000));
            test::StdoutCapture log;
            p->set_volume(50); // the first request after the kill finds the engine gone
            QVERIFY(log.finish().contains("[MPV IPC] send error: "));
            QVERIFY(!p->alive());
        }
        verify_neutral(*p);
        QVERIFY(!p->command({"get_property", "volume"}).isValid());
        // Both rows read the same neutral values, so alive() is what tells an unavailable property
        // from a dead engine.
        QCOMPARE(p->alive(), !kill_engine);
    }

    void a_stall_marks_the_player_dead_for_good() {
        FakeMpv fake(test::env().make_dir("fake"));
        fake.set_script({{"rules", {{{"when", {"get_property", "time-pos"}}, {"stall", true}}}}});
        auto p = start();
        // Past the start-up window, in which mpv may answer slowly.
        QTest::qWait(5100);
        test::StdoutCapture log;
        QElapsedTimer t;
        t.start();
        QVERIFY(!p->time_pos());
        // A running player waits about one second for an answer. The lower bound shows that it did
        // wait; the upper one leaves room for a loaded machine.
        QVERIFY2(t.elapsed() >= 900 && t.elapsed() < 3000,
                 qPrintable(QString::number(t.elapsed())));
        // The hung mpv costs that one wait: until it counts as hung, nothing waits for it.
        t.restart();
        verify_neutral(*p);
        QVERIFY(p->alive());
        QVERIFY2(t.elapsed() < 200, "an unanswered player waits for nothing");
        QElapsedTimer since_stall;
        since_stall.start();
        // The comma expression makes each poll read time_pos first and then look at alive(), so
        // the player gets a chance to notice how long mpv has been silent.
        QTRY_VERIFY_WITH_TIMEOUT((p->time_pos(), !p->alive()), 7000);
        // Silence counts from the unanswered request. About 1 of the 5 seconds was spent in the
        // first read, which leaves about 4; 3500 ms allows for some slack.
        QVERIFY2(since_stall.elapsed() > 3500, qPrintable(QString::number(since_stall.elapsed())));

        t.restart();
        verify_neutral(*p);
        p->play("/music/a.mp3");
        p->_command_noreply({"stop"});
        QVERIFY2(t.elapsed() < 200, "a dead player answers at once");
        const QString text = log.finish();
        QCOMPARE(text.count("[MPV IPC] send error: timed out"), 1);
        QCOMPARE(text.count("[MPV IPC] no answer for 5 s: player dead"), 1);
        // Two lines in all: the many reads and writes made on the unanswering and then dead player
        // must not add a message each.
        QCOMPARE(log.lines().size(), 2);
    }

    // mpv opens its socket before its window and audio are up: on a loaded machine its first
    // answer can take longer than the second that marks a running player dead.
    void a_slow_first_answer_leaves_the_player_alive() {
        FakeMpv fake(test::env().make_dir("fake"));
        // The rule applies once and holds the answer to the start's volume write for 2500 ms, well
        // past the one second a running player is given.
        fake.set_script(
            {{"rules",
              {{{"when", {"set_property", "volume", 100}}, {"times", 1}, {"delay_ms", 2500}}}}});
        test::StdoutCapture log;
        auto p = start();
        QVERIFY(p->alive());
        QCOMPARE(p->volume(), 100.0);
        QCOMPARE(log.finish().count("[MPV IPC] send error"), 0);
    }

    // mpv's core stays busy for a while after it starts (its window, its audio) and while it
    // opens a file (decoders, the video output), which a loaded machine can stretch past a
    // second: a slow answer then is no dead player.
    void a_slow_answer_while_mpv_is_busy_leaves_the_player_alive_data() {
        QTest::addColumn<bool>("opening");
        QTest::newRow("just started") << false;
        QTest::newRow("opening a file") << true;
    }
    void a_slow_answer_while_mpv_is_busy_leaves_the_player_alive() {
        QFETCH(bool, opening);
        FakeMpv fake(test::env().make_dir("fake"));
        fake.set_script(
            {{"rules",
              {{{"when", {"get_property", "volume"}}, {"times", 1}, {"delay_ms", 2500}}}}});
        auto p = start();
        test::StdoutCapture log;
        // The write makes the next volume() ask mpv instead of using a kept answer, and 40 can be
        // told from the neutral 100.
        p->set_volume(40);
        // Waiting out the start-up window first leaves the opening file as the one reason for the
        // player to be patient in this row.
        if (opening) {
            QTest::qWait(5100); // past the start-up window
            p->play("/music/a.mp3");
        }
        // The read has to sit through the 2500 ms delay and return the real 40, not give up after
        // a second with 100.
        QCOMPARE(p->volume(), 40.0);
        QVERIFY(p->alive());
        QCOMPARE(log.finish().count("[MPV IPC] send error"), 0);
    }

    // Mid-song a loaded machine can still hold one answer past the second: that read goes
    // without, and the player is back once mpv's late answer shows it was only slow.
    void a_late_answer_mid_song_leaves_the_player_alive() {
        FakeMpv fake(test::env().make_dir("fake"));
        fake.set_script(
            {{"rules",
              {{{"when", {"get_property", "volume"}}, {"times", 1}, {"delay_ms", 2500}}}}});
        auto p = start();
        QTest::qWait(5100); // past the start-up window
        test::StdoutCapture log;
        p->set_volume(40);
        QElapsedTimer t;
        t.start();
        QCOMPARE(p->volume(), 100.0); // no answer in time: the neutral value
        QVERIFY2(t.elapsed() < 2000, qPrintable(QString::number(t.elapsed())));
        QVERIFY(p->alive());
        // The late answer is due about 2.5 s after the request. Until it arrives reads give 100;
        // after it they reach mpv again, and the rule no longer delays them.
        QTRY_COMPARE_WITH_TIMEOUT(p->volume(), 40.0, 5000);
        QVERIFY(p->alive());
        const QString text = log.finish();
        // One message for the slow spell and one for its end, however many polls fell in between.
        QCOMPARE(text.count("[MPV IPC] send error: timed out"), 1);
        QCOMPARE(text.count("[MPV IPC] mpv answers again"), 1);
    }

    void end_of_stream_answers_none_then_the_player_is_dead() {
        FakeMpv fake(test::env().make_dir("fake"));
        fake.set_script({{"rules", {{{"when", {"get_property", "duration"}}, {"close", true}}}}});
        auto p = start();
        test::StdoutCapture log;
        QVERIFY(!p->duration());
        QCOMPARE(p->volume(), 100.0);
        QVERIFY(!p->alive());
        QVERIFY(log.finish().contains("[MPV IPC] send error: connection closed"));
    }

    void start_failures_data() {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QString>("executable"); // empty: the stand-in; "-": mpv not found
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("background");
        // Four failures, each with both ways of starting, make eight rows. The same message is
        // expected whether the caller waits or not.
        for (const bool background : {false, true}) {
            const char* start = background ? "in the background" : "waiting";
            QTest::addRow("mpv exits during start-up, %s", start)
                << QByteArray(R"({"exit_at_start":3})") << ""
                << "mpv terminó inesperadamente al arrancar" << background;
            QTest::addRow("mpv never opens its IPC, %s", start)
                << QByteArray(R"({"no_ipc":true})") << "" << "Timeout esperando IPC de mpv"
                << background;
            // The expected text is just a beginning, which is why the test compares with
            // startsWith: the detail after the colon may differ between systems.
            QTest::addRow("mpv does not start, %s", start)
                << QByteArray("{}") << "/nonexistent/mpv" << "No se pudo iniciar mpv: "
                << background;
            QTest::addRow("no engine at all, %s", start)
                << QByteArray("{}") << "-" << "Neither VLC nor mpv is available" << background;
        }
    }
    void start_failures() {
        QFETCH(QByteArray, script);
        QFETCH(QString, executable);
        QFETCH(QString, message);
        QFETCH(bool, background);
        FakeMpv fake(test::env().make_dir("fake"));
        fake.set_script(json::parse(script.toStdString()));
        if (executable == "-")
            tools().MPV_AVAILABLE = false;
        else if (!executable.isEmpty())
            tools().MPV_EXECUTABLE = executable;
        const QStringList folders_before = ipc_folders();
        QString error;
        // A failure can arrive in two ways: thrown by the constructor, or reported by
        // start_progress() through its error text. Both end up in error. The player lives inside
        // the try block, so it is gone before the folders are compared.
        try {
            std::unique_ptr<MPVPlayer> p = std::make_unique<MPVPlayer>(
                std::nullopt, PlayerOptions{},
                background ? PlayerStart::background : PlayerStart::wait);
            // In the background the failure comes from start_progress, within the start-up
            // window.
            StartProgress progress = StartProgress::starting;
            QTRY_VERIFY_WITH_TIMEOUT(
                (progress = p->start_progress(&error)) != StartProgress::starting, 8000);
            // This also catches a waiting start that wrongly succeeds, as its progress would then
            // be something other than failed.
            QCOMPARE(progress, StartProgress::failed);
            QVERIFY(!p->alive());
        } catch (const std::runtime_error& e) {
            error = QString::fromUtf8(e.what());
        }
        QVERIFY2(error.startsWith(message), qPrintable(error));
        QCOMPARE(ipc_folders(), folders_before);
    }

    // Started in the background, the player is given back before mpv has opened its socket,
    // and start_progress() connects once it has.
    void a_background_start_connects_once_mpv_opens_its_socket() {
        FakeMpv fake(test::env().make_dir("fake"));
        // The socket opens after 2000 ms, which leaves time to see the starting state and to try a
        // write and a read before there is a connection.
        fake.set_script(json{{"socket_after_ms", 2000}, {"properties", {{"duration", 12.5}}}});
        auto p = std::make_unique<MPVPlayer>(std::nullopt, PlayerOptions{},
                                             PlayerStart::background);
        QString error;
        QCOMPARE(p->start_progress(&error), StartProgress::starting);
        QVERIFY(!p->alive());
        // A player still coming up takes nothing and answers nothing.
        p->set_volume(40);
        QVERIFY(!p->duration());
        // Polling is part of the work, not just a check: the connection is made inside
        // start_progress(), so a caller has to keep calling it until it stops saying starting.
        QTRY_COMPARE_WITH_TIMEOUT(p->start_progress(&error), StartProgress::ready, 8000);
        QVERIFY(error.isEmpty());
        QVERIFY(p->alive());
        QCOMPARE(p->duration().value_or(0.0), 12.5);
        // The start's own volume write reached mpv, and nothing sent while it came up did.
        QStringList sent;
        for (const json& command : fake.commands())
            sent << QString::fromStdString(command.dump());
        // QStringList::contains compares whole entries, so each command must match exactly as
        // dumped.
        QVERIFY2(sent.contains(R"(["set_property","volume",100])"), qPrintable(sent.join(' ')));
        QVERIFY2(!sent.contains(R"(["set_property","volume",40])"), qPrintable(sent.join(' ')));
    }

    void words_reach_mpv_whole() {
        FakeMpv fake(test::env().make_dir("fake"));
        auto p = start();
        // Sent unescaped, this path would split into two lines and the second would tell mpv to
        // quit.
        const QString path =
            QString::fromUtf8("/m/it's \"x\"]}\n{\"command\":[\"quit\"]}\n\xc3\xa9.mp3");
        p->play(path);
        p->_command_noreply({"set_property", "pause", true});
        QCOMPARE(p->get("path").toString(), path);
        QVERIFY(p->alive());
        const auto got = fake.received();
        // A line cut or merged on the way would not parse as an object, so this checks each
        // request before the details are compared.
        for (const json& entry : got)
            QVERIFY2(entry["request"].is_object(), entry["raw"].dump().c_str());
        // The five are the start's volume write, the loadfile and the unpausing that play() sends,
        // the pause write, and the read of the path.
        QCOMPARE(got.size(), 5);
        QCOMPARE(got[1]["request"]["command"], json({"loadfile", path.toStdString(), "replace"}));
        QVERIFY(got[1]["raw"].get<std::string>().find("\xc3\xa9") != std::string::npos);
        QCOMPARE(got[2]["request"]["command"], json({"set_property", "pause", false}));
        // Id 4 follows from the three requests before it. The form without reply adds "async",
        // which the plain unpausing write has no need of.
        QCOMPARE(QString::fromStdString(got[3]["raw"].get<std::string>()),
                 QStringLiteral(
                     R"({"command":["set_property","pause",true],"request_id":4,"async":true})"));
    }

    void operations_speak_mpv() {
        FakeMpv fake(test::env().make_dir("fake"));
        fake.set_script({{"properties", {{"keep-open", true}}}});
        auto p = start();
        p->stop();
        p->seek(5);
        p->seek(-2, "relative");
        p->seek_fast(3);
        p->set_prop_fast("speed", 1.25);
        p->set_time_pos(7.5);
        // An empty loop point and the text "no" both clear the loop, since mpv's word for an unset
        // point is "no". Text holding a number, such as "4" below, is sent as a number.
        p->set_ab_loop_a(QVariant());
        p->set_ab_loop_a("no");
        p->set_ab_loop_b(2.5);
        p->set_ab_loop_b("4");
        p->set("keep_open", false);
        QCOMPARE(p->get("keep_open"), QVariant(false));
        p->command({"video-add", "/m/a.cdg"});
        p->_command({"video-remove", "0"});
        p->_command({"af", "set", ""});
        QVERIFY(p->has_seek_fast());
        QVERIFY(p->has_set_prop_fast());
        // The list opens with the volume write from the start, so fifteen calls give sixteen
        // commands. Names appear in mpv's hyphenated spelling even where the call used an
        // underscore.
        const json expected = json::parse(
            R"([["set_property","volume",100], ["stop"], ["seek",5.0,"absolute"],)"
            R"( ["seek",-2.0,"relative"], ["seek",3.0,"absolute"], ["set_property","speed",1.25],)"
            R"( ["set_property","time-pos",7.5], ["set_property","ab-loop-a","no"],)"
            R"( ["set_property","ab-loop-a","no"], ["set_property","ab-loop-b",2.5],)"
            R"( ["set_property","ab-loop-b",4.0], ["set_property","keep-open",false],)"
            R"( ["get_property","keep-open"], ["video-add","/m/a.cdg"], ["video-remove","0"],)"
            R"( ["af","set",""]])");
        json sent = json::array();
        for (const json& c : fake.commands())
            sent.push_back(c);
        QCOMPARE(sent, expected);
        const auto got = fake.received();
        // Entries 4 and 5 are seek_fast and set_prop_fast, which go out as async. Entry 3, the
        // ordinary relative seek, must not.
        QVERIFY(got[4]["request"].value("async", false));
        QVERIFY(got[5]["request"].value("async", false));
        QVERIFY(!got[3]["request"].value("async", false));
    }

    void only_local_files_and_web_links_are_loaded_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("loaded");
        QTest::newRow("local file") << "/music/a.mp3" << true;
        QTest::newRow("http link") << "http://127.0.0.1:1/a.mp4" << true;
        QTest::newRow("device") << "av://v4l2:/dev/video0" << false;
        QTest::newRow("filter graph") << "lavfi://sine" << false;
        QTest::newRow("descriptor") << "fd://0" << false;
    }
    void only_local_files_and_web_links_are_loaded() {
        QFETCH(QString, target);
        QFETCH(bool, loaded);
        FakeMpv fake(test::env().make_dir("fake"));
        auto p = start();
        test::StdoutCapture log;
        // The same target goes through four routes: play, a command with a reply, one without, and
        // video-add. A check placed in play() alone would let the other three through.
        p->play(target);
        p->command({"loadfile", target, "replace"});
        p->_command_noreply({"loadfile", target});
        p->command({"video-add", target});
        int loads = 0;
        for (const json& c : fake.commands())
            loads += (c[0] == "loadfile" || c[0] == "video-add") ? 1 : 0;
        QCOMPARE(loads, loaded ? 4 : 0);
        const QString text = log.finish();
        // Each refused route logs its own line, and a refusal is no failure of the connection, so
        // the player stays alive.
        QCOMPARE(text.count("[MPV] refuse "), loaded ? 0 : 4);
        QVERIFY(p->alive());
    }

    void unread_replies_never_block_writes_data() {
        QTest::addColumn<bool>("fast_form");
        QTest::newRow("without reply") << true;
        QTest::newRow("reply not waited for") << false;
    }
    void unread_replies_never_block_writes() {
        // The stand-in writes big replies into a small buffer and stops reading while a write
        // waits, as mpv does: the player keeps up only by reading what piles up.
        QFETCH(bool, fast_form);
        FakeMpv fake(test::env().make_dir("fake"));
        fake.set_script({{"send_buffer", 4096}, {"reply_padding", 4096}});
        auto p = start();
        // 1500 replies of at least 4096 bytes come to about 6 MB. If the player did not read while
        // writing, both sides would end up waiting for each other.
        for (int i = 0; i < 1500; ++i) {
            const double speed = 1.0 + (i % 4) * 0.25;
            if (fast_form)
                p->set_prop_fast("speed", speed);
            else
                p->set_speed(speed);
        }
        QVERIFY(p->alive());
        // The last write has i = 1499, and 1499 % 4 is 3, giving 1.75. Reading that value shows
        // that the backlog was skipped down to the right answer, as the neutral value would be
        // 1.0.
        QCOMPARE(p->speed(), 1.0 + (1499 % 4) * 0.25);
    }

    // A load's commands and the level writes have no answer anyone reads: they are sent in
    // order, and the caller goes on without waiting for mpv. Here mpv stops answering at the
    // first of them; only the next read notices.
    void writes_go_on_without_waiting_for_mpv() {
        FakeMpv fake(test::env().make_dir("fake"));
        fake.set_script({{"rules", {{{"when", {"set_property", "volume", 40}}, {"stall", true}}}}});
        auto p = start();
        p->set_volume(40);
        p->play("/m/a.mp3");
        p->set_pause(true);
        p->seek(12.5);
        p->command_nowait({"video-add", "/m/a.png"});
        p->set("vid", "auto");
        p->stop();
        // Nothing has been read so far, so the player has had no reason to notice the stall.
        QVERIFY(p->alive());
        test::StdoutCapture log;
        QVERIFY(!p->get(QStringLiteral("volume")).isValid());
        // Silent from then on, it counts as hung.
        QTRY_VERIFY_WITH_TIMEOUT((p->get(QStringLiteral("volume")), !p->alive()), 7000);
        QVERIFY(log.finish().contains("[MPV IPC] send error: timed out"));
        // The two are the start's volume 100 and the 40 that triggers the stall; what was written
        // behind them stays unread in the socket.
        QCOMPARE(fake.commands().size(), 2); // the stand-in read no further than the stall
        // These writes use the ordinary form without "async"; not waiting is the player's choice
        // and does not show in the request.
        for (const json& entry : fake.received())
            QVERIFY(!entry["request"].value("async", false));
    }

    // The twin sync reads speed and volume of every player each 50 ms; mpv changes neither by
    // itself, so an answer serves until a request names the property again.
    void speed_and_volume_are_asked_again_after_a_write_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("form");
        // Each way of writing a property is a row of its own, because each has to drop the kept
        // answer. One that forgot to would go on returning the old value.
        for (const char* name : {"speed", "volume"})
            for (const char* form : {"setter", "set", "fast", "noreply", "command"})
                QTest::addRow("%s by %s", name, form) << name << form;
    }
    void speed_and_volume_are_asked_again_after_a_write() {
        QFETCH(QString, name);
        QFETCH(QString, form);
        FakeMpv fake(test::env().make_dir("fake"));
        const double before = name == "speed" ? 1.0 : 100.0;
        const double wanted = name == "speed" ? 1.5 : 40.0;
        fake.set_script({{"properties", {{"speed", 1.0}}}});
        auto p = start();
        // Counts how often mpv itself was asked for this property, which is how a kept answer is
        // told from a fresh one.
        const auto asked = [&] {
            int n = 0;
            for (const json& c : fake.commands())
                n += c == json({"get_property", name.toStdString()}) ? 1 : 0;
            return n;
        };
        const auto read = [&] { return name == "speed" ? p->speed() : p->volume(); };
        QCOMPARE(read(), before);
        QCOMPARE(read(), before);
        QCOMPARE(p->get(name).toDouble(), before);
        // Three reads, one of them through get(), cost a single request: the getters and get()
        // share the kept answer.
        QCOMPARE(asked(), 1);
        if (form == "setter") {
            if (name == "speed")
                p->set_speed(wanted);
            else
                p->set_volume(wanted);
        } else if (form == "set") {
            p->set(name, wanted);
        } else if (form == "fast") {
            p->set_prop_fast(name, wanted);
        } else if (form == "noreply") {
            p->_command_noreply({"set_property", name, wanted});
        } else {
            p->command({"set_property", name, wanted});
        }
        QCOMPARE(read(), wanted);
        // The write dropped the kept value, so the read after it asked a second time. The next
        // read is served from that answer and the count stays at 2.
        QCOMPARE(asked(), 2);
        QCOMPARE(read(), wanted);
        QCOMPARE(asked(), 2);
        QVERIFY(p->alive());
    }

    // From a "loadfile" until the item plays mpv's core answers late (decoders, the outputs, the
    // first frame); the player tells that time from mpv's events, without asking mpv.
    void opening_lasts_until_the_item_plays_data() {
        QTest::addColumn<bool>("entry_named"); // the reply to "loadfile" names entry 7
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<bool>("opening");
        const QString start = R"({"event":"start-file","playlist_entry_id":7})";
        const QString loaded = R"({"event":"file-loaded"})";
        const QString restart = R"({"event":"playback-restart"})";
        QTest::newRow("no word from mpv yet") << true << QStringList{} << true;
        QTest::newRow("loaded, not yet playing") << true << QStringList{start, loaded} << true;
        QTest::newRow("playing") << true << QStringList{start, loaded, restart} << false;
        // This restart comes before the start-file of entry 7, so it belongs to the earlier item
        // and must not end the opening.
        QTest::newRow("a restart of the item before")
            << true << QStringList{restart, start, loaded} << true;
        QTest::newRow("the item before ended")
            << true
            << QStringList{R"({"event":"end-file","reason":"stop","playlist_entry_id":6})", start}
            << true;
        // An item that fails will not send playback-restart. Its end-file has to end the opening,
        // or the player would seem to be opening until the next load.
        QTest::newRow("ended without playing")
            << true
            << QStringList{start, R"({"event":"end-file","reason":"error","playlist_entry_id":7})"}
            << false;
        // Without an entry id in the reply there is nothing to match, so the next start-file, here
        // entry 9, is taken as the loaded item.
        QTest::newRow("reply naming no entry, then the next start plays")
            << false
            << QStringList{R"({"event":"start-file","playlist_entry_id":9})", loaded, restart}
            << false;
    }
    void opening_lasts_until_the_item_plays() {
        QFETCH(bool, entry_named);
        QFETCH(QStringList, events);
        QFETCH(bool, opening);
        FakeMpv fake(test::env().make_dir("fake"));
        json load_rule = {{"when", {"loadfile"}}};
        if (entry_named) load_rule["data"] = {{"playlist_entry_id", 7}};
        json before = json::array();
        for (const QString& line : events)
            before.push_back(line.toStdString());
        // The events are tied to the answer for "path", so the test decides when they arrive: by
        // the time get("path") returns, they have been read in order.
        fake.set_script(
            {{"rules", {load_rule, {{"when", {"get_property", "path"}}, {"before", before}}}}});
        auto p = start();
        QVERIFY(!p->opening_item());
        p->play("/m/a.mp4");
        // The opening begins with the call to play(), before mpv has said anything about the file.
        QVERIFY(p->opening_item());
        // Everything mpv wrote before this answer has been read.
        QCOMPARE(p->get("path").toString(), QStringLiteral("/m/a.mp4"));
        const auto asked = fake.commands().size();
        QCOMPARE(p->opening_item(), opening);
        // The same command count before and after shows that opening_item() works from events
        // already received.
        QCOMPARE(fake.commands().size(), asked);
        // A new load starts the opening afresh, also in the rows where the earlier item already
        // played or failed.
        p->play("/m/b.mp4");
        QVERIFY(p->opening_item());
        QVERIFY(p->alive());
    }

    // Reads asked in one go are all written before the first answer is awaited; each answer finds
    // its read whatever mpv wrote in between, and speed and volume keep theirs as a read does.
    void reads_asked_in_one_go_data() {
        QTest::addColumn<QString>("between"); // what the player does between asking and answers
        QTest::addColumn<int>("speed_asks");  // how often mpv is asked for the speed in all
        // The one request is the one made by ask(): its answer is kept, so the speed() calls at
        // the end add none.
        QTest::newRow("nothing") << "" << 1;
        QTest::newRow("a read of its own") << "read" << 1;
        QTest::newRow("a speed write") << "write" << 2;
    }
    void reads_asked_in_one_go() {
        QFETCH(QString, between);
        QFETCH(int, speed_asks);
        FakeMpv fake(test::env().make_dir("fake"));
        fake.set_script(
            {{"properties", {{"pause", true}, {"time-pos", 3.5}, {"speed", 1.25}}},
             {"rules",
              {{{"when", {"get_property", "time-pos"}},
                {"before",
                 {R"({"event":"playback-restart"})",
                  R"({"request_id":$PREV,"error":"success","data":999})", "not json"}}}}}});
        auto p = start();
        // This read leaves a kept volume behind, so that ask() below has one name it need not
        // send.
        QCOMPARE(p->volume(), 100.0);
        const auto asked_before = fake.commands().size();
        std::unique_ptr<AskedReads> reads =
            p->ask({"pause", "time_pos", "speed", "volume", "duration"});
        // The volume answer is kept; the other four are at mpv before any answer is read.
        QCOMPARE(p->_request_id, qint64(asked_before) + 4);
        if (between == "read") {
            // While waiting for its own answer this read meets the answers to the asked ones. It
            // must put them aside for answers(), not discard them as stale.
            QCOMPARE(p->get("path"), QVariant());
        } else if (between == "write") {
            // The speed was asked before this write, so its answer is still 1.25 and answers()
            // reports that. It must not be kept as the current speed, or the reads below would
            // miss the 2.0.
            p->set_speed(2.0);
        }
        const QVariantList expected{true, 3.5, 1.25, 100.0, QVariant()};
        QCOMPARE(reads->answers(), expected);
        QCOMPARE(p->speed(), between == "write" ? 2.0 : 1.25);
        QCOMPARE(p->speed(), between == "write" ? 2.0 : 1.25);
        int asks = 0;
        for (const json& c : fake.commands())
            asks += c == json({"get_property", "speed"}) ? 1 : 0;
        QCOMPARE(asks, speed_asks);
        QVERIFY(p->alive());
    }

    // mpv opens the file of a "video-add" (an audio song's picture), and the video output for
    // it, before it answers anything else: the player reads as opening until the last request
    // sent behind the add was answered, without asking mpv.
    void adding_a_track_holds_answers_until_its_reply() {
        FakeMpv fake(test::env().make_dir("fake"));
        const json opened =
            json::array({R"({"event":"start-file","playlist_entry_id":7})",
                         R"({"event":"file-loaded"})", R"({"event":"playback-restart"})"});
        // Reading "path" releases the events that end the opening of the song, which leaves the
        // 400 ms held back by video-add as the one thing being measured.
        fake.set_script({{"rules",
                          {{{"when", {"loadfile"}}, {"data", {{"playlist_entry_id", 7}}}},
                           {{"when", {"get_property", "path"}}, {"before", opened}},
                           {{"when", {"video-add"}}, {"delay_ms", 400}}}}});
        auto p = start();
        p->play("/m/a.mp3");
        QCOMPARE(p->get("path").toString(), QStringLiteral("/m/a.mp3"));
        QVERIFY(!p->opening_item());
        const auto asked = fake.commands().size();
        p->command_nowait({QStringLiteral("video-add"), QStringLiteral("/m/picture.png")});
        // Sent behind the add, this write is answered after it, so the player must count as
        // opening until this reply too has arrived.
        p->set(QStringLiteral("vid"), QStringLiteral("auto"));
        QVERIFY(p->opening_item());
        // Polling opening_item() must be enough to take in the replies, as no other call reads
        // from the socket here.
        QTRY_VERIFY_WITH_TIMEOUT(!p->opening_item(), 5000);
        // Nothing more was asked of mpv meanwhile.
        QCOMPARE(fake.commands().size(), asked + 2);
        QVERIFY(p->alive());
    }

    void a_write_that_cannot_finish_marks_the_player_dead() {
        FakeMpv fake(test::env().make_dir("fake"));
        fake.set_script(
            {{"rules", {{{"when", {"get_property", "stop-reading"}}, {"stop_reading", true}}}}});
        auto p = start();
        p->_get_property("stop-reading");
        test::StdoutCapture log;
        QElapsedTimer t;
        t.start();
        // Up to 64 writes of 64 KiB make 4 MiB, meant to overfill the socket's buffers so that a
        // write gets stuck. The loop ends as soon as the player is dead.
        const QString big(64 * 1024, QLatin1Char('x'));
        for (int i = 0; i < 64 && p->alive(); ++i)
            p->_command_noreply({"set_property", "user-data/x", big});
        QVERIFY(!p->alive());
        // The stuck write has its own time limit, so a caller is held up for a bounded time even
        // when mpv no longer takes any bytes.
        QVERIFY2(t.elapsed() < 4000, qPrintable(QString::number(t.elapsed())));
        QVERIFY(log.finish().contains("[MPV IPC] noreply error: write timed out"));
        verify_neutral(*p);
    }

    void terminate_leaves_nothing_data() {
        QTest::addColumn<QString>("before");
        QTest::newRow("running") << "";
        QTest::newRow("killed from outside") << "kill";
        QTest::newRow("stalled") << "stall";
        QTest::newRow("socket closed by someone else") << "close";
    }
    void terminate_leaves_nothing() {
        QFETCH(QString, before);
        FakeMpv fake(test::env().make_dir("fake"));
        fake.set_script({{"rules", {{{"when", {"get_property", "stall"}}, {"stall", true}}}}});
        auto p = start();
        // The pid and paths are noted first because terminate() clears the process and the socket,
        // as checked further down.
        const qint64 pid = p->_proc->processId();
        const QString socket = *p->_sock_path;
        const QString folder = QFileInfo(socket).absolutePath();
        QVERIFY(QFileInfo::exists(socket));
        if (before == "kill") {
            ::kill(static_cast<pid_t>(pid), SIGKILL);
            QTest::qWait(100);
        } else if (before == "stall") {
            p->_get_property("stall");
        } else if (before == "close") {
            // The socket is closed behind the player's back, so terminate() finds no connection
            // over which to ask mpv to quit.
            p->_sock->close();
        }
        p->terminate();
        // The second call finds everything already cleared and must do nothing; the destructor
        // will come by later as well.
        p->terminate();
        // A process that ended but was not waited for would still be found here, so terminate()
        // has to collect it too.
        QVERIFY(!process_exists(pid));
        QVERIFY(!QFileInfo::exists(socket));
        QVERIFY(!QFileInfo::exists(folder));
        QVERIFY(!p->alive());
        QVERIFY(!p->_proc);
        QVERIFY(!p->_sock);
        verify_neutral(*p);
        // Just the undisturbed row can expect a quit command to arrive; in the others mpv is dead,
        // stalled or cut off.
        if (before.isEmpty()) QCOMPARE(fake.commands().last(), json({"quit"}));
    }

    void destroying_the_player_ends_mpv() {
        FakeMpv fake(test::env().make_dir("fake"));
        auto p = start();
        const qint64 pid = p->_proc->processId();
        const QString folder = QFileInfo(*p->_sock_path).absolutePath();
        // No terminate() beforehand: the destructor alone has to end the process and remove the
        // folder.
        p.reset();
        QVERIFY(!process_exists(pid));
        QVERIFY(!QFileInfo::exists(folder));
    }

    void falls_back_to_mpv_when_libvlc_does_not_start() {
        // With libvlc loaded, the VLC player could start and there would be no fallback to see.
        if (libvlc_api()) QSKIP("libvlc is loaded in this process");
        FakeMpv fake(test::env().make_dir("fake"));
        // VLC is declared available although its library is not loaded, so create_player tries it,
        // fails, and has to go on to mpv instead of passing the error up.
        tools().VLC_AVAILABLE = true;
        test::StdoutCapture log;
        auto p = create_player(std::nullopt, {{"af", ""}});
        QVERIFY(log.finish().contains("[VLC] start failed, fallback MPV: "));
        QCOMPARE(p->backend(), QStringLiteral("mpv"));
        QVERIFY(p->alive());
        QCOMPARE(p->volume(), 100.0);
    }
};

MORVELIN_TEST_MAIN_CORE(TestMpvPlayer)
#include "tst_mpv_player.moc"
