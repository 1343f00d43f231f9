/*
 * Holds the geometry rules of the output window as functions of rectangles, sizes and points, so
 * they can run without a window. _pick_output_screen is the exception: it turns Qt's live screens
 * into ScreenInfo entries, lets pick_output_screen_index choose, and maps the index back to a
 * screen. The others decide re-placement after a monitor change, edge hits, drag resizing and
 * whether a window counts as expanded.
 */
#include "screen/screen_placement.h"

#include "core/log.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <exception>

namespace morvelin {

int pick_output_screen_index(const QList<ScreenInfo>& screens) {
    if (screens.isEmpty()) return -1;
    std::optional<QRect> primary;
    for (int i = 0; i < screens.size(); ++i) {
        if (!screens[i].is_primary) return i;
        // Reached only for entries marked primary, so this keeps the geometry of the first one for
        // the second pass.
        if (!primary) primary = screens[i].geometry;
    }
    // Every entry claims to be the primary: some platforms report mirrored outputs this way.
    for (int i = 0; i < screens.size(); ++i)
        if (primary && screens[i].geometry != *primary) return i;
    // All entries are primary and share one rectangle, or there is just one screen.
    return 0;
}

int screen_to_place_after_change(const QList<ScreenInfo>& screens, const QRect& window,
                                 bool user_moved) {
    if (screens.isEmpty()) return -1;
    // The middle of the window decides, so a window that partly hangs off a screen stays put. If
    // its monitor was unplugged, no rectangle contains the middle and the normal choice applies.
    if (user_moved)
        for (const ScreenInfo& screen : screens)
            if (screen.geometry.contains(window.center())) return -1;
    return pick_output_screen_index(screens);
}

QScreen* _pick_output_screen() {
    try {
        if (!qGuiApp) return nullptr;
        const QList<QScreen*> screens = QGuiApplication::screens();
        QScreen* primary = QGuiApplication::primaryScreen();
        QList<ScreenInfo> infos;
        // The entries keep the order of the screen list, so the index found below is valid for
        // both lists.
        for (QScreen* s : screens)
            infos.append({s->geometry(), s == primary});
        const int index = pick_output_screen_index(infos);
        return index >= 0 ? screens[index] : primary;
    } catch (const std::exception& e) {
        console_log(QStringLiteral("[SCREEN] pick output: %1").arg(QString::fromUtf8(e.what())));
    } catch (...) {
        console_log(QStringLiteral("[SCREEN] pick output: unknown error"));
    }
    return nullptr;
}

QString edge_at(const QPoint& point, const QSize& size, int margin) {
    const bool left = point.x() <= margin;
    const bool right = point.x() >= size.width() - margin;
    const bool top = point.y() <= margin;
    const bool bottom = point.y() >= size.height() - margin;
    // Corners are tested before sides, otherwise a point near two edges would give a single
    // letter. With width 300 and margin 8, x from 0 to 8 is left and x from 292 is right.
    if (top && left) return QStringLiteral("tl");
    if (top && right) return QStringLiteral("tr");
    if (bottom && left) return QStringLiteral("bl");
    if (bottom && right) return QStringLiteral("br");
    if (left) return QStringLiteral("l");
    if (right) return QStringLiteral("r");
    if (top) return QStringLiteral("t");
    if (bottom) return QStringLiteral("b");
    return {};
}

std::optional<QRect> resized_geometry(const QRect& start, const QString& edge,
                                      const QPoint& delta) {
    int left = start.left();
    int top = start.top();
    // Right and bottom are kept as start plus size, because QRect::right() is one less. From left
    // 100 and width 400, dragging "l" by 50 gives left 150 and width 350; by 100 the width would
    // be 300, below 320, so nothing is returned.
    int right = start.left() + start.width();
    int bottom = start.top() + start.height();
    // Each letter is tested by itself, so a corner such as "tl" moves two sides.
    if (edge.contains(QLatin1Char('l'))) left += delta.x();
    if (edge.contains(QLatin1Char('r'))) right += delta.x();
    if (edge.contains(QLatin1Char('t'))) top += delta.y();
    if (edge.contains(QLatin1Char('b'))) bottom += delta.y();
    const QRect result(left, top, right - left, bottom - top);
    if (result.width() < kMinWindowWidth || result.height() < kMinWindowHeight) return std::nullopt;
    return result;
}

bool counts_as_expanded(const QSize& window, const QRect& area, bool maximized_or_full) {
    if (maximized_or_full) return true;
    // The slack accepts a window that nearly fills the monitor: for an area of 1920x1040 the
    // limits are 1880 and 960. The floors of 400 and 300 apply when the area is tiny or empty.
    return window.width() >= std::max(400, area.width() - 40) &&
           window.height() >= std::max(300, area.height() - 80);
}

} // namespace morvelin
