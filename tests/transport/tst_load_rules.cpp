// ctest-labels: unit
#include "support/test_env.h"
#include "transport/load_rules.h"

#include <QSet>

using namespace morvelin;

namespace {

// A disk of the listed files only.
FileExists disk(const QStringList& files) {
    // The set compares names exactly, case included, so "/k/s.cdg" and "/k/s.CDG" are two
    // different files in these tests.
    const QSet<QString> present(files.begin(), files.end());
    // The set is captured by value because the returned function outlives this call; a reference
    // to the local set would dangle.
    return [present](const QString& path) { return present.contains(path); };
}

// A fixed time makes the ages in reuse_data() exact. Whole seconds of this size are held exactly
// by a double, so kNow - 35999 and kNow - 36000 fall on the intended sides of the limit.
constexpr double kNow = 1.8e9;

} // namespace

// QTest runs a slot once per row of the table that its _data partner fills. Rules that ask about
// files get a disk() function and the reuse rule gets kNow, so the results depend on neither real
// files nor the clock.
class TestLoadRules : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void extensions_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("ext");
        QTest::addColumn<bool>("video");
        QTest::addColumn<bool>("audio");
        // The extension comes back in lower case with its dot, which is the form the two extension
        // checks are given below.
        QTest::newRow("mp3") << "/m/a.MP3"
                             << ".mp3" << false << true;
        QTest::newRow("opus") << "/m/a.opus"
                              << ".opus" << false << true;
        QTest::newRow("mka") << "/m/a.mka"
                             << ".mka" << false << true;
        QTest::newRow("mpeg") << "/m/a.b.mpeg"
                              << ".mpeg" << true << false;
        QTest::newRow("ogv") << "/m/a.ogv"
                             << ".ogv" << true << false;
        // The two checks are not opposites: an extension can fail both. twin_kind_data() shows
        // that such a local file still counts as video after a load.
        QTest::newRow("m4v is neither") << "/m/a.m4v"
                                        << ".m4v" << false << false;
        QTest::newRow("bin is neither") << "/m/a.bin"
                                        << ".bin" << false << false;
        // The dot belongs to the folder, so the search for an extension has to stop at the last
        // slash.
        QTest::newRow("no extension") << "/m.d/song"
                                      << "" << false << false;
        // A leading dot starts the name, so ".mp3" here is a file name without an extension.
        QTest::newRow("hidden name") << "/m/.mp3"
                                     << "" << false << false;
    }
    void extensions() {
        QFETCH(QString, path);
        QFETCH(QString, ext);
        QFETCH(bool, video);
        QFETCH(bool, audio);
        QCOMPARE(lower_extension(path), ext);
        QCOMPARE(is_video_extension(ext), video);
        QCOMPARE(is_audio_extension(ext), audio);
    }

    void cdg_partner_data() {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("picked");
        QTest::addColumn<QString>("partner");
        // The wav is listed first, yet the mp3 is expected: the rule's own order of preference
        // decides, not the order of the files.
        QTest::newRow("mp3 before wav")
            << QStringList{"/k/s.wav", "/k/s.mp3", "/k/s.cdg"} << "/k/s.cdg"
            << "/k/s.mp3";
        // A .bin file is accepted as the sound of a cdg although extensions_data() shows it is no
        // audio extension, so the partner search cannot rely on is_audio_extension().
        QTest::newRow("only bin") << QStringList{"/k/s.bin", "/k/s.cdg"} << "/k/s.cdg"
                                  << "/k/s.bin";
        // The ending is recognised in upper case too. The cdg itself is not on this disk, so the
        // search does not depend on its presence.
        QTest::newRow("upper-case cdg") << QStringList{"/k/s.flac"} << "/k/s.CDG"
                                        << "/k/s.flac";
        QTest::newRow("none") << QStringList{"/k/s.cdg", "/k/other.mp3"} << "/k/s.cdg"
                              << "";
    }
    void cdg_partner() {
        QFETCH(QStringList, files);
        QFETCH(QString, picked);
        QFETCH(QString, partner);
        QVERIFY(ends_with_cdg(picked));
        // No partner is an empty optional, which value_or() turns into the empty text the table
        // uses.
        QCOMPARE(cdg_partner_audio(picked, disk(files)).value_or(QString()), partner);
    }

    void cdg_pair_test_data() {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("pair");
        // A path that ends in cdg counts as a pair by its name alone, in any mix of case and with
        // nothing on the disk.
        QTest::newRow("cdg itself") << QStringList{} << "/k/s.Cdg" << true;
        QTest::newRow("lower companion") << QStringList{"/k/s.cdg"} << "/k/s.mp3" << true;
        // The disk tells upper and lower case apart, so both spellings of the companion have to be
        // tried.
        QTest::newRow("upper companion") << QStringList{"/k/s.CDG"} << "/k/s.mp3" << true;
        QTest::newRow("alone") << QStringList{"/k/t.cdg"} << "/k/s.mp3" << false;
        // An empty path has an empty stem, and adding the ending would give ".cdg", which this
        // disk does hold. The path must be turned down before that lookup.
        QTest::newRow("empty") << QStringList{".cdg"} << "" << false;
    }
    void cdg_pair_test() {
        QFETCH(QStringList, files);
        QFETCH(QString, path);
        QFETCH(bool, pair);
        QCOMPARE(path_is_cdg_pair(path, disk(files)), pair);
    }

    void video_site_load_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("video_site");
        // The source name is enough by itself, even with a local path.
        QTest::newRow("source") << "YouTube"
                                << "/m/a.mp4" << true;
        // The host decides here although the source says local, and it is compared without regard
        // to case.
        QTest::newRow("domain") << "local"
                                << "https://WWW.YOUTUBE.COM/watch?v=abcdefghijk" << true;
        QTest::newRow("short host") << "url"
                                    << "https://youtu.be/abcdefghijk" << true;
        QTest::newRow("other link") << "url"
                                    << "https://example.org/a.mp4" << false;
        QTest::newRow("local") << "local"
                               << "/m/a.mp3" << false;
        // The domain's name inside a local path must not count, or a file in such a folder would
        // be treated as a fetch from the site.
        QTest::newRow("local folder named after the domain")
            << "local" << "/m/youtube.com rips/x.mp3" << false;
        QTest::newRow("local folder named after the short host")
            << "local" << "/m/youtu.be/x.mp3" << false;
        QTest::newRow("file link naming the domain")
            << "url" << "file:///m/youtube.com/x.mp3" << false;
    }
    void video_site_load() {
        QFETCH(QString, source);
        QFETCH(QString, path);
        QFETCH(bool, video_site);
        auto song = Song::make("T", "A", path, source);
        QCOMPARE(is_video_site_load(song.get(), path), video_site);
    }

    // The reuse rule at its boundaries.
    void reuse_data() {
        QTest::addColumn<QString>("direct");
        QTest::addColumn<bool>("prepared");
        QTest::addColumn<double>("age"); // < 0: no ready time
        QTest::addColumn<bool>("reused");
        const QString file = "/cache/id.mp4";
        const QString link = "https://r1.googlevideo.com/videoplayback?id=1";
        // The limit for a file is 36000 seconds and is itself already too old: 35999 passes and
        // 36000 does not.
        QTest::newRow("file 35999 s") << file << true << 35999.0 << true;
        QTest::newRow("file 36000 s") << file << true << 36000.0 << false;
        // A recent time does not help when the cached file is gone, so a file has to be looked up
        // on the disk as well.
        QTest::newRow("file missing") << "/cache/gone.mp4" << true << 10.0 << false;
        // A link gets the shorter limit of 1500 seconds and is not looked up on the disk, which
        // holds just the one cache file.
        QTest::newRow("link 1499 s") << link << true << 1499.0 << true;
        QTest::newRow("link 1500 s") << link << true << 1500.0 << false;
        QTest::newRow("not prepared") << file << false << 10.0 << false;
        QTest::newRow("no direct link") << "" << true << 10.0 << false;
        QTest::newRow("no ready time") << file << true << -1.0 << false;
    }
    void reuse() {
        QFETCH(QString, direct);
        QFETCH(bool, prepared);
        QFETCH(double, age);
        QFETCH(bool, reused);
        Song song;
        song.direct_url = direct;
        song._yt_prepared = prepared;
        // A negative age in the table means no ready time, stored as 0.0. The check below expects
        // the special unknown value for it, not an age of kNow seconds.
        song._yt_ready_ts = age < 0 ? 0.0 : kNow - age;
        QCOMPARE(may_reuse_prepared(song, kNow, disk({"/cache/id.mp4"})), reused);
        if (age < 0) QCOMPARE(prepared_age(song._yt_ready_ts, kNow), kUnknownPreparedAge);
    }

    void display_title_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("cdg");
        QTest::addColumn<QString>("shown");
        const QString t35 = QString(35, QLatin1Char('a'));
        QTest::newRow("35 whole") << t35 << false << t35.toUpper();
        QTest::newRow("36 cut") << t35 + "b" << false << t35.toUpper() + "...";
        QTest::newRow("cdg mark") << "Song" << true << "SONG [CD+G]";
        // The title has 36 characters but 38 UTF-16 units, as each microphone takes two. The cut
        // after 35 characters keeps 34 letters and one whole microphone; a cut after 35 units
        // would split a pair.
        QTest::newRow("cut keeps surrogate pairs")
            << QString(34, QLatin1Char('x')) + QString::fromUtf8("🎤🎤") << false
            << QString(34, QLatin1Char('X')) + QString::fromUtf8("🎤") + "...";
    }
    void display_title() {
        QFETCH(QString, title);
        QFETCH(bool, cdg);
        QFETCH(QString, shown);
        QCOMPARE(deck_display_title(title, cdg), shown);
    }

    void bpm_label_data() {
        QTest::addColumn<double>("bpm");
        QTest::addColumn<int>("pitch");
        QTest::addColumn<QString>("label");
        // One pitch step is half a percent: +10 gives 120 * 1.05 = 126, and -1 gives 125 * 0.995 =
        // 124.375.
        QTest::newRow("plus 10") << 120.0 << 10 << "126";
        QTest::newRow("centre") << 128.4 << 0 << "128";
        QTest::newRow("minus 1") << 125.0 << -1 << "124"; // 124.375
        // Halves go to the even number, so 124.5 shows 124 and 125.5 shows 126.
        QTest::newRow("half down to even") << 124.5 << 0 << "124";
        QTest::newRow("half up to even") << 125.5 << 0 << "126";
        QTest::newRow("no bpm") << 0.0 << 10 << "---";
    }
    void bpm_label() {
        QFETCH(double, bpm);
        QFETCH(int, pitch);
        QFETCH(QString, label);
        QCOMPARE(deck_bpm_label(bpm, pitch), label);
    }

    void song_texts_data() {
        QTest::addColumn<QString>("artist");
        QTest::addColumn<double>("bpm");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("shown_artist");
        QTest::addColumn<QString>("shown_bpm");
        QTest::addColumn<QString>("shown_key");
        QTest::addColumn<double>("base");
        // The label shows the tempo at the current pitch, while the base keeps the song's own 120,
        // so later pitch changes can start from it. Spaces around the key are removed.
        QTest::newRow("all known") << "Band" << 120.0 << " Am "
                                   << "Band"
                                   << "126"
                                   << "Am" << 120.0;
        // A key of spaces is empty once trimmed and gets the same dashes as a missing tempo.
        QTest::newRow("no tempo, no key") << "Band" << 0.0 << "  "
                                          << "Band"
                                          << "---"
                                          << "---" << 0.0;
        // A negative tempo counts as unknown, and the base becomes 0.0 instead of keeping -5.
        QTest::newRow("negative tempo") << "Band" << -5.0 << "C"
                                        << "Band"
                                        << "---"
                                        << "C" << 0.0;
        // The artist is cut without the dots that a long title gets. The tempo is 90 * 1.05 =
        // 94.5, which goes to the even 94.
        QTest::newRow("long artist cut at 30") << QString(31, QLatin1Char('b')) << 90.0 << "F#m"
                                               << QString(30, QLatin1Char('b')) << "94"
                                               << "F#m" << 90.0;
    }
    void song_texts() {
        QFETCH(QString, artist);
        QFETCH(double, bpm);
        QFETCH(QString, key);
        auto song = Song::make("Title", artist, "/a/b.mp3");
        song->bpm = bpm;
        song->key = key;
        // At pitch +10; the title is the display title as given.
        const DeckSongTexts texts = deck_song_texts(*song, QStringLiteral("SHOWN"), 10);
        QCOMPARE(texts.title, QStringLiteral("SHOWN"));
        // QTEST compares with the named column of the current row, so these columns need no
        // QFETCH.
        QTEST(texts.artist, "shown_artist");
        QTEST(texts.bpm, "shown_bpm");
        QTEST(texts.key, "shown_key");
        QTEST(texts.base_bpm, "base");
    }

    void cover_data() {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("cover");
        // The cover is preferred although the front picture is listed first; the order of names is
        // the rule's own.
        QTest::newRow("order") << QStringList{"/a/front.jpg", "/a/cover.png"} << "/a/cover.png";
        QTest::newRow("last name") << QStringList{"/a/albumart.jpg"} << "/a/albumart.jpg";
        QTest::newRow("other folder") << QStringList{"/b/cover.jpg"} << "";
    }
    void cover() {
        QFETCH(QStringList, files);
        QFETCH(QString, cover);
        QCOMPARE(choose_cover("/a/song.mp3", disk(files)).value_or(QString()), cover);
        // The disk claims to hold a cover beside the link, so an empty result shows that web paths
        // are turned down before any lookup could succeed.
        QVERIFY(
            !choose_cover("https://example.org/x.mp3", disk({"https://example.org/cover.jpg"})));
    }

    void twin_kind_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("cdg");
        QTest::addColumn<bool>("audio_only");
        QTest::addColumn<int>("kind");
        // The kinds travel as ints, so the enum needs no metatype declaration for the table.
        const int c = int(TwinKind::Cdg), a = int(TwinKind::Audio), v = int(TwinKind::Video);
        QTest::newRow("cdg flag") << "/k/s.mp4" << true << false << c;
        // The companion on the disk outweighs the audio flag, so the cdg check has to come first.
        QTest::newRow("companion") << "/k/pair.mp3" << false << true << c;
        QTest::newRow("audio flag") << "/m/x.mka" << false << true << a;
        QTest::newRow("opus by name") << "/m/x.opus" << false << false << a;
        QTest::newRow("video") << "/m/x.m4v" << false << false << v;
        QTest::newRow("page link")
            << "https://www.youtube.com/watch?v=abcdefghijk" << false << false << v;
        // The stream host outweighs the ending: by its .mp3 alone this link would count as audio.
        QTest::newRow("stream link")
            << "https://r1.googlevideo.com/videoplayback.mp3" << false << false << v;
        // The disk does list a cdg beside this link, but companions count for local paths only, so
        // the .mp3 ending makes it audio.
        QTest::newRow("link beside a cdg name") << "http://h/pair.mp3" << false << false << a;
    }
    void twin_kind() {
        QFETCH(QString, path);
        QFETCH(bool, cdg);
        QFETCH(bool, audio_only);
        QFETCH(int, kind);
        const FileExists exists = disk({"/k/pair.cdg", "http://h/pair.cdg"});
        QCOMPARE(int(twin_kind_after_load(path, cdg, audio_only, exists)), kind);
    }
};

MORVELIN_TEST_MAIN_CORE(TestLoadRules)
#include "tst_load_rules.moc"
