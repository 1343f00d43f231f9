/*
 * A signal handler may call very little, so this one only writes the signal's number as a byte
 * into a socket pair. A Qt notifier then wakes the event loop, which reads the byte and runs the
 * callback as ordinary code. The pair is global to the process, so the first instance owns it and
 * later ones stay inactive.
 */
#include "console/quit_signals.h"

#include <QSocketNotifier>
#include <utility>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace morvelin {

#ifdef Q_OS_UNIX
namespace {

int g_pipe[2] = {-1, -1}; // [0] written by the handler, [1] read on the GUI thread
constexpr int k_signals[] = {SIGTERM, SIGINT};

void on_quit_signal(int number) {
    // The interrupted code may be about to read errno, which write() can change.
    const int saved = errno;
    const char byte = static_cast<char>(number);
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[0], &byte, 1);
    errno = saved;
}

} // namespace
#endif

QuitSignals::QuitSignals(std::function<void(int)> on_signal, QObject* parent)
    : QObject(parent), _on_signal(std::move(on_signal)) {
#ifdef Q_OS_UNIX
    if (g_pipe[0] >= 0) return; // one owner per process
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_pipe) != 0) {
        g_pipe[0] = g_pipe[1] = -1;
        return;
    }
    _notifier = new QSocketNotifier(g_pipe[1], QSocketNotifier::Read, this);
    connect(_notifier, &QSocketNotifier::activated, this, [this] { _read_signals(); });
    struct sigaction action = {};
    action.sa_handler = on_quit_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : k_signals)
        ::sigaction(number, &action, nullptr);
#endif
}

QuitSignals::~QuitSignals() {
#ifdef Q_OS_UNIX
    // Without a notifier this instance never installed the handlers, so it must leave the owner's
    // alone.
    if (!_notifier) return;
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    // Default handling returns before the descriptors close, so the handler cannot write to a
    // closed one.
    for (int number : k_signals)
        ::sigaction(number, &action, nullptr);
    delete _notifier;
    _notifier = nullptr;
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
#endif
}

void QuitSignals::_read_signals() {
#ifdef Q_OS_UNIX
    char bytes[16];
    ssize_t n = 0;
    // The sockets do not block, so read() returns -1 once drained and ends the loop.
    while ((n = ::read(g_pipe[1], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < n; ++i)
            if (_on_signal) _on_signal(static_cast<unsigned char>(bytes[i]));
    }
#endif
}

} // namespace morvelin
