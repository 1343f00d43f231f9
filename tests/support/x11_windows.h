#pragma once
// Looks at the virtual display from outside a program: which top-level windows exist, and the
// window manager's close request, as a user clicking the close button would send it.

#include <QString>
#include <QStringList>
#include <QRect>
#include <QSize>

namespace morvelin::test {

// Titles of every window with a name on the display.
QStringList x11_window_titles();
// True when a window titled exactly `title` exists and is mapped.
bool x11_window_visible(const QString& title);
// Size of the window titled `title` (empty when none).
QSize x11_window_size(const QString& title);
// Sends WM_DELETE_WINDOW to the window titled `title`; false when none was found.
bool x11_request_close(const QString& title);

} // namespace morvelin::test
