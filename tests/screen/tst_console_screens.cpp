// ctest-labels: engine gui
// What the audience sees and what the operator's preview shows in the real console, on both
// engines, by screenshot, reached through the console's own controls: a video put paused on the
// deck on air by D1, the camera buttons with no camera to open, a plain MP3 from the karaoke
// queue, and the mixer's info line after PLAY on the other deck.
#include "autodj/dj_list_view.h"
#include "autodj/dj_playlist.h"
#include "console/deck_widget.h"
#include "console/mainwindow.h"
#include "console/mixer_widget.h"
#include "console/super_dj_widget.h"
#include "core/clock.h"
#include "core/config_manager.h"
#include "core/discovery.h"
#include "core/playback/player_backend.h"
#include "core/singer.h"
#include "screen/camera_overlay.h"
#include "screen/dual_screen_manager.h"
#include "screen/dual_screen_support.h"
#include "screen/screen_window.h"
#include "support/console_fixture.h"
#include "support/dual_screen_probe.h"
#include "support/media_fixtures.h"
#include "support/test_env.h"
#include "support/vlc_support.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QTreeWidget>
#include <QtTest/QtTest>

using namespace morvelin;
using namespace morvelin::test;

namespace {

const QColor kRed(255, 0, 0);
const QColor kGreen(0, 255, 0);
const QColor kBlue(0, 0, 255);
const QColor kYellow(255, 255, 0);

constexpr int kShowMs = 10000;

// The colour the display shows over `local` of `widget`, a margin left out.
QColor color_over(QWidget* widget, const QRect& local) {
    const QRect global(widget->mapToGlobal(local.topLeft()), local.size());
    const QImage image = grab_screen_area(global);
    return average_color(image, image.rect().adjusted(8, 8, -8, -8));
}

} // namespace

class TestConsoleScreens : public QObject {
    Q_OBJECT

    QString _red;     // video
    QString _green;   // video
    QString _yellow;  // video, the video-site item's cached file
    QString _tone;    // MP3 without graphics
    QString _picture; // the background picture (blue)
    EngineConsoles _consoles;
    MainWindow* _window = nullptr;

    MainWindow& w() { return *_window; }
    DualScreenManager& dsm() { return *_window->dual_screen; }
    QWidget* output() { return dsm().main_screen->video_container; }
    QWidget* preview() { return w().mixer->get_video_preview_widget(); }

    bool use_console(const QString& engine) {
        for (auto& [name, window] : _consoles.all()) {
            if (name == engine || !window) continue;
            window->dual_screen->hide();
            window->hide();
        }
        MainWindow* window = _consoles.get(engine);
        if (!window) return false;
        if (!window->isVisible()) {
            window->show();
            if (!QTest::qWaitForWindowExposed(window)) return false;
        }
        _window = window;
        // Beside the console, so neither hides the other's picture.
        return dsm().is_visible || show_output_at(dsm(), QRect(1250, 0, 640, 360));
    }

    // Both decks empty, the crossfader centred, deck 1 in control and on both screens.
    bool fresh_show() {
        QFETCH_GLOBAL(QString, engine);
        if (!use_console(engine)) return false;
        w().super_dj->btn_cam_off->click();
        for (int deck : {1, 2})
            w()._clear_deck_completely(deck);
        {
            const QSignalBlocker block(w().mixer->cross);
            w().mixer->cross->setValue(0);
        }
        w()._on_crossfade(0);
        w().current_deck = 1;
        w()._last_play_deck = 1;
        dsm().switch_to_deck(1, QStringLiteral("cut"), true);
        return true;
    }

    // D1 or D2 of the DJ playlist's only row, as the operator presses it (Auto DJ off: the
    // deck loads paused).
    void press_dj_deck_button(const QString& path, int deck) {
        press_dj_deck_button(Song::make(QFileInfo(path).baseName(), "Test", path), deck);
    }
    void press_dj_deck_button(const SongPtr& song, int deck) {
        w().dj_playlist.assign({song});
        w()._refresh_dj_list();
        QPushButton* button = w().dj_list->deck_button(0, deck);
        QVERIFY(button);
        button->click();
    }

    // A deck loaded through the pipeline with autoplay, playing.
    bool playing(int deck, const QString& path) {
        w()._load_track(deck, path, nullptr, true);
        QElapsedTimer clock;
        clock.start();
        while (dsm().get_deck_position(deck) < 0.2 && clock.elapsed() < kDeckOpenMs)
            QTest::qWait(50);
        return dsm().get_deck_position(deck) >= 0.2;
    }

