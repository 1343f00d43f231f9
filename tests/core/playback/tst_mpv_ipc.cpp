// ctest-labels: unit
// The rules of mpv's command line and IPC lines, without a process.
#include "core/discovery.h"
#include "core/playback/mpv_ipc.h"
#include "core/playback/mpv_player.h"
#include "support/test_env.h"

using namespace morvelin;

// Checks the text side of talking to mpv: options become an argument list, requests become JSON
// lines, and lines coming back are cut from a buffer and judged. These are plain function calls
// whose results are compared with exact lists or bytes, so a change in order or spelling fails
// here before a socket is involved. Slots ending in "_data" fill a table, and QtTest runs the slot
// of the same name once per row. The state shared between tests is tools(), which the yt-dlp test
// sets and puts back.
class TestMpvIpc : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void fixed_arguments_come_first() {
        const QStringList args = MPVPlayer::mpv_arguments("/run/x/mpv.sock", QStringLiteral("4711"),
                                                          {{"af", ""}, {"volume", 0}});
        // The whole list is compared, order included, so an argument added to the fixed part must
        // be added here too. The caller's options come last because mpv lets a later option
        // override an earlier one.
        const QStringList expected{"--idle=yes",
                                   "--force-window=immediate",
                                   "--keep-open=yes",
                                   "--loop-file=no",
                                   "--no-input-default-bindings",
                                   "--no-terminal",
                                   "--input-ipc-server=/run/x/mpv.sock",
                                   "--vo=gpu",
                                   "--hwdec=auto",
                                   "--sub-auto=all",
                                   "--osc=no",
                                   "--osd-level=0",
                                   "--no-audio-display",
                                   "--image-display-duration=inf",
                                   "--ytdl=yes",
                                   "--script-opts-append=ytdl_hook-exclude=.",
                                   "--wid=4711",
                                   "--af=",
                                   "--volume=0"};
        QCOMPARE(args, expected);
        // Without a window id the argument is left out altogether, not passed with an empty value.
        QVERIFY(!MPVPlayer::mpv_arguments("/s", std::nullopt, {}).join(' ').contains("--wid"));
    }

    // The ytdl hook knows the found yt-dlp from its start: a change made just before a load can
    // reach the hook after the load's own hook ran. One list item, so a comma stays in the path.
    void the_found_yt_dlp_is_given_at_start() {
        tools().YTDLP_EXECUTABLE = QStringLiteral("/opt/a,b/yt-dlp");
        const QStringList args =
            MPVPlayer::mpv_arguments("/s", QStringLiteral("9"), {{"ao", "null"}});
        // Reset before the comparison, because a failing QCOMPARE returns from the slot at once
        // and would leave the path set for the tests that follow.
        tools().YTDLP_EXECUTABLE.reset();
        QCOMPARE(args.mid(args.size() - 3),
                 QStringList({"--wid=9", "--script-opts-append=ytdl_hook-ytdl_path=/opt/a,b/yt-dlp",
                              "--ao=null"}));
    }

    void option_mapping_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("argument");
        QTest::newRow("empty text") << "af" << QVariant("") << "--af=";
        // An invalid QVariant is written like empty text: the option is still passed, with nothing
        // after the equals sign.
        QTest::newRow("none") << "af" << QVariant() << "--af=";
        // Underscores in option names become hyphens, and false is spelled "no", so keep_open set
        // to false gives "--keep-open=no".
        QTest::newRow("false") << "keep_open" << QVariant(false) << "--keep-open=no";
        QTest::newRow("false force window")
            << "force_window" << QVariant(false) << "--force-window=no";
        QTest::newRow("true") << "osc" << QVariant(true) << "--osc";
        // A number zero must not be mistaken for false, which would give "--osd-level=no", nor be
        // dropped as empty.
        QTest::newRow("zero") << "osd_level" << QVariant(0) << "--osd-level=0";
        QTest::newRow("volume zero") << "volume" << QVariant(0) << "--volume=0";
        QTest::newRow("fraction") << "speed" << QVariant(0.5) << "--speed=0.5";
        QTest::newRow("text") << "ao" << QVariant("pulse") << "--ao=pulse";
    }
    void option_mapping() {
        QFETCH(QString, name);
        QFETCH(QVariant, value);
        QFETCH(QString, argument);
        QCOMPARE(MPVPlayer::mpv_arguments("/s", std::nullopt, {{name, value}}).last(), argument);
    }

    void options_keep_the_callers_order() {
        // The names are deliberately out of alphabetical order: a container sorted by key would
        // give ao, keep_open, volume, vo and fail the comparison.
        const QStringList args = MPVPlayer::mpv_arguments(
            "/s", std::nullopt,
            {{"vo", "null"}, {"ao", "pulse"}, {"volume", 100}, {"keep_open", false}});
        QCOMPARE(args.mid(args.size() - 4),
                 QStringList({"--vo=null", "--ao=pulse", "--volume=100", "--keep-open=no"}));
    }

    void request_lines() {
        // Bytes are compared, so the key order counts: command, request_id, then async, which
        // appears just when the last argument is true. The closing newline belongs to the line,
        // since mpv reads one request per line.
        QCOMPARE(mpv_request_line({"get_property", "time-pos"}, 7, false),
                 QByteArray(R"({"command":["get_property","time-pos"],"request_id":7})"
                            "\n"));
        QCOMPARE(mpv_request_line({"seek", 1.5, "absolute"}, 8, true),
                 QByteArray(R"({"command":["seek",1.5,"absolute"],"request_id":8,"async":true})"
                            "\n"));
        QCOMPARE(mpv_request_line({"set_property", "pause", false}, 9, false),
                 QByteArray(R"({"command":["set_property","pause",false],"request_id":9})"
                            "\n"));
    }

    void a_file_name_cannot_break_out_of_its_string() {
        // The name holds quotes, closing brackets and a newline followed by a complete quit
        // command. Written unescaped, it would end the first request early and hand mpv a second
        // one.
        const QString name =
            QString::fromUtf8("/m/it's \"x\"]}\n{\"command\":[\"quit\"]}\n\xc3\xa9.mp3");
        const QByteArray line = mpv_request_line({"loadfile", name, "replace"}, 3, false);
        QCOMPARE(line.count('\n'), 1);
        QVERIFY(line.endsWith('\n'));
        QVERIFY2(line.contains("\xc3\xa9"), "non-ASCII is written as it is");
        // Parsing the line back shows that escaping lost nothing: still three command elements,
        // with the name unchanged in the second.
        const ordered_json parsed = ordered_json::parse(line.toStdString());
        QCOMPARE(parsed["command"].size(), size_t(3));
        QCOMPARE(QString::fromStdString(parsed["command"][1].get<std::string>()), name);
    }

    void judging_lines_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("is_reply");
        QTest::addColumn<QVariant>("data");
        QTest::newRow("own reply") << QByteArray(R"({"request_id":5,"error":"success","data":2.5})")
                                   << true << QVariant(2.5);
        QTest::newRow("reply without data")
            << QByteArray(R"({"request_id":5,"error":"success"})") << true << QVariant();
        // An error reply still ends the wait for its request, so it counts as a reply, but its
        // data of 1 is dropped.
        QTest::newRow("error reply")
            << QByteArray(R"({"request_id":5,"error":"property unavailable","data":1})") << true
            << QVariant();
        QTest::newRow("stale reply")
            << QByteArray(R"({"request_id":4,"error":"success","data":9})") << false << QVariant();
        // The matching id is not enough: a line that carries an event is no reply, even with
        // request_id 5.
        QTest::newRow("event") << QByteArray(R"({"event":"playback-restart","request_id":5})")
                               << false << QVariant();
        QTest::newRow("blank") << QByteArray("  ") << false << QVariant();
        QTest::newRow("not json") << QByteArray("{\"request_id\":5,") << false << QVariant();
        QTest::newRow("text data")
            << QByteArray(R"({"request_id":5,"error":"success","data":"no"})") << true
            << QVariant("no");
    }
    void judging_lines() {
        QFETCH(QByteArray, line);
        QFETCH(bool, is_reply);
        QFETCH(QVariant, data);
        // 5 is the id being waited for, so the row with id 4 has to be passed over.
        const MpvLineVerdict verdict = judge_mpv_line(line, 5);
        QCOMPARE(verdict.is_reply, is_reply);
        QCOMPARE(verdict.data, data);
    }

    void lines_are_taken_whole() {
        // One whole line and the start of the next. Taking a line removes it from the buffer and
        // strips its newline; the unfinished rest stays until more bytes complete it.
        QByteArray buffer("{\"a\":1}\n{\"b\":");
        QCOMPARE(take_line(buffer).value(), QByteArray("{\"a\":1}"));
        QVERIFY(!take_line(buffer));
        buffer += "2}\n";
        QCOMPARE(take_line(buffer).value(), QByteArray("{\"b\":2}"));
        QVERIFY(buffer.isEmpty());
    }

    void loadable_targets_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("absolute path") << "/music/song.mp3" << true;
        QTest::newRow("relative path") << "song.mp3" << true;
        // A drive letter's colon must not be read as a protocol.
        QTest::newRow("windows path") << "C:\\Music\\song.mp3" << true;
        QTest::newRow("file url") << "file:///music/song.mp3" << true;
        QTest::newRow("http") << "http://127.0.0.1:8000/a.mp4" << true;
        QTest::newRow("https upper case") << "HTTPS://example.org/a.mp4" << true;
        QTest::newRow("av") << "av://v4l2:/dev/video0" << false;
        QTest::newRow("lavfi") << "lavfi://sine" << false;
        QTest::newRow("fd") << "fd://3" << false;
        QTest::newRow("memory") << "memory://abc" << false;
        QTest::newRow("ytdl search") << "ytdl://xyz" << false;
        // What follows the ytdl prefix decides: a web address passes, while a bare word or another
        // protocol behind it is refused.
        QTest::newRow("ytdl page") << "ytdl://https://www.youtube.com/watch?v=abc" << true;
        QTest::newRow("ytdl before another protocol") << "ytdl://lavfi://sine" << false;
        // The protocol is refused even behind a folder name, where the text looks like a relative
        // path.
        QTest::newRow("protocol inside a path") << "dir/lavfi://sine" << false;
        QTest::newRow("empty") << "" << false;
    }
    void loadable_targets() {
        QFETCH(QString, target);
        QFETCH(bool, allowed);
        QCOMPARE(mpv_loadable_target(target), allowed);
    }

    void option_lookup() {
        const PlayerOptions options{{"af", ""}, {"volume", 0}};
        QCOMPARE(option_value(options, "volume"), QVariant(0));
        // A missing option gives an invalid QVariant, which lets callers tell it from one that is
        // set to 0.
        QVERIFY(!option_value(options, "vo").isValid());
    }
};

// The moc include below is needed because the Q_OBJECT class is declared in a .cpp file.
MORVELIN_TEST_MAIN_CORE(TestMpvIpc)
#include "tst_mpv_ipc.moc"
