/*
 * Runs the output window: a black video area with a title bar floating over it, which appears on
 * pointer activity and hides after a delay. Where the system draws the frame, the bar, the
 * dragging and the edge resizing are switched off. Otherwise a press on the bar starts a move in
 * eventFilter and a press near an edge starts a resize in mousePressEvent, and the release marks
 * the window as moved by the user and reports it through _on_user_resized. Hiding runs on delayed
 * callbacks guarded by a generation counter, and _chrome_suppress_until keeps the bar away for a
 * moment after the user hides it.
 */
#include "screen/screen_window.h"

#include "core/clock.h"
#include "core/crash_guard.h"
#include "core/log.h"
#include "core/scheduler.h"
#include "screen/pointer_reading.h"
#include "screen/screen_placement.h"

#include <QCloseEvent>
#include <QCursor>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <functional>

namespace morvelin {

namespace {

constexpr int kTitleBarHeight = 30;
constexpr int kChromeHideMs = 1800;
constexpr int kChromeLeaveHideMs = 600;
// Slightly taller than the bar itself, so the pointer brings the bar out just before it reaches
// where the bar will be.
constexpr int kChromeHotZonePx = 34;
// In seconds, unlike the millisecond delays above, because it is added to wall_now().
constexpr double kChromeSuppressSeconds = 1.5;

// Fixed when the program is built. True means the system draws the frame, and the window then
// skips its own bar, drag and resize handling.
bool native_chrome_platform() {
#ifdef Q_OS_MACOS
    return true;
#else
    return false;
#endif
}

// Call it from inside a catch block, since outside one there is no current exception to describe.
QString failure_text() {
    return describe_failure(std::current_exception()).text;
}

// A title-bar button that acts on the left-button release itself, so a press on it never
// starts a drag of the window.
class TitleBarButton : public QPushButton {
public:
    TitleBarButton(const QString& text, std::function<void()> action, QWidget* parent)
        : QPushButton(text, parent), _action(std::move(action)) {}

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) {
            // The base handler is skipped for the left button, so the pressed look must be cleared
            // by hand. For the same reason clicked() is not emitted, and the action has to come
            // through the constructor.
            setDown(false);
            if (_action) _action();
            event->accept();
            return;
        }
        QPushButton::mouseReleaseEvent(event);
    }

private:
    std::function<void()> _action;
};

const char* kButtonStyle =
    "QPushButton { background: #2a2a2a; color: #eee; border: 1px solid #555; border-radius: "
    "3px; font-size: 12px; min-width: 32px; max-width: 36px; min-height: 22px; max-height: "
    "24px; }QPushButton:hover { background: #4a4a4a; }QPushButton:pressed { background: #666; }";

} // namespace

ScreenWindow::ScreenWindow(const QString& title, QWidget* parent)
    : QMainWindow(parent), _pointer(std::make_unique<PointerReading>(this)),
      _native_chrome(native_chrome_platform()) {
    crash_protect(this, "__init__", [&] {
        // The title is set before _build(), which copies it into the bar's label.
        setWindowTitle(title);
        _build();
    });
}

ScreenWindow::~ScreenWindow() = default;