    // What the screens hold, for a check that failed: the deck each shows and where deck 1's
    // player and twin stand (on libVLC also whether each has opened a video output).
    QString screens_state() {
        auto stands = [](PlayerBackend* player) {
            if (!player) return QStringLiteral("none");
            QString text = QStringLiteral("pause %1 at %2")
                               .arg(player->get(QStringLiteral("pause")).toString())
                               .arg(player->time_pos().value_or(-1.0));
            if (const LibVlcPlayerHandles* vlc = dual_screen::libvlc_handles(player))
                text +=
                    QStringLiteral(" state %1 vout %2")
                        .arg(vlc_state(*vlc))
                        .arg(libvlc_api()->libvlc_media_player_has_vout(vlc->vlc_media_player()));
            return text;
        };
        return QStringLiteral("output deck %1 shows %2, preview deck %3 shows %4; deck 1 %5, "
                              "twin %6")
            .arg(dsm().active_deck)
            .arg(shown_color(output()).name())
            .arg(dsm().mixer_active_deck)
            .arg(shown_color(preview()).name())
            .arg(stands(dsm().player_a.get()), stands(dsm().player_mixer_a.get()));
    }

    bool shows(QWidget* widget, const QColor& color, int timeout_ms = kShowMs) {
        QElapsedTimer clock;
        clock.start();
        while (!near_color(shown_color(widget), color) && clock.elapsed() < timeout_ms)
            QTest::qWait(50);
        const bool ok = near_color(shown_color(widget), color);
        if (!ok) qWarning("expected %s; %s", qPrintable(color.name()), qPrintable(screens_state()));
        return ok;
    }

private Q_SLOTS:
    void initTestCase_data() {
        QTest::addColumn<QString>("engine");
        QTest::newRow("vlc") << QStringLiteral("vlc");
        QTest::newRow("mpv") << QStringLiteral("mpv");
    }

    void initTestCase() {
        const QString dir = env().make_dir(QStringLiteral("media"));
        _red = solid_video(dir + "/red.mp4", 40.0, kRed, 640, 360);
        _green = solid_video(dir + "/green.mp4", 40.0, kGreen, 640, 360);
        _yellow = solid_video(dir + "/AAAAAAAAAAA.mp4", 40.0, kYellow, 640, 360);
        _tone = sine_audio(dir + "/tone.mp3", 40.0);
        QVERIFY(!_red.isEmpty() && !_green.isEmpty() && !_yellow.isEmpty() && !_tone.isEmpty());
        QImage image(640, 360, QImage::Format_RGB32);
        image.fill(kBlue);
        _picture = dir + "/default.png";
        QVERIFY(image.save(_picture));
        tools().DEFAULT_BACKGROUND_IMAGE = _picture;
    }

    void cleanupTestCase() {
        _window = nullptr;
        _consoles.clear();
    }

    void paused_load_on_air_shows_its_first_frame_data() {
        QTest::addColumn<bool>("over_a_playing_video");
        QTest::addColumn<bool>("video_site_item");
        QTest::newRow("empty deck") << false << false;
        QTest::newRow("over a playing video") << true << false;
        QTest::newRow("video-site item in the cache") << false << true;
    }

    void paused_load_on_air_shows_its_first_frame() {
        QFETCH(bool, over_a_playing_video);
        QFETCH(bool, video_site_item);
        QVERIFY(fresh_show());
        if (over_a_playing_video) {
            QVERIFY(playing(1, _green));
            QVERIFY(shows(output(), kGreen));
        }
        SongPtr song = Song::make(QStringLiteral("red"), QStringLiteral("Test"), _red);
        QString file = _red;
        QColor color = kRed;
        if (video_site_item) {
            // Downloaded into the media cache a moment ago; a colour of its own, which no frame
            // left in a window by an earlier case can show.
            song = Song::make(QStringLiteral("site"), QStringLiteral("Test"),
                              QStringLiteral("https://www.youtube.com/watch?v=AAAAAAAAAAA"),
                              QStringLiteral("youtube"));
            song->webpage_url = song->path;
            song->direct_url = file = _yellow;
            song->_yt_prepared = true;
            song->_yt_ready_ts = wall_now();
            color = kYellow;
        }
        press_dj_deck_button(song, 1);
        QCOMPARE(w().deck_songs.value(1), song);
        QCOMPARE(dsm().deck_states[1].song.value_or(QString()), file);
        QCOMPARE(dsm().active_deck, 1);
        QVERIFY(shows(preview(), color));
        QVERIFY(shows(output(), color));
        // Still paused: the audience sees the first frame, not a playing video.
        QVERIFY(!w().deck_a->btn_play->isChecked());
        QVERIFY(dsm().player_a->pause());
        QVERIFY(dsm().get_deck_position(1) < 0.5);
    }

