// ctest-labels: engine
// What the libvlc players put on the screen: a video drawn into the caller's window, and a CD+G
// pair opened the way the deck loader does it, through the player's instance and media player
// with the graphics as an ":input-slave=" of the audio.
#include "core/playback/libvlc_mode.h"
#include "core/playback/vlc_player.h"
#include "support/media_fixtures.h"
#include "support/test_env.h"
#include "support/vlc_support.h"

#include <QUrl>
#include <QtTest/QtTest>

using namespace morvelin;
using namespace morvelin::test;

namespace {

// Plays one-colour media into a visible window and compares the average colour of the window's
// middle with the colour the media was made in. Each row picks a player kind and either the red
// video, given to play, or the audio with green graphics, which open_cdg_pair opens through the
// player's own libvlc handles. Playback has to be running before the picture is looked at, which
// keeps loading trouble apart from drawing trouble.
std::unique_ptr<PlayerBackend> make_player(const QString& kind, const QString& wid) {
    if (kind == QLatin1String("vlcplayer"))
        return std::make_unique<VLCPlayer>(wid, PlayerOptions{});
    // Any other kind ends up here, so a mistyped kind in a row would test this player instead of
    // failing.
    return std::make_unique<LibVlcModePlayer>(wid, PlayerOptions{});
}

// Opens `audio` with `cdg` as its input slave, as the deck loader does.
bool open_cdg_pair(PlayerBackend& player, const QString& audio, const QString& cdg) {
    // Yields null for a backend that offers no libvlc handles, which is answered with false.
    auto* handles = dynamic_cast<LibVlcPlayerHandles*>(&player);
    if (!handles || !handles->vlc_instance() || !handles->vlc_media_player()) return false;
    const LibVlcApi* vlc = libvlc_api();
    libvlc_media_t* media =
        vlc->libvlc_media_new_path(handles->vlc_instance(), QFile::encodeName(audio).constData());
    if (!media) return false;
    const QByteArray slave = ":input-slave=" + QUrl::fromLocalFile(cdg).toEncoded();
    // Options have to be on the media before it is played, as libvlc reads them when it opens the
    // input.
    vlc->libvlc_media_add_option(media, slave.constData());
    vlc->libvlc_media_add_option(media, ":no-video-title-show");
    return handles->play_vlc_media(media);
}

// Leaves room for the colour shift of video coding. Red (220, 20, 20) and green (20, 200, 20) lie
// 200 and 180 apart in two channels, so neither passes for the other, nor does black.
bool close_to(const QColor& seen, const QColor& wanted) {
    return qAbs(seen.red() - wanted.red()) < 60 && qAbs(seen.green() - wanted.green()) < 60 &&
           qAbs(seen.blue() - wanted.blue()) < 60;
}

} // namespace

class TestLibVlcPictures : public QObject {
    Q_OBJECT

    QString _video; // red
    QString _audio;
    QString _cdg; // green

private Q_SLOTS:
    void initTestCase() {
        QString error;
        QVERIFY2(load_libvlc_for_tests(&error), qPrintable(error));
        const QString dir = env().make_dir(QStringLiteral("media"));
        // These colours must agree with the expected column of the data function below.
        _video = solid_video(dir + "/red.mp4", 15.0, QColor(220, 20, 20));
        _audio = sine_audio(dir + "/song.mp3", 15.0);
        _cdg = write_cdg(dir + "/song.cdg", 15.0, QColor(20, 200, 20));
        QVERIFY(!_video.isEmpty() && !_audio.isEmpty() && !_cdg.isEmpty());
    }

    void pictures_reach_the_window_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("cdg");
        QTest::addColumn<QColor>("expected");
        for (const char* kind : {"libvlc mode", "vlcplayer"}) {
            QTest::addRow("%s video", kind) << QString(kind) << false << QColor(220, 20, 20);
            QTest::addRow("%s CD+G pair", kind) << QString(kind) << true << QColor(20, 200, 20);
        }
    }
    void pictures_reach_the_window() {
        QFETCH(QString, kind);
        QFETCH(bool, cdg);
        QFETCH(QColor, expected);
        // Declared before the player, so the window is destroyed after the player that draws into
        // it.
        auto surface = make_video_surface(320, 240);
        auto player = make_player(kind, window_id(surface.get()));
        if (cdg)
            QVERIFY(open_cdg_pair(*player, _audio, _cdg));
        else
            player->play(_video);
        QTRY_VERIFY_WITH_TIMEOUT(!player->pause() && player->time_pos().value_or(0) > 0.5, 10000);
        // Stays clear of the edges, so bars around the picture do not enter the average.
        const QRect middle(110, 80, 100, 80);
        QColor seen;
        // Assigning inside the condition keeps the last colour seen for the failure message.
        QTRY_VERIFY2_WITH_TIMEOUT(
            close_to(seen = average_color(grab_surface(surface.get()), middle), expected),
            qPrintable(seen.name()), 12000);
        if (cdg) {
            // The pair's audio plays with it, and later commands act on the loader's media.
            auto* handles = dynamic_cast<LibVlcPlayerHandles*>(player.get());
            libvlc_media_t* media = handles->vlc_media();
            QVERIFY(media != nullptr);
            QTRY_VERIFY(qAbs(player->duration().value_or(0) - 15.0) < 0.5);
            LogLines log;
            player->command({QStringLiteral("video-add"), _cdg});
            QVERIFY(log.has_line_starting(QStringLiteral("[VLC] ")));
            QVERIFY(!log.has_line_starting(QStringLiteral("[VLC] video-add ignored")));
            // The same pointer as before shows that video-add worked on the loaded media and did
            // not replace it.
            QVERIFY(handles->vlc_media() == media);
        }
        player->terminate();
    }
};

MORVELIN_TEST_MAIN(TestLibVlcPictures)
#include "tst_libvlc_pictures.moc"
