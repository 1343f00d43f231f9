#pragma once
// Helpers for the tests that drive libvlc: loading it as the program does, a native window to
// draw into, screenshots of it, and the console log lines written meanwhile.

#include "core/libvlc_api.h"

#include <QImage>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <memory>

namespace morvelin {
class PlayerBackend;
}

namespace morvelin::test {

// Prepares the libvlc environment and loads libvlc as the program does when it loads, then sets
// tools().VLC_AVAILABLE. False with the reason when libvlc cannot be loaded.
bool load_libvlc_for_tests(QString* error);

// A shown, native, black widget of the given size for a player to draw into.
std::unique_ptr<QWidget> make_video_surface(int width = 320, int height = 240);
// The widget's native window id as create_player takes it.
QString window_id(QWidget* widget);
// What the X server shows in the widget's window (child windows included).
QImage grab_surface(QWidget* widget);

// Plays `path` and waits up to 10 s until the player runs at a position above 0; false, with a
// warning of what the player reports, when it does not.
bool play_until_running(PlayerBackend& player, const QString& path);

// What libvlc says of the player's current item.
libvlc_state_t vlc_state(const LibVlcPlayerHandles& player);

// Waits until the player's position stood still above 0 for `still_ms`: a stream that played
// what it got and gets no more. False when that did not happen within `timeout_ms`.
bool wait_for_held_position(PlayerBackend& player, int still_ms, int timeout_ms = 20000);

// Collects the lines written to standard output (the console log) while it lives. What it
// collected is written through to the real standard output at the end, so nothing is lost.
class LogLines {
public:
    LogLines();
    ~LogLines();
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    QStringList lines();
    // True when a line begins with `prefix`.
    bool has_line_starting(const QString& prefix);

private:
    int _saved_fd = -1;
    QString _path;
};

} // namespace morvelin::test
