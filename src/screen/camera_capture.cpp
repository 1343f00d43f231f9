/*
 * Lists the back ends to try, opens captures through one replaceable function and reads a capture
 * on a worker thread. The worker and its CaptureReader share a State: the mutex guards the flags
 * and the newest frame, while the blocking read runs outside the lock. stop() either joins the
 * worker or detaches it and leaves it the duty to release the capture. Built without OpenCV, the
 * reader starts no thread and opening throws unless an opener has been set.
 */
#include "screen/camera_capture.h"

#include "core/paths.h"

#include "screen/opencv_capture.h"

#include "core/crash_guard.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

namespace morvelin {

namespace {
CaptureOpener& opener_override() {
    static CaptureOpener opener;
    return opener;
}
} // namespace

// The platform's own back ends come first and OpenCV's free choice last; an unknown platform name
// gets the V4L2 list.
QList<int> capture_backend_order(const QString& platform) {
    if (platform == QLatin1String("win32"))
        return {kCaptureDirectShow, kCaptureMediaFoundation, kCaptureAny};
    if (platform == QLatin1String("darwin")) return {kCaptureAVFoundation, kCaptureAny};
    return {kCaptureV4L2, kCaptureAny};
}

QString capture_platform() { return platform_id(); }

std::shared_ptr<cv::VideoCapture> open_capture(int index, int backend) {
    // Checked ahead of the build switch, so a replacement opener also answers in a build without
    // OpenCV.
    if (opener_override()) return opener_override()(index, backend);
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

void set_capture_opener(CaptureOpener opener) {
    opener_override() = std::move(opener);
}

#ifdef MORVELIN_HAVE_OPENCV
struct CaptureReader::State {
    std::shared_ptr<cv::VideoCapture> capture;
    std::chrono::milliseconds interval{33};
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    // Set by the thread as its last step.
    bool finished = false;
    // The thread was let go by stop(): the capture is its to release.
    bool abandoned = false;
    cv::Mat latest;
    bool fresh = false;
};

CaptureReader::CaptureReader(std::shared_ptr<cv::VideoCapture> capture, int interval_ms)
    : _state(std::make_shared<State>()) {
    _state->capture = std::move(capture);
    _state->interval = std::chrono::milliseconds(std::max(1, interval_ms));
    // The thread captures the shared state and not `this`, so a detached thread can outlive the
    // reader.
    std::shared_ptr<State> state = _state;
    _thread = std::thread([state] {
        run_worker_guarded([&] {
            auto next = std::chrono::steady_clock::now();
            for (;;) {
                {
                    std::unique_lock lock(state->mutex);
                    // One wait both paces the reads and hears the stop request. `next` starts at
                    // the current time, so the first read is not delayed.
                    state->wake.wait_until(lock, next, [&] { return state->stopping; });
                    if (state->stopping) break;
                }
                // Timed from before the read: at 33 ms, a read of 20 ms is followed by a wait of
                // about 13 ms, and one of 50 ms by none.
                next = std::chrono::steady_clock::now() + state->interval;
                // A new Mat on each pass keeps a read from reusing the buffer of a frame already
                // handed to the GUI thread.
                cv::Mat frame;
                bool got = false;
                try {
                    got = state->capture && state->capture->read(frame) && !frame.empty();
                } catch (...) {
                    got = false;
                }
                if (!got) continue;
                std::lock_guard lock(state->mutex);
                state->latest = frame;
                state->fresh = true;
            }
        });
        std::unique_lock lock(state->mutex);
        // The lock is dropped for the release, which may block, and taken again to report the end.
        if (state->abandoned && state->capture) {
            lock.unlock();
            try {
                state->capture->release();
            } catch (...) {
            }
            lock.lock();
        }
        state->finished = true;
        state->wake.notify_all();
    });
}

CaptureReader::~CaptureReader() {
    stop();
}

bool CaptureReader::stop(int wait_ms) {
    if (!_thread.joinable()) return true;
    bool finished = false;
    {
        // Waiting for `finished` and setting `abandoned` happen under one lock, so the thread
        // cannot end unnoticed between them and the capture has one clear releaser.
        std::unique_lock lock(_state->mutex);
        _state->stopping = true;
        _state->wake.notify_all();
        finished = _state->wake.wait_for(lock, std::chrono::milliseconds(std::max(0, wait_ms)),
                                         [&] { return _state->finished; });
        if (!finished) _state->abandoned = true;
    }
    if (finished) {
        _thread.join();
        return true;
    }
    // The thread keeps its own share of the state and the capture until its read returns.
    _thread.detach();
    return false;
}

// The stored frame is let go after the hand-over, so a frame is delivered once; on false, `frame`
// is left untouched.
bool CaptureReader::take_frame(cv::Mat& frame) {
    std::lock_guard lock(_state->mutex);
    if (!_state->fresh) return false;
    frame = _state->latest;
    _state->latest = cv::Mat();
    _state->fresh = false;
    return true;
}
#else
struct CaptureReader::State {};
CaptureReader::CaptureReader(std::shared_ptr<cv::VideoCapture>, int) {}
CaptureReader::~CaptureReader() = default;
bool CaptureReader::stop(int) {
    return true;
}
bool CaptureReader::take_frame(cv::Mat&) {
    return false;
}
#endif

} // namespace morvelin
