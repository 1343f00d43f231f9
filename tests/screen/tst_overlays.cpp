// ctest-labels: gui
// The background, QR and camera overlays as widgets: what they paint, where they sit, and how
// the camera overlay behaves without a camera and when one capture feeds several overlays.

#include "core/discovery.h"
#include "core/qr.h"
#include "core/scheduler.h"
#include "screen/background_overlay.h"
#include "screen/camera_capture.h"
#include "screen/camera_overlay.h"
#include "screen/qr_overlay.h"
#include "support/media_fixtures.h"
#include "support/process_memory.h"
#include "support/test_env.h"

#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMovie>
#include <QProcess>
#include <QSignalSpy>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "screen/opencv_capture.h"

using namespace morvelin;
using namespace morvelin::test;

namespace {

// The suffix of `name` picks the file format. PNG keeps colours exactly, which lets the still
// picture test use a tolerance of 3. A failed save gives an empty path.
QString picture_file(const QString& name, const QSize& size, const QColor& color) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    const QString path = env().make_dir(QStringLiteral("pictures")) + QLatin1Char('/') + name;
    return image.save(path) ? path : QString();
}

// A GIF of two solid frames, red then blue, looping.
QString two_colour_gif() {
    // Each colour lasts 0.4 s, so one round takes 0.8 s and the 4 s that the animation test
    // watches hold about five rounds. The "-loop 0" makes the file repeat without end.
    const QString path = env().make_dir(QStringLiteral("gif")) + QStringLiteral("/anim.gif");
    const bool ok = run_ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                QStringLiteral("color=c=red:s=80x60:r=5:d=0.4[a];"
                                               "color=c=blue:s=80x60:r=5:d=0.4[b];"
                                               "[a][b]concat=n=2:v=1[out0]"),
                                QStringLiteral("-loop"), QStringLiteral("0"), path});
    return ok ? path : QString();
}

// The default slack suits colours that went through a video or GIF encoder; tests on lossless
// pictures pass a smaller one.
bool close_to(const QColor& a, const QColor& b, int tolerance = 40) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// Reads the code back with an outside decoder, so the tests check what a scanner would get and not
// how the picture was built. The result is empty when nothing is decoded.
QString zbar_read(const QImage& image) {
    const QString path = env().make_dir(QStringLiteral("zbar")) + QStringLiteral("/shot.png");
    image.save(path);
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"),
               {QStringLiteral("--quiet"), QStringLiteral("--raw"), path});
    zbar.waitForFinished(20000);
    return QString::fromUtf8(zbar.readAllStandardOutput()).trimmed();
}

#ifdef MORVELIN_HAVE_OPENCV
// A camera whose read waits until it is let go, as a hung device's read does.
class HangingCapture : public cv::VideoCapture {
public:
    // Stays true even after release(), so a reader finds an open device whatever the test does.
    bool isOpened() const override { return true; }
    bool read(cv::OutputArray) override {
        // A unique_lock, because the wait has to give the mutex up while it sleeps; let_go() needs
        // the same mutex to open the gate.
        std::unique_lock lock(_mutex);
        reading = true;
        // The predicate covers a gate opened before the read began, as well as spurious wake-ups.
        // Once open the gate stays open, so later reads return at once, without a frame.
        _gate.wait(lock, [this] { return _open; });
        reading = false;
        return false;
    }
    // Records the call and does nothing else, so that a test can tell whether and when the capture
    // was released.
    void release() override { released = true; }
    void let_go() {
        {
            // The flag changes under the mutex; otherwise the change could fall between the
            // reader's look at it and its going to sleep, and the notification would be lost.
            std::lock_guard lock(_mutex);
            _open = true;
        }
        _gate.notify_all();
    }
    // Atomic because the test thread polls these two without taking the mutex.
    std::atomic<bool> reading{false};
    std::atomic<bool> released{false};

private:
    std::mutex _mutex;
    std::condition_variable _gate;
    bool _open = false;
};
#endif

} // namespace

