// ctest-labels: gui engine
// The overlays over a playing engine, as the audience sees them: mpv draws a solid-colour clip
// into the deck frame's native window, and screenshots of the virtual display show which
// overlays lie above it.

#include "core/discovery.h"
#include "screen/background_overlay.h"
#include "screen/camera_capture.h"
#include "screen/camera_overlay.h"
#include "screen/qr_overlay.h"
#include "screen/screen_window.h"
#include "support/installed_mpv.h"
#include "support/media_fixtures.h"
#include "support/test_env.h"

#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QProcess>
#include <QScreen>
#include <memory>

#include "screen/opencv_capture.h"

using namespace morvelin;
using namespace morvelin::test;

namespace {

// Clear of the top-left corner, where other tests of the shared display put their windows.
constexpr QRect kWindow(1060, 580, 800, 450);
// The colours laid over this red in the tests are far outside close_to's tolerance: the blue
// picture, for one, has 20 in red against 220 here, so a covered patch cannot pass for video.
const QColor kVideo(220, 20, 20);

// Each channel is compared on its own and the bound is inclusive: against kVideo a red of 175
// still passes and 174 does not. The slack is for the small colour shift of a lossy video.
bool close_to(const QColor& a, const QColor& b, int tolerance = 45) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// What the display shows in `area` of the output window (window coordinates).
QImage screen_shot(const QRect& area) {
    // Grabbing window 0 takes the screen itself, with whatever native windows lie on it;
    // QWidget::grab() would paint the widgets and miss mpv's picture. The offset holds only while
    // the output window really sits at kWindow, which initTestCase waits for.
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen
        ->grabWindow(0, kWindow.x() + area.x(), kWindow.y() + area.y(), area.width(), area.height())
        .toImage();
}

QColor screen_color(const QRect& area) {
    const QImage shot = screen_shot(area);
    return average_color(shot, shot.rect());
}

// zbarimg reads files, so the picture goes through one that each call overwrites. --raw prints the
// payload without its symbol type, and the trim drops the line end. No code found, or no zbarimg,
// gives an empty string, which a polling caller sees as "not yet".
QString zbar_read(const QImage& image) {
    const QString path = env().make_dir(QStringLiteral("zbar")) + QStringLiteral("/screen.png");
    image.save(path);
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"),
               {QStringLiteral("--quiet"), QStringLiteral("--raw"), path});
    zbar.waitForFinished(20000);
    return QString::fromUtf8(zbar.readAllStandardOutput()).trimmed();
}

QString picture_file(const QString& name, const QSize& size, const QColor& color) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    const QString path = env().make_dir(QStringLiteral("pictures")) + QLatin1Char('/') + name;
    return image.save(path) ? path : QString();
}

} // namespace

// The test functions share one output window and one looping mpv. Each must leave the video
// uncovered when it ends, because the next one samples the same window; the overlays are locals
// and go with their function.
class TestOverlayScreen : public QObject {
    Q_OBJECT

    std::unique_ptr<ScreenWindow> win;
    // Owned by the video container through Qt parenthood, so it goes when `win` is reset.
    QFrame* frame = nullptr;
    QProcess mpv;

private Q_SLOTS:
    void initTestCase() {
        const QString mpv_exe = installed_mpv();
        QVERIFY2(!mpv_exe.isEmpty(), "mpv is not installed");
        const QString clip =
            solid_video(env().make_dir(QStringLiteral("clips")) + QStringLiteral("/red.mp4"), 4.0,
                        kVideo, 320, 180, false);
        QVERIFY(!clip.isEmpty());
        // Qt would otherwise turn every sibling of a native frame native on its own; the overlays
        // must lie above the video without relying on that.
        QCoreApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings, true);

        win = std::make_unique<ScreenWindow>(QStringLiteral("Morvelin Dadaziv UZ"));
        // The title bar test shows and hides the bar by hand; a running poll could step in between
        // and change what the screenshots catch.
        win->_chrome_poll->stop();
        win->setGeometry(kWindow);
        // The deck frame as the manager makes it: a native window of its own in the container.
        frame = new QFrame(win->video_container);
        frame->setStyleSheet(QStringLiteral("background-color: black;"));
        // Set before the frame gets its native window; without it Qt would make the container and
        // its other ancestors native too.
        frame->setAttribute(Qt::WA_DontCreateNativeAncestors, true);
        frame->setAttribute(Qt::WA_NativeWindow, true);
        win->show();
        QVERIFY(QTest::qWaitForWindowExposed(win.get()));
        // Being exposed does not mean being in place: the window system may still move or resize
        // the window, and screenshots are cut at kWindow.
        QTRY_COMPARE(win->geometry(), kWindow);
        // The container has its final size only now that the window is shown and placed.
        frame->setGeometry(win->video_container->rect());
        frame->show();

