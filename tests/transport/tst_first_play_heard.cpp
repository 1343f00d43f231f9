// ctest-labels: engine gui heard
// PLAY as the audience hears it, recorded from a null sink of the test's own: the first PLAY
// after a load of an audio file (shown with the background picture) sounds as soon as a PLAY
// after STOP on the same deck, on both engines; on mpv the picture is added to the deck's player
// once, since every picture track added while paused holds back the sound of the next PLAY.
#include "console/deck_widget.h"
#include "console/mainwindow.h"
#include "console/super_dj_widget.h"
#include "screen/effect_video_overlay.h"
#include "screen/screen_window.h"
#include "support/console_fixture.h"
#include "support/dual_screen_probe.h"
#include "support/media_fixtures.h"
#include "support/pulse_sink.h"
#include "support/test_env.h"

#include <QImage>
#include <QPushButton>
#include <QtTest/QtTest>
#include <cmath>

using namespace morvelin;
using namespace morvelin::test;

namespace {

constexpr double kTone = 440.0;
constexpr double kHeard = 0.01;
const QColor kPictureColor(20, 40, 230);
// -50 dBFS as an RMS level.
const double kQuiet = std::pow(10.0, -50.0 / 20.0);

} // namespace

class TestFirstPlayHeard : public QObject {
    Q_OBJECT

    QString _song;
    QString _still;
    QString _frames;
    EngineConsoles _consoles;

    // Milliseconds from PLAY on deck 1 to its first sound; none when it never sounds.
    static std::optional<double> play_heard_after(MainWindow& w, PulseSink& sink) {
        const qint64 from = sink.sample_count();
        w.deck_a->btn_play->click();
        return sink.first_tone_after(from, kTone, kHeard, 5000);
    }

    static bool fx_players_up(MainWindow& w) {
        if (!w.super_dj || w.super_dj->fx_video_overlays.isEmpty()) return false;
        for (const QPointer<EffectVideoOverlay>& overlay : w.super_dj->fx_video_overlays)
            if (!overlay || overlay->_starting || !overlay->_player_alive()) return false;
        return true;
    }

private Q_SLOTS:
    void initTestCase() {
        _song = sine_audio(env().make_dir("first-play") + "/tone.mp3", 20.0, int(kTone));
        QVERIFY(!_song.isEmpty());
        // The background pictures an audio item shows on both screens: a still one, and one of
        // several frames as the default background picture is.
        const QString dir = env().make_dir("first-play-bg");
        QImage image(320, 180, QImage::Format_RGB32);
        image.fill(kPictureColor);
        _still = dir + "/background.png";
        QVERIFY(image.save(_still));
        _frames = dir + "/background.gif";
        QString error;
        QVERIFY2(
            run_ffmpeg({"-f", "lavfi", "-i",
                        QString("color=c=%1:s=960x540:r=5:d=2").arg(kPictureColor.name()), _frames},
                       &error),
            qPrintable(error));
        // The decks' mpv must reach the sink: a settings folder without the silent output.
        const QString mpv_home = env().make_dir("mpv-heard");
        QVERIFY(write_text(mpv_home + "/mpv.conf", "gpu-context=x11egl\n"));
        qputenv("MPV_HOME", QFile::encodeName(mpv_home));
    }
    void cleanup() { _consoles.clear(); }

    void the_first_play_after_a_load_sounds_as_soon_as_play_after_stop_data() {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<bool>("several_frames");
        for (const QString engine : {"mpv", "vlc"}) {
            QTest::addRow("%s, still picture", qPrintable(engine)) << engine << false;
            QTest::addRow("%s, picture of several frames", qPrintable(engine)) << engine << true;
        }
    }
    void the_first_play_after_a_load_sounds_as_soon_as_play_after_stop() {
        QFETCH(QString, engine);
        QFETCH(bool, several_frames);
        const QString picture = several_frames ? _frames : _still;
        // Chosen in the mixer at an earlier run.
        QVERIFY(write_text(env().home() + "/.morvelin_dj/background.json",
                           "{\"path\": \"" + picture.toUtf8() + "\"}"));
        PulseSink sink;
        QString error;
        QVERIFY2(sink.start(&error), qPrintable(error));
        MainWindow* w = _consoles.get(engine);
        QVERIFY(w);

        // The console has started all its players (the FX Zone warms its effect-video players up
        // after it opened): on a busy machine their start would take the deck's time.
        QTRY_VERIFY_WITH_TIMEOUT(fx_players_up(*w), 15000);
        // The output screen is up and in its place, as at a show.
        QVERIFY(show_output_at(*w->dual_screen, QRect(960, 0, 960, 540)));
        Q_EMIT w->deck_a->file_dropped(_song);
        QTRY_VERIFY_WITH_TIMEOUT(w->deck_a->current_song, kDeckOpenMs);
        // The operator picks up the headphones and presses PLAY a moment after the load.
        QTest::qWait(1000);
        QVERIFY(sink.recent_rms(200) < kQuiet);
        if (engine == "mpv") {
            // The picture is on the deck's player, once.
            const QVariantList tracks = w->dual_screen->player_a->get("track-list").toList();
            int pictures = 0;
            bool shown = false;
            for (const QVariant& track : tracks) {
                const QVariantMap entry = track.toMap();
                if (entry.value("external-filename").toString() != picture) continue;
                ++pictures;
                shown = shown || entry.value("selected").toBool();
            }
            QCOMPARE(pictures, 1);
            QVERIFY(shown);
        }
        const std::optional<double> first = play_heard_after(*w, sink);
        QVERIFY2(first, "the first PLAY after the load was never heard");
        // The picture shows on both screens while the deck plays.
        const QList<QWidget*> screens{w->dual_screen->main_screen.get(),
                                      w->dual_screen->mixer_preview_widget};
        for (QWidget* screen : screens)
            QTRY_VERIFY2_WITH_TIMEOUT(near_color(shown_color(screen), kPictureColor),
                                      qPrintable(shown_color(screen).name()), 5000);

        QTest::qWait(500);
        w->deck_a->btn_stop->click();
        QTRY_VERIFY_WITH_TIMEOUT(sink.recent_rms(200) < kQuiet, 5000);
        QTest::qWait(1000);
        const std::optional<double> again = play_heard_after(*w, sink);
        QVERIFY2(again, "PLAY after STOP was never heard");
        qInfo("first PLAY %.0f ms, after STOP %.0f ms", *first, *again);
        QVERIFY2(*first <= *again + 50.0,
                 qPrintable(QStringLiteral("first PLAY after the load heard after %1 ms, PLAY "
                                           "after STOP after %2 ms")
                                .arg(*first)
                                .arg(*again)));
    }
};

MORVELIN_TEST_MAIN(TestFirstPlayHeard)
#include "tst_first_play_heard.moc"
