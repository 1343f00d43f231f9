/*
 * Finds the pointer's place over a window without blocking on X11: one take_and_ask sends a query
 * and a later one collects the answer. _poll_answer moves a reply from the connection into
 * _answer, and cancel returns _asked, _arrived and _answer to idle. Without an X11 connection the
 * position is read through QCursor at once.
 */
#include "screen/pointer_reading.h"

#include <QCursor>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>
#include <cmath>
#include <cstdlib>

#if QT_CONFIG(xcb)
#include <xcb/xcb.h>
#include <xcb/xcbext.h>
#endif

namespace morvelin {

namespace {

#if QT_CONFIG(xcb)
// Null when there is no application object or Qt is not running on X11.
xcb_connection_t* x11_connection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}
#endif

} // namespace

PointerReading::PointerReading(QWidget* window) : _window(window) {
#if QT_CONFIG(xcb)
    _async = x11_connection() != nullptr;
#endif
}

PointerReading::~PointerReading() {
    cancel();
}

void PointerReading::cancel() {
#if QT_CONFIG(xcb)
    // xcb would keep an unclaimed reply for this sequence number, so it is told to drop it. A
    // reply that has arrived was already taken off the connection.
    if (_asked && !_arrived) {
        if (xcb_connection_t* c = x11_connection()) xcb_discard_reply(c, _pending);
    }
#endif
    _asked = false;
    _arrived = false;
    _answer.reset();
}

void PointerReading::_poll_answer() {
#if QT_CONFIG(xcb)
    if (!_asked || _arrived) return;
    xcb_connection_t* c = x11_connection();
    if (!c) return;
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    // Zero means still waiting. An error also counts as arrived, with no position, so the next
    // take can ask again.
    if (!xcb_poll_for_reply(c, _pending, &reply, &error)) return;
    _arrived = true;
    _answer.reset();
    if (reply) {
        const auto* pointer = static_cast<const xcb_query_pointer_reply_t*>(reply);
        if (pointer->same_screen) {
            // The server counts device pixels.
            const qreal ratio = _window->devicePixelRatioF() > 0 ? _window->devicePixelRatioF() : 1;
            // Floor keeps points left of or above the window negative: at ratio 2, 301 becomes 150
            // and -1 becomes -1, where truncation would give 0, a point inside.
            _answer = QPoint(static_cast<int>(std::floor(pointer->win_x / ratio)),
                             static_cast<int>(std::floor(pointer->win_y / ratio)));
        }
    }
    std::free(reply);
    std::free(error);
#endif
}

bool PointerReading::answer_arrived() {
    _poll_answer();
    return _asked && _arrived;
}

std::optional<QPoint> PointerReading::take_and_ask() {
    if (!_async) return _window->mapFromGlobal(QCursor::pos());
#if QT_CONFIG(xcb)
    _poll_answer();
    // A request still out is waited for rather than replaced, so a slow server still answers.
    if (_asked && !_arrived) return std::nullopt;
    // Copied before cancel() clears it.
    const std::optional<QPoint> taken = _arrived ? _answer : std::nullopt;
    cancel();
    xcb_connection_t* c = x11_connection();
    // Checked before winId(), which would otherwise create a native window.
    if (!c || !_window->windowHandle()) return taken;
    const xcb_query_pointer_cookie_t cookie =
        xcb_query_pointer(c, static_cast<xcb_window_t>(_window->winId()));
    // xcb buffers requests; without the flush the query could sit unsent while later takes wait
    // for its reply.
    xcb_flush(c);
    _pending = cookie.sequence;
    _asked = true;
    return taken;
#else
    return std::nullopt;
#endif
}

} // namespace morvelin
