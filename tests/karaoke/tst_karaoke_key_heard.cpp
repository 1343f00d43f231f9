// ctest-labels: engine gui heard
// The karaoke key shift as the audience hears it, on the real console on both engines, recorded
// from a null sink of the test's own: a 440 Hz tone queued one tone up sounds at 440 x 2^(2/12),
// and one queued without a shift stays at 440 Hz.
#include "console/mainwindow.h"
#include "console/mixer_widget.h"
#include "core/playback/player_backend.h"
#include "support/console_fixture.h"
#include "support/media_fixtures.h"
#include "support/pulse_sink.h"
#include "support/test_env.h"

#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QtTest/QtTest>
#include <cmath>

using namespace morvelin;
using namespace morvelin::test;

namespace {

constexpr double kTone = 440.0;
constexpr double kHeard = 0.01;

} // namespace

class TestKaraokeKeyHeard : public QObject {
    Q_OBJECT

    PulseSink _sink;
    QString _tone;
    EngineConsoles _consoles;

    QPushButton* deck_button(MainWindow* w, int row, int deck) {
        QWidget* widget = w->karaoke_list->itemWidget(w->karaoke_list->item(row));
        if (!widget) return nullptr;
        for (QPushButton* b : widget->findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("D%1").arg(deck)) return b;
        return nullptr;
    }

    // The strongest of `frequency` and its neighbours 2 % away, over `ms` of fresh sound.
    struct Heard {
        double at = 0.0;
        double below = 0.0;
        double above = 0.0;
        double original = 0.0;
    };
    Heard listen(double frequency, int ms) {
        const qint64 from = _sink.record_for(ms);
        return {_sink.tone_since(frequency, from), _sink.tone_since(frequency * 0.98, from),
                _sink.tone_since(frequency * 1.02, from), _sink.tone_since(kTone, from)};
    }

private Q_SLOTS:
    void initTestCase_data() {
        QTest::addColumn<QString>("engine");
        QTest::newRow("vlc") << QStringLiteral("vlc");
        QTest::newRow("mpv") << QStringLiteral("mpv");
    }

    void initTestCase() {
        // The decks' mpv must reach the sink: a settings folder without the silent output.
        const QString mpv_home = env().make_dir(QStringLiteral("mpv-heard"));
        QVERIFY(write_text(mpv_home + "/mpv.conf", "gpu-context=x11egl\n"));
        qputenv("MPV_HOME", QFile::encodeName(mpv_home));
        QString error;
        QVERIFY2(_sink.start(&error), qPrintable(error));
        _tone = sine_audio(env().make_dir(QStringLiteral("tones")) + "/tone.mp3", 30.0, int(kTone));
        QVERIFY(!_tone.isEmpty());
    }

    void queued_key_is_heard_data() {
        QTest::addColumn<double>("tones");
        QTest::addColumn<int>("deck");
        // Deck 2 never had a shift: a song without one leaves a deck as it was.
        QTest::newRow("one tone up") << 1.0 << 1;
        QTest::newRow("no shift") << 0.0 << 2;
    }
    void queued_key_is_heard() {
        QFETCH_GLOBAL(QString, engine);
        QFETCH(double, tones);
        QFETCH(int, deck);
        MainWindow* w = _consoles.get(engine);
        QVERIFY(w);
        SingerPtr singer = Singer::make(QStringLiteral("Ana"));
        singer->songs.push_back(
            {{"title", "Tone"}, {"path", _tone.toStdString()}, {"pitch", tones}});
        w->config->singers.clear();
        w->config->add_singer(singer);
        w->_load_karaoke();
        QPushButton* button = deck_button(w, 0, deck);
        QVERIFY(button);
        button->click();
        PlayerBackend* player = w->dual_screen->deck_player(deck);
        const double ratio = std::pow(2.0, 2.0 * tones / 12.0);
        QTRY_VERIFY_WITH_TIMEOUT(player->duration().value_or(0.0) > 0.0, 10000);
        // The shift comes 600 ms after the load.
        QTRY_VERIFY_WITH_TIMEOUT(std::fabs(player->speed() - ratio) < 1e-3, 5000);
        // The crossfader on this deck's side, so the console keeps it at full level.
        w->mixer->cross->setValue(deck == 1 ? -100 : 100);
        player->set_volume(100);
        w->_manual_play(deck);
        player->set_volume(100);
        const double expected = kTone * ratio;
        // Under load an engine may start the first moments at the old key: measure once the
        // new one sounds.
        QVERIFY(_sink.wait_for_tone(expected, kHeard, 300, 10000));
        const Heard heard = listen(expected, 800);
        // The audio-filter switch rebuilds mpv's filter chain: the key stays.
        w->dual_screen->set_audio_filter(1);
        const Heard levelled = listen(expected, 800);
        w->dual_screen->set_audio_filter(0);
        w->_stop_deck(deck);
        QVERIFY2(levelled.at > 3 * levelled.below && levelled.at > 3 * levelled.above,
                 qPrintable(QStringLiteral("levelled at %1 Hz %2, -2%% %3, +2%% %4")
                                .arg(expected)
                                .arg(levelled.at)
                                .arg(levelled.below)
                                .arg(levelled.above)));
        const QString reading = QStringLiteral("at %1 Hz %2, -2%% %3, +2%% %4, 440 Hz %5")
                                    .arg(expected)
                                    .arg(heard.at)
                                    .arg(heard.below)
                                    .arg(heard.above)
                                    .arg(heard.original);
        QVERIFY2(heard.at > kHeard, qPrintable(reading));
        QVERIFY2(heard.at > 3 * heard.below && heard.at > 3 * heard.above, qPrintable(reading));
        if (tones != 0.0) QVERIFY2(heard.at > 3 * heard.original, qPrintable(reading));
    }
};

MORVELIN_TEST_MAIN(TestKaraokeKeyHeard)
#include "tst_karaoke_key_heard.moc"
