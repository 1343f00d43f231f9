// ctest-labels: unit
// The deck tick's window-free rules: time labels, the waveform-seek hold, end of track, the
// stall count against a fake clock, and the REW/FORW and waveform-seek targets.
#include "console/panel_rules.h"
#include "core/clock.h"
#include "support/test_env.h"
#include "transport/deck_tick_rules.h"

#include <limits>

using namespace morvelin;

namespace {
using OptDouble = std::optional<double>;
// Stands for a length or ratio that could not be read; a comparison with NaN is false, so a rule
// that clamps by comparing alone can let it through.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Outcome of one simulated run, filled in by run_stall().
struct StallRun {
    // The tick on which the deck was found stalled (1-based), 0 when never.
    int stalled_at = 0;
    // The count returned by one check and handed to the next; the rule itself keeps no state
    // between ticks.
    int counter = 0;
};

// Runs the stall rule tick by tick the way the deck tick does: one sample per tick against a
// manual clock, the position advancing `advance_per_second` x the time that passed since the
// sample before.
StallRun run_stall(double speed, double advance_per_second, int ticks,
                   const QVector<double>& intervals = {0.1}) {
    ManualClock clock;
    // monotonic_now() reads this clock from here on. It is a local object, so it has to be
    // uninstalled before the function returns.
    set_clock(&clock);
    StallRun run;
    // The deck was sampled once while it still played normally.
    double position = 30.0;
    // With a sample already in place the first tick can count, so tick numbers and the stall count
    // run in step: a deck that stands still from the start is found on tick 31.
    std::optional<StallSample> previous = StallSample{position, monotonic_now()};
    for (int tick = 1; tick <= ticks; ++tick) {
        // The intervals repeat in a cycle and tick starts at 1, hence the minus one. The list must
        // not be empty, since its size is the divisor.
        const double step = intervals.at((tick - 1) % intervals.size());
        clock.advance(step);
        // Clock and position move by the same step, so an uneven tick alone changes nothing in the
        // ratio of media time to elapsed time.
        position += advance_per_second * step;
        const StallSample now{position, monotonic_now()};
        const StallVerdict verdict = stall_check(previous, now, speed, run.counter);
        run.counter = verdict.counter;
        previous = now;
        if (verdict.stalled) {
            run.stalled_at = tick;
            // Leaves the loop rather than the function, so that the clock is still taken down
            // below.
            break;
        }
    }
    set_clock(nullptr);
    return run;
}

} // namespace

// Needed by the optional columns and by qMetaTypeId in fetched(), so it has to come before their
// first use.
Q_DECLARE_METATYPE(OptDouble)

// A column's value of the current row.
template <typename T> T fetched(const char* column) {
    // Qt Test checks the requested type against the column's declared one, so T must match the
    // addColumn type exactly; an int column cannot be fetched as double.
    return *static_cast<T*>(QTest::qData(column, qMetaTypeId<T>()));
}

