// ctest-labels: unit
// The Auto DJ record's events and the engine's and watchdogs' decisions, without a window, on
// plain clock values.
#include "autodj/auto_dj_rules.h"
#include "autodj/auto_dj_state.h"
#include "support/test_env.h"

#include <functional>

using namespace morvelin;

namespace {

// Checks the Auto DJ decisions by calling them directly with made-up times, deck positions and
// flags, so no clock, audio or window takes part. The event tests pick a change to an AutoDjState
// by name, apply it to a copy of a prepared record and compare the result with a row of expected
// writes. The remaining tests pass plain values to free functions for fading, holding, load
// limits, silence, recovery and deck choice, and compare the returned verdict. Most rows sit just
// on either side of a limit, so a changed threshold or a swapped < and <= shows up as a failing
// row. Tests share no state; the silence test alone carries memory from one call to the next.
constexpr double kNow = 50.0;
// Must differ from the loading deck that all_set() stores (1). Otherwise a "D" column would pass
// even when the event left the old deck in place.
constexpr int kDeck = 2;

using Event = std::function<void(AutoDjState&)>;

// Maps the text in a table row to the call it stands for, because a QTest row holds values and not
// code. The map is built once, on the first call. Deck and time arguments are fixed to kDeck and
// kNow, which is what "D" and "n" are compared with later.
Event event_named(const QString& name) {
    static const QMap<QString, Event> events = {
        {"switched", [](AutoDjState& s) { s.switched(); }},
        {"idle_start_begins", [](AutoDjState& s) { s.idle_start_begins(kDeck, kNow); }},
        {"idle_start_finds_no_song", [](AutoDjState& s) { s.idle_start_finds_no_song(); }},
        {"crossfade_starts", [](AutoDjState& s) { s.crossfade_starts(1, kDeck, kNow); }},
        {"engine_finds_no_next_song", [](AutoDjState& s) { s.engine_finds_no_next_song(); }},
        {"hold_released", [](AutoDjState& s) { s.hold_released(); }},
        {"crossfade_ends", [](AutoDjState& s) { s.crossfade_ends(); }},
        {"loading_done", [](AutoDjState& s) { s.loading_done(); }},
        {"stuck_load_reset", [](AutoDjState& s) { s.stuck_load_reset(); }},
        {"fail_and_next_resets", [](AutoDjState& s) { s.fail_and_next_resets(); }},
        {"fail_and_next_loads", [](AutoDjState& s) { s.fail_and_next_loads(kDeck, kNow); }},
        {"skip_begins", [](AutoDjState& s) { s.skip_begins(); }},
        {"skip_loads", [](AutoDjState& s) { s.skip_loads(kDeck, kNow); }},
        {"recovery, a deck plays", [](AutoDjState& s) { s.recovery(true); }},
        {"recovery, silence", [](AutoDjState& s) { s.recovery(false); }},
        {"finaliser_failed", [](AutoDjState& s) { s.finaliser_failed(); }},
        {"extraction_failed", [](AutoDjState& s) { s.extraction_failed(); }},
        {"engine_call_failed", [](AutoDjState& s) { s.engine_call_failed(); }},
        {"tick_failed", [](AutoDjState& s) { s.tick_failed(); }},
    };
    // An unknown name yields an empty std::function. Calling that would throw, so events()
    // verifies the function before using it.
    return events.value(name);
}

// A record in which the flags are true and the values differ from those the events write: deck 1
// against kDeck 2, time 5.0 against both 0 and kNow 50.0. A write of "F", "N", "0", "D" or "n" is
// therefore visible, and so is an unwanted write to a "-" column. lock_since is set with load_lock
// because events() expects the two to agree.
AutoDjState all_set() {
    AutoDjState s;
    s.loading = true;
    s.loading_deck = 1;
    s.load_start_time = 5.0;
    s.load_lock = true;
    s.lock_since = 5.0;
    s.next_song_triggered = true;
    s.crossfade_active = true;
    s.crossfade_source_deck = 2;
    s.crossfade_target_deck = 1;
    return s;
}

// One column of the event table: "-" unchanged, "T"/"F", "N" none, "D" the event's deck, "0",
// "n" the event's time.
bool column_holds(const QString& expected, bool value, bool before) {
    // A "-" compares with the record before the event. Any text other than "-" and "T" counts as
    // "F", so a typing error in a row is read as false and not reported.
    if (expected == "-") return value == before;
    return value == (expected == "T");
}
bool deck_holds(const QString& expected, std::optional<int> value, std::optional<int> before) {
    if (expected == "-") return value == before;
    // "N" needs an empty optional. What remains is taken as "D".
    if (expected == "N") return !value;
    return value == kDeck;
}
bool time_holds(const QString& expected, double value, double before) {
    if (expected == "-") return value == before;
    if (expected == "0") return value == 0.0;
    // Exact comparison works here because the event stores the time it was given, without
    // arithmetic.
    return value == kNow;
}

} // namespace

