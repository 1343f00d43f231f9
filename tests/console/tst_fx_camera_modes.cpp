// ctest-labels: gui
// The FX Zone's camera start inside a stand-in console window whose overlay hosts the test
// chooses, on a hand-driven schedule: the status line for each outcome, and the one remake of
// the overlays a mode choice may ask for when the window has no hosts to give.

#include "console/mixer_widget.h"
#include "console/super_dj_widget.h"
#include "console/window_services.h"
#include "core/discovery.h"
#include "core/scheduler.h"
#include "screen/camera_capture.h"
#include "screen/camera_overlay.h"
#include "support/media_fixtures.h"
#include "support/test_env.h"

#include <QLabel>
#include <QPushButton>
#include <QtTest/QtTest>
#include <memory>

#include "screen/opencv_capture.h"

using namespace morvelin;
using namespace morvelin::test;

namespace {

// A console window without screens of its own: its remake of the overlays hands the panel the
// hosts the test gives it (none, or two plain widgets).
class StandInWindow : public QWidget, public FxScreenHost {
public:
    DualScreenManager* fx_dual_screen() override { return nullptr; }
    MixerWidget* fx_mixer() override { return nullptr; }
    void _setup_super_dj_camera() override {
        ++remakes;
        panel->set_camera_parents(mixer_host, output_host);
    }
    SuperDJWidget* panel = nullptr;
    QWidget* mixer_host = nullptr;
    QWidget* output_host = nullptr;
    int remakes = 0;
};

} // namespace

class TestFxCameraModes : public QObject {
    Q_OBJECT

    ManualScheduler _schedule;
    QString _camera_clip;

private Q_SLOTS:
    void initTestCase() {
        _camera_clip =
            solid_video(env().make_dir(QStringLiteral("cam")) + QStringLiteral("/cam.mp4"), 20.0,
                        QColor(255, 140, 0), 320, 240, false);
        QVERIFY(!_camera_clip.isEmpty());
    }

    void init() { set_scheduler(&_schedule); }

    void cleanup() {
        set_scheduler(nullptr);
        _schedule.run_all();
        set_capture_opener(nullptr);
    }

#ifdef MORVELIN_HAVE_OPENCV
    void camera_start_data() {
        QTest::addColumn<bool>("opencv");
        QTest::addColumn<bool>("hosts");
        QTest::addColumn<bool>("camera");
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("remakes");
        QTest::newRow("no OpenCV") << false << true << true << "Camera: OpenCV missing" << 0;
        QTest::newRow("no overlay hosts")
            << true << false << true << "Camera: no video surface" << 1;
        QTest::newRow("no camera") << true << true << false << "Camera: open failed" << 1;
        QTest::newRow("camera opens") << true << true << true << "Camera: OVER" << 1;
    }
    void camera_start() {
        QFETCH(bool, opencv);
        QFETCH(bool, hosts);
        QFETCH(bool, camera);
        QFETCH(QString, status);
        QFETCH(int, remakes);
        set_capture_opener([&](int, int) {
            return camera ? std::make_shared<cv::VideoCapture>(_camera_clip.toStdString(),
                                                               cv::CAP_FFMPEG)
                          : std::make_shared<cv::VideoCapture>();
        });
        tools().OPENCV_AVAILABLE = opencv;
        StandInWindow window;
        window.resize(900, 600);
        QWidget mixer_host(&window);
        mixer_host.setGeometry(0, 0, 320, 180);
        QWidget output_host(&window);
        output_host.setGeometry(400, 0, 480, 270);
        window.mixer_host = hosts ? &mixer_host : nullptr;
        window.output_host = hosts ? &output_host : nullptr;
        auto* panel = new SuperDJWidget(&window);
        panel->move(0, 300);
        window.panel = panel;
        window.show();

        panel->btn_cam_over->click();
        QCOMPARE(panel->cam_status->text(), status);
        QCOMPARE(window.remakes, remakes);
        // The remake's own restart 100 ms later, and nothing after it.
        _schedule.advance(2000);
        QCOMPARE(panel->cam_status->text(), status);
        QCOMPARE(window.remakes, remakes);
        QCOMPARE(_schedule.pending(), 0);
        QCOMPARE(panel->camera_overlays.size(), hosts && opencv ? 2 : 0);
        const bool running = opencv && hosts && camera;
        for (CameraOverlayWidget* overlay : panel->camera_overlays) {
            QCOMPARE(overlay->is_running, running);
            QCOMPARE(overlay->mode, QStringLiteral("OVER"));
        }

        // A new choice may ask for one more remake.
        panel->btn_cam_full->click();
        QCOMPARE(window.remakes, hosts || !opencv ? remakes : remakes + 1);
        panel->btn_cam_off->click();
        QCOMPARE(panel->cam_status->text(), QStringLiteral("Camera: OFF"));
        for (CameraOverlayWidget* overlay : panel->camera_overlays) {
            QVERIFY(!overlay->is_running);
            QVERIFY(!overlay->isVisible());
        }
    }
#endif
};

MORVELIN_TEST_MAIN(TestFxCameraModes)
#include "tst_fx_camera_modes.moc"
