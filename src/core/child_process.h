#pragma once
// Every program the console starts (mpv, yt-dlp, ffmpeg) is prepared here, so that none of them
// outlives the console however it ends.

class QProcess;

namespace morvelin {

// Call before `start`. On Linux the child gets the kernel's parent-death signal (SIGKILL): the
// kernel sends it when the thread that started the child ends, so start children only from a
// thread that outlives them (the GUI thread, or a worker that waits for its child). On Windows
// the child gets no console window.
void prepare_child_process(QProcess& process);

} // namespace morvelin