    // A plain MP3 queued for a singer (the queue marks every song karaoke) has no graphics.
    void karaoke_mp3_without_graphics_shows_the_background() {
        QVERIFY(fresh_show());
        SingerPtr singer = Singer::make(QStringLiteral("Ana"));
        singer->songs.push_back({{"title", "TONE 440"}, {"path", _tone.toStdString()}});
        w().config->add_singer(singer);
        w()._load_karaoke();
        QWidget* row = w().karaoke_list->itemWidget(w().karaoke_list->item(0));
        QVERIFY(row);
        QPushButton* d1 = nullptr;
        for (QPushButton* button : row->findChildren<QPushButton*>())
            if (button->text() == QStringLiteral("D1")) d1 = button;
        QVERIFY(d1);
        d1->click();
        QCOMPARE(w().deck_songs.value(1) ? w().deck_songs.value(1)->path : QString(), _tone);
        QVERIFY(shows(output(), kBlue));
        QVERIFY(shows(preview(), kBlue));
        QVERIFY2(!w().deck_a->title->text().contains(QStringLiteral("CD+G")),
                 qPrintable(w().deck_a->title->text()));
        QVERIFY(!w().deck_songs.value(1)->has_cdg);
        QCOMPARE(dsm().deck_state(1).media_kind.value_or(QString()), QStringLiteral("audio"));
    }

    // Deck 2 loaded paused behind deck 1, then PLAY on deck 2 with the crossfader centred: the
    // preview follows deck 2, and so does the info line under it.
    void info_line_names_the_previewed_deck() {
        QVERIFY(fresh_show());
        QVERIFY(playing(1, _red));
        QVERIFY(shows(preview(), kRed));
        QCOMPARE(w().mixer->track_info->text(), QStringLiteral("VIDEO: red"));
        press_dj_deck_button(_green, 2);
        QCOMPARE(w().deck_songs.value(2) ? w().deck_songs.value(2)->path : QString(), _green);
        QCOMPARE(dsm().mixer_active_deck, 1);
        w().deck_b->btn_play->click();
        QVERIFY(shows(preview(), kGreen));
        QTRY_COMPARE(w().mixer->track_info->text(), QStringLiteral("VIDEO: green"));
        // The line lies under the picture, and the picture's last rows are deck 2's.
        QLabel* line = w().mixer->track_info;
        const QRect line_area(line->mapToGlobal(QPoint(0, 0)), line->size());
        const QRect picture(preview()->mapToGlobal(QPoint(0, 0)), preview()->size());
        QVERIFY2(!line_area.intersects(picture),
                 qPrintable(QStringLiteral("line %1,%2 %3x%4, preview %5,%6 %7x%8")
                                .arg(line_area.x())
                                .arg(line_area.y())
                                .arg(line_area.width())
                                .arg(line_area.height())
                                .arg(picture.x())
                                .arg(picture.y())
                                .arg(picture.width())
                                .arg(picture.height())));
        const QImage bottom =
            grab_screen_area(QRect(picture.left(), picture.bottom() - 11, picture.width(), 12));
        QVERIFY2(near_color(average_color(bottom, bottom.rect().adjusted(8, 2, -8, -2)), kGreen),
                 qPrintable(average_color(bottom, bottom.rect()).name()));
    }

#ifdef MORVELIN_HAVE_OPENCV
    // There is no camera here: opening index 0 fails as it does on a console without one.
    void camera_that_does_not_open_leaves_the_screens_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("item");
        QTest::addColumn<QColor>("color");
        QTest::newRow("FULL over a video") << "FULL"
                                           << "red" << kRed;
        QTest::newRow("OVER over a video") << "OVER"
                                           << "red" << kRed;
        QTest::newRow("FULL over an audio track") << "FULL"
                                                  << "tone" << kBlue;
    }

    void camera_that_does_not_open_leaves_the_screens() {
        QFETCH(QString, mode);
        QFETCH(QString, item);
        QFETCH(QColor, color);
        tools().OPENCV_AVAILABLE = true;
        QVERIFY(fresh_show());
        QVERIFY(playing(1, item == "red" ? _red : _tone));
        QVERIFY(shows(output(), color));
        QVERIFY(shows(preview(), color));

        SuperDJWidget* fx = w().super_dj;
        (mode == "FULL" ? fx->btn_cam_full : fx->btn_cam_over)->click();
        QCOMPARE(fx->cam_status->text(), QStringLiteral("Camera: open failed"));
        // The mode choice restacks the screens for 700 ms: the picture stays all along, also
        // where OVER would put its box.
        const QRect box(12, 12, 120, 80);
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 1000) {
            for (QWidget* screen : {output(), preview()}) {
                QVERIFY2(near_color(shown_color(screen), color), qPrintable(screens_state()));
                QVERIFY2(near_color(color_over(screen, box), color), qPrintable(screens_state()));
            }
            QTest::qWait(50);
        }
        for (CameraOverlayWidget* overlay : fx->camera_overlays)
            QVERIFY(overlay && !overlay->isVisible());
        fx->btn_cam_off->click();
    }
#endif
};

MORVELIN_TEST_MAIN(TestConsoleScreens)
#include "tst_console_screens.moc"
