// ctest-labels: engine gui
// The FX Zone's pictures as the audience and the operator see them, on the real console on both
// engines: a video pad's clip above the camera and the QR code on both screens until its end, a
// second pad 100 ms after the first, the camera modes fed from a generated clip (there is no
// camera device here), and SCREEN toggles that remake the overlays without piling up windows.

#include "console/mainwindow.h"
#include "console/mixer_widget.h"
#include "console/super_dj_widget.h"
#include "core/discovery.h"
#include "core/libvlc_counts.h"
#include "core/playback/libvlc_player.h"
#include "core/playback/player_backend.h"
#include "screen/camera_capture.h"
#include "screen/camera_overlay.h"
#include "screen/dual_screen_manager.h"
#include "screen/effect_video_overlay.h"
#include "screen/qr_overlay.h"
#include "screen/screen_window.h"
#include "support/console_fixture.h"
#include "support/dual_screen_probe.h"
#include "support/media_fixtures.h"
#include "support/process_memory.h"
#include "support/test_env.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QtTest/QtTest>

#include "screen/opencv_capture.h"

using namespace morvelin;
using namespace morvelin::test;

namespace {

const QColor kDeck(20, 200, 20);
const QColor kCamera(255, 140, 0);
const QColor kClip(20, 20, 220);
const QColor kOtherClip(220, 20, 20);
// The output window, beside the console so neither hides the other.
constexpr QRect kOutput(1250, 0, 420, 300);
constexpr double kClipSeconds = 3.0;
// How long the remade overlays may take to be ready: the warm-ups 200 and 600 ms after the
// remake, and mpv's 5 s window to open its socket, twice when the first start runs out of it.
constexpr int kOverlaysReadyMs = 600 + 2 * 5000 + 1400;

// What the display shows in `area` of `widget` (the widget's coordinates).
QColor shown_in(QWidget* widget, const QRect& area) {
    const QImage shot = grab_screen_area(QRect(widget->mapToGlobal(area.topLeft()), area.size()));
    return average_color(shot, shot.rect());
}

// `area` of `widget`'s parent as a rectangle of the widget's own, shrunk by a margin.
QRect inner(QWidget* widget, const QRect& in_parent) {
    return in_parent.translated(-widget->pos()).adjusted(4, 4, -4, -4);
}

int native_widgets() {
    int count = 0;
    for (QWidget* widget : QApplication::allWidgets())
        if (widget->internalWinId()) ++count;
    return count;
}

} // namespace

class TestFxVideoScreens : public QObject {
    Q_OBJECT

    EngineConsoles _consoles;
    MainWindow* _window = nullptr;
    QString _deck_video;
    QString _camera_clip;
    QString _clip;
    QString _other_clip;

    MainWindow& console() { return *_window; }
    DualScreenManager& dsm() { return *_window->dual_screen; }
    SuperDJWidget& fx() { return *_window->super_dj; }
    QWidget* output() { return dsm().main_screen->video_container; }
    QWidget* preview() { return console().mixer->get_video_preview_widget(); }

    EffectVideoOverlay* clip_on(const QString& role) {
        for (EffectVideoOverlay* overlay : fx().fx_video_overlays)
            if (overlay && overlay->role == role) return overlay;
        return nullptr;
    }
    // The camera overlay on the output window, and the one beside the mixer preview.
    CameraOverlayWidget* camera_on(bool output_side) {
        for (CameraOverlayWidget* overlay : fx().camera_overlays) {
            if (!overlay) continue;
            const bool on_output = dsm().main_screen->isAncestorOf(overlay);
            if (on_output == output_side) return overlay;
        }
        return nullptr;
    }

    bool shows(QWidget* widget, const QRect& area, const QColor& color, int wait_ms = 6000) {
        QElapsedTimer clock;
        clock.start();
        while (!near_color(shown_in(widget, area), color) && clock.elapsed() < wait_ms)
            QTest::qWait(40);
        const QColor seen = shown_in(widget, area);
        if (!near_color(seen, color))
            qWarning("%s shows %s, expected %s", widget->metaObject()->className(),
                     qPrintable(seen.name()), qPrintable(color.name()));
        return near_color(seen, color);
    }

