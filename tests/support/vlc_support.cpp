/*
 * Loads libvlc once for the test program, gives players a black native window to draw into, and
 * judges playback by polling the player's pause flag and position. The load must come first, since
 * the state query goes through the loaded function table. LogLines works below stdio: it swaps
 * file descriptor 1 for a temporary file, so lines that C code prints are caught too, and swaps it
 * back when destroyed.
 */
#include "support/vlc_support.h"

#include "core/discovery.h"
#include "core/libvlc_api.h"
#include "core/playback/player_backend.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QTemporaryFile>
#include <QtTest/QtTest>
#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace morvelin::test {

bool load_libvlc_for_tests(QString* error) {
    // A second call finds the function table in place and skips the environment step and the load.
    if (!libvlc_api()) {
        const auto dirs = _prepare_vlc_environment(DiscoveryContext::current());
        QString why;
        if (!load_libvlc(dirs.first, &why)) {
            if (error) *error = why;
            return false;
        }
    }
    tools().VLC_AVAILABLE = true;
    // libvlc unloads its modules with the last instance; in the console other players keep them
    // loaded, so the tests keep one instance for the run instead of paying the reload per player.
    static const char* const args[] = {"--intf", "dummy", "--quiet"};
    // Being a function static, the instance is created on the first successful call only and is
    // never released.
    static libvlc_instance_t* const warm = libvlc_api()->libvlc_new(3, args);
    (void)warm;
    return true;
}

std::unique_ptr<QWidget> make_video_surface(int width, int height) {
    auto widget = std::make_unique<QWidget>();
    widget->setAttribute(Qt::WA_NativeWindow);
    widget->setAttribute(Qt::WA_NoSystemBackground);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, Qt::black);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
    widget->resize(width, height);
    widget->move(40, 40);
    widget->show();
    // A window that is not exposed in time only causes a warning; the widget is still returned.
    if (!QTest::qWaitForWindowExposed(widget.get())) qWarning("video surface not exposed");
    return widget;
}

QString window_id(QWidget* widget) {
    return QString::number(widget->winId());
}

QImage grab_surface(QWidget* widget) {
    QScreen* screen = widget->screen() ? widget->screen() : QGuiApplication::primaryScreen();
    return screen->grabWindow(widget->winId()).toImage();
}

bool play_until_running(PlayerBackend& player, const QString& path) {
    player.play(path);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 10000) {
        // An unknown position counts as 0, so a player that is unpaused but has not advanced yet
        // keeps the loop going.
        if (!player.pause() && player.time_pos().value_or(0.0) > 0.0) return true;
        QTest::qWait(20);
    }
    const std::optional<double> at = player.time_pos();
    qWarning("not playing after 10 s: alive %d, pause %d, time_pos %s", player.alive(),
             player.pause(), at ? qPrintable(QString::number(*at)) : "none");
    return false;
}

libvlc_state_t vlc_state(const LibVlcPlayerHandles& player) {
    return libvlc_api()->libvlc_media_player_get_state(player.vlc_media_player());
}

bool wait_for_held_position(PlayerBackend& player, int still_ms, int timeout_ms) {
    QElapsedTimer clock;
    clock.start();
    // No position equals -1, so the first reading counts as a change and starts the still time
    // afresh.
    double last = -1.0;
    QElapsedTimer still;
    still.start();
    while (clock.elapsed() < timeout_ms) {
        QTest::qWait(50);
        const double now = player.time_pos().value_or(0.0);
        if (now != last) {
            last = now;
            still.restart();
        } else if (last > 0.0 && still.elapsed() > still_ms) {
            return true;
        }
    }
    return false;
}

LogLines::LogLines() {
    QTemporaryFile file(QDir::tempPath() + QStringLiteral("/vlc-log-XXXXXX.txt"));
    // The file is reopened by name after this object is gone, so it must outlive it; the
    // destructor removes it.
    file.setAutoRemove(false);
    if (!file.open()) return;
    _path = file.fileName();
    file.close();
    // Text still buffered from before belongs to the old output and has to leave before the
    // descriptor changes.
    std::fflush(stdout);
    FILE* target = std::fopen(QFile::encodeName(_path).constData(), "w");
    if (!target) return;
    _saved_fd = ::dup(STDOUT_FILENO);
    ::dup2(::fileno(target), STDOUT_FILENO);
    // Descriptor 1 now refers to the same open file, so closing this stream does not end the
    // capture.
    std::fclose(target);
}

LogLines::~LogLines() {
    // Still -1 when the constructor gave up early; then there is nothing to restore or copy.
    if (_saved_fd >= 0) {
        // Pushes the last buffered lines into the file before descriptor 1 goes back to the real
        // output.
        std::fflush(stdout);
        ::dup2(_saved_fd, STDOUT_FILENO);
        ::close(_saved_fd);
        QFile file(_path);
        const QByteArray text = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
        std::fflush(stdout);
    }
    if (!_path.isEmpty()) QFile::remove(_path);
}

QStringList LogLines::lines() {
    // Lines still in the stdio buffer are not in the file yet; without the flush the newest ones
    // would be missed.
    std::fflush(stdout);
    QFile file(_path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool LogLines::has_line_starting(const QString& prefix) {
    const QStringList all = lines();
    return std::any_of(all.begin(), all.end(),
                       [&](const QString& l) { return l.startsWith(prefix); });
}

} // namespace morvelin::test
