// ctest-labels: gui
// The effect-video overlay's own rules on scripted players, a hand-driven schedule and a manual
// clock: where it sits on its anchor, which of its timed attempts still act, when a clip counts
// as ended on every play path, and what it does with a bad file or without mpv.

#include "core/clock.h"
#include "core/discovery.h"
#include "core/scheduler.h"
#include "screen/effect_video_overlay.h"
#include "support/media_fixtures.h"
#include "support/scripted_player.h"
#include "support/stdout_capture.h"
#include "support/test_env.h"

#include <QtTest/QtTest>
#include <memory>
#include <stdexcept>

using namespace morvelin;
using namespace morvelin::test;

namespace {

// A scripted player whose loads all fail while `failing` is set.
class FailingLoadPlayer : public ScriptedPlayer {
public:
    FailingLoadPlayer(ScriptedPlayers* owner, bool failing)
        : ScriptedPlayer(owner, QStringLiteral("1"), {}), _failing(failing) {}
    QVariant command(const QVariantList& words) override {
        if (_failing && !words.isEmpty() && words.first().toString() == QLatin1String("loadfile"))
            throw std::runtime_error("load refused");
        return ScriptedPlayer::command(words);
    }
    void play(const QString& path) override {
        if (_failing) throw std::runtime_error("load refused");
        ScriptedPlayer::play(path);
    }

private:
    bool _failing;
};

// A scripted player whose engine comes up only after `asks` more asks of start_progress(), and
// then fails to when `fails` is set.
class SlowStartPlayer : public FailingLoadPlayer {
public:
    SlowStartPlayer(ScriptedPlayers* owner, int asks, bool fails)
        : FailingLoadPlayer(owner, false), _asks(asks), _fails(fails) {}
    StartProgress start_progress(QString* error) override {
        if (_asks > 0) {
            --_asks;
            return StartProgress::starting;
        }
        if (!_fails) return StartProgress::ready;
        if (error) *error = QStringLiteral("mpv terminó inesperadamente al arrancar");
        return StartProgress::failed;
    }

private:
    int _asks;
    bool _fails;
};

// A shown output screen with its effect-video overlay.
struct OutputScreen {
    OutputScreen() {
        host.resize(640, 360);
        host.show();
    }
    QWidget host;
    EffectVideoOverlay overlay{&host, QStringLiteral("external")};
};

int loads(const ScriptedPlayer* player) {
    return int(player->commands.count(QStringLiteral("loadfile")));
}

} // namespace

class TestEffectVideoOverlay : public QObject {
    Q_OBJECT

    std::unique_ptr<ScriptedPlayers> _players;
    ManualScheduler _schedule;
    ManualClock _clock;
    QString _clip_a;
    QString _clip_b;
    // Players made from here on: how many of the next ones fail to be made, and whether their
    // loads fail.
    int _refuse_next = 0;
    bool _loads_fail = false;
    // Players made from here on come up after this many asks (0: at once); the starts of the
    // next `_failing_starts` of them fail then.
    int _start_asks = 0;
    int _failing_starts = 0;
    int _made = 0; // players the factory made

    void install_factory() {
        set_player_factory([this](const std::optional<QString>&,
                                  const PlayerOptions&) -> std::unique_ptr<PlayerBackend> {
            if (_refuse_next > 0) {
                --_refuse_next;
                throw std::runtime_error("no engine");
            }
            ++_made;
            const bool fails = _failing_starts > 0;
            if (fails) --_failing_starts;
            if (_start_asks > 0 || fails)
                return std::make_unique<SlowStartPlayer>(_players.get(), _start_asks, fails);
            return std::make_unique<FailingLoadPlayer>(_players.get(), _loads_fail);
        });
    }

    ScriptedPlayer* newest_player() const {
        return _players->players().empty() ? nullptr : _players->players().back();
    }

    // Runs the schedule and the clock on together, with the overlay's end check every 200 ms.
    void run_for(EffectVideoOverlay& overlay, int ms) {
        for (int done = 0; done < ms; done += 100) {
            _schedule.advance(100);
            _clock.advance(0.1);
            if (done % 200 == 100) overlay._check_ended();
        }
    }

private Q_SLOTS:
    void initTestCase() {
        const QString dir = env().make_dir(QStringLiteral("clips"));
        _clip_a = dir + QStringLiteral("/a.mp4");
        _clip_b = dir + QStringLiteral("/b.mp4");
        for (const QString& path : {_clip_a, _clip_b}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("clip");
        }
    }

    void init() {
        tools().MPV_AVAILABLE = true;
        _players = std::make_unique<ScriptedPlayers>();
        _refuse_next = 0;
        _loads_fail = false;
        _start_asks = 0;
        _failing_starts = 0;
        _made = 0;
        install_factory();
        set_scheduler(&_schedule);
        set_clock(&_clock);
    }