    // The console of the engine on show with its output window placed, deck 1 playing the
    // green video on both screens, the camera off, no clip and no QR code.
    bool prepare() {
        QFETCH_GLOBAL(QString, engine);
        for (const auto& [name, window] : _consoles.all()) {
            if (name == engine || !window) continue;
            window->dual_screen->hide();
            window->hide();
        }
        _window = _consoles.get(engine);
        if (!_window || !_window->super_dj) return false;
        if (!_window->isVisible()) {
            _window->show();
            if (!QTest::qWaitForWindowExposed(_window)) return false;
        }
        tools().OPENCV_AVAILABLE = true;
        if (!show_output_at(dsm(), kOutput) || output()->size() != kOutput.size()) {
            qWarning("the output window did not take its test size");
            return false;
        }
        fx()._stop_video_effects();
        fx().btn_cam_off->click();
        dsm().show_qr(false);
        if (dsm().deck_states[1].song != _deck_video) {
            if (!dsm().load_to_deck(1, _deck_video, true, 300.0, false, false, false)) return false;
            QElapsedTimer clock;
            clock.start();
            while (dsm().get_deck_position(1) < 0.2 && clock.elapsed() < 8000)
                QTest::qWait(50);
        }
        dsm().active_deck = 1;
        dsm()._update_layering();
        dsm()._update_mixer_layering(1, true);
        return shows(output(), output()->rect().adjusted(40, 40, -40, -40), kDeck) &&
               shows(preview(), preview()->rect().adjusted(10, 10, -10, -10), kDeck);
    }

    void camera(const QString& mode) {
        QPushButton* button = mode == QLatin1String("FULL")   ? fx().btn_cam_full
                              : mode == QLatin1String("OVER") ? fx().btn_cam_over
                                                              : fx().btn_cam_off;
        button->click();
    }

private Q_SLOTS:
    void initTestCase_data() {
        QTest::addColumn<QString>("engine");
        QTest::newRow("vlc") << QStringLiteral("vlc");
        QTest::newRow("mpv") << QStringLiteral("mpv");
    }

    void initTestCase() {
        const QString dir = env().make_dir(QStringLiteral("media"));
        _deck_video = solid_video(dir + QStringLiteral("/deck.mp4"), 300.0, kDeck, 640, 360);
        _camera_clip =
            solid_video(dir + QStringLiteral("/camera.mp4"), 120.0, kCamera, 320, 240, false);
        _clip = solid_video(dir + QStringLiteral("/clip.mp4"), kClipSeconds, kClip, 320, 180);
        _other_clip =
            solid_video(dir + QStringLiteral("/other.mp4"), kClipSeconds, kOtherClip, 320, 180);
        QVERIFY(!_deck_video.isEmpty() && !_camera_clip.isEmpty() && !_clip.isEmpty() &&
                !_other_clip.isEmpty());
#ifdef MORVELIN_HAVE_OPENCV
        set_capture_opener([this](int, int) {
            return std::make_shared<cv::VideoCapture>(_camera_clip.toStdString(), cv::CAP_FFMPEG);
        });
#endif
    }

    void cleanupTestCase() {
        set_capture_opener(nullptr);
    }