void ScreenWindow::_build() {
    setStyleSheet(QStringLiteral("background-color: black;"));
    if (_native_chrome) {
        setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                       Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                       Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    } else {
        setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    }

    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("screen_central"));
    central->setStyleSheet(QStringLiteral("background-color: black;"));
    auto* central_layout = new QVBoxLayout(central);
    central_layout->setContentsMargins(0, 0, 0, 0);
    central_layout->setSpacing(0);

    video_container = new QFrame(central);
    video_container->setStyleSheet(QStringLiteral("background-color: black;"));
    video_layout = new QVBoxLayout(video_container);
    video_layout->setContentsMargins(0, 0, 0, 0);
    video_layout->setSpacing(0);
    central_layout->addWidget(video_container, 1);
    setCentralWidget(central);

    // The bar is a child of the central widget but is not added to its layout, so it lies over the
    // video and takes no space from it. Its size therefore has to be set by hand in
    // _layout_title_bar().
    title_bar = new QWidget(central);
    title_bar->setObjectName(QStringLiteral("screen_title_bar"));
    title_bar->setAttribute(Qt::WA_StyledBackground, true);
    title_bar->setStyleSheet(QStringLiteral(
        "QWidget#screen_title_bar { background-color: #000000; border-bottom: 1px solid #333; }"));
    // The deck frames are native windows that X stacks above everything painted by Qt into
    // the top-level surface; the bar needs a native window of its own to be raised over them.
    title_bar->setAttribute(Qt::WA_DontCreateNativeAncestors, true);
    // The attribute set just before keeps the bar's ancestors from becoming native along with it.
    title_bar->setAttribute(Qt::WA_NativeWindow, true);
    auto* bar_layout = new QHBoxLayout(title_bar);
    bar_layout->setContentsMargins(8, 0, 6, 0);
    bar_layout->setSpacing(6);
    _title_label = new QLabel(windowTitle(), title_bar);
    _title_label->setStyleSheet(QStringLiteral(
        "color: #ccc; font-size: 11px; font-weight: bold; background: transparent;"));
    // Presses on the title text pass through to the bar, so the window can be dragged by its
    // title.
    _title_label->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    bar_layout->addWidget(_title_label, 1);

    max_button = new TitleBarButton(
        QStringLiteral("\u25A1"), [this] { _toggle_max(); }, title_bar);
    max_button->setToolTip(QStringLiteral("Maximize / Restore"));
    hide_bar_button = new TitleBarButton(
        QStringLiteral("\u2013"), [this] { _hide_chrome_button(); }, title_bar);
    hide_bar_button->setToolTip(QStringLiteral("Hide bar"));
    for (QPushButton* b : {max_button, hide_bar_button}) {
        // Clicking a button leaves the keyboard focus where it was.
        b->setFocusPolicy(Qt::NoFocus);
        b->setCursor(Qt::PointingHandCursor);
        b->setStyleSheet(QString::fromLatin1(kButtonStyle));
        bar_layout->addWidget(b);
    }
    title_bar->hide();
    // Presses on the bar are delivered to the bar, so the window has to watch it to turn them into
    // a move.
    title_bar->installEventFilter(this);

    // Without tracking, move events arrive only while a button is held, and hovering could neither
    // show the bar nor change the cursor. The child widgets need it too because they cover the
    // window.
    setMouseTracking(true);
    central->setMouseTracking(true);
    video_container->setMouseTracking(true);
    title_bar->setMouseTracking(true);
    _layout_title_bar();

    // Checks the pointer without waiting for a mouse event to reach this window. It is left
    // stopped where the system draws the frame.
    _chrome_poll = new QTimer(this);
    _chrome_poll->setInterval(80);
    connect(_chrome_poll, &QTimer::timeout, this, [this] { _poll_chrome_cursor(); });
    if (!_native_chrome) _chrome_poll->start();
}

bool ScreenWindow::_full_or_max() const {
    return isFullScreen() || isMaximized();
}

void ScreenWindow::_layout_title_bar() {
    if (_native_chrome || !title_bar) return;
    try {
        QWidget* central = centralWidget();
        // Keeps the bar at least 1 pixel wide while the central widget has no width yet.
        const int width = std::max(1, central ? central->width() : this->width());
        title_bar->setGeometry(0, 0, width, kTitleBarHeight);
        // Raised again at each layout so that the bar stays above the video frames, and the
        // buttons above the bar.
        title_bar->raise();
        max_button->raise();
        hide_bar_button->raise();
    } catch (...) {
    }
}

// A scheduled callback is not withdrawn but outdated. If one starts at 0 ms and another at 1000
// ms, both with 1800 ms, the first finds a newer generation at 1800 and returns, and the bar is
// due to hide at 2800.
void ScreenWindow::_start_hide_timer(int ms) {
    const quint64 generation = ++_hide_chrome_generation;
    _hide_chrome_pending = true;
    schedule(ms, this, [this, generation] {
        if (generation != _hide_chrome_generation) return;
        _hide_chrome_pending = false;
        _hide_chrome();
    });
}

void ScreenWindow::_stop_hide_timer() {
    // Raising the generation is what stops a callback already under way; clearing the flag alone
    // would not.
    ++_hide_chrome_generation;
    _hide_chrome_pending = false;
}

