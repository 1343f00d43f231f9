// ctest-labels: unit
#include "console/panel_rules.h"
#include "support/test_env.h"

#include <QDir>
#include <limits>

using namespace morvelin;

namespace {
// NaN is unequal even to itself and infinity swallows ordinary arithmetic, so both slip through
// simple range checks. The tables feed them in as input, and the expected results stay finite or
// empty.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
using OptDouble = std::optional<double>;
using OptString = std::optional<QString>;
} // namespace

// The test tables keep their cells as Qt meta types, so a column of std::optional needs this
// declaration before it can be added or fetched. It stands outside the namespace because the macro
// specialises a global Qt template.
Q_DECLARE_METATYPE(OptDouble)
Q_DECLARE_METATYPE(OptString)

class TestPanelRules : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void time_labels_data() {
        QTest::addColumn<double>("position");
        QTest::addColumn<double>("duration");
        QTest::addColumn<QString>("time");
        QTest::addColumn<QString>("remain");
        QTest::newRow("start") << 0.0 << 0.0 << "00:00"
                               << "-00:00";
        // Both labels cut fractions instead of rounding: 59.9 shows as 00:59, and the 140.1
        // seconds left show as 02:20.
        QTest::newRow("whole seconds, cut") << 59.9 << 200.0 << "00:59"
                                            << "-02:20";
        // 187.5 is 3 minutes and 7.5 seconds; the 52.5 seconds that remain are cut to 52.
        QTest::newRow("minutes and seconds") << 187.5 << 240.0 << "03:07"
                                             << "-00:52";
        // There is no hours field. 6000 seconds are 100 minutes, and the minutes part simply grows
        // to three digits.
        QTest::newRow("over 99 minutes") << 6000.0 << 6065.0 << "100:00"
                                         << "-01:05";
        QTest::newRow("past the end") << 300.0 << 200.0 << "05:00"
                                      << "-00:00";
        // The clock stops at zero, but the remaining time still counts from the real position: 65
        // minus -3 is 68 seconds, shown as 01:08.
        QTest::newRow("negative position") << -3.0 << 65.0 << "00:00"
                                           << "-01:08";
        // An unreadable position counts as 0 in both labels, so the full 65 seconds remain.
        QTest::newRow("NaN position") << kNaN << 65.0 << "00:00"
                                      << "-01:05";
        QTest::newRow("infinite position") << kInf << 65.0 << "00:00"
                                           << "-01:05";
        // Without a usable duration nothing can remain, while the clock still shows the position.
        QTest::newRow("NaN duration") << 10.0 << kNaN << "00:10"
                                      << "-00:00";
        QTest::newRow("infinite duration") << 10.0 << kInf << "00:10"
                                           << "-00:00";
    }
    void time_labels() {
        QFETCH(double, position);
        QFETCH(double, duration);
        QFETCH(QString, time);
        QFETCH(QString, remain);
        QCOMPARE(format_clock(position), time);
        QCOMPARE(format_remaining(position, duration), remain);
    }

    void pitch_data() {
        QTest::addColumn<int>("value");
        QTest::addColumn<double>("speed");
        QTest::addColumn<QString>("text");
        QTest::addColumn<OptDouble>("base");
        QTest::addColumn<int>("bpm"); // -1: the label keeps its text
        QTest::newRow("centre") << 0 << 1.0 << "0.00%" << OptDouble{} << -1;
        // Speed is 1 plus the value divided by 200, so 50 gives 1.25 and a base of 120 becomes
        // 150. The text prints the value itself with two decimals, not the change in speed.
        QTest::newRow("up half") << 50 << 1.25 << "50.00%" << OptDouble{120.0} << 150;
        // The slider's low end halves the speed: 120 becomes 60, and playback does not stop.
        QTest::newRow("lowest") << -100 << 0.5 << "-100.00%" << OptDouble{120.0} << 60;
        // 125 times 1.5 is 187.5, which lands on 188.
        QTest::newRow("half goes to even, up")
            << 100 << 1.5 << "100.00%" << OptDouble{125.0} << 188;
        // 130 times 0.75 is 97.5, which lands on 98.
        QTest::newRow("half goes to even, down")
            << -50 << 0.75 << "-50.00%" << OptDouble{130.0} << 98;
        // A base of 0 means the tempo is unknown. Multiplying it would put a false 0 on the label,
        // so no number comes back.
        QTest::newRow("zero base is no tempo") << 20 << 1.1 << "20.00%" << OptDouble{0.0} << -1;
        QTest::newRow("NaN base is no tempo") << 20 << 1.1 << "20.00%" << OptDouble{kNaN} << -1;
    }
    void pitch() {
        QFETCH(int, value);
        QFETCH(double, speed);
        QFETCH(QString, text);
        QFETCH(OptDouble, base);
        QFETCH(int, bpm);
        QCOMPARE(pitch_speed(value), speed);
        QCOMPARE(pitch_text(value), text);
        const std::optional<int> shown = pitch_bpm(base, pitch_speed(value));
        // The rows use -1 for "no number", which is not a tempo any of them expects.
        QCOMPARE(shown.value_or(-1), bpm);
    }

    void seek_mapping_data() {
        QTest::addColumn<double>("x");
        QTest::addColumn<int>("width");
        QTest::addColumn<double>("length");
        QTest::addColumn<double>("ratio");
        QTest::addColumn<double>("target"); // -1: no seek
        // 200 of 400 pixels is a ratio of 0.5, and half of 200 seconds is 100.
        QTest::newRow("middle") << 200.0 << 400 << 200.0 << 0.5 << 100.0;
        QTest::newRow("left edge") << 0.0 << 400 << 200.0 << 0.0 << 0.0;
        // A seek stops 0.25 seconds short of the end, so the right edge of a 200 second track
        // gives 199.75.
        QTest::newRow("right edge stays before the end") << 400.0 << 400 << 200.0 << 1.0 << 199.75;
        QTest::newRow("left of the strip") << -20.0 << 400 << 200.0 << 0.0 << 0.0;
        // 450 of 400 pixels is held at a ratio of 1, and the same margin turns 10 seconds into
        // 9.75.
        QTest::newRow("right of the strip") << 450.0 << 400 << 10.0 << 1.0 << 9.75;
        // A strip with no width yet must not cause a division by zero; x at 10 comes out as the
        // right edge.
        QTest::newRow("zero width") << 10.0 << 0 << 200.0 << 1.0 << 199.75;
        // An unreadable x is taken as the left edge, so the result is a seek to the start and not
        // a refusal.
        QTest::newRow("unreadable x") << kNaN << 400 << 200.0 << 0.0 << 0.0;
        // A length of exactly 1 second is already refused. The ratio is still worked out, because
        // it does not depend on the length.
        QTest::newRow("length of 1 s is too short") << 200.0 << 400 << 1.0 << 0.5 << -1.0;
        QTest::newRow("no length") << 200.0 << 400 << 0.0 << 0.5 << -1.0;
        // An infinite length has no end to measure against, so it is refused like a missing one.
        QTest::newRow("infinite length") << 200.0 << 400 << kInf << 0.5 << -1.0;
    }
    void seek_mapping() {
        QFETCH(double, x);
        QFETCH(int, width);
        QFETCH(double, length);
        QFETCH(double, ratio);
        QFETCH(double, target);
        QCOMPARE(wave_ratio(x, width), ratio);
        QCOMPARE(wave_seek_target(wave_ratio(x, width), length).value_or(-1.0), target);
    }

    void seek_target_ignores_unreadable_ratio() {
        // Passed in directly, because wave_ratio() turns an unreadable x into 0 and would hide
        // this case. Here NaN gives no target at all.
        QVERIFY(!wave_seek_target(kNaN, 200.0));
        // The target function limits the ratio itself and does not count on its caller: 7 is
        // treated as 1.
        QCOMPARE(*wave_seek_target(7.0, 200.0), 199.75);
    }

    void position_update_data() {
        QTest::addColumn<OptDouble>("position");
        QTest::addColumn<OptDouble>("duration");
        QTest::addColumn<double>("current");
        QTest::addColumn<bool>("stored");
        QTest::addColumn<double>("new_position");
        QTest::addColumn<double>("new_duration");
        QTest::newRow("plain") << OptDouble{30.0} << OptDouble{200.0} << 1.0 << true << 30.0
                               << 200.0;
        // A duration of 0 is not stored; the current 1.0 stays in its place.
        QTest::newRow("zero duration keeps 1.0")
            << OptDouble{30.0} << OptDouble{0.0} << 1.0 << true << 30.0 << 1.0;
        // A current duration kept this way is raised to at least 1.0, so 0.5 becomes 1.0.
        QTest::newRow("short current duration draws against 1.0")
            << OptDouble{0.2} << OptDouble{0.0} << 0.5 << true << 0.2 << 1.0;
        // With no duration reported the known 180 seconds stay, and only the position moves.
        QTest::newRow("no duration keeps the current one")
            << OptDouble{5.0} << OptDouble{} << 180.0 << true << 5.0 << 180.0;
        // A negative duration counts as none. The current one is 0 here, so the floor of 1.0
        // applies.
        QTest::newRow("negative duration")
            << OptDouble{5.0} << OptDouble{-3.0} << 0.0 << true << 5.0 << 1.0;
        QTest::newRow("no position is 0")
            << OptDouble{} << OptDouble{200.0} << 1.0 << true << 0.0 << 200.0;
        // The floor belongs to the fallback alone: a reported duration of 0.5 is kept as it is.
        QTest::newRow("a short positive duration stands")
            << OptDouble{0.2} << OptDouble{0.5} << 1.0 << true << 0.2 << 0.5;
        // One value that is not finite rejects the whole update, even if the other is good. The
        // last two columns are mere fillers in these rows, as nothing is compared when nothing is
        // stored. Compare the row with no position, which is accepted and read as 0.
        QTest::newRow("NaN position ignored")
            << OptDouble{kNaN} << OptDouble{200.0} << 1.0 << false << 0.0 << 0.0;
        QTest::newRow("infinite position ignored")
            << OptDouble{kInf} << OptDouble{200.0} << 1.0 << false << 0.0 << 0.0;
        QTest::newRow("infinite duration ignored")
            << OptDouble{5.0} << OptDouble{kInf} << 1.0 << false << 0.0 << 0.0;
        QTest::newRow("NaN duration ignored")
            << OptDouble{5.0} << OptDouble{kNaN} << 1.0 << false << 0.0 << 0.0;
    }
    void position_update() {
        QFETCH(OptDouble, position);
        QFETCH(OptDouble, duration);
        QFETCH(double, current);
        QFETCH(bool, stored);
        QFETCH(double, new_position);
        QFETCH(double, new_duration);
        const std::optional<WavePosition> out =
            normalise_wave_position(position, duration, current);
        QCOMPARE(out.has_value(), stored);
        // The result may be empty, and then there is no position or duration to read.
        if (out) {
            QCOMPARE(out->position, new_position);
            QCOMPARE(out->duration, new_duration);
        }
    }

    void repaint_throttle_data() {
        QTest::addColumn<int>("last_x");
        QTest::addColumn<int>("new_x");
        QTest::addColumn<double>("elapsed");
        QTest::addColumn<bool>("repaint");
        // Two separate reasons allow a repaint: the marker has moved at least 3 pixels, or enough
        // time has passed. Two pixels after 50 ms meet neither.
        QTest::newRow("2 px after 50 ms") << 100 << 102 << 0.05 << false;
        QTest::newRow("3 px after 50 ms") << 100 << 103 << 0.05 << true;
        // Distance counts in both directions, so 3 pixels back repaint after just 10 ms.
        QTest::newRow("3 px back") << 100 << 97 << 0.01 << true;
        // With no movement the time limit decides, and it lies above 110 ms but is reached by 120
        // ms.
        QTest::newRow("still after 110 ms") << 100 << 100 << 0.11 << false;
        QTest::newRow("still after 120 ms") << 100 << 100 << 0.12 << true;
        // The start value -999 is far from any place on the strip, so the first paint goes through
        // with no time elapsed.
        QTest::newRow("nothing painted yet") << -999 << 0 << 0.0 << true;
    }
    void repaint_throttle() {
        QFETCH(int, last_x);
        QFETCH(int, new_x);
        QFETCH(double, elapsed);
        QFETCH(bool, repaint);
        // Both times are given on one clock, starting at 500 seconds, so the difference between
        // them is what counts.
        QCOMPARE(wave_needs_repaint(last_x, 500.0, new_x, 500.0 + elapsed), repaint);
    }

    void bars() {
        // One bar for every 10 pixels, cut down, but never fewer than one: 100 gives 10, while 9
        // and 0 both give 1.
        QCOMPARE(wave_bar_count(100), 10);
        QCOMPARE(wave_bar_count(9), 1);
        QCOMPARE(wave_bar_count(0), 1);
        const QList<double> first = {0.3, 0.42, 0.55, 0.67, 0.79, 0.92, 0.34};
        for (int i = 0; i < first.size(); ++i)
            QVERIFY2(qAbs(wave_bar_factor(i) - first.at(i)) < 0.006,
                     qPrintable(QString::number(i)));
        // The pattern repeats every 17 bars, so bar 17 equals bar 0 and bar 20 equals bar 3.
        QCOMPARE(wave_bar_factor(17), wave_bar_factor(0));
        QCOMPARE(wave_bar_factor(20), wave_bar_factor(3));
        for (int i = 0; i < 200; ++i)
            QVERIFY(wave_bar_factor(i) >= 0.3 && wave_bar_factor(i) < 1.0);
    }

    void progress_data() {
        QTest::addColumn<double>("position");
        QTest::addColumn<double>("duration");
        QTest::addColumn<double>("progress");
        QTest::newRow("half") << 50.0 << 100.0 << 0.5;
        // A duration of 0 is replaced by 1, which avoids the division by zero: 0.5 over 1 is 0.5.
        QTest::newRow("zero duration counts as 1") << 0.5 << 0.0 << 0.5;
        QTest::newRow("past the end") << 130.0 << 100.0 << 1.0;
        QTest::newRow("negative") << -5.0 << 100.0 << 0.0;
        QTest::newRow("NaN position") << kNaN << 100.0 << 0.0;
        // An infinite position counts as unreadable and gives 0. It is not treated as a position
        // past the end, which would give 1.
        QTest::newRow("infinite position") << kInf << 100.0 << 0.0;
        // An infinite duration does not shrink the progress to 0; the strip shows as full.
        QTest::newRow("infinite duration") << 5.0 << kInf << 1.0;
    }
    void progress() {
        QFETCH(double, position);
        QFETCH(double, duration);
        QFETCH(double, progress);
        QCOMPARE(wave_progress(position, duration), progress);
    }

    void deck_styles_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("style");
        QTest::addColumn<bool>("disc");
        QTest::addColumn<int>("min_h");
        QTest::addColumn<int>("max_h");
        QTest::addColumn<int>("text_w");
        QTest::addColumn<bool>("big_time");
        QTest::newRow("prodj") << "prodj"
                               << "prodj" << false << 70 << 100 << 280 << true;
        // Case is ignored in the name asked for, and the style comes back under its lower-case
        // name.
        QTest::newRow("upper case") << "GLASS"
                                    << "glass" << true << 48 << 70 << 220 << false;
        QTest::newRow("minimal") << "minimal"
                                 << "minimal" << false << 56 << 80 << 300 << true;
        QTest::newRow("hybrid") << "Hybrid"
                                << "hybrid" << true << 60 << 90 << 220 << false;
        QTest::newRow("classic") << "classic"
                                 << "classic" << true << 40 << 60 << 200 << false;
        // An empty name falls back to classic, and so does the unknown one below, so a caller
        // always gets sizes it can use.
        QTest::newRow("empty") << ""
                               << "classic" << true << 40 << 60 << 200 << false;
        QTest::newRow("unknown") << "neon"
                                 << "classic" << true << 40 << 60 << 200 << false;
    }
    void deck_styles() {
        QFETCH(QString, name);
        QFETCH(QString, style);
        QFETCH(bool, disc);
        QFETCH(int, min_h);
        QFETCH(int, max_h);
        QFETCH(int, text_w);
        QFETCH(bool, big_time);
        const DeckStyle got = deck_style_for(name);
        QCOMPARE(got.name, style);
        QCOMPARE(got.disc_shown, disc);
        QCOMPARE(got.strip_min_height, min_h);
        QCOMPARE(got.strip_max_height, max_h);
        QCOMPARE(got.text_max_width, text_w);
        // The large digits appear in the two styles without a disc; the others get an empty style
        // and keep the label's normal font.
        QCOMPARE(got.time_style,
                 big_time ? QStringLiteral("font-size: 22px; font-weight: bold;") : QString());
    }

    void listed_extensions_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("listed");
        for (const char* ext : {"mp3", "mp4", "wav", "flac", "aac", "ogg", "webm", "mkv", "avi",
                                "mov", "m4a", "wma", "cdg", "bin"})
            QTest::newRow(ext) << QStringLiteral("/m/song.%1").arg(QLatin1String(ext)) << true;
        // The extension is compared without regard to case.
        QTest::newRow("upper case") << "/m/SONG.MP3" << true;
        QTest::newRow("text") << "/m/notes.txt" << false;
        // The file is called "mp3" and has no dot, so it has no extension to match.
        QTest::newRow("no extension") << "/m/mp3" << false;
        // Only the last part of the path counts. The folder ends in .mp3, but the file in it has
        // no extension.
        QTest::newRow("dotted folder, plain file") << "/m/x.mp3/readme" << false;
        // The last extension decides, so an unfinished download ending in .part is not taken for
        // an mp3.
        QTest::newRow("double extension") << "/m/a.mp3.part" << false;
    }
    void listed_extensions() {
        QFETCH(QString, path);
        QFETCH(bool, listed);
        QCOMPARE(is_listed_deck_media(path), listed);
    }

    void drop_choice_data() {
        QTest::addColumn<QStringList>("links"); // "@name" is a file of the test folder
        QTest::addColumn<OptString>("text");
        QTest::addColumn<QString>("picked"); // "@name" likewise; empty: refused
        QTest::newRow("one listed file") << QStringList{"@a.mp3"} << OptString{} << "@a.mp3";
        // The first link with a listed extension wins: notes.txt exists but is passed over, and
        // c.mp4 is not reached because b.wav comes before it.
        QTest::newRow("second of three listed")
            << QStringList{"@notes.txt", "@b.wav", "@c.mp4"} << OptString{} << "@b.wav";
        QTest::newRow("skip unlisted before listed")
            << QStringList{"@notes.txt", "@song.CDG"} << OptString{} << "@song.CDG";
        QTest::newRow("txt link alone") << QStringList{"@notes.txt"} << OptString{} << "";
        // A listed extension is not enough; gone.mp3 is never written to the folder.
        QTest::newRow("missing file") << QStringList{"@gone.mp3"} << OptString{} << "";
        // The folder really exists under a name ending in .mp3, so the choice must ask for a file
        // and not just for something at that path.
        QTest::newRow("folder") << QStringList{"@dir.mp3"} << OptString{} << "";
        QTest::newRow("web link") << QStringList{"https://example.com/v?id=1"} << OptString{}
                                  << "https://example.com/v?id=1";
        QTest::newRow("file before link")
            << QStringList{"@a.mp3", "http://example.com/x"} << OptString{} << "@a.mp3";
        QTest::newRow("other scheme")
            << QStringList{"ftp://example.com/a.mp3"} << OptString{} << "";
        // Text is trimmed and then needs only to name an existing file. The same notes.txt is
        // refused as a link but accepted as text.
        QTest::newRow("text of an existing txt path")
            << QStringList{} << OptString{"  @notes.txt\n"} << "@notes.txt";
        QTest::newRow("text of a link")
            << QStringList{} << OptString{" http://example.com/a "} << "http://example.com/a";
        QTest::newRow("text of a missing path") << QStringList{} << OptString{"@gone.mp3"} << "";
        QTest::newRow("plain words") << QStringList{} << OptString{"hello"} << "";
        // A link that is refused does not end the search. The text is tried next, and its looser
        // rule lets the same file through.
        QTest::newRow("links first, then text")
            << QStringList{"@notes.txt"} << OptString{"@notes.txt"} << "@notes.txt";
    }
    void drop_choice() {
        QFETCH(QStringList, links);
        QFETCH(OptString, text);
        QFETCH(QString, picked);
        // Static, so the rows share one folder instead of making a new one each time. The files
        // are simply written again for each row.
        static const QString dir = test::env().make_dir(QStringLiteral("drops"));
        for (const char* name : {"a.mp3", "b.wav", "c.mp4", "notes.txt", "song.CDG"})
            QVERIFY(test::write_text(QDir(dir).filePath(QLatin1String(name)), "x"));
        QVERIFY(QDir(dir).mkpath(QStringLiteral("dir.mp3")));
        // Works on its own copy, so a fetched value is not altered. Strings without "@", such as
        // web links and the empty string, pass through unchanged, which is why the expected result
        // can go through it too.
        const auto local = [&](QString s) {
            s.replace(QLatin1Char('@'), dir + QLatin1Char('/'));
            return s;
        };
        QList<QUrl> urls;
        for (const QString& link : links)
            urls << (link.startsWith(QLatin1Char('@')) ? QUrl::fromLocalFile(local(link))
                                                       : QUrl(link));
        if (text) text = local(*text);
        const OptString got = pick_deck_drop(urls, text);
        // A refusal is compared as an empty string, which is how the table writes it.
        QCOMPARE(got.value_or(QString()), local(picked));
    }

    void video_mode_text_data() {
        QTest::addColumn<bool>("is_video");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");
        // Ten digits, 26 letters and four capitals make 40 characters; the first 25 end at the
        // letter "o".
        const QString forty = QStringLiteral("0123456789abcdefghijklmnopqrstuvwxyzABCD");
        QTest::newRow("40 characters") << true << forty << "VIDEO: " + forty.left(25);
        QTest::newRow("short") << true << "Clip"
                               << "VIDEO: Clip";
        // Each of these characters takes two UTF-16 units in a QString. A plain left(25) would cut
        // the thirteenth one in half, so the limit has to count whole characters.
        QTest::newRow("astral characters count once")
            << true << QString::fromUtf8("🎤🎤🎤🎤🎤🎤🎤🎤🎤🎤🎤🎤🎤🎤🎤🎤🎤🎤🎤🎤🎤🎤🎤🎤🎤🎤🎤")
            << QString::fromUtf8("VIDEO: 🎤🎤🎤🎤🎤🎤🎤🎤🎤🎤🎤🎤🎤🎤🎤🎤🎤🎤🎤🎤🎤🎤🎤🎤🎤");
        QTest::newRow("audio") << false << "Clip"
                               << "Audio - Static background";
    }
    void video_mode_text() {
        QFETCH(bool, is_video);
        QFETCH(QString, name);
        QFETCH(QString, shown);
        // The namespace is written out because the slot has the same name and would hide the
        // function here.
        QCOMPARE(morvelin::video_mode_text(is_video, name), shown);
    }

    void audio_filter_cycle() {
        AudioFilterState state = AudioFilterState::Off;
        const QStringList names = {"af_btn_med", "af_btn_hi", "af_btn_off", "af_btn_med"};
        const QStringList texts = {"AF: MED", "AF: HI", "AF: OFF", "AF: MED"};
        const QStringList words = {"naranja", "verde", "gris", "naranja"};
        // Four steps for three states, so the last one shows that the cycle goes from OFF back to
        // MED.
        for (int i = 0; i < names.size(); ++i) {
            state = next_audio_filter(state);
            const AudioFilterLook look = audio_filter_look(state);
            QCOMPARE(look.object_name, names.at(i));
            QCOMPARE(look.text, texts.at(i));
            QCOMPARE(look.colour_word, words.at(i));
        }
    }

    void audio_filter_hand_out() {
        // One click (MED), then two loads: MED, then nothing.
        AudioFilterState handed = AudioFilterState::Off;
        // The second argument is updated by the call, and that is why the same request finds
        // nothing to hand out two lines later.
        QCOMPARE(hand_out_audio_filter(AudioFilterState::Med, handed), AudioFilterState::Med);
        QCOMPARE(handed, AudioFilterState::Med);
        QVERIFY(!hand_out_audio_filter(AudioFilterState::Med, handed));
        // Three clicks back to OFF before any load: nothing to hand out.
        handed = AudioFilterState::Off;
        AudioFilterState pending = AudioFilterState::Off;
        for (int i = 0; i < 3; ++i)
            pending = next_audio_filter(pending);
        // Pending has gone through MED and HI back to OFF. It equals what was last handed out, so
        // the load has nothing to change.
        QVERIFY(!hand_out_audio_filter(pending, handed));
    }
};

MORVELIN_TEST_MAIN_CORE(TestPanelRules)
#include "tst_panel_rules.moc"
