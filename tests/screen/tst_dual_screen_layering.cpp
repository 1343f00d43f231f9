// ctest-labels: engine gui
// Which layer the output window and the mixer preview show: audio mode, the camera and QR
// stacking, the mixer freeze and PREVIEW ownership, the cut, and the output window's showing,
// hiding and resize debounce. Delayed refreshes run on a hand-driven scheduler.
#include "core/discovery.h"
#include "core/resources.h"
#include "core/scheduler.h"
#include "screen/background_overlay.h"
#include "screen/camera_overlay.h"
#include "screen/dual_screen_manager.h"
#include "screen/qr_overlay.h"
#include "screen/screen_window.h"
#include "support/dual_screen_probe.h"
#include "support/media_fixtures.h"
#include "support/test_env.h"

#include <QFrame>
#include <QGuiApplication>
#include <QScreen>
#include <QtTest/QtTest>

using namespace morvelin;
using namespace morvelin::test;

namespace {

// Position in the stacking order of the parent's children (higher lies on top).
int stack_index(QWidget* widget) {
    // Qt keeps siblings in children() in stacking order, and raise() moves a widget to the end, so
    // only indexes of widgets with the same parent can be compared. A null or parentless widget
    // gives -1, which also counts as lying below everything.
    return widget && widget->parent() ? widget->parent()->children().indexOf(widget) : -1;
}

// isVisibleTo() asks whether the widget would show if its parent did, so a frame can be checked
// while the output window itself is still hidden. A null widget counts as not shown, so a negated
// check passes for a missing widget too.
bool shown(QWidget* widget) {
    return widget && widget->isVisibleTo(widget->parentWidget());
}

} // namespace

// Each case gets a fresh manager from init() and reads or sets its state directly. Nothing delayed
// happens until the case calls run_all() or advance() on the scheduler, so a case can look at the
// display before a late step, change it, and then let that step fall due.
class TestDualScreenLayering : public QObject {
    Q_OBJECT

    QString _picture;
    // One queue serves all the cases, so init() and cleanup() both drain it; a step left over
    // would show up in the next case's pending_delays().
    ManualScheduler _manual;
    std::unique_ptr<QWidget> _host; // parent of the mixer preview
    QWidget* _preview = nullptr;
    std::unique_ptr<DualScreenManager> _dsm;

private Q_SLOTS:
    void initTestCase() {
        QString error;
        QVERIFY2(use_engine(QStringLiteral("vlc"), &error), qPrintable(error));
        QImage picture(64, 36, QImage::Format_RGB32);
        picture.fill(Qt::blue);
        _picture = env().make_dir(QStringLiteral("pictures")) + "/bg.png";
        QVERIFY(picture.save(_picture));
        // With no default picture set, a case has a background only after it calls
        // set_background(), which the case without a picture depends on.
        tools().DEFAULT_BACKGROUND_IMAGE.clear();
    }

    void init() {
        // Installed before the manager is built, so that the steps its construction delays land in
        // this queue as well.
        set_scheduler(&_manual);
        _host = std::make_unique<QWidget>();
        _host->resize(400, 300);
        _preview = new QWidget(_host.get());
        _preview->setGeometry(10, 10, 320, 180);
        _host->show();
        QVERIFY(QTest::qWaitForWindowExposed(_host.get()));
        _dsm = std::make_unique<DualScreenManager>(_preview);
        // Runs what construction queued. After this, pending_delays() lists what the case's own
        // calls added.
        _manual.run_all();
    }

    void cleanup() {
        // The manager goes first because it works on the preview, which is a child of the host.
        // Steps still queued then run without a manager, so a delayed step must cope with its
        // manager being gone. The scheduler is unset last, after the queue is empty.
        _dsm.reset();
        _host.reset();
        _manual.run_all();
        set_scheduler(nullptr);
    }

