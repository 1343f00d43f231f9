#pragma once
// The rule that sizes and centres the console on the available screen area.

#include <QSize>
#include <optional>

namespace morvelin {

struct WindowFit {
    int width = 0;
    int height = 0;
    int x = 0;
    int y = 0;
};

inline constexpr int kMinWindowWidth = 1200;
inline constexpr int kMinWindowHeight = 700;

// `available` is the primary screen's available area; `saved` the saved window size, if any.
// The minimum window size (1200 x 700) is applied by the window afterwards and may exceed this.
WindowFit fit_window(QSize available, std::optional<QSize> saved);

} // namespace morvelin
