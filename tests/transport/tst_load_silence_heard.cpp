// ctest-labels: engine gui heard
// A load without autoplay as the audience hears it, on the console just started on each
// engine, recorded from a null sink of the test's own: nothing sounds until PLAY, and PLAY then
// sounds the track.
#include "console/deck_widget.h"
#include "console/mainwindow.h"
#include "console/mixer_widget.h"
#include "core/playback/player_backend.h"
#include "support/console_fixture.h"
#include "support/media_fixtures.h"
#include "support/pulse_sink.h"
#include "support/test_env.h"

#include <QElapsedTimer>
#include <QPushButton>
#include <QSlider>
#include <QtTest/QtTest>
#include <cmath>

using namespace morvelin;
using namespace morvelin::test;

namespace {

constexpr double kTone = 660.0;
// -60 dBFS: the blip heard on libVLC peaked at -27 dBFS.
const double kSilent = std::pow(10.0, -60.0 / 20.0);

} // namespace

class TestLoadSilenceHeard : public QObject {
    Q_OBJECT

    QString _tone;

    // The loudest 5 ms from `from` to the latest.
    static double loudest(PulseSink& sink, qint64 from) {
        double most = 0.0;
        const qint64 to = sink.sample_count();
        for (qint64 at = from; at + PulseSink::kRate / 200 <= to; at += PulseSink::kRate / 200)
            most = std::max(most, sink.rms_between(at, at + PulseSink::kRate / 200));
        return most;
    }

private Q_SLOTS:
    void initTestCase() {
        const QString mpv_home = env().make_dir(QStringLiteral("mpv-heard"));
        QVERIFY(write_text(mpv_home + "/mpv.conf", "gpu-context=x11egl\n"));
        qputenv("MPV_HOME", QFile::encodeName(mpv_home));
        _tone = sine_audio(env().make_dir(QStringLiteral("tones")) + "/tone.mp3", 20.0, int(kTone));
        QVERIFY(!_tone.isEmpty());
    }

    void the_first_load_is_silent_until_play_data() {
        QTest::addColumn<QString>("engine");
        QTest::newRow("vlc") << QStringLiteral("vlc");
        QTest::newRow("mpv") << QStringLiteral("mpv");
    }
    void the_first_load_is_silent_until_play() {
        QFETCH(QString, engine);
        PulseSink sink;
        QString error;
        QVERIFY2(sink.start(&error), qPrintable(error));
        // A console of its own: the fault came with the first load after the start.
        std::unique_ptr<MainWindow> w = open_console(engine, &error);
        QVERIFY2(w, qPrintable(error));
        QCOMPARE(w->mixer->cross->value(), 0);
        PlayerBackend* player = w->dual_screen->deck_player(1);
        // libvlc opens an item on its own threads, and whether the pause is asked for before
        // the item opens or while it does varies from load to load: three loads.
        for (int load = 0; load < 3; ++load) {
            const QString path = _tone.left(_tone.size() - 4) + QString::number(load) + ".mp3";
            QVERIFY(QFile::exists(path) || QFile::copy(_tone, path));
            const qint64 from = sink.record_for(200);
            w->_load_track(1, path, nullptr, false);
            // The window is busy for a while right after the load, as it is on the first load
            // after the start: nothing the engine reports is handled meanwhile.
            QElapsedTimer busy;
            busy.start();
            while (busy.elapsed() < 400) {
            }
            QTRY_VERIFY_WITH_TIMEOUT(player->duration().value_or(0.0) > 0.0, kDeckOpenMs);
            // Well past the moment the blip came (40 ms after the load).
            sink.record_for(1000);
            const double before = loudest(sink, from);
            QVERIFY2(
                before < kSilent,
                qPrintable(
                    QStringLiteral("load %1: heard %2 before PLAY").arg(load + 1).arg(before)));
        }
        QTest::mouseClick(w->deck_a->btn_play, Qt::LeftButton);
        QVERIFY(sink.wait_for_tone(kTone, 0.01, 200, 10000));
    }
};

MORVELIN_TEST_MAIN(TestLoadSilenceHeard)
#include "tst_load_silence_heard.moc"
