#pragma once
// The audience's output window: black, on top, frameless with a title bar of its own that
// appears near the top edge, draggable and resizable by its edges (macOS keeps the system frame).

#include <QMainWindow>
#include <QPoint>
#include <QRect>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QFrame;
class QLabel;
class QPushButton;
class QScreen;
class QTimer;
class QVBoxLayout;

namespace morvelin {

class PointerReading;

class ScreenWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit ScreenWindow(const QString& title = QStringLiteral("Screen"),
                          QWidget* parent = nullptr);
    ~ScreenWindow() override;

    // Places the window over the whole available area of `screen` (its full geometry when the
    // available one is empty) and shows, raises and activates it; a null screen shows it
    // maximized. Logs "[SCREEN] External FULL ..." or, failing, "[SCREEN] place error: ...".
    void place_on_screen(QScreen* screen);

    bool drag_or_resize_under_way() const { return _dragging || _resizing; }
    bool chrome_visible() const { return _chrome_visible; }
    bool hide_chrome_pending() const { return _hide_chrome_pending; }

    // Own operations (the manager and the title-bar buttons call them).
    void _layout_title_bar();
    void _toggle_max();
    void _hide_chrome_button();
    void _show_chrome();
    void _hide_chrome();
    void _poll_chrome_cursor();
    QString _edge_at(const QPoint& point) const;

    // Host of the deck frames and the output overlays; its layout stays empty, the frames are
    // placed by hand.
    QFrame* video_container = nullptr;
    QVBoxLayout* video_layout = nullptr;
    QWidget* title_bar = nullptr;
    QPushButton* max_button = nullptr;
    QPushButton* hide_bar_button = nullptr;
    QTimer* _chrome_poll = nullptr;
    // The cursor poll's reading: each poll takes the answer to the one before and asks again.
    std::unique_ptr<PointerReading> _pointer;

    // Set when the user moved, resized or filled the window; the manager takes and clears it.
    bool _user_moved_flag = false;
    // The manager's resize debounce; called after every user resize and settled move.
    std::function<void()> _on_user_resized;

    const bool _native_chrome;
    const int _resize_margin = 8;

Q_SIGNALS:
    // The window hid itself on a close request; the owner counts it as hidden.
    void hidden_by_close();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void _build();
    bool _full_or_max() const;
    void _start_hide_timer(int ms);
    void _stop_hide_timer();
    void _notify_user_resized();

    QLabel* _title_label = nullptr;
    std::optional<QPoint> _drag_pos;
    bool _dragging = false;
    bool _resizing = false;
    QString _resize_edge;
    QRect _resize_start_geo;
    QPoint _resize_start_pos;
    bool _chrome_visible = false;
    double _chrome_suppress_until = 0.0;
    // The hide timer runs through the scheduler; a newer start or a stop voids older steps.
    quint64 _hide_chrome_generation = 0;
    bool _hide_chrome_pending = false;
    std::optional<QRect> _restore_geo;
};

} // namespace morvelin