class TestOverlays : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs after each test function and each data row, also after a failed one. The opener and the
    // tool state are shared by the whole process, and the openers here capture locals of their
    // test by reference, so neither may reach the next test.
    void cleanup() {
        set_capture_opener(nullptr);
        tools() = ToolState{};
    }

    // --- background picture ---------------------------------------------------------------

    void picture_rect_keeps_aspect_data() {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QSize>("area");
        QTest::addColumn<QRect>("drawn");
        // The smaller of the two scales wins: 1920 / 400 = 4.8 and 1080 / 300 = 3.6, so the
        // picture becomes 1440 x 1080 and the 480 spare pixels are split into 240 on each side.
        QTest::newRow("4:3 on 16:9")
            << QSize(400, 300) << QSize(1920, 1080) << QRect(240, 0, 1440, 1080);
        // Here the width decides: 800 / 1600 = 0.5 gives 800 x 200, with (600 - 200) / 2 = 200
        // above and below.
        QTest::newRow("wide on 4:3")
            << QSize(1600, 400) << QSize(800, 600) << QRect(0, 200, 800, 200);
        // A picture smaller than the area is scaled up, here by 3.
        QTest::newRow("same shape") << QSize(100, 50) << QSize(300, 150) << QRect(0, 0, 300, 150);
    }
    void picture_rect_keeps_aspect() {
        QFETCH(QSize, picture);
        QFETCH(QSize, area);
        QFETCH(QRect, drawn);
        QCOMPARE(AudioBackgroundOverlay::picture_rect(picture, area), drawn);
    }

    void still_picture_is_painted_centred_on_black() {
        QWidget host;
        host.resize(960, 540);
        AudioBackgroundOverlay overlay(&host);
        overlay.set_image(
            picture_file(QStringLiteral("still.png"), {400, 300}, QColor(200, 30, 30)));
        overlay.show_bg();
        QCOMPARE(overlay.geometry(), QRect(0, 0, 960, 540));
        // grab() paints the widget into a pixmap, so the host need not be shown.
        const QImage shot = overlay.grab().toImage();
        // 720 x 540 drawn at x = 120.
        QCOMPARE(average_color(shot, QRect(0, 0, 110, 540)), QColor(0, 0, 0));
        // The picture ends at x = 840. The samples keep 10 pixels away from both of its edges,
        // where scaling may blend it with the black.
        QCOMPARE(average_color(shot, QRect(850, 0, 110, 540)), QColor(0, 0, 0));
        QVERIFY(close_to(average_color(shot, QRect(130, 10, 700, 520)), QColor(200, 30, 30), 3));
    }

    void same_path_only_refits_and_missing_file_paints_black() {
        QWidget host;
        host.resize(400, 300);
        AudioBackgroundOverlay overlay(&host);
        const QString path = picture_file(QStringLiteral("green.png"), {64, 48}, Qt::green);
        overlay.set_image(path);
        QVERIFY(overlay.has_picture());
        host.resize(800, 600);
        // The host has doubled since the first call. After this one the overlay has the new size
        // and still the same path.
        overlay.set_image(path);
        QCOMPARE(overlay.path(), path);
        QCOMPARE(overlay.geometry(), QRect(0, 0, 800, 600));

        // A picture that cannot be loaded does not leave the former one standing: picture and path
        // are both dropped, and the overlay paints plain black in place of the green.
        overlay.set_image(path + QStringLiteral(".missing"));
        QVERIFY(!overlay.has_picture());
        QVERIFY(overlay.path().isEmpty());
        const QImage shot = overlay.grab().toImage();
        QCOMPARE(average_color(shot, shot.rect()), QColor(0, 0, 0));
    }

    void animated_gif_runs_while_held() {
        const QString gif = two_colour_gif();
        QVERIFY(!gif.isEmpty());
        QWidget host;
        host.resize(320, 240);
        AudioBackgroundOverlay overlay(&host);
        overlay.set_image(gif);
        // A GIF is held as a movie. Without a cache its frames are decoded as they come up, and
        // the memory test below depends on that.
        QVERIFY(overlay.movie());
        QCOMPARE(overlay.movie()->cacheMode(), QMovie::CacheNone);
        QCOMPARE(overlay.movie()->state(), QMovie::Running); // also while hidden
        bool saw_red = false, saw_blue = false;
        QElapsedTimer t;
        t.start();
        // Samples about every 40 ms while a colour lasts 400 ms, so neither can slip by unseen.
        // The loop ends as soon as both were seen; its 4 s limit matters only on failure.
        while (t.elapsed() < 4000 && !(saw_red && saw_blue)) {
            const QColor c = average_color(overlay.grab().toImage(), QRect(100, 80, 120, 80));
            saw_red |= close_to(c, Qt::red);
            saw_blue |= close_to(c, Qt::blue);
            QTest::qWait(40);
        }
        QVERIFY(saw_red);
        QVERIFY(saw_blue);
        // An empty path takes the picture away, and the movie with it.
        overlay.set_image(QString());
        QVERIFY(!overlay.movie());
    }

    // An HD animation of 40 frames (150 MB decoded) runs through all its frames twice while the
    // program's memory grows by far less than its frames: only the frame shown is held.
    void an_animated_picture_holds_only_the_frame_shown() {
        const QString gif = env().make_dir(QStringLiteral("gif")) + QStringLiteral("/hd.gif");
        // 25 frames a second for 1.6 s make the 40 frames that frameCount() must report below.
        QVERIFY(run_ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                            QStringLiteral("testsrc=s=1280x720:r=25:d=1.6"),
                            QStringLiteral("-loop"), QStringLiteral("0"), gif}));
        QWidget host;
        host.resize(640, 360);
        // Taken after the encoding and the host are done and before the overlay exists, so the
        // growth measured is that of the overlay and its movie.
        const long before = resident_kb();
        AudioBackgroundOverlay overlay(&host);
        overlay.set_image(gif);
        QVERIFY(overlay.movie());
        QCOMPARE(overlay.movie()->frameCount(), 40);
        int changes = 0;
        // The overlay is the context object, so the connection ends with it and the lambda cannot
        // touch `changes` later.
        connect(overlay.movie(), &QMovie::frameChanged, &overlay, [&](int) { ++changes; });
        // Two full rounds of 40 frames. The second round matters because a cache that fills during
        // the first would show its full size by then. At 25 frames a second this takes about 3.2
        // s, and the limit leaves room for a slow machine.
        QTRY_VERIFY_WITH_TIMEOUT(changes >= 80, 30000);
        QVERIFY(overlay.has_picture());
        // Kilobytes to megabytes. Holding all frames would take 1280 x 720 x 4 bytes x 40, about
        // 147 MB, so a limit of 50 tells the two cases apart with room for other allocations.
        const long grown_mb = (resident_kb() - before) / 1024;
        QVERIFY2(grown_mb < 50, qPrintable(QString::number(grown_mb) + " MB"));
    }

    void fit_follows_anchor_and_ignores_tiny_ones() {
        QWidget host;
        host.resize(800, 600);
        QWidget anchor(&host);
        anchor.setGeometry(50, 60, 300, 200);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        // With an anchor the overlay takes the anchor's rectangle inside the host, and not the
        // whole host as in the tests above.
        AudioBackgroundOverlay overlay(&host, &anchor);
        overlay._fit();
        QCOMPARE(overlay.geometry(), QRect(50, 60, 300, 200));
        anchor.setGeometry(70, 80, 320, 180); // the overlay follows through its event filter
        QCOMPARE(overlay.geometry(), QRect(70, 80, 320, 180));
        // An anchor 30 pixels wide is taken as not laid out: the overlay keeps its last good
        // place, both when the anchor moves and when _fit() is called directly.
        anchor.setGeometry(10, 10, 30, 200);
        overlay._fit();
        QCOMPARE(overlay.geometry(), QRect(70, 80, 320, 180));
    }

    // --- QR overlay -----------------------------------------------------------------------

    void qr_overlay_sits_bottom_left_data() {
        QTest::addColumn<int>("host_height");
        QTest::addColumn<QPoint>("pos");
        // The top is the host height less the overlay's 216 and a margin of 18: 1080 - 216 - 18 =
        // 846.
        QTest::newRow("full hd") << 1080 << QPoint(18, 846);
        // Here 100 - 216 - 18 would be -134; the position stops at the margin, so the top of the
        // code stays inside the host and its lower part is cut off.
        QTest::newRow("tiny") << 100 << QPoint(18, 18);
    }
    void qr_overlay_sits_bottom_left() {
        QFETCH(int, host_height);
        QFETCH(QPoint, pos);
        QWidget host;
        host.resize(1920, host_height);
        // isVisible() is true only when the ancestors are shown too, so the host has to be visible
        // for the checks below.
        host.show();
        QRCodeOverlayWidget qr(&host);
        // Blanks around the link are cut before it is kept.
        qr.set_url(QStringLiteral("  https://example.org/tablet/42  "));
        QCOMPARE(qr.url(), QStringLiteral("https://example.org/tablet/42"));
        QCOMPARE(qr.size(), QSize(200, 216));
        qr.show_overlay();
        QVERIFY(qr.isVisible());
        QCOMPARE(qr.pos(), pos);
        // While the code is shown a timer comes round every 400 ms to raise it again. Hiding must
        // stop it, or a hidden overlay would go on being raised.
        QVERIFY(qr._raise_timer->isActive());
        QCOMPARE(qr._raise_timer->interval(), 400);
        qr.hide_overlay();
        QVERIFY(!qr.isVisible());
        QVERIFY(!qr._raise_timer->isActive());
    }

    void qr_overlay_paints_a_readable_code() {
        QWidget host;
        host.resize(640, 480);
        host.show();
        QRCodeOverlayWidget qr(&host);
        qr.set_url(QStringLiteral("https://example.org/k/ABCD"));
        qr.show_overlay();
        // The grab includes the caption, so this also shows that the text leaves the code
        // readable.
        const QImage shot = qr.grab().toImage();
        QCOMPARE(zbar_read(shot), QStringLiteral("https://example.org/k/ABCD"));
        QCOMPARE(qr.caption->text(), QStringLiteral("Scan for karaoke"));
    }

    void qr_overlay_without_link_never_shows() {
        QWidget host;
        host.resize(640, 480);
        host.show();
        QRCodeOverlayWidget qr(&host);
        // Showing without a link is refused; the call does not leave a request behind that a later
        // set_url() would carry out.
        qr.show_overlay();
        QVERIFY(!qr.isVisible());
        qr.set_url(QStringLiteral("https://example.org/a"));
        qr.show_overlay();
        QVERIFY(qr.isVisible());
        // A link of blanks counts as none and hides the overlay at once, without a call to
        // hide_overlay().
        qr.set_url(QStringLiteral("   "));
        QVERIFY(!qr.isVisible());
        qr.show_overlay();
        QVERIFY(!qr.isVisible());
    }

    void failed_rebuild_drops_link_and_picture_together() {
        QWidget host;
        host.resize(640, 480);
        QRCodeOverlayWidget qr(&host);
        qr.set_url(QStringLiteral("https://example.org/old"));
        qr.show_overlay();
        QVERIFY(qr.img->pixmap().toImage().width() > 0);
        // The builder fails for the second link while the first is still shown. The exception must
        // not leave set_url(), and the old code must not stay up under a link that was not built:
        // link, picture and visibility go together.
        qr.set_picture_builder(
            [](const QString&, int) -> QPixmap { throw std::runtime_error("out of memory"); });
        qr.set_url(QStringLiteral("https://example.org/new"));
        QVERIFY(qr.url().isEmpty());
        QVERIFY(qr.img->pixmap().isNull());
        QVERIFY(!qr.isVisible());
        // A null builder brings the standard one back, as the decoded link below shows; the
        // failure has left nothing behind that stops the same link from being set again.
        qr.set_picture_builder(nullptr);
        qr.set_url(QStringLiteral("https://example.org/new"));
        qr.show_overlay();
        QCOMPARE(zbar_read(qr.grab().toImage()), QStringLiteral("https://example.org/new"));
    }

    // --- camera overlay -------------------------------------------------------------------

    void camera_mode_geometry_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QSize>("host");
        QTest::addColumn<QRect>("geometry");
        // The mode name is taken in either letter case. The corner picture is 300 x 200 at (10,
        // 10) as long as the host has room for it.
        QTest::newRow("over") << "over" << QSize(1280, 720) << QRect(10, 10, 300, 200);
        // The host less 10 pixels on each side is the limit: 250 - 20 = 230 and 150 - 20 = 130.
        QTest::newRow("over small host") << "OVER" << QSize(250, 150) << QRect(10, 10, 230, 130);
        // The size does not go below 120 x 80, although the host leaves only 80 x 30, so here the
        // overlay reaches beyond the host.
        QTest::newRow("over tiny host") << "OVER" << QSize(100, 50) << QRect(10, 10, 120, 80);
        QTest::newRow("full") << "FULL" << QSize(640, 360) << QRect(0, 0, 640, 360);
        QTest::newRow("unknown is full") << "side" << QSize(640, 360) << QRect(0, 0, 640, 360);
    }
    void camera_mode_geometry() {
        QFETCH(QString, mode);
        QFETCH(QSize, host);
        QFETCH(QRect, geometry);
        QWidget parent;
        parent.resize(host);
        // Starts out as FULL, so the OVER rows pass only if set_mode() moves the overlay itself.
        CameraOverlayWidget cam(&parent, QStringLiteral("FULL"));
        cam.set_mode(mode);
        QCOMPARE(cam.geometry(), geometry);
        // Unknown names are not stored as given: "side" has to end as one of the two known modes.
        // Setting a mode does not show the overlay either, as that is left to start_camera().
        QVERIFY(cam.mode == QLatin1String("OVER") || cam.mode == QLatin1String("FULL"));
        QVERIFY(!cam.isVisible());
    }

    void camera_off_without_opencv() {
        tools().OPENCV_AVAILABLE = false;
        QWidget parent;
        parent.resize(640, 360);
        CameraOverlayWidget cam(&parent);
        int opened = 0;
        // Counts the attempts, so the test sees that without OpenCV no device is touched, and not
        // merely that the start failed.
        set_capture_opener([&](int, int) -> std::shared_ptr<cv::VideoCapture> {
            ++opened;
            return nullptr;
        });
        QVERIFY(!cam.start_camera(0));
        QCOMPARE(opened, 0);
        QVERIFY(!cam.is_running);
        QVERIFY(!cam.isVisible());
    }

