#pragma once
// The deck players draw into native child windows, which the window system stacks above
// everything Qt paints into the parent's surface. An overlay meant to lie above them needs a
// native window of its own, so that raise() restacks it over the frames.

#include <QWidget>

namespace morvelin {

inline void make_overlay_native(QWidget* overlay) {
    overlay->setAttribute(Qt::WA_DontCreateNativeAncestors, true);
    overlay->setAttribute(Qt::WA_NativeWindow, true);
}

} // namespace morvelin
