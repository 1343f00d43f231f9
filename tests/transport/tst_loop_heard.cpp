// ctest-labels: engine gui heard
// The deck loop as the audience hears it, on the real console on each engine of the table,
// recorded from a null sink of the test's own. The track is a rising tone, so the pitch heard
// tells where in the track the deck is: every pass comes back in at A and goes out at B (within
// 50 ms), the same span each time, and the sound never drops out at a jump.
#include "console/deck_widget.h"
#include "console/mainwindow.h"
#include "console/mixer_widget.h"
#include "console/super_dj_widget.h"
#include "core/playback/player_backend.h"
#include "core/song.h"
#include "support/console_fixture.h"
#include "support/media_fixtures.h"
#include "support/pulse_sink.h"
#include "support/test_env.h"

#include <QElapsedTimer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QtTest/QtTest>
#include <algorithm>
#include <cmath>

using namespace morvelin;
using namespace morvelin::test;

namespace {

const double kQuiet = std::pow(10.0, -50.0 / 20.0);
constexpr double kStartHz = 300.0;
constexpr double kHzPerSecond = 40.0;

// One stretch of the recording that plays the track on without a jump: the track position heard
// at its first and last moment.
struct Stretch {
    double in = 0.0;
    double out = 0.0;
};

double median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// Every cycle of the tone gives the track position (from its pitch) less the recording time:
// constant while the track plays on, a step where it jumps.
std::vector<Stretch> heard_stretches(const std::vector<float>& samples) {
    std::vector<double> crossings;
    for (size_t i = 1; i < samples.size(); ++i)
        if (samples[i - 1] < 0.0f && samples[i] >= 0.0f && samples[i - 1] != samples[i])
            crossings.push_back(double(i - 1) + samples[i - 1] / (samples[i - 1] - samples[i]));
    struct Cycle {
        double t;
        double offset;
    };
    std::vector<Cycle> cycles;
    for (size_t k = 1; k < crossings.size(); ++k) {
        const double period = crossings[k] - crossings[k - 1];
        const double t = (crossings[k] + crossings[k - 1]) / 2.0 / PulseSink::kRate;
        const double position = (PulseSink::kRate / period - kStartHz) / kHzPerSecond;
        cycles.push_back({t, position - t});
    }
    // A stretch is a run of at least 40 cycles whose offsets agree within 0.1 s.
    std::vector<Stretch> stretches;
    size_t k = 0;
    while (k + 40 < cycles.size()) {
        std::vector<double> head;
        for (size_t j = k; j < k + 9; ++j)
            head.push_back(cycles[j].offset);
        const double offset = median(head);
        size_t end = k;
        size_t misses = 0;
        size_t last_good = k;
        std::vector<double> good;
        for (end = k; end < cycles.size() && misses < 5; ++end) {
            if (std::abs(cycles[end].offset - offset) < 0.1) {
                misses = 0;
                last_good = end;
                good.push_back(cycles[end].offset);
            } else {
                ++misses;
            }
        }
        if (good.size() >= 40) {
            const double o = median(good);
            stretches.push_back({o + cycles[k].t, o + cycles[last_good].t});
        }
        k = last_good + 1;
    }
    return stretches;
}

QString listed(const std::vector<Stretch>& stretches) {
    QStringList parts;
    for (const Stretch& s : stretches)
        parts << QStringLiteral("%1-%2").arg(s.in, 0, 'f', 3).arg(s.out, 0, 'f', 3);
    return parts.join(QStringLiteral(", "));
}

} // namespace

class TestLoopHeard : public QObject {
    Q_OBJECT

    PulseSink _sink;
    EngineConsoles _consoles;
    QString _chirp;

private Q_SLOTS:
    void initTestCase_data() {
        QTest::addColumn<QString>("engine");
        // libVLC is not in the table yet: its jumps back to A and out at B still spread by
        // some 25 to 50 ms from pass to pass.
        QTest::newRow("mpv") << QStringLiteral("mpv");
    }

