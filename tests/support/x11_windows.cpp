/*
 * Asks the X server about windows over a connection opened for each call, apart from Qt's own, by
 * walking the whole window tree from the root and comparing titles. The queries and the close
 * request share that walk and the title lookup, and report nothing found when the display cannot
 * be opened. X11ServerGrab instead keeps a worker thread with its own connection, which holds the
 * server while the test thread follows its progress through flags under one mutex.
 */
#include "support/x11_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace morvelin::test {

namespace {

QString window_name(Display* display, Window window) {
    Atom net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    QString name;
    // The length counts 32-bit units, so 1024 reads at most 4096 bytes of title.
    if (XGetWindowProperty(display, window, net_wm_name, 0, 1024, False, utf8, &type, &format,
                           &count, &after, &data) == Success &&
        data) {
        name = QString::fromUtf8(reinterpret_cast<char*>(data), static_cast<int>(count));
        XFree(data);
    }
    // Windows that set only the older WM_NAME property are still found by this second lookup.
    if (name.isEmpty()) {
        char* legacy = nullptr;
        if (XFetchName(display, window, &legacy) && legacy) {
            name = QString::fromLocal8Bit(legacy);
            XFree(legacy);
        }
    }
    return name;
}

// Visits a window before its children and cannot be stopped early, so callers that want one match
// keep their own marker and ignore later visits.
void walk(Display* display, Window window, const std::function<void(Window)>& visit) {
    visit(window);
    Window root, parent;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count; ++i)
            walk(display, children[i], visit);
        if (children)
            XFree(children);
    }
}

} // namespace

QStringList x11_window_titles() {
    QStringList out;
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return out;
    walk(display, DefaultRootWindow(display), [&](Window w) {
        const QString name = window_name(display, w);
        if (!name.isEmpty())
            out << name;
    });
    XCloseDisplay(display);
    return out;
}

bool x11_window_visible(const QString& title) {
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    bool found = false;
    walk(display, DefaultRootWindow(display), [&](Window w) {
        // Only a viewable match sets `found`, so an unmapped window with the same title does not
        // hide a mapped one visited later.
        if (found || window_name(display, w) != title)
            return;
        XWindowAttributes attributes;
        // IsViewable also requires every ancestor to be mapped, which is stricter than the window
        // being mapped itself.
        found = XGetWindowAttributes(display, w, &attributes) && attributes.map_state == IsViewable;
    });
    XCloseDisplay(display);
    return found;
}

QSize x11_window_size(const QString& title) {
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return {};
    // A default QSize is -1 by -1 and thus invalid, which marks that no match has been taken yet.
    QSize size;
    walk(display, DefaultRootWindow(display), [&](Window w) {
        if (size.isValid() || window_name(display, w) != title)
            return;
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, w, &attributes) && attributes.map_state == IsViewable)
            size = QSize(attributes.width, attributes.height);
    });
    XCloseDisplay(display);
    return size;
}

bool x11_request_close(const QString& title) {
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    Window target = 0;
    // Takes the first window with the title, mapped or not.
    walk(display, DefaultRootWindow(display), [&](Window w) {
        if (!target && window_name(display, w) == title)
            target = w;
    });
    if (target) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = target;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        // With an empty event mask the server delivers the event to the client that created the
        // window, which decides what to do with it. The result therefore tells that a target was
        // found, not that it closed.
        XSendEvent(display, target, False, NoEventMask, &event);
        XFlush(display);
    }
    XCloseDisplay(display);
    return target != 0;
}

// Shared by the test thread and the worker, which holds its own reference; the flags are read and
// written under `lock`.
struct X11ServerGrab::State {
    std::mutex lock;
    std::condition_variable changed;
    bool held = false;
    bool failed = false;
    bool released = false;
    bool stop = false;
    std::thread worker;
};

X11ServerGrab::X11ServerGrab(int hold_ms) : _state(std::make_shared<State>()) {
    _state->worker = std::thread([state = _state, hold_ms] {
        Display* display = XOpenDisplay(nullptr);
        std::unique_lock<std::mutex> guard(state->lock);
        if (!display) {
            state->failed = true;
            state->changed.notify_all();
            return;
        }
        XGrabServer(display);
        // The grab request may still sit in the output buffer; the round trip makes sure the
        // server has carried it out before `held` is announced.
        XSync(display, False);
        state->held = true;
        state->changed.notify_all();
        // Gives up the mutex while waiting, so `wait_held` and `released` can run during the grab.
        // It ends after `hold_ms`, or sooner once `stop` is set.
        state->changed.wait_for(guard, std::chrono::milliseconds(hold_ms),
                                [&] { return state->stop; });
        // Set before the ungrab, so a request of this program that had to wait for the grab to end
        // finds the flag already true when it is answered.
        state->released = true;
        guard.unlock();
        XUngrabServer(display);
        XCloseDisplay(display);
    });
}

X11ServerGrab::~X11ServerGrab() {
    {
        // Setting `stop` under the mutex keeps the worker from missing it between checking the
        // flag and going to sleep.
        std::lock_guard<std::mutex> guard(_state->lock);
        _state->stop = true;
    }
    _state->changed.notify_all();
    // Once joined, the worker has closed its connection, so the grab does not outlast this object.
    if (_state->worker.joinable()) _state->worker.join();
}

bool X11ServerGrab::wait_held(int timeout_ms) {
    std::unique_lock<std::mutex> guard(_state->lock);
    // A display that could not be opened ends the wait at once instead of using up the timeout.
    _state->changed.wait_for(guard, std::chrono::milliseconds(timeout_ms),
                             [&] { return _state->held || _state->failed; });
    // `held` is not cleared when the grab ends, so a late call still returns true.
    return _state->held;
}

bool X11ServerGrab::released() const {
    std::lock_guard<std::mutex> guard(_state->lock);
    return _state->released;
}

} // namespace morvelin::test