    void construction_builds_the_stacks() {
        DualScreenManager& d = *_dsm;
        QCOMPARE(d.main_screen->windowTitle(), QStringLiteral("Morvelin Dadaziv UZ"));
        QCOMPARE(d.main_screen->objectName(), QStringLiteral("main_output"));
        QVERIFY(d.player_a && d.player_b && d.player_mixer_a && d.player_mixer_b);
        QCOMPARE(d.player_mixer, d.player_mixer_a.get());
        QCOMPARE(d.video_widget_a->parentWidget(), d.main_screen->video_container);
        QVERIFY(shown(d.video_widget_a) && !shown(d.video_widget_b));
        QVERIFY(shown(d.mixer_widget_a) && !shown(d.mixer_widget_b));
        // The mixer's picture is a child of the preview's parent, a sibling of the preview and not
        // a child of it, so it is stacked and shown separately from the mixer frames.
        QCOMPARE(d.mixer_bg_overlay->parentWidget(), _host.get());
        QVERIFY(d.qr_overlay && !shown(d.qr_overlay));
        QCOMPARE(d.win_id_a, QString::number(quint64(d.video_widget_a->winId())));
        // deck_states is indexed by the deck number itself, 1 or 2, with no shift to zero.
        QVERIFY(!d.deck_states[1].song && d.deck_states[2].duration == 0.0);
        QVERIFY(!d.is_visible);
    }

    void audio_mode_needs_a_picture() {
        // An installed imagen.gif would serve as the background even with background_image empty,
        // and the case could not reach the state without a picture.
        if (QFileInfo(resource_path(QStringLiteral("imagen.gif"))).isFile())
            QSKIP("the program's own background picture is installed beside the test");
        DualScreenManager& d = *_dsm;
        d.background_image.clear();
        d.show_audio_background(true);
        _manual.run_all();
        // Asking for audio mode without a picture leaves the mode off and the video frames up, so
        // the screen is not left with every layer hidden.
        QVERIFY(!d._audio_bg_on);
        QVERIFY(shown(d.video_widget_a) && shown(d.mixer_widget_a));
    }

    void audio_mode_hides_every_frame_and_shows_both_pictures() {
        DualScreenManager& d = *_dsm;
        d.set_background(_picture);
        QCOMPARE(d.bg_overlay->path(), _picture);
        d.show_audio_background(true);
        QVERIFY(d._audio_bg_on);
        for (QFrame* f : {d.video_widget_a.data(), d.video_widget_b.data(), d.mixer_widget_a.data(),
                          d.mixer_widget_b.data()})
            QVERIFY(!shown(f));
        QVERIFY(shown(d.bg_overlay) && shown(d.mixer_bg_overlay));
        // Read before run_all(), which empties the queue. One call may queue each refresh just
        // once, hence the exact counts for 50 and 200 ms.
        const std::vector<qint64> delays = _manual.pending_delays();
        QVERIFY(std::count(delays.begin(), delays.end(), 50) == 1);
        QVERIFY(std::count(delays.begin(), delays.end(), 200) == 1);
        _manual.run_all();
        // The stacking is checked after the delayed refreshes, so it is their final order that
        // counts, not the one the call set at first.
        QVERIFY(stack_index(d.bg_overlay) > stack_index(d.video_widget_a));

        // Off: the screen deck's frames come back, the pictures go.
        d.active_deck = 2;
        // Leaving audio mode takes the deck from active_deck. With 2 set by hand, frame B returns
        // on the output, and the mixer follows to deck 2 although it was on deck 1 before.
        d.show_audio_background(false);
        QVERIFY(!d._audio_bg_on);
        QVERIFY(!shown(d.bg_overlay) && !shown(d.mixer_bg_overlay));
        QVERIFY(shown(d.video_widget_b) && !shown(d.video_widget_a));
        QVERIFY(shown(d.mixer_widget_b) && !shown(d.mixer_widget_a));
        QCOMPARE(d.mixer_active_deck, 2);
        QCOMPARE(d.player_mixer, d.player_mixer_b.get());
    }

