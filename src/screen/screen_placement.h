#pragma once
// Window-free rules of the output window: which screen it goes to, which edge a press grabs,
// how an edge drag changes the geometry, and when the window counts as filling its monitor.

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <optional>

class QScreen;

namespace morvelin {

struct ScreenInfo {
    QRect geometry;
    bool is_primary = false;
};

// Index in `screens` of the output screen: the first that is not the primary, else the first
// whose geometry differs from the primary's, else the first; -1 for an empty list.
int pick_output_screen_index(const QList<ScreenInfo>& screens);

// Index in `screens` of the screen the shown output window is placed on again after the screens
// changed (one added or removed, a geometry changed), by the same rule; -1 when it stays as it
// is: the user moved it (`user_moved`) and its middle still lies on one of the screens.
int screen_to_place_after_change(const QList<ScreenInfo>& screens, const QRect& window,
                                 bool user_moved);

// The application's output screen by that rule (the primary when the list is empty), or nullptr
// without an application. Logs "[SCREEN] pick output: <error>" on failure.
QScreen* _pick_output_screen();

// The edge under `point` (window coordinates) of a window of `size`: "tl", "tr", "bl", "br",
// "l", "r", "t", "b", or "" when the point is farther than `margin` from every edge.
QString edge_at(const QPoint& point, const QSize& size, int margin = 8);

inline constexpr int kMinWindowWidth = 320;
inline constexpr int kMinWindowHeight = 240;

// The geometry after dragging `edge` by `delta` from `start`, or nothing when the result would be
// smaller than the window's minimum size.
std::optional<QRect> resized_geometry(const QRect& start, const QString& edge, const QPoint& delta);

// The window fills its monitor's available `area` (or is maximized or full screen).
bool counts_as_expanded(const QSize& window, const QRect& area, bool maximized_or_full);

} // namespace morvelin
