#pragma once
// The camera capture back ends tried per platform, and the one place a capture is opened.

#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <thread>

namespace cv {
class Mat;
class VideoCapture;
} // namespace cv

namespace morvelin {

// OpenCV's back-end identifiers.
inline constexpr int kCaptureAny = 0;
inline constexpr int kCaptureV4L2 = 200;
inline constexpr int kCaptureDirectShow = 700;
inline constexpr int kCaptureAVFoundation = 1200;
inline constexpr int kCaptureMediaFoundation = 1400;
// Not an OpenCV identifier: open with OpenCV's default back end.
inline constexpr int kCaptureDefault = -1;

// Back ends to try, in order, on `platform` ("win32", "darwin", anything else).
QList<int> capture_backend_order(const QString& platform);

// "win32", "darwin" or "linux" for the running program.
QString capture_platform();

// Opens camera `index` with `backend` (kCaptureDefault: OpenCV's default); may throw OpenCV's
// failures. The capture comes back also when it did not open.
using CaptureOpener = std::function<std::shared_ptr<cv::VideoCapture>(int index, int backend)>;
std::shared_ptr<cv::VideoCapture> open_capture(int index, int backend);

// Replaces how captures are opened (nullptr restores the camera devices), so a test can feed
// the overlays from a video file.
void set_capture_opener(CaptureOpener opener);

// Reads a capture on a thread of its own, at most one frame per `interval_ms`, and keeps the
// newest frame for the GUI thread: a camera's read waits for its next frame, which must not
// stall the event loop.
class CaptureReader {
public:
    // How long stop() waits for a read in progress.
    static constexpr int kStopWaitMs = 1000;

    CaptureReader(std::shared_ptr<cv::VideoCapture> capture, int interval_ms = 33);
    // Stops the thread (see stop()).
    ~CaptureReader();
    // Stops and joins the thread, the capture left open; true. A camera that hangs can keep a
    // read from ever returning: a thread still in its read after `wait_ms` is let go and
    // releases the capture itself once the read returns, and the answer is false (the caller
    // must then not release the capture).
    bool stop(int wait_ms = kStopWaitMs);
    // Moves the newest frame read since the last call into `frame`; false when none came.
    bool take_frame(cv::Mat& frame);

private:
    struct State;
    std::shared_ptr<State> _state;
    std::thread _thread;
};

} // namespace morvelin