    void cleanup() {
        set_scheduler(nullptr);
        set_clock(nullptr);
        _schedule.run_all();
        _players.reset();
    }

    void placement_data() {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QSize>("anchor");
        QTest::addColumn<QRect>("expected");
        QTest::newRow("small anchor") << "external" << QSize(100, 60) << QRect(8, 8, 84, 48);
        QTest::newRow("full HD anchor")
            << "external" << QSize(1920, 1080) << QRect(1672, 8, 240, 135);
        QTest::newRow("tiny anchor keeps the least size")
            << "external" << QSize(40, 30) << QRect(0, 8, 64, 48);
        // The mixer's clip lies beside its anchor, which sits at (30, 20) in their parent.
        QTest::newRow("mixer beside its anchor")
            << "mixer" << QSize(320, 180) << QRect(30 + 320 - 240 - 8, 20 + 8, 240, 135);
    }
    void placement() {
        QFETCH(QString, role);
        QFETCH(QSize, anchor);
        QFETCH(QRect, expected);
        QWidget frame;
        frame.resize(2000, 1200);
        auto* surface = new QWidget(&frame);
        surface->setGeometry(QRect(QPoint(30, 20), anchor));
        if (role == QLatin1String("external")) surface->move(0, 0);
        frame.show();
        EffectVideoOverlay overlay(surface, role);
        QVERIFY(overlay._place_and_raise());
        const QRect got = overlay.geometry();
        QCOMPARE(overlay.parentWidget(), role == QLatin1String("mixer") ? &frame : surface);
        QCOMPARE(got, expected);
        QVERIFY(overlay.isVisible());
    }

    void second_clip_voids_the_first_ones_late_attempts() {
        OutputScreen screen;
        EffectVideoOverlay& overlay = screen.overlay;
        // The first clip's player cannot be made now and at its 80 ms attempt.
        _refuse_next = 4;
        overlay.play_path(_clip_a);
        QVERIFY(!overlay.isVisible());
        _schedule.advance(100);
        QVERIFY(_players->players().empty());
        QVERIFY(!overlay.isVisible());

        _refuse_next = 0;
        overlay.play_path(_clip_b);
        ScriptedPlayer* player = newest_player();
        QVERIFY(player);
        QCOMPARE(player->path(), _clip_b);
        QVERIFY(overlay.isVisible());
        // The first clip's attempts at 200 and 450 ms and the second's own find it started.
        _schedule.advance(1000);
        QCOMPARE(_players->players().size(), size_t(1));
        QCOMPARE(player->path(), _clip_b);
        QCOMPARE(loads(player), 1);
        QVERIFY(overlay._play_ok);
        QVERIFY(overlay.isVisible());
    }

    void clip_end_data() {
        QTest::addColumn<bool>("first_load_fails");
        QTest::addColumn<double>("length");
        QTest::addColumn<double>("open_until");
        QTest::addColumn<double>("closed_by");
        // The clip counts as ended 0.6 s after the rest of its length, read 400 ms after the start.
        QTest::newRow("known length") << false << 5.0 << 5.4 << 5.8;
        QTest::newRow("known length after a failed load") << true << 5.0 << 5.4 << 5.8;
        QTest::newRow("unknown length") << false << 0.0 << 29.8 << 30.2;
        QTest::newRow("unknown length after a failed load") << true << 0.0 << 29.8 << 30.2;
    }
    void clip_end() {
        QFETCH(bool, first_load_fails);
        QFETCH(double, length);
        QFETCH(double, open_until);
        QFETCH(double, closed_by);
        // The item never reaches its end by itself: only the expected end closes it.
        ScriptedItem item;
        item.duration = length;
        item.stall_at = 1.0;
        _players->script(_clip_a, item);
        OutputScreen screen;
        EffectVideoOverlay& overlay = screen.overlay;
        // The warmed-up player refuses every load; the overlay makes a new one for the clip.
        _loads_fail = first_load_fails;
        QVERIFY(overlay.warm_up());
        _loads_fail = false;
        StdoutCapture out;
        overlay.play_path(_clip_a);
        const QString log = out.finish();
        QVERIFY(overlay._play_ok);
        QCOMPARE(log.contains(QStringLiteral("[FX VIDEO] PLAY retry external: a.mp4")),
                 first_load_fails);
        // The wall clock going back an hour does not hold the clip up.
        _clock.set_wall(1.7e9 - 3600);
        run_for(overlay, int(open_until * 1000));
        QVERIFY2(overlay.isVisible(), qPrintable(QString::number(overlay._expected_end)));
        run_for(overlay, int((closed_by - open_until) * 1000));
        QVERIFY(!overlay.isVisible());
        QVERIFY(!overlay.is_playing());
        // The player is kept for the next clip.
        QVERIFY(overlay._player_alive());
    }