    void camera_modes_stack_over_the_picture_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("pictures_shown");
        QTest::newRow("FULL hides the pictures") << QStringLiteral("FULL") << false;
        // The mode is given in lower case here so that the comparison with mode.toUpper() shows
        // that the manager stores it in upper case.
        QTest::newRow("OVER keeps them under the camera") << QStringLiteral("over") << true;
    }

    void camera_modes_stack_over_the_picture() {
        QFETCH(QString, mode);
        QFETCH(bool, pictures_shown);
        DualScreenManager& d = *_dsm;
        d.set_background(_picture);
        d.show_audio_background(true);
        _manual.run_all();
        // The container owns the camera widget and deletes it. The manager is handed only the flag
        // and the mode, never this pointer, so the stacking has to work from the widget's place in
        // the container.
        auto* camera = new CameraOverlayWidget(d.main_screen->video_container, mode);
        camera->show();
        d.set_camera_overlay_active(true, mode);
        QCOMPARE(d._camera_overlay_mode, mode.toUpper());
        _manual.run_all();
        // Raising the pictures once more, after the delayed steps, must neither put them over the
        // camera nor bring them back in FULL mode.
        d._raise_audio_bg();
        QCOMPARE(shown(d.bg_overlay), pictures_shown);
        QCOMPARE(shown(d.mixer_bg_overlay), pictures_shown);
        QVERIFY(stack_index(camera) > stack_index(d.bg_overlay));
        // The timer runs only while a camera is active; switching the camera off has to stop it.
        QVERIFY(d._camera_stack_timer && d._camera_stack_timer->isActive());

        // Off: the background stack refresh brings the pictures back.
        d.set_camera_overlay_active(false);
        QCOMPARE(d._camera_overlay_mode, QStringLiteral("OFF"));
        QVERIFY(!d._camera_stack_timer->isActive());
        QVERIFY(shown(d.bg_overlay) && shown(d.mixer_bg_overlay));
        QVERIFY(stack_index(d.bg_overlay) > stack_index(d.video_widget_a));
    }

    void qr_lies_under_the_camera_after_a_refresh() {
        DualScreenManager& d = *_dsm;
        d.set_qr_url(QStringLiteral("https://example.org/tablet"));
        QVERIFY(d.show_qr(true));
        auto* camera = new CameraOverlayWidget(d.main_screen->video_container, "OVER");
        camera->show();
        // The order from the bottom up has to be video frame, QR code, camera.
        d._update_layering();
        QVERIFY(stack_index(d.video_widget_a) < stack_index(d.qr_overlay));
        QVERIFY(stack_index(d.qr_overlay) < stack_index(camera));
    }

    void mixer_layering_rules() {
        DualScreenManager& d = *_dsm;
        // Unforced for the deck already shown: nothing but a re-raise.
        d._update_mixer_layering(1);
        QCOMPARE(d.mixer_active_deck, 1);
        QVERIFY(shown(d.mixer_widget_a));

        // Frozen: the unforced call is skipped, the forced one still switches.
        d._freeze_mixer_layer = true;
        d._update_mixer_layering(2);
        QCOMPARE(d.mixer_active_deck, 1);
        QVERIFY(shown(d.mixer_widget_a) && !shown(d.mixer_widget_b));
        // This permit lets an unforced call through although the freeze is still on. Once it is
        // withdrawn, only the force argument gets past the freeze.
        d._xf_mixer_allow_cut = true;
        d._update_mixer_layering(2);
        QCOMPARE(d.mixer_active_deck, 2);
        d._xf_mixer_allow_cut = false;
        d._update_mixer_layering(1, true);
        QCOMPARE(d.mixer_active_deck, 1);
        QVERIFY(shown(d.mixer_widget_a) && !shown(d.mixer_widget_b));
        QCOMPARE(d.player_mixer, d.player_mixer_a.get());
        // Any number but 2 is deck 1.
        d._update_mixer_layering(7, true);
        QCOMPARE(d.mixer_active_deck, 1);
    }

    void a_second_freeze_holds_after_an_idle_start() {
        DualScreenManager& d = *_dsm;
        // First crossfade, then Auto DJ starts on two empty decks: freeze off, cuts allowed.
        d._set_freeze_mixer_layer(true);
        d._set_freeze_mixer_layer(false);
        // The permit outlives the call that uses it and stays set until the next freeze clears it.
        // If it were still set then, the unforced call for deck 1 below would switch the preview
        // in the middle of the crossfade.
        d._xf_mixer_allow_cut = true;
        d._update_mixer_layering(2);
        QCOMPARE(d.mixer_active_deck, 2);

        // The next crossfade freezes again: unforced relayering stays on the outgoing deck.
        d._set_freeze_mixer_layer(true);
        QVERIFY(!d._xf_mixer_allow_cut);
        d._update_mixer_layering(1);
        QCOMPARE(d.mixer_active_deck, 2);
        QVERIFY(shown(d.mixer_widget_b) && !shown(d.mixer_widget_a));
        // Its end cuts the incoming deck in with force.
        d._update_mixer_layering(1, true);
        QCOMPARE(d.mixer_active_deck, 1);
        // With the freeze off, an unforced call switches decks again without any permit.
        d._set_freeze_mixer_layer(false);
        d._update_mixer_layering(2);
        QCOMPARE(d.mixer_active_deck, 2);
    }

    void switch_to_deck_cuts_and_respects_preview() {
        DualScreenManager& d = *_dsm;
        // The output and the mixer preview keep separate deck numbers, active_deck and
        // mixer_active_deck. A plain switch moves both.
        d.switch_to_deck(2);
        QCOMPARE(d.active_deck, 2);
        QVERIFY(shown(d.video_widget_b) && !shown(d.video_widget_a));
        QCOMPARE(d.mixer_active_deck, 2);

        // PREVIEW owns the mixer: the output cuts, the mixer preview stays.
        d._mixer_preview_override = true;
        d.switch_to_deck(1);
        QCOMPARE(d.active_deck, 1);
        QVERIFY(shown(d.video_widget_a));
        QCOMPARE(d.mixer_active_deck, 2);
        // force_mixer overrides PREVIEW.
        d.switch_to_deck(1, QStringLiteral("cut"), true);
        QCOMPARE(d.mixer_active_deck, 1);
    }

    void qr_needs_a_link_and_shows_the_window() {
        DualScreenManager& d = *_dsm;
        // show_qr() returns whether the code is now shown: false without a link, and false as well
        // when asked to hide it. A refused request must not open the window.
        QVERIFY(!d.show_qr(true));
        QVERIFY(!d.is_visible && !d.is_qr_visible());
        d.set_qr_url(QStringLiteral("https://example.org/tablet"));
        QVERIFY(d.show_qr(true));
        QVERIFY(d.is_visible);
        QVERIFY(d.main_screen->isVisible());
        QVERIFY(d.is_qr_visible());
        QVERIFY(!d.show_qr(false));
        QVERIFY(!d.is_qr_visible());
    }

    void output_window_show_hide_toggle() {
        DualScreenManager& d = *_dsm;
        // toggle() returns the new state: true after showing, false after hiding.
        QVERIFY(d.toggle());
        QVERIFY(d.is_visible && d.main_screen->isVisible());
        QScreen* screen = QGuiApplication::primaryScreen();
        // The window system may apply a geometry late, so sizes and positions are polled here and
        // below, not compared once.
        QTRY_COMPARE(d.main_screen->geometry(), screen->availableGeometry());
        // 80 ms later it is placed again, and 300 ms later the frames are fitted.
        const std::vector<qint64> delays = _manual.pending_delays();
        QVERIFY(std::count(delays.begin(), delays.end(), 80) >= 1);
        QVERIFY(std::count(delays.begin(), delays.end(), 300) >= 1);
        _manual.run_all();
        QTRY_COMPARE(d.video_widget_a->size(), d.main_screen->video_container->size());
        QCOMPARE(d.video_widget_b->geometry(), d.video_widget_a->geometry());

        // A move by the user stays for this showing.
        d.main_screen->_user_moved_flag = true;
        // The flag has to be set before the geometry changes, since the resize handling reads it
        // to tell a user's move from the manager's own. It then records the move in
        // _ext_user_moved and clears the flag.
        d.main_screen->setGeometry(50, 50, 640, 360);
        QTRY_VERIFY(d._ext_user_moved);
        QVERIFY(!d.main_screen->_user_moved_flag);
        // After a user's move, placing fits the frames to the container but leaves the window at
        // 640 by 360.
        d._place_on_extended_screen();
        QTRY_COMPARE(d.video_widget_a->size(), d.main_screen->video_container->size());
        QCOMPARE(d.main_screen->geometry().size(), QSize(640, 360));

        QVERIFY(!d.toggle());
        QVERIFY(!d.main_screen->isVisible());
        // A new showing places it over the whole screen again.
        d.show();
        QTRY_COMPARE(d.main_screen->geometry(), screen->availableGeometry());
        d.hide();
        QVERIFY(!d.is_visible);
    }

    void a_cut_after_a_background_load_stands() {
        DualScreenManager& d = *_dsm;
        const QString tone = sine_audio(env().make_dir(QStringLiteral("relock")) + "/t.mp3", 3.0);
        QVERIFY(!tone.isEmpty());
        d.set_background(_picture);
        _manual.run_all();
        QVERIFY(d.load_to_deck(2, tone, false, 0.0, false, false, false));
        QCOMPARE(d.active_deck, 1);
        QVERIFY(!d._audio_bg_on); // deck 2 is not on air: the display stays as it was
        const std::vector<qint64> delays = _manual.pending_delays();
        // The background picture at 30 ms (added again later only when it did not take), the
        // re-locks at 50 and 250 ms, the frame fit at 300 ms.
        for (qint64 ms : {30, 50, 250, 300})
            QVERIFY2(std::count(delays.begin(), delays.end(), ms) >= 1,
                     qPrintable(QString::number(ms)));
        // A move that is no cut (the frames shown by hand) is put back by the re-lock.
        d.active_deck = 2;
        // Made without switch_to_deck() or a ScreenChangeScope, so it does not count as a cut and
        // the re-lock at 50 ms returns both screens to deck 1.
        d._update_mixer_layering(2, true);
        _manual.advance(50);
        QCOMPARE(d.active_deck, 1);
        QCOMPARE(d.mixer_active_deck, 1);
        QVERIFY(shown(d.video_widget_a) && !shown(d.video_widget_b));

        // A cut to deck 2 before the second re-lock stands.
        d.switch_to_deck(2, QStringLiteral("cut"), true);
        // 50 ms have passed already, so 200 more reach the second re-lock at 250 ms. It was queued
        // when deck 1 was on air, yet it must leave the newer cut to deck 2 alone. run_all() then
        // fires the rest, such as the frame fit at 300 ms.
        _manual.advance(200);
        _manual.run_all();
        QCOMPARE(d.active_deck, 2);
        QCOMPARE(d.mixer_active_deck, 2);
        QVERIFY(shown(d.video_widget_b) && !shown(d.video_widget_a));
        QVERIFY(shown(d.mixer_widget_b) && !shown(d.mixer_widget_a));
        QCOMPARE(d.deck_states[2].media_kind.value_or(QString()), QStringLiteral("audio"));
    }

    void a_cut_right_after_a_video_load_on_air_stands() {
        DualScreenManager& d = *_dsm;
        const QString clip =
            solid_video(env().make_dir(QStringLiteral("relayer")) + "/v.mp4", 3.0, Qt::red);
        QVERIFY(!clip.isEmpty());
        QVERIFY(d.load_to_deck(1, clip, true));
        QCOMPARE(d.mixer_active_deck, 1);
        const std::vector<qint64> delays = _manual.pending_delays();
        for (qint64 ms : {30, 120})
            QVERIFY2(std::count(delays.begin(), delays.end(), ms) >= 1,
                     qPrintable(QString::number(ms)));
        // The cut comes before the load's steps at 30 and 120 ms have run. When they fire, they
        // must not bring deck 1 back.
        d.switch_to_deck(2, QStringLiteral("cut"), true);
        _manual.run_all();
        QCOMPARE(d.active_deck, 2);
        QCOMPARE(d.mixer_active_deck, 2);
        QVERIFY(shown(d.video_widget_b) && !shown(d.video_widget_a));
        QVERIFY(shown(d.mixer_widget_b) && !shown(d.mixer_widget_a));
    }

    void a_preview_change_after_leaving_audio_mode_stands() {
        DualScreenManager& d = *_dsm;
        // Audio mode is off already, but the call still queues a re-layer at 40 ms, and that late
        // step is what this case is about.
        d.show_audio_background(false);
        QCOMPARE(d.mixer_active_deck, 1);
        const std::vector<qint64> delays = _manual.pending_delays();
        QVERIFY(std::count(delays.begin(), delays.end(), 40) >= 1);
        // The preview goes to deck 2 (PLAY in PREVIEW) before the re-layer falls due.
        {
            // The scope marks the change inside it as deliberate, so the pending re-layer leaves
            // it standing. It closes before run_all(), as the change must hold after the scope has
            // ended.
            const ScreenChangeScope counted(d);
            d._mixer_preview_override = true;
            d._update_mixer_layering(2, false);
        }
        _manual.run_all();
        // Only the preview moved: the output stays on deck 1 while the mixer shows deck 2.
        QCOMPARE(d.active_deck, 1);
        QCOMPARE(d.mixer_active_deck, 2);
        QVERIFY(shown(d.mixer_widget_b) && !shown(d.mixer_widget_a));
        QVERIFY(shown(d.video_widget_a) && !shown(d.video_widget_b));
    }

    void a_close_request_counts_the_window_hidden() {
        DualScreenManager& d = *_dsm;
        d.show();
        // Closes the window directly and not through hide(), so the manager has to learn of it
        // from the window. The window must also survive the close, because the next show() uses it
        // again.
        d.main_screen->close();
        QVERIFY(!d.is_visible);
        QVERIFY(!d.main_screen->isVisible());
        d.show();
        QVERIFY(d.main_screen->isVisible());
    }
};

MORVELIN_TEST_MAIN(TestDualScreenLayering)
#include "tst_dual_screen_layering.moc"
