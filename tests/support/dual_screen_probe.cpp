/*
 * Picks the engine for players and then observes them from outside, through mpv's IPC socket, the
 * pixels on the display and the size of the deck frames. use_engine changes process-wide tool
 * settings, so it has to run before the players are made. The probes block for a bounded time and
 * report failure by an invalid value or false, not by throwing on a missing answer.
 */
#include "support/dual_screen_probe.h"

#include "core/discovery.h"
#include "core/json_file.h"
#include "core/playback/mpv_player.h"
#include "core/scheduler.h"
#include "screen/dual_screen_manager.h"
#include "screen/screen_window.h"
#include "support/installed_mpv.h"
#include "support/media_fixtures.h"
#include "support/vlc_support.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLocalSocket>
#include <QFrame>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <cstdlib>

namespace morvelin::test {

bool use_engine(const QString& engine, QString* error) {
    // An installed mpv is required for both engines, so a request for "vlc" fails without it too.
    if (!use_installed_mpv(error)) return false;
    if (engine == QLatin1String("mpv")) {
        tools().VLC_AVAILABLE = false;
        return true;
    }
    return load_libvlc_for_tests(error);
}

QVariant mpv_probe(PlayerBackend* player, const QString& property) {
    auto* mpv = dynamic_cast<MPVPlayer*>(player);
    if (!mpv || mpv->backend() != QLatin1String("mpv") || !mpv->_sock_path) return {};
    // The player's writes go out without waiting for mpv; a request on its own connection is
    // answered only after mpv handled everything sent there before it.
    (void)mpv->_get_property(QStringLiteral("pid"));
    QLocalSocket socket;
    socket.connectToServer(*mpv->_sock_path);
    if (!socket.waitForConnected(2000)) return {};
    ordered_json request;
    request["command"] = ordered_json::array({"get_property", property.toStdString()});
    // The id tells this reply from event lines, which carry none and so read as 0 below.
    request["request_id"] = 4242;
    socket.write(QByteArray::fromStdString(request.dump() + "\n"));
    socket.waitForBytesWritten(1000);
    QByteArray buffer;
    QElapsedTimer clock;
    clock.start();
    // The 3 s cover the whole exchange, however many other lines arrive first.
    while (clock.elapsed() < 3000) {
        if (!socket.waitForReadyRead(200) && socket.bytesAvailable() == 0) continue;
        buffer += socket.readAll();
        qsizetype end;
        // One read may bring several lines or part of one. Whole lines are taken off the front,
        // and an unfinished rest stays in the buffer until more bytes come.
        while ((end = buffer.indexOf('\n')) >= 0) {
            const QByteArray line = buffer.left(end);
            buffer.remove(0, end + 1);
            try {
                // A line that does not parse throws, is dropped by the catch below, and reading
                // goes on with the next.
                const ordered_json reply = ordered_json::parse(line.toStdString());
                if (reply.value("request_id", 0) != 4242) continue;
                if (reply.value("error", std::string()) != "success" || !reply.contains("data"))
                    return {};
                // As JSON text a string keeps its quotes, while a flag reads true or false.
                return QVariant::fromValue(
                    QString::fromStdString(reply["data"].dump())); // JSON text of the value
            } catch (...) {
            }
        }
    }
    return {};
}

QImage grab_screen_area(const QRect& global) {
    QScreen* screen = QGuiApplication::primaryScreen();
    // Window id 0 takes the screen as it is seen, with overlapping windows included; the offsets
    // count from the primary screen's corner.
    return screen->grabWindow(0, global.x(), global.y(), global.width(), global.height()).toImage();
}

QColor shown_color(QWidget* widget) {
    const QRect global(widget->mapToGlobal(QPoint(0, 0)), widget->size());
    const QImage image = grab_screen_area(global);
    // A quarter is left out on each side: a 320x180 widget is averaged over the 160x90 in its
    // middle.
    const int mx = image.width() / 4;
    const int my = image.height() / 4;
    return average_color(image, QRect(mx, my, image.width() - 2 * mx, image.height() - 2 * my));
}

bool near_color(const QColor& actual, const QColor& expected, int tolerance) {
    // Channels are judged one by one: at the default tolerance of 60, a red of 200 passes for 255,
    // but one channel off by 61 fails the whole colour.
    return std::abs(actual.red() - expected.red()) <= tolerance &&
           std::abs(actual.green() - expected.green()) <= tolerance &&
           std::abs(actual.blue() - expected.blue()) <= tolerance;
}

bool show_output_at(DualScreenManager& screens, const QRect& where) {
    if (!screens.main_screen) {
        qWarning("show_output_at: the screens have no output window");
        return false;
    }
    if (!screens.is_visible) {
        // Catches the delayed steps of the show. It is uninstalled before they run, so no pointer
        // to this local is left behind when the block ends.
        ManualScheduler show_steps;
        set_scheduler(&show_steps);
        screens.show();
        set_scheduler(nullptr);
        show_steps.run_all();
    }
    QWidget* window = screens.main_screen.get();
    if (!QTest::qWaitForWindowExposed(window)) {
        qWarning("show_output_at: the output window was not exposed within 5 s (visible %d, "
                 "geometry %d,%d %dx%d)",
                 window->isVisible(), window->x(), window->y(), window->width(),
                 window->height());
        return false;
    }
    window->setGeometry(where);
    QElapsedTimer clock;
    clock.start();
    // Only deck A's frame is measured, and its size must match exactly; the window's position is
    // not part of the test.
    auto fitted = [&] {
        return screens.video_widget_a && screens.video_widget_a->size() == where.size();
    };
    while (!fitted() && clock.elapsed() < 8000)
        QTest::qWait(20);
    // Asked once more after the loop, since the frame may have fitted just as the time ran out.
    if (fitted()) return true;
    const QSize frame = screens.video_widget_a ? screens.video_widget_a->size() : QSize();
    qWarning("show_output_at: the deck frames did not take %dx%d within 8 s: window %d,%d "
             "%dx%d, frame %dx%d",
             where.width(), where.height(), window->x(), window->y(), window->width(),
             window->height(), frame.width(), frame.height());
    return false;
}

} // namespace morvelin::test