    void clip_hides_when_the_player_reports_its_end() {
        ScriptedItem item;
        item.duration = 2.0;
        _players->script(_clip_a, item);
        OutputScreen screen;
        EffectVideoOverlay& overlay = screen.overlay;
        overlay.play_path(_clip_a);
        run_for(overlay, 1600);
        QVERIFY(overlay.isVisible());
        run_for(overlay, 800);
        QVERIFY(!overlay.isVisible());
    }

    // The player's engine takes a while to come up (mpv opening its socket on a busy machine):
    // the warm-up does not wait for it, and a clip asked for meanwhile plays once it is up.
    void a_clip_asked_while_the_player_comes_up_data() {
        QTest::addColumn<bool>("fails");
        QTest::newRow("the player comes up") << false;
        QTest::newRow("the player fails to come up") << true;
    }
    void a_clip_asked_while_the_player_comes_up() {
        QFETCH(bool, fails);
        _start_asks = 4;
        _failing_starts = fails ? 1000 : 0;
        OutputScreen screen;
        EffectVideoOverlay& overlay = screen.overlay;
        QVERIFY(overlay.warm_up());
        QVERIFY(!overlay._warmed);
        QCOMPARE(_made, 1);
        ScriptedPlayer* first = newest_player();
        // A second warm-up while it comes up makes no second player.
        QVERIFY(overlay.warm_up());
        QCOMPARE(_made, 1);
        StdoutCapture out;
        overlay.play_path(_clip_a);
        QCOMPARE(loads(first), 0);
        QVERIFY(!overlay._play_ok);
        _schedule.advance(1000);
        const QString log = out.finish();
        if (!fails) {
            QVERIFY(overlay._warmed);
            QCOMPARE(loads(first), 1);
            QVERIFY(overlay._play_ok);
            QVERIFY(overlay.isVisible());
            QCOMPARE(_made, 1);
            return;
        }
        QVERIFY2(log.contains(QString::fromUtf8(
                     "[FX VIDEO] create external: mpv terminó inesperadamente al arrancar")),
                 qPrintable(log));
        QVERIFY(!overlay._play_ok);
        QVERIFY(!overlay.isVisible());
        for (const ScriptedPlayer* player : _players->players())
            QCOMPARE(loads(player), 0);
        // Every further start followed an ask made while the one before it ran: once the
        // clip's attempts are over, no more players are made.
        const int made = _made;
        _schedule.advance(5000);
        QCOMPARE(_made, made);
    }

    // The screens' remake warms each overlay twice (200 and 600 ms after it); on a busy machine
    // the second comes while the first start still runs. When that start fails, the second
    // warm-up gets a start of its own, as it would have after a start that had ended.
    void a_warm_up_asked_while_a_start_fails_gets_a_start_of_its_own() {
        _start_asks = 4;
        _failing_starts = 1;
        OutputScreen screen;
        EffectVideoOverlay& overlay = screen.overlay;
        QVERIFY(overlay.warm_up());
        QVERIFY(overlay.warm_up());
        QCOMPARE(_made, 1);
        StdoutCapture out;
        _schedule.advance(1000);
        const QString log = out.finish();
        QVERIFY2(log.contains(QString::fromUtf8(
                     "[FX VIDEO] create external: mpv terminó inesperadamente al arrancar")),
                 qPrintable(log));
        QCOMPARE(_made, 2);
        QVERIFY(overlay._warmed);
        QVERIFY2(log.contains(QStringLiteral("[FX VIDEO] external: MPV ready wid=")),
                 qPrintable(log));
        QVERIFY(!overlay.isVisible());
        // A start that fails with no ask made while it ran is not followed by another.
        _failing_starts = 1;
        overlay._kill_player();
        QVERIFY(overlay.warm_up());
        _schedule.advance(1000);
        QCOMPARE(_made, 3);
        QVERIFY(!overlay._warmed);
    }

    void refused_clips_data() {
        QTest::addColumn<bool>("mpv");
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QString>("line");
        QTest::newRow("missing file") << true << false << "[FX VIDEO] missing file: ";
        QTest::newRow("no mpv program") << false << true << "";
    }
    void refused_clips() {
        QFETCH(bool, mpv);
        QFETCH(bool, exists);
        QFETCH(QString, line);
        tools().MPV_AVAILABLE = mpv;
        const QString path = exists ? _clip_a : _clip_a + QStringLiteral(".gone.mp4");
        OutputScreen screen;
        EffectVideoOverlay& overlay = screen.overlay;
        QCOMPARE(overlay.warm_up(), mpv);
        QVERIFY(!overlay.isVisible());
        StdoutCapture out;
        overlay.play_path(path);
        _schedule.advance(1000);
        const QString log = out.finish();
        QVERIFY(!overlay.isVisible());
        if (!line.isEmpty()) QVERIFY2(log.contains(line + path), qPrintable(log));
        if (!mpv) QVERIFY(_players->players().empty());
    }
};

MORVELIN_TEST_MAIN(TestEffectVideoOverlay)
#include "tst_effect_video_overlay.moc"
