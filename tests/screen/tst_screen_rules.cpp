// ctest-labels: unit
#include "screen/media_rules.h"
#include "screen/volume_model.h"
#include "support/test_env.h"

#include <QDir>

using namespace morvelin;
using namespace morvelin::test;

// The media rules are checked as plain functions, with literal inputs and no player. Just the
// companion test needs files on disk and one link test needs an environment variable.
class TestScreenRules : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A row covers two steps: logical_volume turns the raw setting into a number from 0 to 150
    // ("stored"), and physical_volume scales that by master and talk-over and rounds it to the
    // integer ("physical").
    void physical_volume_data() {
        QTest::addColumn<QVariant>("logical");
        QTest::addColumn<double>("master");
        QTest::addColumn<double>("talk");
        QTest::addColumn<double>("stored");
        QTest::addColumn<int>("physical");
        QTest::newRow("125 at master 0.5: 62.5 goes to the even 62") << QVariant(125) << 0.5 << 1.0 << 125.0 << 62;
        // The order of limit and scale shows here: 175 is cut to 150, then halved to 75. Scaling
        // first would give 87.5 and so 88.
        QTest::newRow("175 is limited to 150 before the scale") << QVariant(175.0) << 0.5 << 1.0 << 150.0 << 75;
        // 150 * 1.5 = 225, so the product needs a limit of its own after the scaling.
        QTest::newRow("150 at master 1.5 is limited to 150") << QVariant(150) << 1.5 << 1.0 << 150.0 << 150;
        QTest::newRow("negative stores 0") << QVariant(-10) << 1.0 << 1.0 << 0.0 << 0;
        // Text that is no number falls back to 100, not to silence, and is scaled like any other
        // value: 100 * 0.8 = 80.
        QTest::newRow("no number stores 100") << QVariant("loud") << 0.8 << 1.0 << 100.0 << 80;
        QTest::newRow("invalid stores 100") << QVariant() << 1.0 << 1.0 << 100.0 << 100;
        QTest::newRow("talk-over at 0.6") << QVariant(100) << 1.0 << 0.6 << 100.0 << 60;
        QTest::newRow("text number") << QVariant("75") << 1.0 << 1.0 << 75.0 << 75;
    }
    void physical_volume() {
        QFETCH(QVariant, logical);
        QFETCH(double, master);
        QFETCH(double, talk);
        QFETCH(double, stored);
        QFETCH(int, physical);
        const double value = logical_volume(logical);
        QCOMPARE(value, stored);
        QCOMPARE(morvelin::physical_volume(value, master, talk), physical);
    }

    // A tie goes to the even neighbour: 87.5 up to 88, but 62.5 down to 62, where the usual
    // rounding would give 63.
    void halves_go_to_even() {
        QCOMPARE(morvelin::physical_volume(87.5, 1.0, 1.0), 88);
        QCOMPARE(morvelin::physical_volume(62.5, 1.0, 1.0), 62);
        QCOMPARE(morvelin::physical_volume(100, 0.875, 1.0), 88); // 87.5
        // NaN passes ordinary range comparisons unnoticed, so it needs a case of its own; it gives
        // 100, like a setting that is no number.
        QCOMPARE(morvelin::physical_volume(qQNaN(), 1.0, 1.0), 100);
    }

    // The master scale is held between 0 and 1.5, and a value that is no number counts as 1.0,
    // which leaves the volume unchanged.
    void master_scale() {
        QCOMPARE(master_scale_value(2.0), 1.5);
        QCOMPARE(master_scale_value(-1), 0.0);
        QCOMPARE(master_scale_value(QVariant("x")), 1.0);
        QCOMPARE(master_scale_value(0.7), 0.7);
    }

    // The position rows place the seek threshold between 0.30 and 0.40 s, in both directions. The
    // speed rows place the tolerance between 0.005 and 0.05, so tiny differences cause no constant
    // corrections.
    void twin_follow_data() {
        QTest::addColumn<double>("deck_pos");
        QTest::addColumn<double>("twin_pos");
        QTest::addColumn<double>("deck_speed");
        QTest::addColumn<double>("twin_speed");
        QTest::addColumn<bool>("seeks");
        QTest::addColumn<bool>("speeds");
        QTest::newRow("0.30 s behind is left alone") << 10.30 << 10.0 << 1.0 << 1.0 << false << false;
        QTest::newRow("0.40 s behind is sought") << 10.40 << 10.0 << 1.0 << 1.0 << true << false;
        QTest::newRow("0.40 s ahead is sought") << 10.0 << 10.40 << 1.0 << 1.0 << true << false;
        QTest::newRow("speed 1.005 keeps 1.0") << 5.0 << 5.0 << 1.005 << 1.0 << false << false;
        QTest::newRow("speed 1.05 is followed") << 5.0 << 5.0 << 1.05 << 1.0 << false << true;
    }
    void twin_follow() {
        QFETCH(double, deck_pos);
        QFETCH(double, twin_pos);
        QFETCH(double, deck_speed);
        QFETCH(double, twin_speed);
        QFETCH(bool, seeks);
        QFETCH(bool, speeds);
        // Both sides share the same pause state and the twin's last value is 0, so neither a pause
        // change nor a mute is expected below, whatever the row says.
        const FollowActions a = decide_twin_follow({false, deck_pos, deck_speed, 100.0},
                                                   {false, twin_pos, twin_speed, 0.0});
        QCOMPARE(a.seek_to.has_value(), seeks);
        // The optional may be read only when it holds a value. A seek goes to the deck's exact
        // position, not part of the way.
        if (seeks)
            QCOMPARE(*a.seek_to, deck_pos);
        QCOMPARE(a.set_speed.has_value(), speeds);
        QVERIFY(!a.set_pause);
        QVERIFY(!a.mute);
    }

    void twin_follow_pause_and_mute() {
        const FollowActions a = decide_twin_follow({true, std::nullopt, std::nullopt, std::nullopt},
                                                   {false, 3.0, std::nullopt, 12.0});
        // The value is compared, not just its presence, because set_pause can also hold false,
        // which would mean resuming.
        QCOMPARE(a.set_pause, std::optional<bool>(true));
        QVERIFY(!a.seek_to); // the deck's position is unknown
        QVERIFY(!a.set_speed);
        // The twin's last value is 12 here, against 0 in the table test, and that is what calls
        // for the mute.
        QVERIFY(a.mute);
    }

    void links() {
        QVERIFY(is_http_link("https://x.org/a.mp4"));
        QVERIFY(!is_http_link("/music/http.mp3"));
        QVERIFY(is_video_site_page("https://www.YouTube.com/watch?v=abc"));
        QVERIFY(is_video_site_page("https://youtu.be/abc"));
        QVERIFY(is_video_site_page("https://youtube.com/shorts/abc"));
        // The host alone is not enough: a channel page has no video path.
        QVERIFY(!is_video_site_page("https://youtube.com/@channel"));
        QVERIFY(is_stream_link("https://rr3---sn.googlevideo.com/videoplayback?x"));
        // The host name appears in a local file name, which must not turn the file into a stream.
        QVERIFY(!is_stream_link("/tmp/googlevideo.com.mp4"));
    }

    void an_empty_host_matches_no_link_data() {
        QTest::addColumn<QString>("domain");
        QTest::addColumn<QString>("short_host");
        QTest::addColumn<QStringList>("stream_hosts");
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("page");
        QTest::addColumn<bool>("stream");
        // The link carries /watch, /shorts/ and .ts on purpose, so only the host can keep it from
        // matching. An empty string is found in every string, and an empty host taken literally
        // would let this link through.
        const QString other = QStringLiteral("https://example.org/watch/shorts/clip.ts");
        QTest::newRow("empty domain")
            << ""
            << "youtu.be" << QStringList{"googlevideo.com"} << other << false << false;
        QTest::newRow("empty short host")
            << "youtube.com"
            << "" << QStringList{"googlevideo.com"} << other << false << false;
        QTest::newRow("blank stream host")
            << "youtube.com"
            << "youtu.be" << QStringList{"googlevideo.com", " "} << other << false << false;
        // Blank entries must not switch off the real ones beside them. The stream host stands in
        // the query of this link, not in its host part, and a match is still expected.
        QTest::newRow("the set hosts still match")
            << "youtube.com"
            << " " << QStringList{"", "googlevideo.com"}
            << "https://www.youtube.com/watch?v=1&x=googlevideo.com" << true << true;
    }

    void an_empty_host_matches_no_link() {
        QFETCH(QString, domain);
        QFETCH(QString, short_host);
        QFETCH(QStringList, stream_hosts);
        QFETCH(QString, link);
        QFETCH(bool, page);
        QFETCH(bool, stream);
        QCOMPARE(is_video_site_page(link, domain, short_host), page);
        QCOMPARE(is_stream_link(link, stream_hosts), stream);
    }

    void a_blank_entry_of_the_stream_host_setting_matches_no_link() {
        qputenv("MORVELIN_VIDEO_SITE_STREAM_HOSTS", "googlevideo.com, ");
        const bool other = is_stream_link(QStringLiteral("https://example.org/clip.ts"));
        const bool site = is_stream_link(QStringLiteral("https://rr1.googlevideo.com/v"));
        // The variable is cleared before the checks, because a failing QVERIFY returns at once and
        // would leave the setting in place for the tests that follow.
        qunsetenv("MORVELIN_VIDEO_SITE_STREAM_HOSTS");
        QVERIFY(!other);
        QVERIFY(site);
    }

    // The rows fix the precedence: a link is "video" even when the caller says audio, and a
    // companion makes an .mp3 "cdg". After that the extension, in any case, or the caller's
    // verdict gives "audio", and the rest is "video".
    void media_kind_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("companion");
        QTest::addColumn<bool>("audio_only");
        QTest::addColumn<QString>("kind");
        QTest::newRow("link") << "http://host/song.mp3" << false << true << "video";
        QTest::newRow("companion") << "/m/song.mp3" << true << false << "cdg";
        QTest::newRow("mp3") << "/m/song.MP3" << false << false << "audio";
        QTest::newRow("flac") << "/m/song.flac" << false << false << "audio";
        QTest::newRow("caller says audio") << "/m/song.opus" << false << true << "audio";
        QTest::newRow("mka without the caller's verdict") << "/m/song.mka" << false << false << "video";
        QTest::newRow("mp4") << "/m/clip.mp4" << false << false << "video";
    }
    void media_kind() {
        QFETCH(QString, path);
        QFETCH(bool, companion);
        QFETCH(bool, audio_only);
        QFETCH(QString, kind);
        QCOMPARE(decide_media_kind(path, companion, audio_only), kind);
    }

    void cdg_companions() {
        const QString dir = env().make_dir("cdg");
        write_text(dir + "/upper.mp3", "x");
        write_text(dir + "/upper.CDG", "x");
        write_text(dir + "/mixed.MP3", "x");
        write_text(dir + "/mixed.cdg", "x");
        write_text(dir + "/alone.mp3", "x");
        // The returned path carries the extension as created on disk, .CDG here, so a guessed
        // lower-case name would fail the comparison.
        QCOMPARE(cdg_companion(dir + "/upper.mp3"), std::optional<QString>(dir + "/upper.CDG"));
        QCOMPARE(cdg_companion(dir + "/mixed.MP3"), std::optional<QString>(dir + "/mixed.cdg"));
        QCOMPARE(cdg_companion(dir + "/alone.mp3"), std::nullopt);
        // A link has no companion, even though a local file of the same name has one.
        QCOMPARE(cdg_companion("https://host/upper.mp3"), std::nullopt);
    }

    void audio_filters() {
        QCOMPARE(audio_filter_chain(1), QString("lavfi=[dynaudnorm=f=75:g=25:p=0.95]"));
        QCOMPARE(audio_filter_chain(2), QString("lavfi=[loudnorm=I=-16:TP=-1.5:LRA=11]"));
        // A level without a filter, 0 or 7, gives an empty chain, not an error or the nearest
        // level; the name lookup does the same for 9.
        QCOMPARE(audio_filter_chain(0), QString());
        QCOMPARE(audio_filter_chain(7), QString());
        QCOMPARE(audio_filter_name(1), QString("MED"));
        QCOMPARE(audio_filter_name(9), QString());
    }
};

MORVELIN_TEST_MAIN_CORE(TestScreenRules)
#include "tst_screen_rules.moc"
