#pragma once
// The camera capture back ends tried per platform, and the one place a capture is opened.

#include <QList>
#include <QString>
#include <functional>
#include <memory>

namespace cv {
class VideoCapture;
}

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

} // namespace morvelin