    void clip_lies_above_camera_and_qr_until_its_end() {
        QVERIFY(prepare());
        camera(QStringLiteral("OVER"));
        QCOMPARE(fx().cam_status->text(), QStringLiteral("Camera: OVER"));
        dsm().set_qr_url(QStringLiteral("https://example.org/tablet"));
        QVERIFY(dsm().show_qr(true));
        CameraOverlayWidget* output_camera = camera_on(true);
        CameraOverlayWidget* mixer_camera = camera_on(false);
        QVERIFY(output_camera && mixer_camera);
        QVERIFY(shows(output_camera, output_camera->rect().adjusted(20, 20, -20, -20), kCamera));

        fx().sound_effects[0].path = _clip;
        fx()._trigger_effect(0);
        EffectVideoOverlay* output_clip = clip_on(QStringLiteral("external"));
        EffectVideoOverlay* mixer_clip = clip_on(QStringLiteral("mixer"));
        QVERIFY(output_clip && mixer_clip);
        QCOMPARE(output_clip->parentWidget(), output());
        QCOMPARE(mixer_clip->parentWidget(), preview()->parentWidget());

        // Where the clip, the camera and the QR code all lie on the output window, and where
        // the clip and the camera lie on the mixer's frame.
        const QRect output_all =
            output_clip->geometry() & output_camera->geometry() & dsm().qr_overlay->geometry();
        const QRect mixer_both = mixer_clip->geometry() & mixer_camera->geometry();
        auto text = [](const QRect& r) {
            return QStringLiteral("%1,%2 %3x%4")
                .arg(r.x())
                .arg(r.y())
                .arg(r.width())
                .arg(r.height());
        };
        QVERIFY2(output_all.width() > 20 && output_all.height() > 20,
                 qPrintable(text(output_clip->geometry()) + QStringLiteral(" / ") +
                            text(output_camera->geometry()) + QStringLiteral(" / ") +
                            text(dsm().qr_overlay->geometry())));
        QVERIFY(mixer_both.width() > 20 && mixer_both.height() > 20);
        QVERIFY(shows(output_clip, inner(output_clip, output_all), kClip));
        // The engine takes a moment to start the clip: its length counts from its first picture.
        QElapsedTimer since_shown;
        since_shown.start();
        QVERIFY(shows(mixer_clip, inner(mixer_clip, mixer_both), kClip));
        // Still on top while the camera's and the QR code's own raises run a few times: the
        // camera's colour never shows there. (libVLC's picture blinks black between frames on
        // this display, so the clip's colour is asked for only now and then.)
        int output_clip_seen = 0;
        int mixer_clip_seen = 0;
        for (int sample = 0; sample < 12; ++sample) {
            const QColor output_seen = shown_in(output_clip, inner(output_clip, output_all));
            const QColor mixer_seen = shown_in(mixer_clip, inner(mixer_clip, mixer_both));
            QVERIFY2(!near_color(output_seen, kCamera) && !near_color(mixer_seen, kCamera),
                     qPrintable(output_seen.name() + QLatin1Char(' ') + mixer_seen.name()));
            output_clip_seen += near_color(output_seen, kClip);
            mixer_clip_seen += near_color(mixer_seen, kClip);
            QTest::qWait(50);
        }
        QVERIFY(output_clip_seen > 0 && mixer_clip_seen > 0);

        QTRY_VERIFY_WITH_TIMEOUT(!output_clip->isVisible() && !mixer_clip->isVisible(), 8000);
        const double gone_after = since_shown.elapsed() / 1000.0;
        QVERIFY2(gone_after > kClipSeconds - 1.5 && gone_after < kClipSeconds + 1.0,
                 qPrintable(QString::number(gone_after)));
        // The camera is seen there again.
        QVERIFY(shows(output_camera, inner(output_camera, output_all), kCamera));
        QVERIFY(shows(mixer_camera, inner(mixer_camera, mixer_both), kCamera));
        dsm().show_qr(false);
        camera(QStringLiteral("OFF"));
    }

    void second_clip_plays_through() {
        QVERIFY(prepare());
        fx().sound_effects[0].path = _other_clip;
        fx().sound_effects[1].path = _clip;
        fx()._trigger_effect(0);
        QTest::qWait(100);
        fx()._trigger_effect(1);
        EffectVideoOverlay* output_clip = clip_on(QStringLiteral("external"));
        EffectVideoOverlay* mixer_clip = clip_on(QStringLiteral("mixer"));
        QVERIFY(output_clip && mixer_clip);
        const QRect output_area = output_clip->rect().adjusted(10, 10, -10, -10);
        const QRect mixer_area = mixer_clip->rect().adjusted(10, 10, -10, -10);
        QVERIFY(shows(output_clip, output_area, kClip));
        QVERIFY(shows(mixer_clip, mixer_area, kClip));
        // Nothing of the first pad's late steps ends or replaces it before its own end. Each
        // screen's engine starts the clip on its own, and under load one can be a second behind
        // the other or behind what the test has seen, so each layer is held to its own engine's
        // position: it shows the clip until the clip is halfway, well before its end check can
        // close it (0.25 s before the end).
        struct Layer {
            EffectVideoOverlay* clip = nullptr;
            QRect area;
            bool halfway = false;
            QElapsedTimer since_halfway;
            qint64 closed_after_halfway = -1;
        };
        Layer layers[2];
        layers[0].clip = output_clip;
        layers[0].area = output_area;
        layers[1].clip = mixer_clip;
        layers[1].area = mixer_area;
        QElapsedTimer bound;
        bound.start();
        while (!layers[0].halfway || !layers[1].halfway) {
            for (Layer& layer : layers) {
                if (layer.halfway) continue;
                // Read before the layer's state: both are of the same moment, as nothing runs
                // in between.
                const double at =
                    layer.clip->_player ? layer.clip->_player->time_pos().value_or(0.0) : 0.0;
                QVERIFY2(layer.clip->isVisible(),
                         qPrintable(layer.clip->role + " closed at " + QString::number(at)));
                if (at >= kClipSeconds / 2) {
                    layer.halfway = true;
                    layer.since_halfway.start();
                    continue;
                }
                QVERIFY(near_color(shown_in(layer.clip, layer.area), kClip));
            }
            QVERIFY(bound.elapsed() < 15000);
            QTest::qWait(100);
        }
        // And each closes at its end: at most half the clip, the end check's round and a second
        // after its engine was seen halfway.
        while (layers[0].closed_after_halfway < 0 || layers[1].closed_after_halfway < 0) {
            for (Layer& layer : layers)
                if (layer.closed_after_halfway < 0 && !layer.clip->isVisible())
                    layer.closed_after_halfway = layer.since_halfway.elapsed();
            QVERIFY(bound.elapsed() < 20000);
            QTest::qWait(20);
        }
        for (const Layer& layer : layers)
            QVERIFY2(layer.closed_after_halfway < qint64(kClipSeconds / 2 * 1000) + 1200,
                     qPrintable(layer.clip->role + " closed " +
                                QString::number(layer.closed_after_halfway) + " ms after halfway"));
    }

