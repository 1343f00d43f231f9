// ctest-labels: unit
// The media cache: video ids, the cache folder and its private fallback, the age and size rules,
// the purge, and the download and stream-link runs against the stand-in yt-dlp.

#include "core/clock.h"
#include "core/discovery.h"
#include "core/media_cache.h"
#include "support/fake_ytdlp.h"
#include "support/media_cache_fixtures.h"
#include "support/stdout_capture.h"
#include "support/test_env.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QtTest/QtTest>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace morvelin;
using namespace morvelin::test;

namespace {

// The list parameter is there on purpose: it must not change the id, and the link must still reach
// the program whole, with --no-playlist beside it.
const QString kWatch = QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ&list=PL123");
const QString kId = QStringLiteral("dQw4w9WgXcQ");
// This has to equal the first format of the first download round character for character, because
// the fake's rules and the expected argument list both use it. The second round starts with a
// different, longer format.
const QString kFirstFormat =
    QStringLiteral("best[acodec!=none][vcodec!=none][height<=720][ext=mp4]/"
                   "best[acodec!=none][vcodec!=none][height<=720]/best[height<=720]/best");

// Gives the value after the first occurrence of the option, or an empty string when the option is
// absent or is the last argument, so a comparison fails instead of reading past the end.
QString arg_after(const QStringList& args, const QString& option) {
    const int i = args.indexOf(option);
    return i >= 0 && i + 1 < args.size() ? args.at(i + 1) : QString();
}

bool any_line_starts(const QStringList& lines, const QString& prefix) {
    for (const QString& line : lines)
        if (line.startsWith(prefix)) return true;
    return false;
}

} // namespace

// Each test function or data row starts with an empty cache folder and a manual clock. Tests fill
// the folder through place() or let a fake yt-dlp write into it, driven by rules from
// write_rule(), then check the returned path, the recorded calls and the captured log lines.
// Clock, tools and environment are global to the process, so cleanup() puts them back after each
// run.
class MediaCacheTest : public QObject {
    Q_OBJECT

    ManualClock _clock;
    QString _mp4; // a generated video larger than the size floor
    QByteArray _saved_home;
    QByteArray _saved_tmpdir;
    // Owns the fake behind the reference that fake() hands out; that reference is dead after the
    // next fake() call or after cleanup().
    std::unique_ptr<FakeYtDlp> _fake;
    int _fake_count = 0;

    // Asked anew on each call, because some tests move HOME and TMPDIR and the folder follows
    // them.
    QString cache() const { return _yt_cache_dir(); }

    // A file in the cache with `bytes` bytes, modified `age` seconds before the manual clock.
    QString place(const QString& name, qint64 bytes, double age) {
        const QString path = QDir(cache()).filePath(name);
        QFile file(path);
        // The empty path tells the caller that nothing was placed; hit_rules() checks for it
        // before it trusts a miss.
        if (!file.open(QIODevice::WriteOnly)) return {};
        file.write(QByteArray(bytes, 'x'));
        // The bytes must be on disk before the time is set. Left in the buffer, they would be
        // written when the file closes, and that write would move the modification time to now.
        file.flush();
        const qint64 when = static_cast<qint64>(_clock.wall() - age);
        file.setFileTime(QDateTime::fromSecsSinceEpoch(when), QFileDevice::FileModificationTime);
        return path;
    }

    // The counter gives each fake a folder of its own, so nothing is shared between two fakes in
    // one run of the program.
    FakeYtDlp& fake() {
        _fake = std::make_unique<FakeYtDlp>(
            env().make_dir(QStringLiteral("fake%1").arg(++_fake_count)));
        return *_fake;
    }

