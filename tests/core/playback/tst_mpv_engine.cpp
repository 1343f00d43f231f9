// ctest-labels: engine
// MPVPlayer driving the real mpv, embedded in a real window under the virtual display.
#include "core/discovery.h"
#include "core/playback/mpv_player.h"
#include "support/installed_mpv.h"
#include "support/media_fixtures.h"
#include "support/stdout_capture.h"
#include "support/test_env.h"

#include <QFile>
#include <QFileInfo>
#include <QWidget>
#include <cmath>
#include <csignal>
#include <sys/types.h>

using namespace morvelin;

namespace {

// Drives a real mpv process through MPVPlayer and checks positions, property values and what
// remains once the process has ended. The tests share one window and a few generated files, but
// each starts its own player with make_player and usually waits for a position above 0 before
// acting, because loading takes mpv some time. Some tests also look at the player's process and
// socket path directly, to kill mpv or to see that nothing is left of it.
bool process_exists(qint64 pid) {
    // Signal 0 delivers nothing and only tells whether the pid exists. The check for a positive
    // pid is needed because kill takes 0 and negative numbers as process groups, and 0 would
    // report the test's own group as found.
    return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0;
}

// The fallback has to lie on the failing side of the caller's check: -1 suits lower bounds, while
// a wait for a small position needs a large one.
double pos_or(MPVPlayer& p, double fallback = -1.0) {
    return p.time_pos().value_or(fallback);
}

} // namespace

class TestMpvEngine : public QObject {
    Q_OBJECT
    QString _media;
    // Short enough for a test to play it to its end.
    QString _short;
    QString _awkward;
    std::unique_ptr<QWidget> _window;

    std::unique_ptr<MPVPlayer> make_player() {
        tools().VLC_AVAILABLE = false;
        // QVERIFY cannot be used here, since it returns without a value and this function has to
        // return a player.
        if (!test::use_installed_mpv()) qFatal("mpv is not installed");
        return std::make_unique<MPVPlayer>(QString::number(_window->winId()),
                                           PlayerOptions{{"af", ""}});
    }

private Q_SLOTS:
    void initTestCase() {
        QString error;
        QVERIFY2(test::use_installed_mpv(&error), qPrintable(error));
        const QString dir = test::env().make_dir("media");
        _media = test::solid_video(dir + "/blue.mp4", 6.0, Qt::blue);
        _short = test::solid_video(dir + "/short.mp4", 1.5, Qt::green);
        const QString plain = test::sine_audio(dir + "/tone.mp3", 4.0);
        QVERIFY(!_media.isEmpty() && !_short.isEmpty() && !plain.isEmpty());
        // A name that would end the request line early if it were not written as JSON.
        _awkward = dir + QStringLiteral("/it's \"x\"]}\n{\"command\":[\"quit\"]}\n.mp3");
        // QFile::rename does not overwrite, so this fails if the name is already taken in the
        // folder.
        QVERIFY(QFile::rename(plain, _awkward));
        _window = std::make_unique<QWidget>();
        _window->resize(320, 240);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
    }

    // Each test has ended its own player by now, and the application object a widget needs still
    // exists.
    void cleanupTestCase() { _window.reset(); }

    void plays_and_reports_its_position() {
        auto p = make_player();
        QCOMPARE(p->backend(), QStringLiteral("mpv"));
        QVERIFY(!p->duration());
        p->play(_media);
        QTRY_VERIFY_WITH_TIMEOUT(pos_or(*p) > 0.0, 5000);
        QVERIFY(std::abs(p->duration().value_or(0) - 6.0) < 0.2);
        QCOMPARE(p->pause(), false);
        const double first = pos_or(*p);
        // At normal speed 700 ms should bring about 0.7 s; the 0.3 s asked for leaves room for a
        // slow machine.
        QTest::qWait(700);
        QVERIFY2(pos_or(*p) > first + 0.3, qPrintable(QString::number(pos_or(*p) - first)));
        QCOMPARE(p->get("path").toString(), _media);
        p->terminate();
    }

    void seeks() {
        auto p = make_player();
        p->play(_media);
        QTRY_VERIFY_WITH_TIMEOUT(pos_or(*p) > 0.0, 5000);
        // With playback paused, each position below is where the seek landed, so 0.1 s of
        // tolerance is enough.
        p->set_pause(true);
        QCOMPARE(p->pause(), true);
        p->seek(3.0);
        QTRY_VERIFY_WITH_TIMEOUT(std::abs(pos_or(*p) - 3.0) < 0.1, 3000);
        // A relative seek lands on a key frame at or before the target.
        p->seek(-2.0, "relative");
        // From 3.0 the target is 1.0, but the landing may be earlier, so only an upper bound is
        // checked. The fallback of 99 keeps a missing position from passing.
        QTRY_VERIFY_WITH_TIMEOUT(pos_or(*p, 99.0) <= 1.05, 3000);
        p->set_time_pos(4.5);
        QTRY_VERIFY_WITH_TIMEOUT(std::abs(pos_or(*p) - 4.5) < 0.1, 3000);
        p->seek_fast(2.0);
        QTRY_VERIFY_WITH_TIMEOUT(std::abs(pos_or(*p) - 2.0) < 0.1, 3000);
        p->terminate();
    }

