#pragma once
// Looks at the virtual display from outside a program: which top-level windows exist, and the
// window manager's close request, as a user clicking the close button would send it.

#include <QString>
#include <QStringList>
#include <QRect>
#include <QSize>
#include <memory>

namespace morvelin::test {

// Titles of every window with a name on the display.
QStringList x11_window_titles();
// True when a window titled exactly `title` exists and is mapped.
bool x11_window_visible(const QString& title);
// Size of the window titled `title` (empty when none).
QSize x11_window_size(const QString& title);
// Sends WM_DELETE_WINDOW to the window titled `title`; false when none was found.
bool x11_request_close(const QString& title);

// Another client holding the display server grabbed: until it lets go, the server answers no
// request of this program. It lets go after `hold_ms`, or when destroyed.
class X11ServerGrab {
public:
    explicit X11ServerGrab(int hold_ms);
    ~X11ServerGrab();
    X11ServerGrab(const X11ServerGrab&) = delete;
    X11ServerGrab& operator=(const X11ServerGrab&) = delete;

    // Waits until the server is grabbed; false when that did not happen within `timeout_ms`.
    bool wait_held(int timeout_ms);
    // The grab has ended (or is about to: the flag is set before the server is let go).
    bool released() const;

private:
    struct State;
    std::shared_ptr<State> _state;
};

} // namespace morvelin::test
