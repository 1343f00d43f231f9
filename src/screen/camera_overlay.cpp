/*
 * Shows camera frames in a label, either from a capture this overlay owns or as a sibling painted
 * by the owner. In the owner a CaptureReader reads on its own thread, and `timer` calls
 * update_frame, which takes the newest frame and paints it here and on the siblings. A second
 * timer keeps a started overlay placed and raised. The reader has to be stopped before the capture
 * is released, and the answer of _stop_reader decides whether this object or the reader's thread
 * does the release.
 */
#include "screen/camera_overlay.h"

#include "core/crash_guard.h"
#include "core/discovery.h"
#include "core/log.h"
#include "screen/camera_capture.h"
#include "screen/effect_video_overlay.h"
#include "screen/overlay_native.h"

#include <QCloseEvent>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "screen/opencv_capture.h"

namespace morvelin {

namespace {
// Meant for use inside a catch block, since it describes the exception being handled at that
// moment.
QString failure_text() {
    return describe_failure(std::current_exception()).text;
}
} // namespace

// Neither timer starts here; start_camera does that. The mode is set last because set_mode styles
// the label created above it.
CameraOverlayWidget::CameraOverlayWidget(QWidget* parent, const QString& initial_mode)
    : QFrame(parent) {
    setObjectName(QStringLiteral("CameraOverlayWidget"));
    setAttribute(Qt::WA_StyledBackground, true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    video_label = new QLabel(this);
    video_label->setScaledContents(true);
    video_label->setAlignment(Qt::AlignCenter);
    video_label->setStyleSheet(
        QStringLiteral("background-color: black; border: 2px solid #00ff88;"));
    layout->addWidget(video_label);
    make_overlay_native(this);
    timer = new QTimer(this);
    timer->setInterval(33);
    connect(timer, &QTimer::timeout, this, [this] { update_frame(); });
    resize_timer = new QTimer(this);
    resize_timer->setInterval(150);
    connect(resize_timer, &QTimer::timeout, this, [this] { _keep_on_top(); });
    hide();
    set_mode(initial_mode);
}

CameraOverlayWidget::~CameraOverlayWidget() {
    timer->stop();
    resize_timer->stop();
    const bool joined = _stop_reader();
#ifdef MORVELIN_HAVE_OPENCV
    // A shared capture belongs to another overlay, and after a failed join the reader's thread
    // releases it, so neither case releases here.
    if (camera && _owns_camera && joined) {
        try {
            camera->release();
        } catch (...) {
        }
    }
#endif
}

// Case and outer spaces do not matter, so " over " means OVER; text that is neither mode falls
// back to FULL.
void CameraOverlayWidget::set_mode(const QString& requested) {
    QString m = requested.trimmed().toUpper();
    if (m != QLatin1String("FULL") && m != QLatin1String("OVER")) m = QStringLiteral("FULL");
    mode = m;
    // setFixedSize in OVER sets both the minimum and the maximum. Without lifting them, a later
    // FULL would stay at the small size.
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    if (mode == QLatin1String("OVER")) {
        setFixedSize(300, 200);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        video_label->setStyleSheet(QStringLiteral(
            "background-color: black; border: 2px solid #00ff88; border-radius: 4px;"));
    } else {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        video_label->setStyleSheet(QStringLiteral("background-color: black; border: none;"));
        video_label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }
    _reposition();
    // An overlay that is hidden and stopped stays hidden, because _keep_on_top would show one that
    // is running.
    if (is_running || isVisible()) _keep_on_top();
}

void CameraOverlayWidget::_reposition() {
    QWidget* host = parentWidget();
    if (!host) return;
    const int pw = std::max(1, host->width());
    const int ph = std::max(1, host->height());
    // The small picture shrinks in a small parent: 200x150 gives 180x130. The lower bounds win
    // over the parent's size, so a parent 100 wide still gets 120.
    if (mode == QLatin1String("OVER")) {
        int w = 300;
        int h = 200;
        if (pw < 320) w = std::max(120, pw - 20);
        if (ph < 220) h = std::max(80, ph - 20);
        setFixedSize(w, h);
        move(10, 10);
    } else {
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        setGeometry(0, 0, pw, ph);
    }
}

// Called from a repeating timer, so a running overlay that something hid is shown again and
// follows its parent's size.
void CameraOverlayWidget::_keep_on_top() {
    if (!isVisible() && !is_running) return;
    _reposition();
    show();
    raise_under_effect_videos(this);
    video_label->raise();
}

// A back end that throws or does not open is logged or passed over and the next one is tried, with
// OpenCV's default as the last attempt. `camera` is assigned only once a capture is open.
bool CameraOverlayWidget::_open_own_capture(int camera_index) {
#ifdef MORVELIN_HAVE_OPENCV
    QString last_error;
    for (int backend : capture_backend_order(capture_platform())) {
        try {
            auto capture = open_capture(camera_index, backend);
            if (capture && capture->isOpened()) {
                console_log(QStringLiteral("[CAMERA] Opened index=%1 backend=%2")
                                .arg(camera_index)
                                .arg(backend));
                camera = capture;
                return true;
            }
            // Given up before the next attempt, so a half-opened device is not still held when
            // another back end asks for it.
            if (capture) capture->release();
        } catch (...) {
            last_error = failure_text();
            console_log(
                QStringLiteral("[CAMERA] backend %1 failed: %2").arg(backend).arg(last_error));
        }
    }
    try {
        auto capture = open_capture(camera_index, kCaptureDefault);
        if (capture && capture->isOpened()) {
            console_log(
                QStringLiteral("[CAMERA] Opened index=%1 (default backend)").arg(camera_index));
            camera = capture;
            return true;
        }
        if (capture) capture->release();
        console_log(QStringLiteral("[CAMERA] Could not open camera index=%1 (last=%2)")
                        .arg(camera_index)
                        .arg(last_error.isEmpty() ? QStringLiteral("None") : last_error));
    } catch (...) {
        console_log(QStringLiteral("[CAMERA] Open failed: %1").arg(failure_text()));
    }
#else
    (void)camera_index;
#endif
    return false;
}

// On success the overlay is running and shown. A negative index counts as camera 0, and the index
// is ignored when a shared capture is given.
bool CameraOverlayWidget::start_camera(int camera_index,
                                       std::shared_ptr<cv::VideoCapture> shared_capture) {
    if (!tools().OPENCV_AVAILABLE) {
        console_log(QStringLiteral("[CAMERA] OpenCV not available"));
        return false;
    }
#ifdef MORVELIN_HAVE_OPENCV
    try {
        if (camera) {
            // Started again while running: give up the old capture first, or its device stays
            // busy and the new open fails.
            timer->stop();
            // The reader is stopped first, whatever the ownership. If it is stuck in a read, its
            // thread releases the capture and this call must not.
            if (_stop_reader() && _owns_camera) camera->release();
            camera.reset();
            is_running = false;
        }
        if (shared_capture) {
            camera = std::move(shared_capture);
            _owns_camera = false;
        } else {
            // Set before the open, so a failed attempt leaves the overlay in its default state of
            // owner without a camera.
            _owns_camera = true;
            if (!_open_own_capture(std::max(0, camera_index))) return false;
            try {
                // Requests made before the reader starts, while no other thread uses the capture.
                // A device may ignore them, and a throw is logged without giving up the camera. A
                // buffer of one frame keeps the picture from lagging behind.
                camera->set(cv::CAP_PROP_FRAME_WIDTH, 640);
                camera->set(cv::CAP_PROP_FRAME_HEIGHT, 480);
                camera->set(cv::CAP_PROP_BUFFERSIZE, 1);
            } catch (...) {
                console_log(QStringLiteral("[CAMERA] set props: %1").arg(failure_text()));
            }
        }
        if (!camera || !camera->isOpened()) {
            console_log(QStringLiteral("[CAMERA] Capture not opened"));
            if (!_owns_camera) camera.reset();
            return false;
        }
        if (_owns_camera) {
            _stop_reader();
            // The reader holds its own share of the capture, which keeps it alive if the thread
            // has to be detached. The paint timer runs at the same 33 ms as the reads.
            _reader = std::make_unique<CaptureReader>(camera, 33);
            timer->start(33);
        } else
            timer->stop(); // the owner paints this overlay
        is_running = true;
        _reposition();
        show();
        raise();
        if (!resize_timer->isActive()) resize_timer->start(150);
        _keep_on_top();
        return true;
    } catch (...) {
        console_log(QStringLiteral("[CAMERA] Error: %1\n%2").arg(failure_text(), capture_trace()));
        return false;
    }
#else
    (void)camera_index;
    (void)shared_capture;
    return false;
#endif
}

// With no new frame since the last tick, the picture already in the label stays. Owners have a
// reader; on an overlay without one this returns at once.
void CameraOverlayWidget::update_frame() {
#ifdef MORVELIN_HAVE_OPENCV
    try {
        if (!camera || !_reader) return;
        // The reader thread did the (blocking) read; this takes the newest frame it got.
        cv::Mat frame;
        if (!_reader->take_frame(frame) || frame.empty()) return;
        _paint_bgr_frame(frame);
        for (const QPointer<CameraOverlayWidget>& sibling : _camera_siblings) {
            // A sibling destroyed meanwhile reads as null, and this overlay is skipped if listed
            // so that it does not paint the frame twice. A failure in one sibling does not keep
            // the frame from the others.
            if (!sibling || sibling.data() == this) continue;
            try {
                sibling->_paint_bgr_frame(frame);
            } catch (...) {
            }
        }
    } catch (...) {
    }
#endif
}

#ifdef MORVELIN_HAVE_OPENCV
void CameraOverlayWidget::_paint_bgr_frame(const cv::Mat& frame) {
    // Only 8-bit three-channel frames are camera pictures; anything else paints nothing.
    if (frame.empty() || frame.type() != CV_8UC3) return;
    // Wraps the frame's memory without copying it, so `frame` must stay alive until the conversion
    // below. The step is passed because rows may be padded beyond 3 x width bytes.
    const QImage bgr(frame.data, frame.cols, frame.rows, int(frame.step), QImage::Format_BGR888);
    QSize target = size();
    QImage picture;
    if (mode == QLatin1String("OVER")) {
        target = target.expandedTo(QSize(1, 1));
        // The picture is stretched to the widget and its aspect is not kept: a 640x480 frame
        // becomes 300x200 in the small mode.
        picture = bgr.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    } else if (target.width() > 0 && target.height() > 0) {
        picture = bgr.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    } else {
        // A widget with no area yet gives nothing to scale to, so the frame keeps its own size and
        // the label scales it.
        picture = bgr.copy();
    }
    // Rows of 3 x width bytes, detached from the frame's buffer.
    picture = picture.convertToFormat(QImage::Format_RGB888);
    video_label->setPixmap(QPixmap::fromImage(picture));
    if (isVisible()) raise_under_effect_videos(this);
}
#endif

// With no reader there is nothing to wait for and the answer is true. Otherwise this can block the
// GUI thread for up to the reader's default wait.
bool CameraOverlayWidget::_stop_reader() {
    if (!_reader) return true;
    // Joined before the capture may be released; a reader stuck in a read releases it itself.
    const bool joined = _reader->stop();
    _reader.reset();
    return joined;
}

// Can be called on a stopped overlay. The answer of _stop_reader is taken before the camera is
// touched.
void CameraOverlayWidget::stop_camera() {
    timer->stop();
    resize_timer->stop();
    const bool joined = _stop_reader();
#ifdef MORVELIN_HAVE_OPENCV
    if (camera && _owns_camera && joined) {
        try {
            camera->release();
        } catch (...) {
        }
    }
#endif
    // Drops just this overlay's share: a shared capture stays open for its owner, and a detached
    // reader still holds its own.
    camera.reset();
    _owns_camera = true;
    is_running = false;
    video_label->clear();
    hide();
}

void CameraOverlayWidget::closeEvent(QCloseEvent* event) {
    stop_camera();
    QFrame::closeEvent(event);
}

} // namespace morvelin
