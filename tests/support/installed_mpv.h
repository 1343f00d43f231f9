#pragma once
// The mpv program of this machine, found as the console finds it when it loads. mpv is a
// declared dependency: a test that needs it fails, never skips, when it is missing.

#include <QString>

namespace morvelin::test {

// The path of the mpv the console would use, or "" when there is none.
QString installed_mpv();

// Makes it the program the players start (MPV_EXECUTABLE, MPV_AVAILABLE). False, with the
// reason in `error`, when mpv cannot be found.
bool use_installed_mpv(QString* error = nullptr);

} // namespace morvelin::test