    ordered_json write_rule(const QStringList& when, const QString& ext, int exit_code = 0) {
        ordered_json w{{"ext", ext.toStdString()}};
        // A partial file gets 60000 filler bytes, which is above the size floor, so it can only be
        // turned down for its name. Other extensions copy the generated video, so that the result
        // is real media.
        if (ext.endsWith(QLatin1String(".part")))
            w["bytes"] = 60000;
        else
            w["source"] = _mp4.toStdString();
        ordered_json rule{{"write", w}, {"exit", exit_code}};
        // An empty `when` stays an empty array; the tests pass such rules to set_default(), where
        // no argument has to match.
        rule["when"] = ordered_json::array();
        for (const QString& text : when)
            rule["when"].push_back(text.toStdString());
        return rule;
    }

private Q_SLOTS:
    void initTestCase() {
        _saved_home = qgetenv("HOME");
        _saved_tmpdir = qgetenv("TMPDIR");
        _mp4 = cacheable_video(env().make_dir(QStringLiteral("media")) + "/clip.mp4");
        QVERIFY2(!_mp4.isEmpty(), "ffmpeg could not make the test video");
        // If the video were not above the floor, the cache would turn down finished downloads for
        // their size and the download tests would fail for the wrong reason.
        QVERIFY(QFileInfo(_mp4).size() > kYtCacheMinBytes);
    }

    void init() {
        // Whole seconds keep the ages exact, since place() cuts off fractions. Starting from the
        // real time also makes files written by the fake look new to the manual clock.
        _clock.set_wall(static_cast<double>(QDateTime::currentSecsSinceEpoch()));
        set_clock(&_clock);
        const QString dir = cache();
        // This check must come before the removal: an empty path given to QDir means the current
        // directory, which would then be deleted with all its contents.
        QVERIFY(!dir.isEmpty());
        QDir(dir).removeRecursively();
        // The folder is made again at once, because place() opens files in it and does not create
        // it.
        QVERIFY(QDir().mkpath(dir));
    }

    // Qt Test runs this after each data row, also when the row failed or was skipped, so a changed
    // HOME or clock does not leak into the next one.
    void cleanup() {
        set_clock(nullptr);
        _fake.reset();
        tools().YTDLP_EXECUTABLE.reset();
        tools().YTDLP_AVAILABLE = false;
        qputenv("HOME", _saved_home);
        // A null value means TMPDIR was not set at all. Writing it back as an empty string would
        // leave the variable defined, which is a different state.
        if (_saved_tmpdir.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", _saved_tmpdir);
    }

    void video_id_of_each_link_form_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("id");
        QTest::newRow("watch with list") << kWatch << kId;
        QTest::newRow("short link") << "https://youtu.be/dQw4w9WgXcQ?t=42" << kId;
        QTest::newRow("v after other keys")
            << "https://m.youtube.com/watch?feature=share&v=dQw4w9WgXcQ" << kId;
        // This id has ten characters with an underscore and a hyphen, so neither a fixed length of
        // eleven nor letters and digits alone would do.
        QTest::newRow("shorts") << "https://www.youtube.com/shorts/ab_CD-12ef"
                                << "ab_CD-12ef";
        // The run has 26 letters and is cut after 20, at "t".
        QTest::newRow("run longer than 20")
            << "https://www.youtube.com/watch?v=abcdefghijklmnopqrstuvwxyz"
            << "abcdefghijklmnopqrst";
        // This link and the next yield no id: "abc" is too short, and /embed/ is not a recognised
        // form although its last part has eight characters. Both get a name of 16 hex digits
        // instead, and the fixed values require the same link to give the same name in every run.
        QTest::newRow("id too short") << "https://www.youtube.com/watch?v=abc"
                                      << "2bcfcb4558d47797";
        QTest::newRow("no id form") << "https://www.youtube.com/embed/xyz12345"
                                    << "58e2ea1a2773e57a";
    }
    void video_id_of_each_link_form() {
        QFETCH(QString, url);
        QFETCH(QString, id);
        QCOMPARE(_yt_video_id(url), id);
    }

    void cache_folder_is_in_the_home_folder() {
        QCOMPARE(cache(), QDir(qEnvironmentVariable("HOME")).filePath(".trevasko/yt_cache"));
        QVERIFY(QFileInfo(cache()).isDir());
    }

