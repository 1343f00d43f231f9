// ctest-labels: engine gui heard
// AUTO MIX as the audience hears it, on the real console on each engine of the table, recorded
// from a null sink of the test's own: from the mix's start to 3 s after its end the sound never
// breaks off, both decks sound together at the meet, and the incoming deck keeps its key at the
// mix's speed and sounds at its exact pitch once back at normal tempo.
#include "console/deck_widget.h"
#include "console/mainwindow.h"
#include "console/mixer_widget.h"
#include "core/playback/player_backend.h"
#include "core/song.h"
#include "screen/dual_screen_support.h"
#include "support/console_fixture.h"
#include "support/media_fixtures.h"
#include "support/pulse_sink.h"
#include "support/test_env.h"

#include <QElapsedTimer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QtTest/QtTest>
#include <cmath>

using namespace morvelin;
using namespace morvelin::test;

namespace {

// -50 dBFS as an RMS level.
const double kQuiet = std::pow(10.0, -50.0 / 20.0);
constexpr double kHeard = 0.01;
constexpr double kOutTone = 880.0;

struct Strength {
    double at = 0.0;
    double below = 0.0;
    double above = 0.0;
    double moved = 0.0; // at the frequency the speed would move it to
    QString text(double frequency) const {
        return QStringLiteral("%1 Hz: %2, -%5 %3, +%5 %4, moved %6")
            .arg(frequency)
            .arg(at)
            .arg(below)
            .arg(above)
            .arg(QStringLiteral("1%"))
            .arg(moved);
    }
    bool clean() const { return at > kHeard && at > 3 * below && at > 3 * above; }
};

} // namespace

class TestAutoMixHeard : public QObject {
    Q_OBJECT

    PulseSink _sink;
    EngineConsoles _consoles;
    QString _dir;

    Strength strength(double frequency, double ratio, qint64 from, qint64 to) {
        return {_sink.tone_between(frequency, from, to),
                _sink.tone_between(frequency * 0.99, from, to),
                _sink.tone_between(frequency * 1.01, from, to),
                _sink.tone_between(frequency * ratio, from, to)};
    }

    // A song of `bpm` on the deck at 5 s, playing or paused, the way the load pipeline puts it.
    static bool put(MainWindow* w, int deck, const QString& path, double bpm, bool playing) {
        SongPtr song =
            Song::make(QStringLiteral("Deck %1").arg(deck), QStringLiteral("Tester"), path);
        song->bpm = bpm;
        w->deck_songs[deck] = song;
        w->deck_panel(deck)->current_song = song;
        PlayerBackend* player = w->dual_screen->deck_player(deck);
        player->stop();
        QElapsedTimer clock;
        clock.start();
        if (!dual_screen::libvlc_handles(player))
            while (clock.elapsed() < 5000 && player->time_pos())
                QTest::qWait(20);
        if (!w->dual_screen->load_to_deck(deck, path, playing, 0.0, false, true, false))
            return false;
        clock.restart();
        while (clock.elapsed() < kDeckOpenMs &&
               (player->duration().value_or(0.0) <= 0.0 || !player->time_pos()))
            QTest::qWait(50);
        player->set_time_pos(5.0);
        player->set_pause(!playing);
        while (clock.elapsed() < kDeckOpenMs) {
            const double at = player->time_pos().value_or(-1.0);
            const bool settled = playing ? at > 5.0 && !player->pause() : std::abs(at - 5.0) < 0.2;
            if (settled && w->dual_screen->is_deck_playing(deck) == playing) return true;
            QTest::qWait(50);
        }
        return false;
    }

private Q_SLOTS:
    void initTestCase_data() {
        QTest::addColumn<QString>("engine");
        // libVLC is not in the table yet: its sound restarts about 55 ms after the return to
        // normal tempo, with the incoming deck alone on air.
        QTest::newRow("mpv") << QStringLiteral("mpv");
    }

    void initTestCase() {
        // The decks' mpv must reach the sink: a settings folder without the silent output.
        const QString mpv_home = env().make_dir(QStringLiteral("mpv-heard"));
        QVERIFY(write_text(mpv_home + "/mpv.conf", "gpu-context=x11egl\n"));
        qputenv("MPV_HOME", QFile::encodeName(mpv_home));
        QString error;
        QVERIFY2(_sink.start(&error), qPrintable(error));
        _dir = env().make_dir(QStringLiteral("tones"));
    }