    void end_of_file_keeps_the_last_frame() {
        auto p = make_player();
        p->play(_short);
        QTRY_VERIFY_WITH_TIMEOUT(p->get("eof-reached").toBool(), 6000);
        QTRY_COMPARE_WITH_TIMEOUT(p->pause(), true, 1000);
        QVERIFY(std::abs(pos_or(*p) - 1.5) < 0.2);
        // Together with the position near 1.5 this shows that the file is still loaded and held at
        // its end, not closed.
        QCOMPARE(p->get("idle-active").toBool(), false);
        QVERIFY(p->alive());
        p->terminate();
    }

    void speed_volume_and_loop_points() {
        auto p = make_player();
        QCOMPARE(p->volume(), 100.0);
        p->play(_media);
        QTRY_VERIFY_WITH_TIMEOUT(pos_or(*p) > 0.0, 5000);
        p->set_speed(1.5);
        QCOMPARE(p->speed(), 1.5);
        // The read that follows must already see this value, so a write that waits for no reply
        // still has to keep its place before later requests.
        p->set_prop_fast("speed", 0.75);
        QCOMPARE(p->speed(), 0.75);
        p->set_volume(37);
        QCOMPARE(p->volume(), 37.0);
        QCOMPARE(p->ab_loop_a(), QVariant("no"));
        p->set_ab_loop_a(1.0);
        p->set_ab_loop_b(2.0);
        QCOMPARE(p->ab_loop_a(), QVariant(1.0));
        QCOMPARE(p->ab_loop_b(), QVariant(2.0));
        // At speed 0.75 the first second takes about 1.3 s to play, well within the timeout. The
        // extra 0.05 s allows for a reading just past the second point.
        QTRY_VERIFY_WITH_TIMEOUT(pos_or(*p) >= 1.0 && pos_or(*p) <= 2.05, 4000);
        // An invalid QVariant and the text "no" both clear a loop point, and both read back as
        // "no".
        p->set_ab_loop_a(QVariant());
        p->set_ab_loop_b("no");
        QCOMPARE(p->ab_loop_a(), QVariant("no"));
        QCOMPARE(p->ab_loop_b(), QVariant("no"));
        p->set("keep_open", false);
        QCOMPARE(p->get("keep-open"), QVariant(false));
        p->terminate();
    }

    void a_file_named_with_quotes_and_newlines_plays() {
        auto p = make_player();
        p->play(_awkward);
        QTRY_VERIFY_WITH_TIMEOUT(pos_or(*p) > 0.2, 5000);
        QCOMPARE(p->get("path").toString(), _awkward);
        QVERIFY(p->alive());
        // Sent unescaped, the name would put a quit command on a line of its own, and mpv reads
        // one command per line. A process that still runs shows that this did not happen.
        QVERIFY(p->_proc->state() == QProcess::Running);
        p->terminate();
    }

    void unread_replies_never_stop_mpv() {
        auto p = make_player();
        p->play(_media);
        QTRY_VERIFY_WITH_TIMEOUT(pos_or(*p) > 0.0, 5000);
        // Far more unanswered requests than mpv keeps unread replies for.
        for (int i = 0; i < 3000; ++i)
            p->set_prop_fast("volume", i % 100);
        QVERIFY(p->alive());
        // The last write has i = 2999, and 2999 % 100 = 99. Reading 99 shows that no write was
        // lost and that this reply was told apart from the thousands before it.
        QCOMPARE(p->volume(), 99.0);
        p->terminate();
    }

    void a_killed_mpv_gives_neutral_values() {
        auto p = make_player();
        p->play(_media);
        QTRY_VERIFY_WITH_TIMEOUT(pos_or(*p) > 0.0, 5000);
        // Taken before the kill, as QProcess reports 0 once the process has ended.
        const qint64 pid = p->_proc->processId();
        const QString folder = QFileInfo(*p->_sock_path).absolutePath();
        ::kill(static_cast<pid_t>(pid), SIGKILL);
        // Lets QProcess notice the death first, so the calls below meet a process known to be
        // gone.
        QVERIFY(p->_proc->waitForFinished(3000));
        test::StdoutCapture log;
        QCOMPARE(p->volume(), 100.0);
        QCOMPARE(p->pause(), true);
        QVERIFY(!p->time_pos());
        QVERIFY(!p->duration());
        QCOMPARE(p->speed(), 1.0);
        QVERIFY(!p->command({"get_property", "volume"}).isValid());
        p->play(_media);
        p->seek_fast(1.0);
        QVERIFY(!p->alive());
        // Several calls fail above, but the send error is logged only once.
        QCOMPARE(log.finish().count("[MPV IPC] send error: "), 1);
        p->terminate();
        QVERIFY(!QFileInfo::exists(folder));
    }

    void terminate_leaves_nothing_behind() {
        auto p = make_player();
        p->play(_media);
        QTRY_VERIFY_WITH_TIMEOUT(pos_or(*p) > 0.0, 5000);
        const qint64 pid = p->_proc->processId();
        const QString socket = *p->_sock_path;
        const QString folder = QFileInfo(socket).absolutePath();
        // Without this check, the later test for a missing socket would also pass if there had
        // never been one.
        QVERIFY(QFileInfo::exists(socket));
        p->terminate();
        // A repeated call must do no harm.
        p->terminate();
        // A process that ended but was not waited for would still be found, so terminate must have
        // collected it as well.
        QVERIFY(!process_exists(pid));
        QVERIFY(!QFileInfo::exists(socket));
        QVERIFY(!QFileInfo::exists(folder));
        QVERIFY(!p->alive());
        QVERIFY(!p->time_pos());
    }
};

MORVELIN_TEST_MAIN(TestMpvEngine)
#include "tst_mpv_engine.moc"