    // The setup word picks the state of the fallback folder before the lookup. An octal number is
    // its mode, and "none" leaves it missing so that the code has to create it.
    void temporary_fallback_must_be_private_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("created fresh") << "none" << true;
        QTest::newRow("ours and private") << "0700" << true;
        QTest::newRow("open to the group") << "0750" << false;
        QTest::newRow("open to everyone") << "0777" << false;
        QTest::newRow("a link to a private folder") << "symlink" << false;
        QTest::newRow("a plain file") << "file" << false;
        QTest::newRow("another user's") << "foreign" << false;
    }
    void temporary_fallback_must_be_private() {
        QFETCH(QString, setup);
        QFETCH(bool, accepted);
        // The skip comes before any folder or variable is touched.
        if (setup == "foreign" && ::geteuid() != 0)
            QSKIP("only root can give a folder to another user");
        // A file where the home cache folder's parent should be makes the home folder unusable.
        const QString home = env().make_dir(QStringLiteral("home-") + QTest::currentDataTag());
        QVERIFY(write_text(home + "/.trevasko", "not a folder"));
        const QString tmp = env().make_dir(QStringLiteral("tmp-") + QTest::currentDataTag());
        qputenv("HOME", QFile::encodeName(home));
        qputenv("TMPDIR", QFile::encodeName(tmp));
        const QString fallback = tmp + "/morvelin_yt_cache";
        const QByteArray native = QFile::encodeName(fallback);
        if (setup == "0700" || setup == "0750" || setup == "0777" || setup == "foreign") {
            QVERIFY(QDir().mkpath(fallback));
            // The mode is set explicitly because mkpath() is subject to the umask. The "foreign"
            // row also gets 0700, so the owner is the only thing that can cause its refusal.
            QCOMPARE(::chmod(native.constData(), setup == "0750"   ? 0750
                                                 : setup == "0777" ? 0777
                                                                   : 0700),
                     0);
            if (setup == "foreign") QCOMPARE(::chown(native.constData(), 65534, 65534), 0);
        } else if (setup == "symlink") {
            // The target itself is private and ours, so this row is refused only because the path
            // is a link.
            const QString target = env().make_dir(QStringLiteral("elsewhere"));
            QCOMPARE(::chmod(QFile::encodeName(target).constData(), 0700), 0);
            QVERIFY(QFile::link(target, fallback));
        } else if (setup == "file") {
            QVERIFY(write_text(fallback, "x"));
        }

        StdoutCapture out;
        const QString dir = _yt_cache_dir();
        // Both calls run while output is captured. Nothing was placed in the fallback, so the
        // lookup finds nothing in any row, and the log tells a refusal from a plain miss.
        const auto lookup = _yt_cache_lookup(kWatch);
        const QStringList lines = out.lines();
        QVERIFY(!lookup);
        if (accepted) {
            QCOMPARE(dir, fallback);
            struct stat st {};
            // lstat() looks at the entry itself and does not follow a link. The mode must be
            // exactly 0700, which for the fresh folder shows that it was created without group or
            // other access.
            QCOMPARE(::lstat(native.constData(), &st), 0);
            QCOMPARE(st.st_mode & 0777, 0700u);
            QVERIFY(!any_line_starts(lines, "[YT CACHE] lookup: "));
        } else {
            // A refusal is an empty path, not another folder, and the log line names the folder
            // that was refused.
            QCOMPARE(dir, QString());
            QVERIFY2(any_line_starts(lines, "[YT CACHE] lookup: refusing " + fallback),
                     qPrintable(lines.join('\n')));
        }
    }

    void refused_cache_folder_runs_no_download() {
        FakeYtDlp& yt = fake();
        // The fake would succeed at any download, so the missing path and the empty call list can
        // only come from the refused folder.
        yt.set_default(write_rule({}, "mp4"));
        const QString home = env().make_dir(QStringLiteral("home-refused"));
        QVERIFY(write_text(home + "/.trevasko", "not a folder"));
        const QString tmp = env().make_dir(QStringLiteral("tmp-refused"));
        QVERIFY(QDir().mkpath(tmp + "/morvelin_yt_cache"));
        QCOMPARE(::chmod(QFile::encodeName(tmp + "/morvelin_yt_cache").constData(), 0777), 0);
        qputenv("HOME", QFile::encodeName(home));
        qputenv("TMPDIR", QFile::encodeName(tmp));
        QVERIFY(!_yt_download_to_cache(kWatch).path);
        QVERIFY(yt.calls().isEmpty());
        QVERIFY(QDir(tmp + "/morvelin_yt_cache").isEmpty());
    }

    void hit_rules_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<double>("age");
        QTest::addColumn<double>("max_age");
        QTest::addColumn<bool>("hit");
        const QString mp4 = kId + ".mp4";
        // Size must be above 50000 bytes: 50001 is a hit, 50000 is not. Age may reach the maximum:
        // 36000 seconds is still a hit, 36001 is not.
        QTest::newRow("50001 bytes") << mp4 << qint64(50001) << 10.0 << kYtCacheMaxAge << true;
        QTest::newRow("50000 bytes") << mp4 << qint64(50000) << 10.0 << kYtCacheMaxAge << false;
        QTest::newRow("35999 s old") << mp4 << qint64(60000) << 35999.0 << kYtCacheMaxAge << true;
        QTest::newRow("36000 s old") << mp4 << qint64(60000) << 36000.0 << kYtCacheMaxAge << true;
        QTest::newRow("36001 s old") << mp4 << qint64(60000) << 36001.0 << kYtCacheMaxAge << false;
        // 101 seconds is far below the default maximum, so this row misses only because the
        // caller's own limit of 100 is used.
        QTest::newRow("own maximum") << mp4 << qint64(60000) << 101.0 << 100.0 << false;
        QTest::newRow("webm") << kId + ".webm" << qint64(60000) << 10.0 << kYtCacheMaxAge << true;
        // The four partial rows are large and young enough to be hits, so only the ending rules
        // them out, whatever its letter case.
        QTest::newRow("partial .part")
            << kId + ".mp4.part" << qint64(60000) << 10.0 << kYtCacheMaxAge << false;
        QTest::newRow("partial .PART")
            << kId + ".PART" << qint64(60000) << 10.0 << kYtCacheMaxAge << false;
        QTest::newRow("partial .ytdl")
            << kId + ".ytdl" << qint64(60000) << 10.0 << kYtCacheMaxAge << false;
        QTest::newRow("partial .temp")
            << kId + ".temp" << qint64(60000) << 10.0 << kYtCacheMaxAge << false;
        // The id must be the whole name before the dot; a mere prefix match would serve another
        // video's file.
        QTest::newRow("longer id")
            << kId + "X.mp4" << qint64(60000) << 10.0 << kYtCacheMaxAge << false;
    }
    void hit_rules() {
        QFETCH(QString, name);
        QFETCH(qint64, bytes);
        QFETCH(double, age);
        QFETCH(double, max_age);
        QFETCH(bool, hit);
        const QString path = place(name, bytes, age);
        QVERIFY(!path.isEmpty());
        const auto found = _yt_cache_lookup(kWatch, max_age);
        QCOMPARE(found.has_value(), hit);
        // The optional is read only on an expected hit, after the comparison above has shown that
        // it holds a value.
        if (hit) QCOMPARE(*found, path);
    }

    void lookup_skips_partials_and_folders_and_logs_the_hit() {
        // The partial file is newer than the finished one, so picking the newest file without
        // checking its name would return it.
        place(kId + ".mp4.part", 90000, 10);
        // A folder whose name matches the id and has a video ending must not be returned as a
        // file.
        QVERIFY(QDir(cache()).mkdir(kId + ".avi"));
        const QString path = place(kId + ".mp4", 90000, 150);
        StdoutCapture out;
        QCOMPARE(_yt_cache_lookup("https://youtu.be/" + kId).value_or(QString()), path);
        // The age is logged in minutes: 150 / 60 = 2.5.
        QVERIFY(out.lines().contains("[YT CACHE] HIT " + kId + ".mp4 age=2.5m"));
    }

    void purge_deletes_only_what_is_too_old() {
        place("old.mp4", 90000, 36001);
        // Partial files are purged by age as well, and their size does not matter.
        place("old.mp4.part", 10, 40000);
        place("kept.mp4", 90000, 35999);
        // Too small to be a cache hit, yet it stays: the purge looks at age alone.
        place("small.mp4", 10, 100);
        QVERIFY(QDir(cache()).mkdir("folder"));
        QFile::setPermissions(cache() + "/folder",
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        StdoutCapture out;
        _yt_cache_cleanup();
        const QStringList lines = out.lines();
        // Sorting by name makes the listing order fixed, so it can be compared as a list.
        QCOMPARE(QDir(cache()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name),
                 QStringList({"folder", "kept.mp4", "small.mp4"}));
        QVERIFY(lines.contains("[YT CACHE] deleted old: old.mp4"));
        QVERIFY(lines.contains("[YT CACHE] deleted old: old.mp4.part"));

        // With a limit of 200 seconds, kept.mp4 at 35999 goes and small.mp4 at 100 stays.
        _yt_cache_cleanup(200);
        QCOMPARE(QDir(cache()).entryList(QDir::Files), QStringList({"small.mp4"}));
    }

    void download_runs_the_first_format_with_every_option() {
        FakeYtDlp& yt = fake();
        // Only the first format has a rule, so success with a single call shows that it was tried
        // first.
        yt.add_rule(write_rule({kFirstFormat}, "mp4"));
        StdoutCapture out;
        const YtMediaResult result = _yt_download_to_cache(kWatch);
        const QStringList lines = out.lines();
        QCOMPARE(result.path.value_or(QString()), cache() + "/" + kId + ".mp4");
        // The plain program run gives no duration; that comes from the description printed in the
        // second round.
        QVERIFY(!result.duration);
        const auto calls = yt.calls();
        QCOMPARE(calls.size(), 1);
        // The whole list is compared, order included, so any added or moved option has to be
        // changed here too. yt-dlp fills in %(ext)s itself, which is why the path is known only
        // after the run. The "--" before the link ends the options.
        const QStringList expected{"--ignore-config",
                                   "--no-playlist",
                                   "--no-warnings",
                                   "--no-mtime",
                                   "-f",
                                   kFirstFormat,
                                   "-o",
                                   cache() + "/" + kId + ".%(ext)s",
                                   "--retries",
                                   "5",
                                   "--fragment-retries",
                                   "5",
                                   "--socket-timeout",
                                   "30",
                                   "--extractor-args",
                                   "youtube:player_client=android,ios,web",
                                   "--user-agent",
                                   yt_browser_user_agent(),
                                   "--",
                                   kWatch};
        QCOMPARE(calls.first(), expected);
        // The log shows just the first 40 characters of the format, followed by dots.
        QVERIFY(lines.contains("[YT CACHE] CLI download: fake-yt-dlp fmt=" + kFirstFormat.left(40) +
                               "..."));
        QVERIFY(lines.contains("[YT CACHE] CLI OK: " + kId + ".mp4"));
    }

    void download_reuses_a_cache_hit() {
        FakeYtDlp& yt = fake();
        yt.set_default(write_rule({}, "mp4"));
        // The cached file is a webm while the fake would write an mp4, so the returned path shows
        // which of the two was used.
        const QString path = place(kId + ".webm", 90000, 100);
        QCOMPARE(_yt_download_to_cache(kWatch).path.value_or(QString()), path);
        QVERIFY(yt.calls().isEmpty());
    }

    void partial_download_goes_on_to_the_next_format() {
        FakeYtDlp& yt = fake();
        // The run leaves a 60000-byte .part file and exits with 1. That file must not be taken for
        // the result, so the next format is tried.
        ordered_json partial = write_rule({kFirstFormat}, "mp4.part", 1);
        partial["stderr"] = "ERROR: unable to finish";
        yt.add_rule(partial);
        yt.add_rule(write_rule({"best[height<=480]/best"}, "mp4"));
        StdoutCapture out;
        const YtMediaResult result = _yt_download_to_cache(kWatch);
        const QStringList lines = out.lines();
        QCOMPARE(result.path.value_or(QString()), cache() + "/" + kId + ".mp4");
        const auto calls = yt.calls();
        QCOMPARE(calls.size(), 2);
        QCOMPARE(arg_after(calls.at(1), "-f"), QStringLiteral("best[height<=480]/best"));
        QVERIFY(lines.contains("[YT CACHE] CLI fail code=1: ERROR: unable to finish"));
    }

    void failed_runs_try_every_format_of_both_rounds() {
        FakeYtDlp& yt = fake();
        yt.set_default({{"exit", 1}, {"stderr", "ERROR: Video unavailable\n"}});
        StdoutCapture out;
        const YtMediaResult result = _yt_download_to_cache(kWatch);
        const QStringList lines = out.lines();
        QVERIFY(!result.path);
        const auto calls = yt.calls();
        // Three formats in each of two rounds make six runs.
        QCOMPARE(calls.size(), 6);
        QStringList formats;
        for (const QStringList& args : calls) {
            formats << arg_after(args, "-f");
            QVERIFY(args.contains("--no-mtime"));
            QCOMPARE(args.at(args.size() - 2), QStringLiteral("--"));
            QCOMPARE(args.last(), kWatch);
        }
        // Formats are tried in this order, with audio alone as the last resort of each round.
        QCOMPARE(formats.mid(0, 3), QStringList({kFirstFormat, "best[height<=480]/best",
                                                 "bestaudio[ext=m4a]/bestaudio/best"}));
        // The second round's first format has one more alternative, a stream with both codecs and
        // no height limit; its other two formats repeat the first round's.
        QCOMPARE(formats.mid(3),
                 QStringList({"best[acodec!=none][vcodec!=none][height<=720][ext=mp4]/"
                              "best[acodec!=none][vcodec!=none][height<=720]/"
                              "best[acodec!=none][vcodec!=none]/best[height<=720]/best",
                              "best[height<=480]/best", "bestaudio[ext=m4a]/bestaudio/best"}));
        // The second round also reads a JSON description from the program's output. yt-dlp
        // downloads nothing while printing one unless --no-simulate is given.
        for (const QStringList& args : calls.mid(3)) {
            QVERIFY(args.contains("--no-simulate"));
            QVERIFY(args.contains("--force-overwrites"));
            QCOMPARE(arg_after(args, "-o"), cache() + "/" + kId + ".%(ext)s");
            QVERIFY(args.contains("Accept-Language:en-US,en;q=0.9"));
        }
        QVERIFY(lines.contains("[YT CACHE] API try failed: ERROR: Video unavailable"));
        // After the last run the final error is repeated in a summary line, without the newline
        // that ended it in the program's output.
        QVERIFY(lines.contains("[YT CACHE] all download formats failed: ERROR: Video unavailable"));
    }

    void described_download_gives_the_duration() {
        FakeYtDlp& yt = fake();
        // First-round runs carry --user-agent and fail by this rule. The second round's first run
        // matches --no-simulate and succeeds, so there are 3 + 1 = 4 calls.
        yt.add_rule({{"when", {"--user-agent"}}, {"exit", 1}});
        ordered_json rule = write_rule({"--no-simulate"}, "webm");
        rule["stdout"] = "{\"id\": \"dQw4w9WgXcQ\", \"duration\": 212.5}\n";
        yt.add_rule(rule);
        StdoutCapture out;
        const YtMediaResult result = _yt_download_to_cache(kWatch);
        QCOMPARE(result.path.value_or(QString()), cache() + "/" + kId + ".webm");
        // The fallback of 0.0 turns a missing duration into a failed comparison instead of reading
        // an empty optional.
        QCOMPARE(result.duration.value_or(0.0), 212.5);
        QVERIFY(out.lines().contains("[YT CACHE] API OK: " + kId + ".webm dur=212.5"));
        QCOMPARE(yt.calls().size(), 4);
    }

    void without_the_extraction_library_only_the_program_runs() {
        FakeYtDlp& yt = fake();
        yt.set_default({{"exit", 1}});
        // Cleared after fake() and before the download. The second round is then left out, so
        // three runs remain of the six.
        tools().YTDLP_AVAILABLE = false;
        QVERIFY(!_yt_download_to_cache(kWatch).path);
        QCOMPARE(yt.calls().size(), 3);
    }

    void fresh_download_survives_lookup_and_purge() {
        // yt-dlp dates a download by the server's upload time unless told not to.
        set_clock(nullptr);
        FakeYtDlp& yt = fake();
        ordered_json rule = write_rule({kFirstFormat}, "mp4");
        // 400 days are 34560000 seconds against a maximum of 36000. If the file kept this date,
        // the lookup would miss it and the purge would delete it right after the download.
        rule["write"]["mtime"] = QDateTime::currentSecsSinceEpoch() - 400 * 86400;
        yt.add_rule(rule);
        const auto path = _yt_download_to_cache(kWatch).path;
        QVERIFY(path);
        QCOMPARE(_yt_cache_lookup(kWatch).value_or(QString()), *path);
        _yt_cache_cleanup();
        QVERIFY(QFileInfo::exists(*path));
    }

    void only_video_site_links_reach_the_program_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("watch") << kWatch << true;
        QTest::newRow("short link") << "https://youtu.be/dQw4w9WgXcQ" << true;
        // Scheme and host are compared without regard to letter case.
        QTest::newRow("upper-case scheme and host")
            << "HTTPS://WWW.YOUTUBE.COM/watch?v=dQw4w9WgXcQ" << true;
        QTest::newRow("music subdomain") << "http://music.youtube.com/watch?v=dQw4w9WgXcQ" << true;
        // A text that starts with a dash would be read by the program as an option.
        QTest::newRow("option") << "-o/tmp/planted" << false;
        QTest::newRow("option with value") << "--exec=touch /tmp/planted" << false;
        QTest::newRow("other host") << "https://evil.example/watch?v=dQw4w9WgXcQ" << false;
        // The site's domain has to be the end of the host name, not its beginning.
        QTest::newRow("host with the domain as prefix")
            << "https://youtube.com.evil.example/watch?v=dQw4w9WgXcQ" << false;
        // Everything before the @ is the user name, so the host here is evil.example.
        QTest::newRow("domain as user name")
            << "https://www.youtube.com@evil.example/watch?v=dQw4w9WgXcQ" << false;
        QTest::newRow("other scheme") << "ftp://www.youtube.com/watch?v=dQw4w9WgXcQ" << false;
        QTest::newRow("local file") << "file:///etc/passwd" << false;
        // yt-dlp itself accepts this search prefix, but it is no link to an item.
        QTest::newRow("search term") << "ytsearch:dQw4w9WgXcQ" << false;
        QTest::newRow("empty") << "" << false;
    }
    void only_video_site_links_reach_the_program() {
        QFETCH(QString, url);
        QFETCH(bool, accepted);
        QCOMPARE(is_video_site_item_link(url), accepted);
        // For accepted links only the check itself is tested; the runs below are for refused ones.
        if (accepted) return;
        FakeYtDlp& yt = fake();
        yt.set_default(write_rule({}, "mp4"));
        // With these rules both a download and a stream extraction would succeed if the program
        // were started, so empty results and an empty call list show that each entry point refuses
        // the link by itself.
        yt.add_rule({{"when", {"-J"}}, {"stdout", "{\"url\": \"https://r1.googlevideo.com/v\"}"}});
        StdoutCapture out;
        QVERIFY(!_yt_download_to_cache(url).path);
        QVERIFY(!_yt_extract_stream_with_retries(url).path);
        QVERIFY(yt.calls().isEmpty());
        QVERIFY(any_line_starts(out.lines(), "[YT CACHE] download refused: not a video-site link"));
    }

    void stream_link_of_a_description_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("link");
        QTest::newRow("direct link")
            << QByteArray("{'url': 'https://h/direct'}") << "https://h/direct";
        // The entry with both codecs wins although the audio-only one stands before it.
        QTest::newRow("requested: both codecs first")
            << QByteArray("{'requested_formats': ["
                          "{'url': 'https://h/audio', 'acodec': 'mp4a', 'vcodec': 'none'},"
                          "{'url': 'https://h/both', 'acodec': 'mp4a', 'vcodec': 'avc1'}]}")
            << "https://h/both";
        // An empty requested list falls through to `formats`, where the entry that names no codecs
        // is passed over for one that has both.
        QTest::newRow("formats when requested is empty")
            << QByteArray("{'requested_formats': [], 'formats': ["
                          "{'url': 'https://h/nocodec'},"
                          "{'url': 'https://h/both', 'acodec': 'opus', 'vcodec': 'vp9'}]}")
            << "https://h/both";
        // The first entry has both codecs but no link, so it cannot be used. Neither of the others
        // has both, and the first of them with a link is taken.
        QTest::newRow("first link when no entry has both")
            << QByteArray("{'formats': [{'acodec': 'mp4a', 'vcodec': 'avc1'},"
                          "{'url': 'https://h/audio', 'acodec': 'mp4a', 'vcodec': 'none'},"
                          "{'url': 'https://h/video', 'acodec': 'none', 'vcodec': 'avc1'}]}")
            << "https://h/audio";
        // Neither the direct value nor the format entry is a web address, so the result is empty
        // instead of a local path.
        QTest::newRow("not a web link")
            << QByteArray("{'url': '/etc/passwd', 'formats': ["
                          "{'url': 'file:///etc/passwd', 'acodec': 'a', 'vcodec': 'v'}]}")
            << "";
        QTest::newRow("nothing") << QByteArray("{'id': 'x'}") << "";
    }
    void stream_link_of_a_description() {
        QFETCH(QByteArray, json);
        // The replacement changes every apostrophe, so the rows cannot use one inside a value.
        QFETCH(QString, link);
        // The rows write JSON with single quotes.
        QCOMPARE(_yt_stream_link_of(ordered_json::parse(json.replace('\'', '"').toStdString())),
                 link);
    }

    void stream_extraction_goes_on_after_a_description_without_link() {
        FakeYtDlp& yt = fake();
        // The first attempt succeeds but describes no link, which must count as a failed attempt.
        // This narrower rule is added before the general -J rule, which would also fit that run.
        yt.add_rule({{"when", {"-f", "best[acodec!=none]"}}, {"stdout", "{\"id\": \"x\"}"}});
        yt.add_rule({{"when", {"-J"}},
                     {"stdout", "{\"url\": \"https://r1.googlevideo.com/v\", \"duration\": 61}"}});
        const YtMediaResult result = _yt_extract_stream_with_retries(kWatch);
        QCOMPARE(result.path.value_or(QString()), QStringLiteral("https://r1.googlevideo.com/v"));
        // The description holds the whole number 61, which must be accepted as a duration just
        // like a fraction.
        QCOMPARE(result.duration.value_or(0.0), 61.0);
        const auto calls = yt.calls();
        QCOMPARE(calls.size(), 2);
        QCOMPARE(arg_after(calls.at(1), "-f"), QStringLiteral("best"));
        for (const char* option : {"--skip-download", "--extractor-retries", "--no-playlist"})
            QVERIFY(calls.at(1).contains(option));
        // Extraction waits 25 seconds on a socket, where the download waits 30.
        QCOMPARE(arg_after(calls.at(1), "--socket-timeout"), QStringLiteral("25"));
        QCOMPARE(calls.at(1).mid(calls.at(1).size() - 2), QStringList({"--", kWatch}));
    }

    void stream_extraction_fails_after_three_attempts() {
        FakeYtDlp& yt = fake();
        yt.set_default({{"exit", 1}, {"stderr", "ERROR: Sign in to confirm\n"}});
        StdoutCapture out;
        QVERIFY(!_yt_extract_stream_with_retries(kWatch).path);
        // Each attempt ends with an error, and after the third the extraction gives up with no
        // path and logs the program's message.
        QCOMPARE(yt.calls().size(), 3);
        QVERIFY(out.lines().contains("[YT] stream extract failed: ERROR: Sign in to confirm"));
    }
};

MORVELIN_TEST_MAIN_CORE(MediaCacheTest)
#include "tst_media_cache.moc"