    // A show presses a video pad again and again: the effect players stay and the engine holds
    // no more players, media or layers after 20 presses than after the first few, and the
    // console's memory stays flat (a libVLC clip once left about 40 MB behind).
    void many_clips_keep_the_engine_and_memory_flat() {
        QVERIFY(prepare());
        const QString clip = solid_video(env().make_dir(QStringLiteral("pads")) + "/short.mp4", 0.5,
                                         kOtherClip, 320, 180);
        QVERIFY(!clip.isEmpty());
        fx().sound_effects[0].path = clip;
        EffectVideoOverlay* output_clip = nullptr;
        const auto press = [&] {
            fx()._trigger_effect(0);
            output_clip = clip_on(QStringLiteral("external"));
            if (!output_clip) return false;
            // The clip shows and then closes at its end, as a pad left alone does.
            QElapsedTimer clock;
            clock.start();
            while (!(output_clip->_play_ok && output_clip->isVisible()) && clock.elapsed() < 8000)
                QTest::qWait(20);
            if (!output_clip->_play_ok) return false;
            while (output_clip->isVisible() && clock.elapsed() < 16000)
                QTest::qWait(20);
            return !output_clip->isVisible();
        };
        // A count read while an old item's stop or a spare player's making runs includes it:
        // the reading waits for the stops, and a few in the making are allowed; one leaked per
        // press would be 14 more.
        const auto settled_counts = [] {
            QTest::qWaitFor([] { return LibVlcPlayer::stops_running() == 0; }, 5000);
            return libvlc_live_counts();
        };
        for (int i = 0; i < 6; ++i)
            QVERIFY(press());
        const LibVlcCounts held = settled_counts();
        const int layers = int(_window->findChildren<EffectVideoOverlay*>().size());
        const long warm_kb = resident_kb();
        for (int i = 0; i < 14; ++i)
            QVERIFY(press());
        const LibVlcCounts after = settled_counts();
        QVERIFY2(after.media_players <= held.media_players + 4 && after.media <= held.media + 2 &&
                     after.instances <= held.instances + 2,
                 qPrintable(QStringLiteral("players %1 -> %2, media %3 -> %4, instances %5 -> %6")
                                .arg(held.media_players)
                                .arg(after.media_players)
                                .arg(held.media)
                                .arg(after.media)
                                .arg(held.instances)
                                .arg(after.instances)));
        QCOMPARE(int(_window->findChildren<EffectVideoOverlay*>().size()), layers);
        const long grown_kb = resident_kb() - warm_kb;
        QVERIFY2(grown_kb < 40 * 1024, qPrintable(QString::number(grown_kb / 1024) + " MB"));
    }