void ScreenWindow::_show_chrome() {
    crash_protect(this, "_show_chrome", [&] {
        if (_native_chrome || isFullScreen() || wall_now() < _chrome_suppress_until) return;
        // A visible bar just gets its full delay again, so continued activity keeps it up without
        // repeated layout and raising.
        if (_chrome_visible) {
            _start_hide_timer(kChromeHideMs);
            return;
        }
        _chrome_visible = true;
        _layout_title_bar();
        title_bar->show();
        title_bar->raise();
        max_button->raise();
        hide_bar_button->raise();
        _start_hide_timer(kChromeHideMs);
    });
}

void ScreenWindow::_hide_chrome() {
    crash_protect(this, "_hide_chrome", [&] {
        // The bar stays during a drag or resize. No new delay starts here, so hiding afterwards
        // depends on later pointer events.
        if (_native_chrome || _dragging || _resizing) return;
        // Tested before the pointer check, so during suppression the bar hides even with the
        // pointer over it.
        if (wall_now() < _chrome_suppress_until) {
            title_bar->hide();
            _chrome_visible = false;
            return;
        }
        // The bar stays while the pointer rests on it. This return starts no new delay; the poll,
        // a move or a leave event does that.
        if (_chrome_visible && title_bar->isVisible() &&
            title_bar->rect().contains(title_bar->mapFromGlobal(QCursor::pos())))
            return;
        title_bar->hide();
        _chrome_visible = false;
    });
}

void ScreenWindow::_poll_chrome_cursor() {
    crash_protect(this, "_poll_chrome_cursor", [&] {
        if (_native_chrome || !isVisible() || isFullScreen() || wall_now() < _chrome_suppress_until) {
            // Drops any pointer reading still in progress, so an old position is not used once
            // polling is allowed again.
            _pointer->cancel();
            return;
        }
        // The window is frameless here, so its frame is its own rectangle.
        const std::optional<QPoint> cursor = _pointer->take_and_ask();
        // Without a reading, or with the pointer outside the window, the hide delay already
        // running is left to finish.
        if (!cursor || !rect().contains(*cursor)) return;
        // While the pointer stays in the top 34 pixels, each poll that gets a reading restarts the
        // delay, so the bar does not hide under it.
        if (cursor->y() <= kChromeHotZonePx) {
            _stop_hide_timer();
            _show_chrome();
        }
    });
}

void ScreenWindow::_hide_chrome_button() {
    try {
        _dragging = false;
        _drag_pos.reset();
        // The pointer is over the bar when its button is clicked, so without this pause the next
        // poll would bring the bar straight back.
        _chrome_suppress_until = wall_now() + kChromeSuppressSeconds;
        title_bar->hide();
        _chrome_visible = false;
        // Outdates the delayed hide, which has nothing left to do.
        _stop_hide_timer();
        console_log(QStringLiteral("[SCREEN] chrome hidden"));
    } catch (...) {
        console_log(QStringLiteral("[SCREEN] hide error: %1").arg(failure_text()));
    }
}

QString ScreenWindow::_edge_at(const QPoint& point) const {
    try {
        return edge_at(point, size(), _resize_margin);
    } catch (...) {
        return {};
    }
}

void ScreenWindow::_notify_user_resized() {
    if (_on_user_resized) _on_user_resized();
}

bool ScreenWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched != title_bar || _native_chrome) return QMainWindow::eventFilter(watched, event);
    try {
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* me = static_cast<QMouseEvent*>(event);
            if (me->button() != Qt::LeftButton) break;
            QWidget* hit = title_bar->childAt(me->position().toPoint());
            // Walks up from the widget under the pointer, because the hit may be a child of a
            // button. Returning false hands the press to the button, and no drag starts.
            for (int level = 0; hit && level <= 5; ++level, hit = hit->parentWidget())
                if (qobject_cast<QPushButton*>(hit)) return false;
            // The offset is taken from the frame's corner because move() positions the frame. With
            // the window at (100, 50) and a press at (130, 60) it is (30, 10), so moving the
            // pointer to (200, 90) puts the window at (170, 80).
            _drag_pos = me->globalPosition().toPoint() - frameGeometry().topLeft();
            _dragging = true;
            return true;
        }
        case QEvent::MouseMove: {
            if (!_dragging || !_drag_pos) break;
            auto* me = static_cast<QMouseEvent*>(event);
            // A maximized or full-screen window stays in place, but the move is still consumed.
            if (!_full_or_max()) move(me->globalPosition().toPoint() - *_drag_pos);
            return true;
        }
        case QEvent::MouseButtonRelease: {
            if (!_dragging) break;
            _dragging = false;
            _drag_pos.reset();
            // A drag ends here, not in the window's handler (the bar holds the mouse grab), so
            // the manager learns of the move from this release.
            _user_moved_flag = true;
            // Runs once control is back in the event loop, after this release has been handled.
            schedule(0, this, [this] { _layout_title_bar(); });
            schedule(50, this, [this] { _notify_user_resized(); });
            return true;
        }
        default:
            break;
        }
    } catch (...) {
        console_log(QStringLiteral("[SCREEN] eventFilter: %1").arg(failure_text()));
    }
    // Event types not handled above, presses on other buttons and failures all end here with the
    // default handling.
    return QMainWindow::eventFilter(watched, event);
}

