#include "screen/camera_capture.h"

#ifdef MORVELIN_HAVE_OPENCV
// OpenCV 4.6 headers use enum arithmetic that C++20 deprecates.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-enum-enum-conversion"
#include <opencv2/videoio.hpp>
#pragma GCC diagnostic pop
#endif

#include <stdexcept>

namespace morvelin {

namespace {
CaptureOpener& opener_override() {
    static CaptureOpener opener;
    return opener;
}
} // namespace

QList<int> capture_backend_order(const QString& platform) {
    if (platform == QLatin1String("win32"))
        return {kCaptureDirectShow, kCaptureMediaFoundation, kCaptureAny};
    if (platform == QLatin1String("darwin"))
        return {kCaptureAVFoundation, kCaptureAny};
    return {kCaptureV4L2, kCaptureAny};
}

QString capture_platform() {
#if defined(Q_OS_WIN)
    return QStringLiteral("win32");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("darwin");
#else
    return QStringLiteral("linux");
#endif
}

std::shared_ptr<cv::VideoCapture> open_capture(int index, int backend) {
    if (opener_override())
        return opener_override()(index, backend);
#ifdef MORVELIN_HAVE_OPENCV
    auto capture = std::make_shared<cv::VideoCapture>();
    if (backend == kCaptureDefault)
        capture->open(index);
    else
        capture->open(index, backend);
    return capture;
#else
    (void)index;
    (void)backend;
    throw std::runtime_error("OpenCV not available");
#endif
}

void set_capture_opener(CaptureOpener opener) { opener_override() = std::move(opener); }

} // namespace morvelin
