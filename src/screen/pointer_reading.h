#pragma once
// Where the pointer stands over a window, asked of the display server without waiting for its
// answer: on X11 a pointer query is a round trip, and a server busy drawing the decks' video can
// keep it waiting for tens of milliseconds.

#include <QPoint>
#include <optional>

class QWidget;

namespace morvelin {

class PointerReading {
public:
    // `window` is a top-level widget that outlives the reading.
    explicit PointerReading(QWidget* window);
    ~PointerReading();
    PointerReading(const PointerReading&) = delete;
    PointerReading& operator=(const PointerReading&) = delete;

    // The pointer in the window's coordinates as the server gave it for the last request (none
    // while the pointer is on another screen), then a new request; while the last request is
    // still unanswered, none and no new request.
    // Where the position costs no round trip (any platform but X11) it is read at once.
    std::optional<QPoint> take_and_ask();
    // Drops a request not yet taken: its answer would be stale by the next take.
    void cancel();
    // A request is out and its answer has come in (the next take returns it).
    bool answer_arrived();

private:
    void _poll_answer();

    QWidget* _window;
    bool _async = false;
    unsigned int _pending = 0;
    bool _asked = false;
    bool _arrived = false;
    std::optional<QPoint> _answer;
};

} // namespace morvelin
