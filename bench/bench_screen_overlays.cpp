// The overlays' weight on the GUI thread and in memory:
// - the longest event-loop stall while a camera overlay (fed by a 640 x 480, 30 fps clip through
//   the capture seam, since no camera exists here) paints itself and a sibling at 30 frames a
//   second; the target is no stall over 16 ms;
// - the memory an animated background picture holds with all its frames cached.
// Run under a display: xvfb-run -a build/bench/bench_screen_overlays [seconds]
#include "core/discovery.h"
#include "screen/background_overlay.h"
#include "screen/camera_capture.h"
#include "screen/camera_overlay.h"
#include "support/media_fixtures.h"
#include "support/test_env.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMovie>
#include <QTimer>
#include <cstdio>
#include <unistd.h>

#include "screen/opencv_capture.h"

using namespace morvelin;

namespace {

double resident_mib() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) return 0.0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * double(sysconf(_SC_PAGESIZE)) / 1048576.0
                             : 0.0;
}

// Runs the event loop for `ms`, answering the longest gap between two turns and how many
// gaps exceeded 16 ms.
std::pair<double, int> watch_stalls(int ms) {
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    double worst = 0.0;
    int over = 0;
    QTimer tick;
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        const double gap = (now - last) / 1e6;
        worst = std::max(worst, gap);
        if (gap > 16.0) ++over;
        last = now;
    });
    tick.start();
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    return {worst, over};
}

} // namespace

int main(int argc, char** argv) {
    test::env();
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const QString dir = test::env().make_dir(QStringLiteral("bench"));

    const auto idle = watch_stalls(1000);
    std::printf("idle loop: longest stall %.2f ms, %d over 16 ms\n", idle.first, idle.second);

#ifdef MORVELIN_HAVE_OPENCV
    tools().OPENCV_AVAILABLE = true;
    const QString clip = test::solid_video(dir + QStringLiteral("/cam.mp4"), seconds + 2.0,
                                           QColor(200, 120, 40), 640, 480, false);
    if (clip.isEmpty()) return 1;
    set_capture_opener([&](int, int) {
        return std::make_shared<cv::VideoCapture>(clip.toStdString(), cv::CAP_FFMPEG);
    });
    QWidget out_host, mixer_host;
    out_host.resize(1280, 720);
    mixer_host.resize(400, 225);
    out_host.show();
    mixer_host.show();
    CameraOverlayWidget owner(&out_host, QStringLiteral("FULL"));
    CameraOverlayWidget sibling(&mixer_host, QStringLiteral("OVER"));
    owner._camera_siblings = {&owner, &sibling};
    if (!owner.start_camera(0) || !sibling.start_camera(0, owner.camera)) return 1;
    {
        // Where a frame's time goes: the capture read, and the painting on both overlays.
        // The read runs on the reader thread in the overlay; timed here on its own.
        cv::VideoCapture probe(clip.toStdString(), cv::CAP_FFMPEG);
        QVector<double> read_ms, paint_ms;
        for (int i = 0; i < 60; ++i) {
            cv::Mat frame;
            QElapsedTimer t;
            t.start();
            probe.read(frame);
            read_ms << t.nsecsElapsed() / 1e6;
            t.restart();
            owner._paint_bgr_frame(frame);
            sibling._paint_bgr_frame(frame);
            paint_ms << t.nsecsElapsed() / 1e6;
        }
        std::sort(read_ms.begin(), read_ms.end());
        std::sort(paint_ms.begin(), paint_ms.end());
        std::printf(
            "per frame: read median %.2f ms max %.2f ms; paint median %.2f ms max %.2f ms\n",
            read_ms[30], read_ms.back(), paint_ms[30], paint_ms.back());
    }
    const auto busy = watch_stalls(seconds * 1000);
    std::printf("camera at 30 fps on 1280x720 + 300x200: longest stall %.2f ms, %d over 16 ms\n",
                busy.first, busy.second);
    owner.stop_camera();
    sibling.stop_camera();
#endif

    // 60 frames of 1280 x 720.
    const QString gif = dir + QStringLiteral("/anim.gif");
    if (!test::run_ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                           QStringLiteral("testsrc=s=1280x720:r=20:d=3"), QStringLiteral("-loop"),
                           QStringLiteral("0"), gif}))
        return 1;
    QWidget host;
    host.resize(1280, 720);
    const double before = resident_mib();
    AudioBackgroundOverlay bg(&host);
    bg.set_image(gif);
    QElapsedTimer t;
    t.start();
    // Let the animation run through once so every frame is cached.
    while (t.elapsed() < 3500)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    const double after = resident_mib();
    std::printf("animated picture 1280x720 x %d frames: %.1f MiB more resident\n",
                bg.movie() ? bg.movie()->frameCount() : 0, after - before);
    return 0;
}
