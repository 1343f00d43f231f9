/*
 * Takes the saved window size, or 85 percent of the available area, raises it to the minimum,
 * brings it back inside the area and centres it.
 */
#include "console/window_fit.h"

#include <algorithm>

namespace morvelin {

static int floor_div2(int value) { return value >= 0 ? value / 2 : -((-value + 1) / 2); }

WindowFit fit_window(QSize available, std::optional<QSize> saved) {
    const int W = available.width();
    const int H = available.height();
    WindowFit fit;
    if (saved) {
        fit.width = std::min(saved->width(), W);
        fit.height = std::min(saved->height(), H);
    } else {
        fit.width = static_cast<int>(W * 0.85);
        fit.height = static_cast<int>(H * 0.85);
    }
    fit.width = std::max(fit.width, kMinWindowWidth);
    fit.height = std::max(fit.height, kMinWindowHeight);
    // With 1100 available, the minimum of 1200 does not fit, so the width becomes 1050 and x
    // becomes 25.
    if (fit.width > W)
        fit.width = W - 50;
    if (fit.height > H)
        fit.height = H - 50;
    fit.x = floor_div2(W - fit.width);
    fit.y = floor_div2(H - fit.height);
    return fit;
}

} // namespace morvelin