    void initTestCase() {
        const QString mpv_home = env().make_dir(QStringLiteral("mpv-heard"));
        QVERIFY(write_text(mpv_home + "/mpv.conf", "gpu-context=x11egl\n"));
        qputenv("MPV_HOME", QFile::encodeName(mpv_home));
        QString error;
        QVERIFY2(_sink.start(&error), qPrintable(error));
        _chirp = chirp_audio(env().make_dir(QStringLiteral("chirp")) + "/chirp.mp3", 30.0, kStartHz,
                             kHzPerSecond);
        QVERIFY(!_chirp.isEmpty());
    }

    void cleanup() {
        for (auto& [engine, w] : _consoles.all()) {
            if (!w) continue;
            w->_sample_stop();
            w->dual_screen->deck_player(1)->set_pause(true);
        }
    }

    void every_pass_is_heard_from_a_to_b() {
        QFETCH_GLOBAL(QString, engine);
        MainWindow* w = _consoles.get(engine);
        QVERIFY(w && w->super_dj);
        w->_switch_deck_control(1);
        {
            const QSignalBlocker block(w->mixer->cross);
            w->mixer->cross->setValue(-100);
        }
        SongPtr song = Song::make(QStringLiteral("Chirp"), QStringLiteral("Tester"), _chirp);
        w->deck_songs[1] = song;
        w->deck_panel(1)->current_song = song;
        PlayerBackend* player = w->dual_screen->deck_player(1);
        QVERIFY(w->dual_screen->load_to_deck(1, _chirp, true, 0.0, false, true, false));
        QTRY_VERIFY_WITH_TIMEOUT(player->time_pos().value_or(0.0) > 0.5, kDeckOpenMs);
        w->_apply_crossfader_volumes(false);
        // The points fall wherever the operator presses, between the engine's reports.
        QTRY_VERIFY_WITH_TIMEOUT(player->time_pos().value_or(0.0) > 3.13, 10000);
        QTest::mouseClick(w->super_dj->btn_sample_rec, Qt::LeftButton);
        QVERIFY(w->_sample_point_a);
        const double a = *w->_sample_point_a;
        QTRY_VERIFY_WITH_TIMEOUT(player->time_pos().value_or(0.0) > a + 2.37, 10000);
        // From half a second before PLAY: the sound server plays what the deck sent a little
        // later than the recorder hands it over.
        const qint64 from = _sink.sample_count() - PulseSink::kRate / 2;
        QTest::mouseClick(w->super_dj->btn_sample_play, Qt::LeftButton);
        QVERIFY(w->_sample_meta);
        const double b = w->_sample_meta->b;
        // Four passes and a little.
        _sink.record_for(int((b - a) * 4300) + 600);
        const qint64 to = _sink.sample_count();
        const std::vector<Stretch> heard = heard_stretches(_sink.samples(from, to));
        // The passes, from just after the arming's seek (where PLAY was pressed) on.
        const int quiet = _sink.longest_quiet_ms(from + PulseSink::kRate, to, kQuiet);
        const QString reading = QStringLiteral("A %1, B %2: heard %3; quiet %4 ms")
                                    .arg(a, 0, 'f', 3)
                                    .arg(b, 0, 'f', 3)
                                    .arg(listed(heard))
                                    .arg(quiet);
        // The first stretch ends where PLAY was pressed; the second is the first pass, from the
        // arming's seek to A; each later one comes back in at a jump.
        QVERIFY2(heard.size() >= 5, qPrintable(reading));
        std::vector<double> ins, outs;
        for (size_t i = 1; i + 1 < heard.size(); ++i)
            outs.push_back(heard[i].out);
        for (size_t i = 2; i < heard.size(); ++i)
            ins.push_back(heard[i].in);
        QVERIFY2(std::abs(heard[1].in - a) <= 0.05, qPrintable(reading));
        for (double in : ins)
            QVERIFY2(std::abs(in - a) <= 0.05, qPrintable(reading));
        for (double out : outs)
            QVERIFY2(std::abs(out - b) <= 0.05, qPrintable(reading));
        const auto spread = [](const std::vector<double>& v) {
            const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
            return *hi - *lo;
        };
        QVERIFY2(spread(ins) < 0.02 && spread(outs) < 0.02, qPrintable(reading));
        QVERIFY2(quiet <= 50, qPrintable(reading));
    }
};

MORVELIN_TEST_MAIN(TestLoopHeard)
#include "tst_loop_heard.moc"