void ScreenWindow::enterEvent(QEnterEvent* event) {
    crash_protect(this, "enterEvent", [&] {
        _show_chrome();
        QMainWindow::enterEvent(event);
    });
}

void ScreenWindow::leaveEvent(QEvent* event) {
    crash_protect(this, "leaveEvent", [&] {
        // Replaces the longer delay with 600 ms once the pointer has left. If the pointer comes
        // back, _show_chrome() starts the longer one again.
        if (!_native_chrome) _start_hide_timer(kChromeLeaveHideMs);
        QMainWindow::leaveEvent(event);
    });
}

void ScreenWindow::mousePressEvent(QMouseEvent* event) {
    crash_protect(this, "mousePressEvent", [&] {
        if (_native_chrome) {
            QMainWindow::mousePressEvent(event);
            return;
        }
        _show_chrome();
        if (event->button() == Qt::LeftButton && !_full_or_max()) {
            const QString edge = _edge_at(event->position().toPoint());
            if (!edge.isEmpty()) {
                _resizing = true;
                _resize_edge = edge;
                // The starting geometry and the global pointer position stay fixed for the whole
                // gesture, and each move is measured from them.
                _resize_start_geo = geometry();
                _resize_start_pos = event->globalPosition().toPoint();
                event->accept();
                return;
            }
        }
        QMainWindow::mousePressEvent(event);
    });
}

void ScreenWindow::mouseMoveEvent(QMouseEvent* event) {
    crash_protect(this, "mouseMoveEvent", [&] {
        if (_native_chrome) {
            QMainWindow::mouseMoveEvent(event);
            return;
        }
        const QPoint global = event->globalPosition().toPoint();
        if (_resizing && (event->buttons() & Qt::LeftButton)) {
            // Measuring from the start means rounding or refused steps do not add up. Below the
            // minimum size the last accepted geometry stays, and resizing resumes as soon as the
            // pointer comes back far enough.
            if (auto geo =
                    resized_geometry(_resize_start_geo, _resize_edge, global - _resize_start_pos))
                setGeometry(*geo);
            event->accept();
            return;
        }
        if (_dragging && _drag_pos) {
            if (!_full_or_max()) move(global - *_drag_pos);
            event->accept();
            return;
        }
        _stop_hide_timer();
        _show_chrome();
        if (!_full_or_max()) {
            const QString edge = _edge_at(event->position().toPoint());
            // Starting from the arrow restores the normal cursor when the pointer leaves an edge.
            Qt::CursorShape shape = Qt::ArrowCursor;
            if (edge == QLatin1String("l") || edge == QLatin1String("r"))
                shape = Qt::SizeHorCursor;
            else if (edge == QLatin1String("t") || edge == QLatin1String("b"))
                shape = Qt::SizeVerCursor;
            else if (edge == QLatin1String("tl") || edge == QLatin1String("br"))
                shape = Qt::SizeFDiagCursor;
            else if (edge == QLatin1String("tr") || edge == QLatin1String("bl"))
                shape = Qt::SizeBDiagCursor;
            setCursor(shape);
        }
        QMainWindow::mouseMoveEvent(event);
    });
}