// Qt Test runs the private slots as tests. A slot whose name ends in _data fills the table for the
// slot with the same name, which then runs once per row. QFETCH finds a column by name and type,
// so both must match what addColumn declared.
class TestAutoDjRules : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The event table: what each event writes into loading, loading deck, start time, lock,
    // triggered and the crossfade flag, from a record with everything set and from a clear one.
    void events_data() {
        QTest::addColumn<QString>("event");
        // Six marks separated by single spaces, in the order given here. A doubled space would
        // produce an empty entry and fail the size check in events().
        QTest::addColumn<QString>("writes"); // loading deck start lock triggered crossfade
        // Whether the event must change the value of runs. False is checked as strictly as true:
        // the value must then stay the same.
        QTest::addColumn<bool>("new_run");
        QTest::newRow("AUTO DJ ON or OFF") << "switched"
                                           << "F - - F F F" << true;
        QTest::newRow("idle start begins") << "idle_start_begins"
                                           << "T D n T - -" << true;
        QTest::newRow("idle start finds no song") << "idle_start_finds_no_song"
                                                  << "F N 0 F F -" << false;
        // One event does two jobs: it marks the incoming deck as loading and starts the fade. "D"
        // is the target deck, since event_named() passes source 1 and target kDeck.
        QTest::newRow("engine starts a crossfade") << "crossfade_starts"
                                                   << "T D n T T T" << true;
        // Loading deck and start time are left as they were, so after this event they can hold old
        // values while loading is false. Compare "crossfade ends", which clears both.
        QTest::newRow("engine finds no next song") << "engine_finds_no_next_song"
                                                   << "F - - F F -" << false;
        QTest::newRow("hold older than 25 s") << "hold_released"
                                              << "F - - F F -" << false;
        QTest::newRow("crossfade ends") << "crossfade_ends"
                                        << "F N 0 F F F" << false;
        QTest::newRow("loading done") << "loading_done"
                                      << "F N 0 F - -" << false;
        QTest::newRow("safety: stuck load") << "stuck_load_reset"
                                            << "F N 0 F - -" << true;
        QTest::newRow("fail-and-next before the load") << "fail_and_next_resets"
                                                       << "F N 0 F F F" << true;
        QTest::newRow("fail-and-next loads") << "fail_and_next_loads"
                                             << "T D n - - -" << true;
        // The start time is reset but the loading deck, the lock and the triggered flag are kept.
        // The later skip_loads event then writes deck and time again and also leaves lock and
        // triggered alone.
        QTest::newRow("skip before") << "skip_begins"
                                     << "F - 0 - - -" << true;
        QTest::newRow("skip loads") << "skip_loads"
                                    << "T D n - - -" << true;
        // The two recovery rows differ in the crossfade flag alone: with a deck playing it is
        // kept, in silence it is cleared. Both leave the lock untouched.
        QTest::newRow("recovery while a deck plays") << "recovery, a deck plays"
                                                     << "F N 0 - F -" << true;
        QTest::newRow("recovery in silence") << "recovery, silence"
                                             << "F N 0 - F F" << true;
        QTest::newRow("finaliser fails") << "finaliser_failed"
                                         << "F N 0 - - -" << true;
        QTest::newRow("final extraction failure") << "extraction_failed"
                                                  << "F N 0 F F -" << true;
        QTest::newRow("engine call fails") << "engine_call_failed"
                                           << "F - - F F F" << true;
        // Unlike a failed engine call, a failed tick leaves the lock as it was.
        QTest::newRow("tick fails") << "tick_failed"
                                    << "F - - - F F" << true;
    }
    void events() {
        QFETCH(QString, event);
        QFETCH(QString, writes);
        QFETCH(bool, new_run);
        const QStringList col = writes.split(' ');
        QCOMPARE(col.size(), 6);
        const Event apply = event_named(event);
        QVERIFY(apply);
        // Both starting records are needed. From the full record a "T" would pass even if the
        // event wrote nothing, and from the clear record an "F" would. Running both proves the
        // write in either direction.
        for (const AutoDjState& before : {all_set(), AutoDjState{}}) {
            // Work on a copy, so that before still holds the old values for the "-" columns.
            AutoDjState s = before;
            const quint64 run = s.runs.value();
            apply(s);
            // A failing check leaves the test function at once, so the message names the first
            // wrong column and the later ones are not looked at for that row.
            QVERIFY2(column_holds(col[0], s.loading, before.loading), "loading");
            QVERIFY2(deck_holds(col[1], s.loading_deck, before.loading_deck), "loading deck");
            QVERIFY2(time_holds(col[2], s.load_start_time, before.load_start_time), "start time");
            QVERIFY2(column_holds(col[3], s.load_lock, before.load_lock), "lock");
            QVERIFY2(column_holds(col[4], s.next_song_triggered, before.next_song_triggered),
                     "triggered");
            QVERIFY2(column_holds(col[5], s.crossfade_active, before.crossfade_active),
                     "crossfade");
            QCOMPARE(s.runs.value() != run, new_run);
            // The lock's age follows the lock.
            QCOMPARE(s.lock_since > 0.0, s.load_lock);
        }
    }

    // The table covers the crossfade flag but not its decks or start time, so they are checked
    // here. Source and target differ, which catches swapped arguments, and the end must empty
    // both.
    void crossfade_start_and_end_name_the_decks() {
        AutoDjState s;
        s.crossfade_starts(1, 2, kNow);
        QCOMPARE(s.crossfade_source_deck, std::optional<int>(1));
        QCOMPARE(s.crossfade_target_deck, std::optional<int>(2));
        QCOMPARE(s.crossfade_start_time, kNow);
        s.crossfade_ends();
        QVERIFY(!s.crossfade_source_deck && !s.crossfade_target_deck);
    }

    void fade_data() {
        QTest::addColumn<double>("elapsed");
        QTest::addColumn<int>("outgoing");
        QTest::newRow("start") << 0.0 << 100;
        // The fade lasts 7 s and takes the outgoing level from 100 down to 20. After 3.5 s
        // progress is 0.5, so the level is 100 - 0.5 * 80 = 60.
        QTest::newRow("half-way") << 3.5 << 60;
        QTest::newRow("end") << 7.0 << 20;
        // Progress stops at the end of the fade. Without that limit, 9 s would give a level below
        // 20.
        QTest::newRow("past the end") << 9.0 << 20;
    }
    void fade() {
        QFETCH(double, elapsed);
        QFETCH(int, outgoing);
        // The start is 100.0 and not 0.0, because a start of 0 means that no start time is known.
        QCOMPARE(auto_dj_outgoing_level(auto_dj_fade_progress(100.0 + elapsed, 100.0)), outgoing);
    }
    void fade_without_a_start_time_counts_from_now() {
        // Taken literally, a start of 0 would mean 500 s elapsed and a finished fade. The result
        // must be progress 0 instead.
        QCOMPARE(auto_dj_fade_progress(500.0, 0.0), 0.0);
    }

    void hold_data() {
        QTest::addColumn<bool>("busy");
        QTest::addColumn<double>("start");
        // Verdicts are stored as int so that the table needs no metatype for the enum. The test
        // casts the returned value in the same way.
        QTest::addColumn<int>("verdict");
        QTest::newRow("free") << false << 0.0 << int(AutoDjHold::Proceed);
        QTest::newRow("busy, 10 s") << true << 40.0 << int(AutoDjHold::Hold);
        // Ages count back from kNow: 50 - 25 = 25 s still holds, while 50 - 24.9 = 25.1 s
        // releases. The limit itself belongs to Hold.
        QTest::newRow("busy, 25 s exactly") << true << 25.0 << int(AutoDjHold::Hold);
        QTest::newRow("busy, 25.1 s") << true << 24.9 << int(AutoDjHold::Release);
        // A missing start time must not be read as an age of 50 s, which would release at once.
        QTest::newRow("busy without a start time") << true << 0.0 << int(AutoDjHold::Hold);
    }
    void hold() {
        QFETCH(bool, busy);
        QFETCH(double, start);
        QFETCH(int, verdict);
        QCOMPARE(int(auto_dj_hold(busy, start, kNow)), verdict);
    }

    void crossfade_needed_data() {
        QTest::addColumn<bool>("force");
        QTest::addColumn<bool>("playing");
        QTest::addColumn<double>("duration");
        QTest::addColumn<double>("position");
        QTest::addColumn<bool>("needed");
        // While playing, the crossfade is due with 7 s or less left: 180 - 173 = 7 is enough, 7.1
        // is not.
        QTest::newRow("180 s song, 7 s left") << false << true << 180.0 << 173.0 << true;
        QTest::newRow("180 s song, 7.1 s left") << false << true << 180.0 << 172.9 << false;
        QTest::newRow("180 s song at its end") << false << true << 180.0 << 180.0 << true;
        QTest::newRow("20 s song after 13 s") << false << true << 20.0 << 13.0 << true;
        QTest::newRow("20 s song after 9.9 s ... ") << false << true << 20.0 << 9.9 << false;
        // Only 0.1 s is left, yet no crossfade is due: a 15 s song is too short for the 7 s rule,
        // while the 20 s song above still follows it. Short songs depend on force, as the next row
        // shows.
        QTest::newRow("15 s song near its end") << false << true << 15.0 << 14.9 << false;
        QTest::newRow("15 s song with force-next") << true << true << 15.0 << 14.7 << true;
        QTest::newRow("duration 0") << false << true << 0.0 << 300.0 << false;
        // A paused deck uses a different limit, 3 s before the end: 60 - 3 = 57 counts, 56.9 does
        // not. This lets a song that stopped near its end still hand over, while one paused
        // mid-song stays put.
        QTest::newRow("paused past duration - 3") << false << false << 60.0 << 57.0 << true;
        QTest::newRow("paused before duration - 3") << false << false << 60.0 << 56.9 << false;
        QTest::newRow("paused 22 s song at 10 s") << false << false << 22.0 << 10.0 << false;
        QTest::newRow("paused 22 s song at 19 s") << false << false << 22.0 << 19.0 << true;
    }
    void crossfade_needed() {
        QFETCH(bool, force);
        QFETCH(bool, playing);
        QFETCH(double, duration);
        QFETCH(double, position);
        QFETCH(bool, needed);
        AutoDjOnAir deck{true, playing, duration, position, auto_dj_remaining(duration, position)};
        QCOMPARE(auto_dj_crossfade_needed(force, deck), needed);
        deck.has_song = false;
        // With no song on the deck, its numbers must be ignored and force alone decides.
        QCOMPARE(auto_dj_crossfade_needed(force, deck), force);
    }

    void force_next_data() {
        QTest::addColumn<double>("duration");
        QTest::addColumn<double>("position");
        QTest::addColumn<bool>("loading");
        QTest::addColumn<bool>("due");
        // 0.35 s left is due and 0.4 s left is not, so the limit lies between these values.
        QTest::newRow("15 s song at 14.65 s") << 15.0 << 14.65 << false << true;
        QTest::newRow("15 s song at 14.6 s") << 15.0 << 14.6 << false << false;
        QTest::newRow("while a load runs") << 15.0 << 14.9 << true << false;
        // An item shorter than the limit is due from its very start, because 0.2 s is all that is
        // left.
        QTest::newRow("0.2 s item at 0") << 0.2 << 0.0 << false << true;
        // With duration 0 the time left would be -50 s, which must not count as nearly over.
        QTest::newRow("no duration") << 0.0 << 50.0 << false << false;
    }
    void force_next() {
        QFETCH(double, duration);
        QFETCH(double, position);
        QFETCH(bool, loading);
        QFETCH(bool, due);
        QCOMPARE(auto_dj_force_next_due(duration, position, loading), due);
    }

    void load_limit_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("cdg");
        QTest::addColumn<double>("limit");
        QTest::newRow("local MP3") << "local"
                                   << "/m/a.mp3" << false << 6.0;
        QTest::newRow("MP4 video") << "local"
                                   << "/m/a.mp4" << false << 18.0;
        QTest::newRow("WEBM video") << "local"
                                    << "/m/a.webm" << false << 18.0;
        // Extensions are matched by case, so ".MKV" is not taken for video and gets the 6 s audio
        // limit.
        QTest::newRow("upper-case extension is audio") << "local"
                                                       << "/m/a.MKV" << false << 6.0;
        QTest::newRow("video-site source") << "YouTube"
                                           << "/c/x.m4a" << false << 18.0;
        QTest::newRow("path naming the site") << "url"
                                              << "https://www.YouTube.com/w" << false << 18.0;
        // The CD+G flag outweighs the file extension: the same .mp3 ending without it gives 6 s.
        QTest::newRow("CD+G") << "local"
                              << "/k/a.mp3" << true << 90.0;
    }
    void load_limit() {
        QFETCH(QString, source);
        QFETCH(QString, path);
        QFETCH(bool, cdg);
        QFETCH(double, limit);
        // Tests two functions in a chain: the song is first sorted into a kind, then the kind
        // gives the limit in seconds.
        QCOMPARE(auto_dj_load_limit(auto_dj_song_kind(source, path, cdg)), limit);
    }

    void load_watch_data() {
        QTest::addColumn<double>("elapsed");
        QTest::addColumn<double>("limit");
        QTest::addColumn<double>("position");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<bool>("knows_length");
        QTest::addColumn<bool>("has_song");
        QTest::addColumn<int>("verdict");
        const int wait = int(AutoDjWatchVerdict::Wait);
        const int disarm = int(AutoDjWatchVerdict::Disarm);
        const int fail = int(AutoDjWatchVerdict::Fail);
        // The limit is inclusive: at 5.9 s the watch waits, at exactly 6.0 s it decides.
        QTest::newRow("before the limit") << 5.9 << 6.0 << 0.0 << true << true << true << wait;
        QTest::newRow("paused at 0") << 6.0 << 6.0 << 0.0 << true << true << true << fail;
        QTest::newRow("paused at 0.15") << 6.0 << 6.0 << 0.15 << true << true << true << fail;
        // Movement past 0.15 s is proof enough that the song started, even though this row is
        // paused and has no known length.
        QTest::newRow("moved to 0.16") << 6.0 << 6.0 << 0.16 << true << false << true << disarm;
        // At position 0, being unpaused counts as started only together with a known length. The
        // next row differs in that one flag and fails.
        QTest::newRow("unpaused at 0 with a length")
            << 6.0 << 6.0 << 0.0 << false << true << true << disarm;
        QTest::newRow("unpaused at 0 without a length")
            << 6.0 << 6.0 << 0.0 << false << false << true << fail;
        // The load being watched is no longer on the deck, so the watch ends without reporting a
        // failure.
        QTest::newRow("deck already empty") << 7.0 << 6.0 << 0.0 << true << true << false << disarm;
        QTest::newRow("video at 17.9 s") << 17.9 << 18.0 << 0.0 << true << true << true << wait;
        QTest::newRow("CD+G at 89 s") << 89.0 << 90.0 << 0.0 << true << true << true << wait;
        QTest::newRow("CD+G at 90 s") << 90.0 << 90.0 << 0.0 << true << true << true << fail;
    }
    void load_watch() {
        QFETCH(double, elapsed);
        QFETCH(double, limit);
        QFETCH(double, position);
        QFETCH(bool, paused);
        QFETCH(bool, knows_length);
        QFETCH(bool, has_song);
        QFETCH(int, verdict);
        QCOMPARE(int(auto_dj_load_watch_verdict(100.0 + elapsed, 100.0, limit, position, paused,
                                                knows_length, has_song)),
                 verdict);
    }

    // Ticks of (time, position, playing) on one deck and what the watchdog says at the last.
    void silence_data() {
        QTest::addColumn<QVector<double>>("times");
        QTest::addColumn<QVector<double>>("positions");
        QTest::addColumn<bool>("playing");
        QTest::addColumn<bool>("cdg");
        QTest::addColumn<int>("last");
        // Stillness is counted from the tick at 0, so the tick at 12 reaches the limit and the one
        // at 11.9 does not.
        QTest::newRow("paused and still for 12 s")
            << QVector<double>{0, 1, 12} << QVector<double>{30, 30, 30} << false << false
            << int(AutoDjSilence::Fail);
        QTest::newRow("paused and still for 11.9 s")
            << QVector<double>{0, 1, 11.9} << QVector<double>{30, 30, 30} << false << false
            << int(AutoDjSilence::Waiting);
        // The move to 30.2 at 10 s restarts the count, leaving 13 - 10 = 3 s at the last tick.
        // Without the restart, 13 s would already be a failure.
        QTest::newRow("moving 0.2 s restarts the wait")
            << QVector<double>{0, 1, 10, 13} << QVector<double>{30, 30, 30.2, 30.2} << false
            << false << int(AutoDjSilence::Waiting);
        QTest::newRow("a playing deck is never silent")
            << QVector<double>{0, 1, 20} << QVector<double>{30, 30, 30} << true << false
            << int(AutoDjSilence::Moving);
        QTest::newRow("CD+G still for 12 s is only logged")
            << QVector<double>{0, 1, 13} << QVector<double>{30, 30, 30} << false << true
            << int(AutoDjSilence::CdgIgnored);
    }
    void silence() {
        QFETCH(QVector<double>, times);
        QFETCH(QVector<double>, positions);
        QFETCH(bool, playing);
        QFETCH(bool, cdg);
        QFETCH(int, last);
        // Lives across the ticks of one row, since a single step cannot tell how long the deck has
        // been still. A fresh one per row keeps rows independent.
        AutoDjSilenceMemory memory;
        AutoDjSilence verdict = AutoDjSilence::Moving;
        for (int i = 0; i < times.size(); ++i)
            verdict =
                auto_dj_silence_step(memory, positions[i], playing, true, cdg, 100.0 + times[i]);
        // Verdicts of earlier ticks are overwritten; just the last one is compared.
        QCOMPARE(int(verdict), last);
        // When CD+G silence is ignored, the count starts again from that tick, so the same verdict
        // does not come back on the very next one.
        if (verdict == AutoDjSilence::CdgIgnored) QCOMPARE(memory.since, 100.0 + times.last());
    }

    void unpause_data() {
        QTest::addColumn<bool>("paused");
        QTest::addColumn<double>("known");
        QTest::addColumn<double>("position");
        QTest::addColumn<bool>("unpause");
        QTest::newRow("paused mid-song") << true << 180.0 << 60.0 << true;
        // With 0.5 s left the deck has practically finished and stays paused; with 0.6 s left it
        // is resumed.
        QTest::newRow("paused 0.5 s before the end") << true << 180.0 << 179.5 << false;
        QTest::newRow("paused 0.6 s before the end") << true << 180.0 << 179.4 << true;
        // Without a known length there is no end to compare with, so even position 300 is resumed.
        QTest::newRow("paused without a known length") << true << 0.0 << 300.0 << true;
        QTest::newRow("playing") << false << 180.0 << 60.0 << false;
    }
    void unpause() {
        QFETCH(bool, paused);
        QFETCH(double, known);
        QFETCH(double, position);
        QFETCH(bool, unpause);
        QCOMPARE(auto_dj_should_unpause(paused, true, known, position), unpause);
        // With the second argument false the answer must be no, including for rows that otherwise
        // ask to resume.
        QVERIFY(!auto_dj_should_unpause(paused, false, known, position));
    }

    void safety_data() {
        // A list of words that safety() turns into input flags. The age in the next column applies
        // to the load or the lock, whichever the words name.
        QTest::addColumn<QString>("state");
        QTest::addColumn<double>("age");
        QTest::addColumn<int>("action");
        const int nothing = int(AutoDjSafetyAction::Nothing);
        QTest::newRow("load 12 s old") << "loading" << 12.0 << nothing;
        QTest::newRow("load 12.1 s old")
            << "loading" << 12.1 << int(AutoDjSafetyAction::ResetStuckLoad);
        // A running extraction raises the stuck-load limit from 12 s to 45 s. Both limits are
        // exclusive: exactly 45 s is still accepted.
        QTest::newRow("load 45 s old during an extraction")
            << "loading extraction" << 45.0 << nothing;
        QTest::newRow("load 45.1 s old during an extraction")
            << "loading extraction" << 45.1 << int(AutoDjSafetyAction::ResetStuckLoad);
        // The age of 100 is not used here: "nostart" sets the start time to 0, which must not be
        // read as a load 1000 s old.
        QTest::newRow("load without a start time") << "loading nostart" << 100.0 << nothing;
        // 30 s is well past the 12 s limit, so this row and the next show that a crossfade or a
        // hold suspends the reset.
        QTest::newRow("stuck load during a crossfade") << "loading crossfade" << 30.0 << nothing;
        QTest::newRow("stuck load during a wave seek") << "loading hold" << 30.0 << nothing;
        QTest::newRow("lock held 25 s") << "lock" << 25.0 << nothing;
        QTest::newRow("lock held 25.1 s outside a crossfade")
            << "lock" << 25.1 << int(AutoDjSafetyAction::ReleaseStaleLock);
        QTest::newRow("lock held 30 s in a crossfade") << "lock crossfade" << 30.0 << nothing;
        QTest::newRow("idle, both decks empty")
            << "idle" << 0.0 << int(AutoDjSafetyAction::RecoverIdle);
        QTest::newRow("idle but off") << "idle off" << 0.0 << nothing;
        QTest::newRow("a deck holds a song") << "idle song" << 0.0 << nothing;
        QTest::newRow("triggered") << "idle triggered" << 0.0 << nothing;
    }
    void safety() {
        QFETCH(QString, state);
        QFETCH(double, age);
        QFETCH(int, action);
        AutoDjSafetyInput in;
        in.now = 1000.0;
        // The words are found by substring search. A new word that contains an existing one, such
        // as "lock" or "off", would set that flag as well.
        in.auto_dj = !state.contains("off");
        in.crossfade_active = state.contains("crossfade");
        in.hold = state.contains("hold");
        in.extraction_running = state.contains("extraction");
        // Without "idle" a deck is taken to hold a song. This keeps the load and lock rows from
        // ending in RecoverIdle, so their verdict comes from the rule they test.
        in.any_song = !state.contains("idle") || state.contains("song");
        in.triggered = state.contains("triggered");
        if (state.contains("loading")) {
            in.loading = true;
            in.load_start_time = state.contains("nostart") ? 0.0 : in.now - age;
        }
        if (state.contains("lock")) {
            in.load_lock = true;
            in.lock_since = in.now - age;
        }
        const AutoDjSafetyVerdict verdict = auto_dj_safety_check(in);
        QCOMPARE(int(verdict.action), action);
        if (verdict.action == AutoDjSafetyAction::ResetStuckLoad)
            QCOMPARE(verdict.extraction, in.extraction_running);
    }
    // The inputs not set here keep their defaults, auto_dj among them. The load is 100 - 80 = 20 s
    // old, past the 12 s limit, and the verdict must carry that age in elapsed.
    void stuck_load_is_reset_with_auto_dj_off() {
        AutoDjSafetyInput in;
        in.now = 100.0;
        in.loading = true;
        in.load_start_time = 80.0;
        QCOMPARE(auto_dj_safety_check(in).action, AutoDjSafetyAction::ResetStuckLoad);
        QCOMPARE(auto_dj_safety_check(in).elapsed, 20.0);
    }

    void skip_target_data() {
        QTest::addColumn<int>("failed");
        QTest::addColumn<int>("control");
        QTest::addColumn<bool>("has1");
        QTest::addColumn<bool>("has2");
        QTest::addColumn<int>("target");
        // An empty failed deck is used again. If it is full and the other is empty, the other one
        // is taken, as in the next row.
        QTest::newRow("failed deck empty") << 2 << 1 << true << false << 2;
        QTest::newRow("failed deck full, other empty") << 2 << 1 << false << true << 1;
        // With both decks full, the one on air is spared: deck 1 failed but is also the control
        // deck, so deck 2 is the target.
        QTest::newRow("both full, failed deck on air") << 1 << 1 << true << true << 2;
        QTest::newRow("both full, failed deck off air") << 2 << 1 << true << true << 2;
        QTest::newRow("both empty") << 1 << 2 << false << false << 1;
    }
    void skip_target() {
        QFETCH(int, failed);
        QFETCH(int, control);
        QFETCH(bool, has1);
        QFETCH(bool, has2);
        QFETCH(int, target);
        QCOMPARE(auto_dj_skip_target(failed, control, has1, has2), target);
    }

    void active_deck_data() {
        QTest::addColumn<int>("control");
        QTest::addColumn<bool>("has1");
        QTest::addColumn<bool>("has2");
        // The function returns an optional deck. Since deck numbers start at 1, 0 can stand for
        // "none" in the table, and value_or(0) maps the empty result to it.
        QTest::addColumn<int>("active"); // 0: none
        QTest::newRow("control deck holds a song") << 1 << true << true << 1;
        // An empty control deck falls back to the other deck if that one is loaded.
        QTest::newRow("control deck empty, deck 2 loaded") << 1 << false << true << 2;
        QTest::newRow("control deck 2 empty, deck 1 loaded") << 2 << true << false << 1;
        // Control value 7 names no deck. Both decks are full here, so the answer 1 comes from the
        // default and not from a fallback.
        QTest::newRow("an odd control deck counts as 1") << 7 << true << true << 1;
        QTest::newRow("both empty") << 1 << false << false << 0;
    }
    void active_deck() {
        QFETCH(int, control);
        QFETCH(bool, has1);
        QFETCH(bool, has2);
        QFETCH(int, active);
        QCOMPARE(auto_dj_active_deck(control, has1, has2).value_or(0), active);
    }
};

MORVELIN_TEST_MAIN_CORE(TestAutoDjRules)
#include "tst_auto_dj_rules.moc"