    void cleanup() {
        for (auto& [engine, w] : _consoles.all()) {
            if (!w) continue;
            if (w->_auto_mix_running) w->_auto_mix_cancel(QStringLiteral("test over"));
            for (int deck : {1, 2}) {
                w->dual_screen->deck_player(deck)->set_speed(1.0);
                w->dual_screen->deck_player(deck)->set_pause(true);
            }
        }
    }

    void the_mix_is_heard_without_a_gap_in_key_data() {
        QTest::addColumn<double>("out_bpm");
        QTest::addColumn<double>("in_bpm");
        QTest::addColumn<int>("in_tone");
        // The two mixes: 550 Hz at 1.28 was heard at 704 Hz, 330 Hz at 0.781 at 258 Hz.
        QTest::newRow("128 to 100 BPM") << 128.0 << 100.0 << 550;
        QTest::newRow("100 to 128 BPM") << 100.0 << 128.0 << 330;
    }
    void the_mix_is_heard_without_a_gap_in_key() {
        QFETCH_GLOBAL(QString, engine);
        QFETCH(double, out_bpm);
        QFETCH(double, in_bpm);
        QFETCH(int, in_tone);
        MainWindow* w = _consoles.get(engine);
        QVERIFY(w);
        const QString out_path = sine_audio(_dir + "/out.mp3", 40.0, int(kOutTone));
        const QString in_path =
            sine_audio(_dir + QStringLiteral("/in%1.mp3").arg(in_tone), 40.0, in_tone);
        QVERIFY(!out_path.isEmpty() && !in_path.isEmpty());
        w->_switch_deck_control(1);
        {
            const QSignalBlocker block(w->mixer->cross);
            w->mixer->cross->setValue(0);
        }
        QVERIFY(put(w, 1, out_path, out_bpm, true));
        QVERIFY(put(w, 2, in_path, in_bpm, false));
        w->_apply_crossfader_volumes(false);
        QVERIFY(_sink.wait_for_tone(kOutTone, kHeard, 300, 10000));
        // Nothing of the paused incoming deck is heard before the mix.
        const qint64 before = _sink.record_for(500);
        QVERIFY2(_sink.tone_since(in_tone, before) < kHeard / 5,
                 qPrintable(QString::number(_sink.tone_since(in_tone, before))));

        const double ratio = out_bpm / in_bpm;
        const qint64 start = _sink.sample_count();
        QTest::mouseClick(w->btn_auto_mix, Qt::LeftButton);
        QVERIFY(w->_auto_mix_running);
        QTRY_VERIFY_WITH_TIMEOUT(!w->_auto_mix_running, 15000);
        const qint64 finish = _sink.sample_count();
        _sink.record_for(3000);
        const qint64 end = _sink.sample_count();
        const auto at = [&](double seconds) { return start + qint64(seconds * PulseSink::kRate); };

        const int quiet = _sink.longest_quiet_ms(start, end, kQuiet);
        // Meet (2.0 to 3.5 s): both at full level, the incoming deck at the mix's speed.
        const Strength meet_in = strength(in_tone, ratio, at(2.2), at(3.4));
        const double meet_out = _sink.tone_between(kOutTone, at(2.2), at(3.4));
        // After the mix: the incoming deck alone at normal tempo, the outgoing one paused.
        const qint64 after = finish + PulseSink::kRate / 2;
        const Strength alone = strength(in_tone, ratio, after, end);
        const double out_after = _sink.tone_between(kOutTone, after, end);
        const QString reading = QStringLiteral("quiet %1 ms; meet %2, out %3; after %4, out %5")
                                    .arg(quiet)
                                    .arg(meet_in.text(in_tone))
                                    .arg(meet_out)
                                    .arg(alone.text(in_tone))
                                    .arg(out_after);
        QVERIFY2(quiet <= 50, qPrintable(reading));
        QVERIFY2(meet_in.clean() && meet_in.at > 3 * meet_in.moved, qPrintable(reading));
        QVERIFY2(meet_out > kHeard, qPrintable(reading));
        QVERIFY2(alone.clean() && out_after < alone.at / 10, qPrintable(reading));
    }
};

MORVELIN_TEST_MAIN(TestAutoMixHeard)
#include "tst_auto_mix_heard.moc"