class TestDeckTickRules : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void labels_data() {
        QTest::addColumn<double>("position");
        QTest::addColumn<double>("duration");
        QTest::addColumn<QString>("time");
        QTest::addColumn<QString>("remain");
        QTest::newRow("start") << 0.0 << 185.0 << "00:00"
                               << "-03:05";
        // Both labels drop the fraction: 65.7 s shows as 01:05, and the remaining 119.3 s as
        // 01:59.
        QTest::newRow("middle") << 65.7 << 185.0 << "01:05"
                                << "-01:59";
        QTest::newRow("no length") << 12.0 << 0.0 << "00:12"
                                   << "-00:00";
        // The elapsed label runs on past the stated length while the remaining time stops at zero
        // rather than going to -2.4 s.
        QTest::newRow("past the stated length") << 187.4 << 185.0 << "03:07"
                                                << "-00:00";
        QTest::newRow("libvlc length unknown") << 3.0 << kNaN << "00:03"
                                               << "-00:00";
        // The position is raised to 0 before the subtraction too: 60 s remain, not 61.
        QTest::newRow("negative position") << -1.0 << 60.0 << "00:00"
                                           << "-01:00";
    }
    void labels() {
        QFETCH(double, position);
        QFETCH(double, duration);
        const DeckTimeLabels labels = deck_time_labels(position, duration);
        QCOMPARE(labels.time, fetched<QString>("time"));
        QCOMPARE(labels.remain, fetched<QString>("remain"));
    }

    void optimistic_data() {
        QTest::addColumn<double>("reported");
        QTest::addColumn<OptDouble>("target");
        QTest::addColumn<double>("elapsed"); // since the seek; the hold lasts 4 s
        QTest::addColumn<double>("shown");
        QTest::addColumn<bool>("dropped");
        // The engine is still 89.8 s away from the target, so the target is shown and kept and the
        // display does not jump back.
        QTest::newRow("player still at the old place")
            << 0.2 << OptDouble(90.0) << 0.3 << 90.0 << false;
        QTest::newRow("player far away") << 40.0 << OptDouble(90.0) << 1.0 << 90.0 << false;
        QTest::newRow("player caught up") << 91.0 << OptDouble(90.0) << 1.0 << 91.0 << true;
        // A distance of exactly 8 s still counts as arrived: the engine's 98 is shown and the
        // target is given up.
        QTest::newRow("8 s away is near enough") << 98.0 << OptDouble(90.0) << 1.0 << 98.0 << true;
        // The hold ends at 4.0 s inclusive. The engine's position is shown from then on, however
        // far it is from the target.
        QTest::newRow("hold over") << 0.2 << OptDouble(90.0) << 4.0 << 0.2 << true;
        // Nothing is held, so nothing is reported as dropped, although the engine's position is
        // shown as in the caught-up rows.
        QTest::newRow("no target") << 12.5 << OptDouble() << 1.0 << 12.5 << false;
    }
    void optimistic() {
        QFETCH(double, reported);
        QFETCH(OptDouble, target);
        QFETCH(double, elapsed);
        ManualClock clock;
        const double seek_time = clock.monotonic();
        clock.advance(elapsed);
        // The rule takes the moment at which the hold ends, not its length, so the seek time is
        // added here.
        const OptimisticReading reading = optimistic_position(reported, target, clock.monotonic(),
                                                              seek_time + kWaveSeekOptimisticHold);
        QCOMPARE(reading.position, fetched<double>("shown"));
        QCOMPARE(reading.drop_target, fetched<bool>("dropped"));
    }

    void track_end_data() {
        QTest::addColumn<bool>("has_song");
        QTest::addColumn<double>("length");
        QTest::addColumn<double>("position");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<bool>("engine_end");
        QTest::addColumn<bool>("ended");
        QTest::newRow("paused on the last frame") << true << 180.0 << 180.0 << true << true << true;
        QTest::newRow("paused 1.5 s before the end")
            << true << 180.0 << 178.5 << true << false << true;
        // The pause counts as an end only near the end: 1.5 s left is enough in the row above, 2.5
        // s is not.
        QTest::newRow("paused 2.5 s before the end")
            << true << 180.0 << 177.5 << true << false << false;
        // With one second left the deck is still running, so without the engine's own signal it
        // has not ended.
        QTest::newRow("playing near the end") << true << 180.0 << 179.0 << false << false << false;
        // 200 - 198 leaves exactly 2 s, which still counts as the end.
        QTest::newRow("song length decides") << true << 200.0 << 198.0 << true << false << true;
        // An empty deck cannot end, even with every other sign present, including the engine's.
        QTest::newRow("no song") << false << 180.0 << 180.0 << true << true << false;
        QTest::newRow("no length") << true << 0.0 << 5.0 << true << false << false;
        // In a 1 s item any position lies within 2 s of the end, so nearness proves nothing there;
        // without the engine's signal a pause stays a pause.
        QTest::newRow("short item") << true << 1.0 << 1.0 << true << false << false;
        // libvlc's last time lies before the stated length; its Ended state decides.
        QTest::newRow("libvlc ended early") << true << 20.0 << 17.5 << true << true << true;
        // VLCPlayer reads Ended as not paused and its time as 0.
        QTest::newRow("ended, not read as paused") << true << 20.0 << 0.0 << false << true << true;
    }
    void track_end() {
        QFETCH(bool, has_song);
        QFETCH(double, length);
        QFETCH(double, position);
        QFETCH(bool, paused);
        QFETCH(bool, engine_end);
        QCOMPARE(track_has_ended(has_song, length, position, paused, engine_end),
                 fetched<bool>("ended"));
    }

    // A deck runs at its speed (or stands) under the stall rule for a number of ticks.
    void stall_data() {
        QTest::addColumn<double>("speed");
        QTest::addColumn<double>("advance"); // seconds of media per second
        QTest::addColumn<int>("ticks");
        QTest::addColumn<QVector<double>>("intervals");
        QTest::addColumn<int>("stalled_at");
        const QVector<double> even{0.1};
        // Timer ticks come late and early on a busy GUI thread.
        const QVector<double> jitter{0.1, 0.13, 0.07, 0.1, 0.16, 0.04};
        QTest::newRow("normal speed kept") << 1.0 << 1.0 << 200 << even << 0;
        // The advance is judged against the deck's own speed, so a slowed deck that keeps to its
        // 0.95 makes full progress.
        QTest::newRow("pitch -10 kept") << 0.95 << 0.95 << 200 << even << 0;
        QTest::newRow("pitch -10 with jitter kept") << 0.95 << 0.95 << 200 << jitter << 0;
        QTest::newRow("slowest pitch kept") << 0.5 << 0.5 << 200 << even << 0;
        // This row and the next pin the limit from both sides: 30 ticks without progress are
        // tolerated, the 31st is a stall.
        QTest::newRow("standing still, 30 ticks") << 1.0 << 0.0 << 30 << even << 0;
        QTest::newRow("standing still, 31 ticks") << 1.0 << 0.0 << 31 << even << 31;
        QTest::newRow("pitched down, standing") << 0.95 << 0.0 << 40 << even << 31;
        // 0.02 s of media per 0.1 s tick is movement, but too little for the speed; it is counted
        // like standing still.
        QTest::newRow("crawling at a fifth of its speed") << 1.0 << 0.2 << 40 << even << 31;
        // Without a speed there is nothing to measure the advance against, and the result must be
        // no stall.
        QTest::newRow("no speed read") << 0.0 << 1.0 << 200 << even << 0;
    }
    void stall() {
        QFETCH(double, speed);
        QFETCH(double, advance);
        QFETCH(int, ticks);
        QFETCH(QVector<double>, intervals);
        // The run stops at the first stall, so the expected number is the tick itself, and 0 means
        // that all the ticks passed without one.
        QCOMPARE(run_stall(speed, advance, ticks, intervals).stalled_at,
                 fetched<int>("stalled_at"));
    }

    void stall_resets() {
        // A position of 0 and the first sample never count; movement resets the count.
        QCOMPARE(stall_check(std::nullopt, {5.0, 10.0}, 1.0, 12).counter, 0);
        // The carried count of 12 must fall to 0, not merely stop growing, so that a deck waiting
        // at its start does not add to an older count.
        QCOMPARE(stall_check(StallSample{0.0, 9.9}, {0.0, 10.0}, 1.0, 12).counter, 0);
        // 0.1 s of media in 0.1 s at speed 1.0 is full progress, and one such tick clears the 12
        // collected before.
        const StallVerdict moved = stall_check(StallSample{5.0, 9.9}, {5.1, 10.0}, 1.0, 12);
        QVERIFY(!moved.no_progress);
        QCOMPARE(moved.counter, 0);
        // The first tick after a long pause is not held against the deck.
        QVERIFY(!stall_check(StallSample{5.0, 0.0}, {5.6, 60.0}, 1.0, 0).no_progress);
    }

    void step_seek_data() {
        QTest::addColumn<OptDouble>("position");
        QTest::addColumn<double>("step");
        QTest::addColumn<OptDouble>("length");
        QTest::addColumn<double>("target");
        QTest::newRow("FORW") << OptDouble(10.0) << 5.0 << OptDouble(180.0) << 15.0;
        // 178 + 5 would pass the end, so the target is held 0.05 s short of it: 180 - 0.05 =
        // 179.95.
        QTest::newRow("FORW near the end") << OptDouble(178.0) << 5.0 << OptDouble(180.0) << 179.95;
        QTest::newRow("REW at 3 s") << OptDouble(3.0) << -5.0 << OptDouble(180.0) << 0.0;
        QTest::newRow("REW") << OptDouble(60.0) << -5.0 << OptDouble(180.0) << 55.0;
        // A missing position counts as 0, so the step alone gives the target.
        QTest::newRow("no position") << OptDouble() << 5.0 << OptDouble(180.0) << 5.0;
        QTest::newRow("no length") << OptDouble(500.0) << 5.0 << OptDouble() << 505.0;
        // A length of 0 is treated as unknown, not as a limit; otherwise the target would be
        // pulled back to the start.
        QTest::newRow("zero length") << OptDouble(500.0) << 5.0 << OptDouble(0.0) << 505.0;
    }
    void step_seek() {
        QFETCH(OptDouble, position);
        QFETCH(double, step);
        QFETCH(OptDouble, length);
        QCOMPARE(step_seek_target(position, step, length), fetched<double>("target"));
    }

    void wave_seek_data() {
        QTest::addColumn<double>("ratio");
        QTest::addColumn<OptDouble>("known");
        QTest::addColumn<double>("strip");
        QTest::addColumn<OptDouble>("target");
        // A click on the very end lands 0.25 s before it, at 180 - 0.25 = 179.75; ratios above 1
        // end up at the same place.
        QTest::newRow("end of 180 s") << 1.0 << OptDouble(180.0) << 1.0 << OptDouble(179.75);
        QTest::newRow("middle") << 0.5 << OptDouble(180.0) << 1.0 << OptDouble(90.0);
        QTest::newRow("strip length") << 0.25 << OptDouble() << 200.0 << OptDouble(50.0);
        // A known length of 0 does not win over the strip's: 0.25 x 200 = 50.
        QTest::newRow("known 0, strip length")
            << 0.25 << OptDouble(0.0) << 200.0 << OptDouble(50.0);
        QTest::newRow("beyond the strip") << 1.7 << OptDouble(180.0) << 1.0 << OptDouble(179.75);
        QTest::newRow("before the strip") << -0.2 << OptDouble(180.0) << 1.0 << OptDouble(0.0);
        // A strip length of 1.0 is not taken as a real length, so no target comes out, rather than
        // one at 0.5 s.
        QTest::newRow("no length") << 0.5 << OptDouble() << 1.0 << OptDouble();
        // The NaN ratio must give no target, even though the length is known.
        QTest::newRow("unreadable ratio") << kNaN << OptDouble(180.0) << 1.0 << OptDouble();
    }
    void wave_seek() {
        QFETCH(double, ratio);
        QFETCH(OptDouble, known);
        QFETCH(double, strip);
        // Two steps are tested as one: the length is chosen from the known one or the strip's,
        // then the ratio is applied to it.
        QCOMPARE(wave_seek_target(ratio, wave_seek_length(known, strip)),
                 fetched<OptDouble>("target"));
    }

    void video_site_song_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("page");
        QTest::addColumn<bool>("soft_start");
        // The source alone decides here: the path is a local cache file and there is no page link.
        QTest::newRow("source") << "youtube"
                                << "/cache/abc.mp4"
                                << "" << true;
        // The source does not name the site, so the page link has to; its capitals show that the
        // host is matched without regard to case.
        QTest::newRow("page link") << "url"
                                   << "/cache/abc.mp4"
                                   << "https://www.YouTube.com/watch?v=x" << true;
        // The short host is looked for in the path as well, since this item has no page link.
        QTest::newRow("short link") << "url"
                                    << "https://youtu.be/x"
                                    << "" << true;
        QTest::newRow("local file") << "local"
                                    << "/music/a.mp3"
                                    << "" << false;
        // Being a network stream is not enough: neither host occurs in the path or the page link.
        QTest::newRow("other stream") << "url"
                                      << "https://radio.example/live"
                                      << "" << false;
    }
    void video_site_song() {
        QFETCH(QString, source);
        QFETCH(QString, path);
        QFETCH(QString, page);
        QCOMPARE(is_video_site_song(source, path, page, QStringLiteral("youtube.com"),
                                    QStringLiteral("youtu.be")),
                 fetched<bool>("soft_start"));
    }
};

MORVELIN_TEST_MAIN_CORE(TestDeckTickRules)
#include "tst_deck_tick_rules.moc"
