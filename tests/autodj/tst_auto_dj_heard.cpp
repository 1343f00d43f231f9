// ctest-labels: engine gui heard
// The Auto DJ crossfade as the audience hears it, on both engines, recorded from a null sink of
// the test's own: both tones sound, the outgoing one falls, and the sound never breaks off.
#include "console/mainwindow.h"
#include "support/console_fixture.h"
#include "support/media_fixtures.h"
#include "support/pulse_sink.h"
#include "support/test_env.h"

#include <QElapsedTimer>
#include <QPushButton>
#include <QtTest/QtTest>
#include <cmath>

using namespace morvelin;
using namespace morvelin::test;

namespace {

constexpr double kToneA = 440.0;
constexpr double kToneB = 1250.0;
// -50 dBFS as an RMS level.
const double kQuiet = std::pow(10.0, -50.0 / 20.0);

} // namespace

class TestAutoDjHeard : public QObject {
    Q_OBJECT

    QString _long_a;
    QString _long_b;
    EngineConsoles _consoles;
    MainWindow* _w = nullptr;

    bool open(const QString& engine) { return (_w = _consoles.get(engine)) != nullptr; }
    void start(std::vector<SongPtr> songs) { start_auto_dj(*_w, std::move(songs)); }

private Q_SLOTS:
    void initTestCase() {
        const QString dir = env().make_dir(QStringLiteral("autodj"));
        _long_a = sine_audio(dir + "/long_a.mp3", 21.0, int(kToneA));
        _long_b = sine_audio(dir + "/long_b.mp3", 21.0, int(kToneB));
        QVERIFY(!_long_a.isEmpty() && !_long_b.isEmpty());
        // The decks' mpv must reach the sink: a settings folder without the silent output.
        const QString mpv_home = env().make_dir(QStringLiteral("mpv-heard"));
        QVERIFY(write_text(mpv_home + "/mpv.conf", "gpu-context=x11egl\n"));
        qputenv("MPV_HOME", QFile::encodeName(mpv_home));
    }
    void cleanup() { _consoles.clear(); }

    // The crossfade as heard: both tones sound, the outgoing one falling, and from A's start to
    // B's there is no gap below -50 dBFS longer than 300 ms.
    void the_crossfade_is_heard_without_a_gap_data() {
        QTest::addColumn<QString>("engine");
        QTest::newRow("vlc") << QStringLiteral("vlc");
        QTest::newRow("mpv") << QStringLiteral("mpv");
    }
    void the_crossfade_is_heard_without_a_gap() {
        QFETCH(QString, engine);
        PulseSink sink;
        QString error;
        QVERIFY2(sink.start(&error), qPrintable(error));
        QVERIFY(open(engine));
        const SongPtr a = Song::make("A", "Band", _long_a);
        const SongPtr b = Song::make("B", "Band", _long_b);
        start({a, b});
        QVERIFY(sink.wait_for_tone(kToneA, 0.01, 200, 10000));

        // From here on: every 50 ms the level of the last 50 ms.
        int quiet_ms = 0;
        int longest_quiet = 0;
        double a_early = -1.0;
        double a_late = -1.0;
        double b_during = 0.0;
        QElapsedTimer clock;
        clock.start();
        bool crossfade_seen = false;
        double fade_start = 0.0;
        while (clock.elapsed() < 30000) {
            QTest::qWait(50);
            if (sink.recent_rms(50) < kQuiet)
                longest_quiet = std::max(longest_quiet, quiet_ms += 50);
            else
                quiet_ms = 0;
            if (_w->_crossfade_active && !crossfade_seen) {
                crossfade_seen = true;
                fade_start = clock.elapsed();
            }
            if (crossfade_seen) {
                const double t = (clock.elapsed() - fade_start) / 1000.0;
                if (a_early < 0.0 && t >= 1.5) a_early = sink.recent_tone(kToneA, 400);
                b_during = std::max(b_during, sink.recent_tone(kToneB, 200));
                if (a_late < 0.0 && t >= 6.0) a_late = sink.recent_tone(kToneA, 400);
            }
            if (crossfade_seen && !_w->_crossfade_active) break;
        }
        QVERIFY(crossfade_seen);
        QVERIFY2(a_early > 0.01 && b_during > 0.01,
                 qPrintable(QStringLiteral("A %1, B %2").arg(a_early).arg(b_during)));
        QVERIFY2(a_late < a_early * 0.5,
                 qPrintable(QStringLiteral("A early %1, late %2").arg(a_early).arg(a_late)));
        QVERIFY2(longest_quiet <= 300, qPrintable(QString::number(longest_quiet)));
    }
};

MORVELIN_TEST_MAIN(TestAutoDjHeard)
#include "tst_auto_dj_heard.moc"
