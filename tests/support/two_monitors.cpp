/*
 * Starts an Xorg server with a configuration from the source tree, waits for its display number
 * and puts that into DISPLAY, so it has to run before the application object is created. The
 * server's process id is kept in one variable, which the exit handler and the failure path share
 * to stop it. Once the display is up, the projector output is switched on and off through xrandr,
 * which inherits the same DISPLAY.
 */
#include "support/two_monitors.h"

#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace morvelin::test {

namespace {

pid_t g_server = -1;

// Waits for the server after the signal, so that no zombie is left. Resetting the id makes a
// second call return at once: a failed start calls this directly, and it runs again at exit.
void end_server() {
    if (g_server <= 0) return;
    kill(g_server, SIGTERM);
    int status = 0;
    waitpid(g_server, &status, 0);
    g_server = -1;
}

} // namespace

bool start_two_monitor_display(QString* error) {
    const QString config = source_dir() + QStringLiteral("/tests/support/two_monitors.xorg.conf");
    const QString log = env().make_dir(QStringLiteral("xorg")) + QStringLiteral("/xorg.log");
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) {
        *error = QStringLiteral("pipe: ") + QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    const std::string config_arg = config.toStdString();
    const std::string log_arg = log.toStdString();
    const std::string fd_arg = std::to_string(pipe_fds[1]);
    // The application does not exist yet, so no QProcess: the server is started by hand.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        *error = QStringLiteral("fork: ") + QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    if (pid == 0) {
        // Ends with the test program, also when that is killed.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // A parent that died before the prctl call would never trigger the signal; a changed
        // parent id reveals that.
        if (getppid() != parent) _exit(1);
        close(pipe_fds[0]);
        const char* args[] = {"Xorg",          "-config",    config_arg.c_str(), "-logfile",
                              log_arg.c_str(), "-displayfd", fd_arg.c_str(),     "-noreset",
                              "-nolisten",     "tcp",        "-novtswitch",      nullptr};
        execvp("Xorg", const_cast<char* const*>(args));
        _exit(127);
    }
    // With the parent's write end closed, a server that exits early ends the pipe, and the loop
    // below stops at once instead of waiting out its 60 seconds.
    close(pipe_fds[1]);
    g_server = pid;
    std::atexit(end_server);

    // The server writes its display number once it accepts clients; a loaded machine can take
    // many seconds to get there.
    std::string number;
    pollfd wait_for{pipe_fds[0], POLLIN, 0};
    // The number may come in pieces: "1" and then "2\n" make "12", and DISPLAY becomes ":12". The
    // time limit applies to each wait, not to the whole loop.
    while (number.find('\n') == std::string::npos) {
        if (poll(&wait_for, 1, 60000) <= 0) break;
        char buffer[32];
        const ssize_t got = read(pipe_fds[0], buffer, sizeof buffer);
        if (got <= 0) break;
        number.append(buffer, static_cast<size_t>(got));
    }
    close(pipe_fds[0]);
    const QString display = QString::fromStdString(number).trimmed();
    if (display.isEmpty()) {
        end_server();
        QFile file(log);
        const QString tail =
            file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll().right(2000)) : "";
        *error = QStringLiteral("Xorg gave no display number; its log ends:\n") + tail;
        return false;
    }
    qputenv("DISPLAY", (QStringLiteral(":") + display).toUtf8());
    return true;
}

QString projector_output() {
    return QStringLiteral("DUMMY1");
}

bool set_projector_connected(bool on, QString* error) {
    QStringList args{QStringLiteral("--output"), projector_output()};
    if (on)
        args << QStringLiteral("--auto") << QStringLiteral("--right-of")
             << QStringLiteral("DUMMY0");
    else
        args << QStringLiteral("--off");
    QProcess xrandr;
    xrandr.setProcessChannelMode(QProcess::MergedChannels);
    xrandr.start(QStringLiteral("xrandr"), args);
    // Also fails when xrandr cannot be started or takes over 30 seconds; errorString covers those
    // cases in the message.
    if (!xrandr.waitForFinished(30000) || xrandr.exitStatus() != QProcess::NormalExit ||
        xrandr.exitCode() != 0) {
        if (error)
            *error = QStringLiteral("xrandr %1: %2 %3")
                         .arg(args.join(QLatin1Char(' ')), xrandr.errorString(),
                              QString::fromLocal8Bit(xrandr.readAll()));
        return false;
    }
    return true;
}

} // namespace morvelin::test
