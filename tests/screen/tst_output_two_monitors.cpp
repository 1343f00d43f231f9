// ctest-labels: gui
// The output window on an X server with two monitors side by side (the operator's screen and a
// projector right of it), in the console on scripted players: SCREEN puts it over the whole
// projector, and when the projector is unplugged and plugged in again the window is placed again
// each time, first over the screen left, then over the projector once more.
#include "console/mainwindow.h"
#include "console/super_dj_widget.h"
#include "core/discovery.h"
#include "screen/dual_screen_manager.h"
#include "screen/screen_window.h"
#include "support/console_fixture.h"
#include "support/dual_screen_probe.h"
#include "support/media_fixtures.h"
#include "support/scripted_player.h"
#include "support/test_env.h"
#include "support/two_monitors.h"

#include <QFrame>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QtTest/QtTest>

using namespace morvelin;
using namespace morvelin::test;

namespace {

const QColor kBlue(0, 0, 255);
const QRect kOperator(0, 0, 1280, 720);
const QRect kProjector(1280, 0, 1024, 576);

constexpr int kPlaceMs = 10000;

// Whether the display shows the background picture all over `area`: its middle and each corner.
bool picture_covers(const QRect& area) {
    const QSize corner(24, 24);
    const QList<QRect> spots{
        QRect(area.center() - QPoint(40, 40), QSize(80, 80)), QRect(area.topLeft(), corner),
        QRect(area.topRight() - QPoint(corner.width() - 1, 0), corner),
        QRect(area.bottomLeft() - QPoint(0, corner.height() - 1), corner),
        QRect(area.bottomRight() - QPoint(corner.width() - 1, corner.height() - 1), corner)};
    for (const QRect& spot : spots) {
        const QImage image = grab_screen_area(spot);
        if (!near_color(average_color(image, image.rect()), kBlue)) return false;
    }
    return true;
}

QString rect_text(const QRect& r) {
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

} // namespace

class TestOutputTwoMonitors : public QObject {
    Q_OBJECT

    ScriptedPlayers _players;
    std::unique_ptr<MainWindow> _w;

    DualScreenManager& dsm() { return *_w->dual_screen; }
    ScreenWindow& output() { return *dsm().main_screen; }

    QString where() {
        QStringList screens;
        for (QScreen* s : QGuiApplication::screens())
            screens << s->name() + QStringLiteral(" ") + rect_text(s->geometry());
        return QStringLiteral("output window %1 (container %2), screens: %3")
            .arg(rect_text(output().frameGeometry()))
            .arg(rect_text(QRect(QPoint(), output().video_container->size())))
            .arg(screens.join(QStringLiteral("; ")));
    }

    // The output window lies over the whole of `area`, its frames fitted, its picture shown.
    bool fills(const QRect& area) {
        QElapsedTimer clock;
        clock.start();
        auto done = [&] {
            return output().isVisible() && output().frameGeometry() == area &&
                   dsm().video_widget_a->size() == area.size() && picture_covers(area);
        };
        while (!done() && clock.elapsed() < kPlaceMs)
            QTest::qWait(50);
        if (!done())
            qWarning("expected over %s; %s", qPrintable(rect_text(area)), qPrintable(where()));
        return done();
    }

    bool screen_count_becomes(int count) {
        QElapsedTimer clock;
        clock.start();
        while (QGuiApplication::screens().size() != count && clock.elapsed() < kPlaceMs)
            QTest::qWait(50);
        return QGuiApplication::screens().size() == count;
    }

private Q_SLOTS:
    void initTestCase() {
        QCOMPARE(QGuiApplication::screens().size(), 2);
        QCOMPARE(QGuiApplication::primaryScreen()->geometry(), kOperator);
        const QString dir = env().make_dir(QStringLiteral("media"));
        QImage picture(640, 360, QImage::Format_RGB32);
        picture.fill(kBlue);
        QVERIFY(picture.save(dir + "/default.png"));
        tools().DEFAULT_BACKGROUND_IMAGE = dir + "/default.png";
        const QString tone = sine_audio(dir + "/tone.mp3", 30.0);
        QVERIFY(!tone.isEmpty());
        QString error;
        _w = open_scripted_console(&error);
        QVERIFY2(_w, qPrintable(error));
        // An audio track on air: the output window shows the background picture.
        _w->_load_track(1, tone, nullptr, true);
        QTRY_VERIFY(dsm()._audio_bg_on);
    }

    void cleanupTestCase() { _w.reset(); }

    void screen_button_fills_the_projector() {
        _w->super_dj->btn_screen->click();
        QVERIFY(dsm().is_visible);
        QVERIFY(fills(kProjector));
    }

    void projector_unplugged_and_plugged_in_again() {
        if (!dsm().is_visible) _w->super_dj->btn_screen->click();
        QVERIFY(fills(kProjector));
        QString error;
        QVERIFY2(set_projector_connected(false, &error), qPrintable(error));
        QVERIFY2(screen_count_becomes(1), qPrintable(where()));
        // With one monitor left the window fills it, as SCREEN does on a single monitor.
        QVERIFY(fills(kOperator));
        QVERIFY2(set_projector_connected(true, &error), qPrintable(error));
        QVERIFY2(screen_count_becomes(2), qPrintable(where()));
        QVERIFY(fills(kProjector));
    }
};

MORVELIN_TWO_MONITOR_TEST_MAIN(TestOutputTwoMonitors)
#include "tst_output_two_monitors.moc"