        mpv.setProgram(mpv_exe);
        // winId() creates the native window if there is none yet, and mpv draws into that handle.
        // The endless loop keeps the 4 s clip on screen through all the tests, and the null audio
        // output needs no sound device.
        mpv.setArguments({QStringLiteral("--wid=%1").arg(frame->winId()),
                          QStringLiteral("--no-terminal"), QStringLiteral("--osc=no"),
                          QStringLiteral("--osd-level=0"), QStringLiteral("--ao=null"),
                          QStringLiteral("--loop-file=inf"),
                          QStringLiteral("--no-input-default-bindings"), clip});
        mpv.setProcessChannelMode(QProcess::MergedChannels);
        mpv.start();
        QVERIFY(mpv.waitForStarted(10000));
        // A started process has not drawn yet. The tests begin once the middle of the window is
        // red, so a later change of colour comes from an overlay.
        QTRY_VERIFY_WITH_TIMEOUT(close_to(screen_color({300, 150, 200, 150}), kVideo), 20000);
    }

    void cleanupTestCase() {
        // mpv has to be gone before win.reset() destroys the window it draws into: first a polite
        // request with 5 s to comply, then a kill and a short wait for the process to end.
        if (mpv.state() != QProcess::NotRunning) {
            mpv.terminate();
            if (!mpv.waitForFinished(5000)) mpv.kill();
            mpv.waitForFinished(2000);
        }
        // The opener of the camera test refers to a local of that test, so it must not stay
        // installed.
        set_capture_opener(nullptr);
        win.reset();
    }

    void plain_widget_stays_under_the_video() {
        // Why the overlays have native windows: a plain child is painted under the engine.
        QLabel plain(win->video_container);
        plain.setStyleSheet(QStringLiteral("background-color: #0000ff;"));
        plain.setGeometry(0, 0, 800, 450);
        plain.show();
        plain.raise();
        // internalWinId() asks without creating a handle, where winId() would make the label
        // native and spoil the case under test.
        QVERIFY(!plain.internalWinId());
        // A fixed wait, because the expected result is no change: polling for red would succeed
        // before the label had a chance to be painted.
        QTest::qWait(300);
        QVERIFY(close_to(screen_color({300, 150, 200, 150}), kVideo));
    }

    void background_picture_covers_the_video() {
        AudioBackgroundOverlay bg(win->video_container);
        // 160 x 90 has the shape of the 800 x 450 container, so the picture fills it without black
        // bars and nearly the whole window can be sampled.
        bg.set_image(picture_file(QStringLiteral("blue.png"), {160, 90}, QColor(20, 40, 230)));
        bg.show_bg();
        QTRY_VERIFY_WITH_TIMEOUT(close_to(screen_color({20, 20, 760, 410}), QColor(20, 40, 230)),
                                 5000);
        bg.hide_bg();
        QTRY_VERIFY_WITH_TIMEOUT(close_to(screen_color({300, 150, 200, 150}), kVideo), 5000);
    }

    void qr_code_reads_from_the_screen() {
        QRCodeOverlayWidget qr(win->video_container, 180);
        const QString link = QStringLiteral("https://example.org/tablet/ZX81");
        qr.set_url(link);
        qr.show_overlay();
        // 18 from the left and 18 above the bottom edge: 450 - 216 - 18 puts the top at y = 216.
        QCOMPARE(qr.geometry(), QRect(18, 450 - 216 - 18, 200, 216));
        // Each try takes a new screenshot and decodes it, since the overlay may not be on the
        // display at once.
        QTRY_COMPARE_WITH_TIMEOUT(zbar_read(screen_shot(qr.geometry())), link, 5000);
        // Beside the code the video still plays.
        QVERIFY(close_to(screen_color({400, 150, 300, 200}), kVideo));
        qr.hide_overlay();
    }

    void title_bar_shows_over_the_video() {
        win->_show_chrome();
        // The red clip has a lightness of (220 + 20) / 2 = 120, so a value under 60 in the top
        // strip means the dark bar covers it. The next check finds the middle of the window still
        // red.
        QTRY_VERIFY_WITH_TIMEOUT(screen_color({100, 5, 500, 20}).lightness() < 60, 5000);
        QVERIFY(close_to(screen_color({300, 150, 200, 150}), kVideo));
        win->_hide_chrome_button();
        QTRY_VERIFY_WITH_TIMEOUT(close_to(screen_color({100, 5, 500, 20}), kVideo), 5000);
    }

#ifdef MORVELIN_HAVE_OPENCV
    void camera_picture_lies_over_the_video() {
        tools().OPENCV_AVAILABLE = true;
        const QString cam_clip =
            solid_video(env().make_dir(QStringLiteral("cam")) + QStringLiteral("/green.mp4"), 3.0,
                        QColor(20, 200, 40), 320, 240, false);
        QVERIFY(!cam_clip.isEmpty());
        // A clip file stands in for the device; the index and backend asked for are ignored.
        set_capture_opener([&](int, int) {
            return std::make_shared<cv::VideoCapture>(cam_clip.toStdString(), cv::CAP_FFMPEG);
        });
        CameraOverlayWidget cam(win->video_container, QStringLiteral("OVER"));
        QVERIFY(cam.start_camera(0));
        QCOMPARE(cam.geometry(), QRect(10, 10, 300, 200));
        // The sample lies 20 pixels inside the overlay's 300 x 200 box; the one after it starts at
        // x = 450, well to the right of the box, where the video must still show.
        QTRY_VERIFY_WITH_TIMEOUT(close_to(screen_color({30, 30, 260, 160}), QColor(20, 200, 40)),
                                 5000);
        QVERIFY(close_to(screen_color({450, 250, 300, 150}), kVideo));
        cam.stop_camera();
        QTRY_VERIFY_WITH_TIMEOUT(close_to(screen_color({30, 30, 260, 160}), kVideo), 5000);
    }
#endif
};

MORVELIN_TEST_MAIN(TestOverlayScreen)
#include "tst_overlay_screen.moc"