#ifdef MORVELIN_HAVE_OPENCV
    void camera_tries_backends_then_default_and_fails() {
        tools().OPENCV_AVAILABLE = true;
        QList<QPair<int, int>> attempts;
        // Two ways to fail: an exception, and a capture that was made but is not open. Neither may
        // end the search, so each backend is tried in turn for the same index, and the default
        // comes last, before start_camera() gives up.
        set_capture_opener([&](int index, int backend) -> std::shared_ptr<cv::VideoCapture> {
            attempts.append({index, backend});
            if (backend == kCaptureV4L2) throw std::runtime_error("no such device");
            return std::make_shared<cv::VideoCapture>(); // never opens
        });
        QWidget parent;
        parent.resize(640, 360);
        CameraOverlayWidget cam(&parent);
        QVERIFY(!cam.start_camera(3));
        const QList<QPair<int, int>> expected{{3, 200}, {3, 0}, {3, kCaptureDefault}};
        QCOMPARE(attempts, expected);
        QVERIFY(!cam.is_running);
        QVERIFY(!cam.isVisible());
        // The unopened captures are not kept; a later check of `camera` would otherwise take one
        // for a running device.
        QVERIFY(!cam.camera);
    }

    void camera_without_a_device_fails_cleanly() {
        tools().OPENCV_AVAILABLE = true;
        QWidget parent;
        parent.resize(640, 360);
        CameraOverlayWidget cam(&parent);
        // No opener is installed here, so the call goes through the program's own way of opening a
        // device.
        QVERIFY(!cam.start_camera(57)); // no device at that index here
        QVERIFY(!cam.is_running);
        QVERIFY(!cam.isVisible());
        QVERIFY(!cam.timer->isActive());
    }

    void shared_capture_owner_paints_every_sibling() {
        tools().OPENCV_AVAILABLE = true;
        const QString clip =
            solid_video(env().make_dir(QStringLiteral("cam")) + QStringLiteral("/cam.mp4"), 3.0,
                        QColor(255, 140, 0), 320, 240, false);
        QVERIFY(!clip.isEmpty());
        int opens = 0;
        set_capture_opener([&](int, int) {
            ++opens;
            return std::make_shared<cv::VideoCapture>(clip.toStdString(), cv::CAP_FFMPEG);
        });
        QWidget out_host, mixer_host;
        out_host.resize(640, 360);
        mixer_host.resize(320, 180);
        out_host.show();
        mixer_host.show();
        CameraOverlayWidget owner(&out_host, QStringLiteral("FULL"));
        CameraOverlayWidget sibling(&mixer_host, QStringLiteral("OVER"));
        // Both overlays carry the same list, which includes the owner itself. The owner goes
        // through it to paint each frame, and that is how the sibling gets a picture without a
        // timer of its own.
        owner._camera_siblings = {&owner, &sibling};
        sibling._camera_siblings = owner._camera_siblings;

        QVERIFY(owner.start_camera(0));
        QCOMPARE(opens, 1);
        QVERIFY(owner._owns_camera);
        QVERIFY(owner.timer->isActive());
        // 33 ms is about 30 paints a second.
        QCOMPARE(owner.timer->interval(), 33);
        // Given an existing capture, the sibling shows itself but opens nothing and starts no
        // timer. Two overlays reading the same capture would take frames from each other.
        QVERIFY(sibling.start_camera(0, owner.camera));
        QCOMPARE(opens, 1);
        QVERIFY(!sibling._owns_camera);
        QVERIFY(!sibling.timer->isActive());
        QVERIFY(sibling.isVisible());

        // The owner's timer paints the frames its reader thread got, on both overlays.
        QTRY_VERIFY_WITH_TIMEOUT(!sibling.video_label->pixmap().isNull(), 5000);
        QVERIFY(!owner.video_label->pixmap().isNull());
        const QPixmap own = owner.video_label->pixmap();
        const QPixmap shared = sibling.video_label->pixmap();
        QCOMPARE(own.size(), owner.size());
        // Each overlay scales the frame to its own size: 320 - 20 by 180 - 20 here, and the full
        // host for the owner.
        QCOMPARE(shared.size(), QSize(300, 160)); // OVER in a 320 x 180 host
        QVERIFY(close_to(average_color(own.toImage(), own.rect()), QColor(255, 140, 0)));
        QVERIFY(close_to(average_color(shared.toImage(), shared.rect()), QColor(255, 140, 0)));

        // The sibling stops first, and the capture must survive it, as the owner still reads from
        // it. The owner's stop is the one that closes the device.
        sibling.stop_camera();
        QVERIFY(!sibling.isVisible());
        QVERIFY(owner.camera && owner.camera->isOpened());
        // A reference of the test's own, so that the capture can still be asked after the owner
        // has let go of it.
        const auto capture = owner.camera;
        owner.stop_camera();
        QVERIFY(!capture->isOpened());
        QVERIFY(!owner.is_running);
        QVERIFY(owner.video_label->pixmap().isNull());
    }

    void a_reader_stuck_in_a_read_is_let_go_within_its_bound() {
        auto capture = std::make_shared<HangingCapture>();
        auto reader = std::make_unique<CaptureReader>(capture, 5);
        // Stopping makes sense as a test only once the reader's thread is really inside read().
        QTRY_VERIFY_WITH_TIMEOUT(capture->reading, 3000);
        // Stopped on a thread of its own, so a stop that never returns fails this test.
        std::future<bool> stopped =
            std::async(std::launch::async, [&reader] { return reader->stop(); });
        const bool returned =
            stopped.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        // Read before the gate opens. Afterwards the thread may release the capture at any moment,
        // and an early release could not be told from a proper one.
        const bool released_early = capture->released;
        // The gate opens before any check that could leave the function. The future of std::async
        // waits in its destructor, so an early return with the read still stuck could hang the
        // test instead of failing it.
        capture->let_go();
        const bool joined = stopped.get();
        QVERIFY2(returned, "stop() waits for a read that does not return");
        // False means the thread was left running when the time ran out, and not joined.
        QVERIFY(!joined);
        // The capture is not released under the read; the thread releases it once let go.
        QVERIFY(!released_early);
        QTRY_VERIFY_WITH_TIMEOUT(capture->released, 3000);
        // The reader can be destroyed after an unsuccessful stop; the capture is still held by the
        // test through its shared pointer.
        reader.reset();

        // A read that returns in time is joined, and the capture is left to its owner.
        auto healthy = std::make_shared<HangingCapture>();
        // With the gate open from the start each read returns at once, so stop() can join the
        // thread and reports true.
        healthy->let_go();
        CaptureReader quick(healthy, 5);
        QVERIFY(quick.stop());
        QVERIFY(!healthy->released);
    }

    void starting_again_releases_the_old_capture() {
        tools().OPENCV_AVAILABLE = true;
        const QString clip =
            solid_video(env().make_dir(QStringLiteral("cam2")) + QStringLiteral("/cam.mp4"), 2.0,
                        QColor(40, 40, 220), 160, 120, false);
        QVERIFY(!clip.isEmpty());
        set_capture_opener([&](int, int) {
            return std::make_shared<cv::VideoCapture>(clip.toStdString(), cv::CAP_FFMPEG);
        });
        QWidget host;
        host.resize(320, 240);
        CameraOverlayWidget cam(&host);
        QVERIFY(cam.start_camera(0));
        // Holds on to the first capture, so that the test can see it closed and, being alive, it
        // cannot share its address with the second one.
        const auto first = cam.camera;
        QVERIFY(cam.start_camera(0));
        QVERIFY(cam.camera != first);
        // A device can often be opened only once, so the old capture has to be closed and not
        // merely forgotten when the overlay starts again.
        QVERIFY(!first->isOpened());
        QVERIFY(cam.camera->isOpened());
        cam.stop_camera();
    }
#endif
};

MORVELIN_TEST_MAIN(TestOverlays)
#include "tst_overlays.moc"
