#pragma once
// Helpers for the screen-manager tests: choosing the engine the players start on, a second IPC
// client that reads an mpv player's state from outside, and screenshots of screen areas.

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>
#include <QVariant>

class QWidget;

namespace morvelin {
class DualScreenManager;
class PlayerBackend;
}

namespace morvelin::test {

// "vlc": players start in the libVLC mode (libvlc loaded as the program does); "mpv": they
// start their own mpv process. False with the reason when the engine cannot be used.
bool use_engine(const QString& engine, QString* error);

// One property of an mpv-process player as JSON text, read over a connection of its own to the
// player's IPC socket; invalid when the player is no mpv process or gives no answer.
QVariant mpv_probe(PlayerBackend* player, const QString& property);

// What the display shows in a rectangle of global coordinates.
QImage grab_screen_area(const QRect& global);
// The average colour of the middle of a widget's area on the display (a margin left out).
QColor shown_color(QWidget* widget);

// Shows the output window (when hidden) and puts it at `where`, in global coordinates, as the
// operator would drag it there. The show's own delayed steps (placing the window on its screen
// once more, fitting its frames) run before the move, so that none of them undoes it on a busy
// machine. True once the deck frames have taken the new size.
bool show_output_at(DualScreenManager& screens, const QRect& where);

// True when `actual` is within `tolerance` of `expected` on every channel.
bool near_color(const QColor& actual, const QColor& expected, int tolerance = 60);

} // namespace morvelin::test