void ScreenWindow::mouseReleaseEvent(QMouseEvent* event) {
    crash_protect(this, "mouseReleaseEvent", [&] {
        // One release ends either gesture. The report waits 50 ms, so it is sent once, after the
        // final geometry has been requested.
        if (!_native_chrome && (_resizing || _dragging)) {
            _resizing = false;
            _dragging = false;
            _resize_edge.clear();
            _drag_pos.reset();
            _user_moved_flag = true;
            _layout_title_bar();
            schedule(50, this, [this] { _notify_user_resized(); });
            event->accept();
            return;
        }
        QMainWindow::mouseReleaseEvent(event);
    });
}

void ScreenWindow::resizeEvent(QResizeEvent* event) {
    crash_protect(this, "resizeEvent", [&] {
        QMainWindow::resizeEvent(event);
        // An edge drag causes a stream of resize events. They are held back here, and the release
        // does the layout and the report once.
        if (!_dragging && !_resizing) {
            _layout_title_bar();
            _notify_user_resized();
        }
    });
}

void ScreenWindow::closeEvent(QCloseEvent* event) {
    crash_protect(this, "closeEvent", [&] {
        // Refusing the close keeps the window and the video widgets inside it alive. It is hidden
        // instead, and the signal lets the owner update its own state.
        event->ignore();
        hide();
        Q_EMIT hidden_by_close();
    });
}

void ScreenWindow::_toggle_max() {
    try {
        // Ends any gesture first, so a stale offset or edge cannot act on the new geometry.
        _dragging = false;
        _resizing = false;
        _drag_pos.reset();
        QScreen* scr = screen();
        if (!scr) scr = QGuiApplication::primaryScreen();
        const QRect area = scr ? scr->availableGeometry() : QRect();
        // The size is compared as well as the window state, because expanding below sets a plain
        // geometry and leaves the window in its normal state.
        if (counts_as_expanded(size(), area, _full_or_max())) {
            setWindowState(Qt::WindowNoState);
            // Uses the geometry saved at the last expansion if it is at least 200 wide, otherwise
            // asks for a small window of 250x300.
            if (_restore_geo && _restore_geo->width() >= 200)
                setGeometry(*_restore_geo);
            else
                resize(250, 300);
            console_log(QStringLiteral("[SCREEN] restore previous/small"));
        } else {
            // Must be saved before the state and geometry change, or the way back would be lost.
            _restore_geo = geometry();
            setWindowState(Qt::WindowNoState);
            if (area.isValid())
                setGeometry(area);
            else
                showMaximized();
            console_log(QStringLiteral("[SCREEN] expand \u2192 fill monitor"));
        }
        _user_moved_flag = true;
        // Gives the window system time to apply the new size before the bar is fitted to it. The
        // report at 80 ms comes after that.
        schedule(40, this, [this] {
            _layout_title_bar();
            _show_chrome();
        });
        schedule(80, this, [this] { _notify_user_resized(); });
    } catch (...) {
        console_log(QStringLiteral("[SCREEN] max error: %1").arg(failure_text()));
    }
}

void ScreenWindow::place_on_screen(QScreen* target) {
    try {
        if (!target) {
            // With no target the window is maximized wherever the system puts it.
            showMaximized();
            return;
        }
        QRect area = target->availableGeometry();
        // Falls back to the whole screen when the platform reports no usable available area.
        if (area.isEmpty()) area = target->geometry();
        // Leaves any maximized or full-screen state first, so that the explicit geometry below can
        // take effect.
        setWindowState(Qt::WindowNoState);
        winId(); // the native handle must exist before it can be moved to the screen
        if (QWindow* handle = windowHandle()) handle->setScreen(target);
        // The same limits as in resized_geometry(), so edge dragging and Qt agree on the smallest
        // size.
        setMinimumSize(kMinWindowWidth, kMinWindowHeight);
        setGeometry(area);
        show();
        raise();
        activateWindow();
        QString name = target->name();
        if (name.isEmpty()) name = QStringLiteral("?");
        console_log(QStringLiteral("[SCREEN] External FULL %1x%2 on '%3' monitors=%4")
                        .arg(area.width())
                        .arg(area.height())
                        .arg(name)
                        .arg(QGuiApplication::screens().size()));
    } catch (...) {
        console_log(QStringLiteral("[SCREEN] place error: %1").arg(failure_text()));
        // A failed placement still ends with a request to show the window maximized.
        showMaximized();
    }
}

} // namespace morvelin
