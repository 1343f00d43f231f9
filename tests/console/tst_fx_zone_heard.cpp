// ctest-labels: engine gui heard
// The FX Zone's pads as the audience hears them, on the real console on both engines, recorded
// from a null sink of the test's own: a pad at start sounds, a second pad cuts the first, FX 0 or
// master 0 is silent, and the effect volume follows FX times master (the player's volume for the
// exact number, the recorded level for softer and louder).
#include "console/mainwindow.h"
#include "console/super_dj_widget.h"
#include "core/playback/player_backend.h"
#include "support/console_fixture.h"
#include "support/media_fixtures.h"
#include "support/pulse_sink.h"
#include "support/test_env.h"

#include <QSlider>
#include <QtTest/QtTest>
#include <map>

using namespace morvelin;
using namespace morvelin::test;

namespace {

constexpr double kLowTone = 440.0;
constexpr double kHighTone = 1250.0;
// A tone the pads play is about 0.12 in amplitude at volume 100; silence stays far below this.
constexpr double kHeard = 0.01;
constexpr double kSilent = 0.002;

} // namespace

class TestFxZoneHeard : public QObject {
    Q_OBJECT

    PulseSink _sink;
    QString _low;
    QString _high;
    EngineConsoles _consoles;

    SuperDJWidget* fx(const QString& engine) {
        MainWindow* w = _consoles.get(engine);
        if (!w) return nullptr;
        SuperDJWidget* panel = w->super_dj;
        if (panel) {
            panel->sound_effects[0].path = _low;
            panel->sound_effects[1].path = _high;
        }
        return panel;
    }

    // Waits until the tone is heard in the last 200 ms.
    bool hear(double frequency) { return _sink.wait_for_tone(frequency, kHeard, 200, 8000); }

    bool silence() {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 5000) {
            if (_sink.recent_rms(200) < kSilent) return true;
            QTest::qWait(20);
        }
        return false;
    }

    // The pad's level once it sounds after silence: its tone over 300 ms.
    double level_of_pad(SuperDJWidget* panel, int index, double frequency) {
        if (panel->effect_player) panel->effect_player->stop();
        if (!silence()) return 0.0;
        panel->_trigger_effect(index);
        if (!hear(frequency)) return 0.0;
        return _sink.tone_since(frequency, _sink.record_for(300));
    }

private Q_SLOTS:
    void initTestCase_data() {
        QTest::addColumn<QString>("engine");
        QTest::newRow("vlc") << QStringLiteral("vlc");
        QTest::newRow("mpv") << QStringLiteral("mpv");
    }

    void initTestCase() {
        QString error;
        // Before any player starts: the sink becomes every player's default output.
        QVERIFY2(_sink.start(&error), qPrintable(error));
        const QString dir = env().make_dir(QStringLiteral("pads"));
        _low = sine_audio(dir + QStringLiteral("/low.mp3"), 8.0, int(kLowTone));
        _high = sine_audio(dir + QStringLiteral("/high.mp3"), 8.0, int(kHighTone));
        QVERIFY(!_low.isEmpty() && !_high.isEmpty());
        QVERIFY(_sink.record_for(100) >= 0);
    }

    void cleanup() {
        for (auto& [engine, w] : _consoles.all()) {
            if (!w || !w->super_dj) continue;
            if (w->super_dj->effect_player) w->super_dj->effect_player->stop();
            w->super_dj->fx_volume_slider->setValue(100);
            w->super_dj->master_slider->setValue(100);
        }
        QVERIFY(silence());
    }

    void pad_at_start_is_audible() {
        QFETCH_GLOBAL(QString, engine);
        SuperDJWidget* panel = fx(engine);
        QVERIFY(panel && panel->effect_player);
        panel->_trigger_effect(0);
        QVERIFY2(hear(kLowTone), qPrintable(QString::number(_sink.recent_rms(200))));
        QCOMPARE(qRound(panel->effect_player->volume()), 100);
    }

    void second_pad_cuts_the_first() {
        QFETCH_GLOBAL(QString, engine);
        SuperDJWidget* panel = fx(engine);
        QVERIFY(panel);
        panel->_trigger_effect(0);
        QVERIFY(hear(kLowTone));
        panel->_trigger_effect(1);
        QVERIFY(hear(kHighTone));
        const qint64 after = _sink.record_for(500);
        QVERIFY2(_sink.tone_since(kLowTone, after) < kSilent,
                 qPrintable(QString::number(_sink.tone_since(kLowTone, after))));
        QVERIFY(_sink.tone_since(kHighTone, after) > kHeard);
        // Pad 2 plays from its start.
        QVERIFY(panel->effect_player->time_pos().value_or(99.0) < 2.0);
    }

    void silent_at_zero_data() {
        QTest::addColumn<int>("fx_level");
        QTest::addColumn<int>("master");
        QTest::newRow("FX 0") << 0 << 100;
        QTest::newRow("master 0") << 100 << 0;
    }
    void silent_at_zero() {
        QFETCH_GLOBAL(QString, engine);
        QFETCH(int, fx_level);
        QFETCH(int, master);
        SuperDJWidget* panel = fx(engine);
        QVERIFY(panel);
        // The sliders' own signals: the FX level on the panel, the master through the console.
        panel->fx_volume_slider->setValue(fx_level);
        panel->master_slider->setValue(master);
        QCOMPARE(panel->effect_volume_now(), 0);
        const qint64 from = _sink.sample_count();
        panel->_trigger_effect(0);
        _sink.record_for(1500);
        QVERIFY2(_sink.rms_since(from) < kSilent,
                 qPrintable(QString::number(_sink.rms_since(from))));
        // The same pad with both levels up again sounds.
        panel->fx_volume_slider->setValue(100);
        panel->master_slider->setValue(100);
        panel->_trigger_effect(0);
        QVERIFY(hear(kLowTone));
    }

    void volume_follows_fx_and_master() {
        QFETCH_GLOBAL(QString, engine);
        SuperDJWidget* panel = fx(engine);
        QVERIFY(panel);
        const double full = level_of_pad(panel, 0, kLowTone);
        QVERIFY(full > kHeard);

        panel->fx_volume_slider->setValue(50);
        panel->master_slider->setValue(120);
        const double softer = level_of_pad(panel, 0, kLowTone);
        QCOMPARE(qRound(panel->effect_player->volume()), 60);

        panel->fx_volume_slider->setValue(150);
        panel->master_slider->setValue(150);
        const double louder = level_of_pad(panel, 0, kLowTone);
        QCOMPARE(qRound(panel->effect_player->volume()), 150);

        const QString levels =
            QStringLiteral("60: %1, 100: %2, 150: %3").arg(softer).arg(full).arg(louder);
        QVERIFY2(softer > kSilent && softer < full * 0.8, qPrintable(levels));
        QVERIFY2(louder > full * 1.2, qPrintable(levels));
    }
};

MORVELIN_TEST_MAIN(TestFxZoneHeard)
#include "tst_fx_zone_heard.moc"