    void sound_pad_hides_the_clip() {
        QVERIFY(prepare());
        fx().sound_effects[0].path = _clip;
        fx().sound_effects[1].path =
            sine_audio(env().make_dir(QStringLiteral("pads")) + QStringLiteral("/tone.mp3"), 3.0);
        fx()._trigger_effect(0);
        EffectVideoOverlay* output_clip = clip_on(QStringLiteral("external"));
        QVERIFY(output_clip);
        QVERIFY(shows(output_clip, output_clip->rect().adjusted(10, 10, -10, -10), kClip));
        const QRect place = output_clip->geometry();
        fx()._trigger_effect(1);
        QVERIFY(!output_clip->isVisible());
        QVERIFY(shows(output(), place.adjusted(10, 10, -10, -10), kDeck));
    }

#ifdef MORVELIN_HAVE_OPENCV
    void camera_modes_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("corner_is_camera");
        QTest::addColumn<bool>("rest_is_camera");
        QTest::newRow("OVER") << "OVER" << true << false;
        QTest::newRow("FULL") << "FULL" << true << true;
        QTest::newRow("OFF") << "OFF" << false << false;
    }
    void camera_modes() {
        QFETCH(QString, mode);
        QFETCH(bool, corner_is_camera);
        QFETCH(bool, rest_is_camera);
        QVERIFY(prepare());
        // From another mode, as the operator switches.
        camera(mode == QLatin1String("FULL") ? QStringLiteral("OVER") : QStringLiteral("FULL"));
        camera(mode);
        QCOMPARE(fx().cam_status->text(), QStringLiteral("Camera: ") + mode);
        QCOMPARE(dsm()._camera_overlay_mode, mode);
        // The corner the small picture covers, and the far corner it leaves.
        const QRect corner(20, 20, 120, 80);
        const QRect rest_out(output()->width() - 80, output()->height() - 60, 60, 40);
        const QColor corner_color = corner_is_camera ? kCamera : kDeck;
        const QColor rest_color = rest_is_camera ? kCamera : kDeck;
        QVERIFY(shows(output(), corner, corner_color));
        QVERIFY(shows(output(), rest_out, rest_color));
        // The mixer's frame is too small for a picture beside the small camera: its middle
        // shows the deck without the camera, the camera's own middle with it.
        const QRect middle =
            preview()->rect().adjusted(preview()->width() / 3, preview()->height() / 3,
                                       -preview()->width() / 3, -preview()->height() / 3);
        CameraOverlayWidget* mixer_camera = camera_on(false);
        QVERIFY(mixer_camera);
        if (mode == QLatin1String("OFF"))
            QVERIFY(shows(preview(), middle, kDeck));
        else
            QVERIFY(shows(mixer_camera, mixer_camera->rect().adjusted(10, 10, -10, -10), kCamera));
        if (mode == QLatin1String("FULL")) QVERIFY(shows(preview(), middle, kCamera));
        for (bool output_side : {true, false}) {
            CameraOverlayWidget* overlay = camera_on(output_side);
            QVERIFY(overlay);
            QCOMPARE(overlay->isVisible(), mode != QLatin1String("OFF"));
            QCOMPARE(overlay->is_running, mode != QLatin1String("OFF"));
            if (mode == QLatin1String("OVER")) QCOMPARE(overlay->pos(), QPoint(10, 10));
            if (mode == QLatin1String("FULL"))
                QCOMPARE(overlay->geometry(), overlay->parentWidget()->rect());
        }
        if (mode == QLatin1String("OVER")) QCOMPARE(camera_on(true)->size(), QSize(300, 200));
        camera(QStringLiteral("OFF"));
    }

    void screen_toggles_remake_the_overlays_without_piling_up_windows() {
        QVERIFY(prepare());
        camera(QStringLiteral("OVER"));
        QCOMPARE(fx().cam_status->text(), QStringLiteral("Camera: OVER"));
        auto settled = [this] {
            for (EffectVideoOverlay* overlay : fx().fx_video_overlays)
                if (!overlay || !overlay->_warmed) return false;
            for (CameraOverlayWidget* overlay : fx().camera_overlays)
                if (!overlay || !overlay->is_running) return false;
            return fx().fx_video_overlays.size() == 2 && fx().camera_overlays.size() == 2;
        };
        QTRY_VERIFY_WITH_TIMEOUT(settled(), kOverlaysReadyMs);
        const int before = native_widgets();
        for (int toggle = 0; toggle < 10; ++toggle) {
            const QPointer<CameraOverlayWidget> old_camera = fx().camera_overlays.first();
            const QPointer<EffectVideoOverlay> old_clip = fx().fx_video_overlays.first();
            console()._toggle_screen_visibility();
            // The remake 500 ms later, and the camera back 100 ms after it.
            QTRY_VERIFY_WITH_TIMEOUT(old_camera.isNull() && old_clip.isNull(), 5000);
            QTRY_VERIFY_WITH_TIMEOUT(settled(), kOverlaysReadyMs);
        }
        QVERIFY(dsm().is_visible);
        for (CameraOverlayWidget* overlay : fx().camera_overlays)
            QCOMPARE(overlay->mode, QStringLiteral("OVER"));
        QCOMPARE(fx().cam_status->text(), QStringLiteral("Camera: OVER"));
        QTRY_COMPARE_WITH_TIMEOUT(native_widgets(), before, 3000);
        camera(QStringLiteral("OFF"));
    }
#endif
};

MORVELIN_TEST_MAIN(TestFxVideoScreens)
#include "tst_fx_video_screens.moc"
