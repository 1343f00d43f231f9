// ctest-labels: gui
// The background picture of an audio item on the stand-in mpv program: it is added once, and
// again (up to three times) only when the player's track list does not show it selected, or when
// the player does not list its tracks.
#include "core/playback/player_backend.h"
#include "screen/dual_screen_manager.h"
#include "support/fake_mpv.h"
#include "support/test_env.h"

#include <QImage>
#include <QtTest/QtTest>

using namespace morvelin;
using namespace morvelin::test;

class TestBackgroundAttach : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void the_picture_is_added_again_only_when_it_did_not_take_data() {
        QTest::addColumn<QString>("track_list");
        QTest::addColumn<int>("adds");
        QTest::newRow("shown at once") << QStringLiteral("picture") << 1;
        QTest::newRow("not shown") << QStringLiteral("empty") << 3;
        // This value matches neither branch in the test, so the script gets no track-list property
        // at all, unlike the empty list above.
        QTest::newRow("the player lists no tracks") << QStringLiteral("none") << 3;
    }
    void the_picture_is_added_again_only_when_it_did_not_take() {
        QFETCH(QString, track_list);
        QFETCH(int, adds);
        const QString dir = env().make_dir(QStringLiteral("attach-") + QTest::currentDataTag());
        const QString song = dir + "/song.mp3";
        QVERIFY(write_text(song, "not decoded by the stand-in"));
        const QString picture = dir + "/background.png";
        QImage image(64, 36, QImage::Format_RGB32);
        image.fill(Qt::blue);
        QVERIFY(image.save(picture));

        FakeMpv fake(dir);
        ordered_json script;
        // Answers loadfile with the events of a normal start. The entry id 1 in the reply matches
        // the one in start-file.
        ordered_json rules = ordered_json::array(
            {{{"when", {"loadfile"}},
              {"before",
               {R"({"event":"start-file","playlist_entry_id":1})", R"({"event":"file-loaded"})",
                R"({"event":"playback-restart"})"}},
              {"data", {{"playlist_entry_id", 1}}}}});
        if (track_list == "picture")
            script["properties"]["track-list"] =
                ordered_json::array({{{"id", 1},
                                      {"type", "video"},
                                      {"selected", true},
                                      {"external", true},
                                      {"external-filename", picture.toStdString()}}});
        else if (track_list == "empty")
            script["properties"]["track-list"] = ordered_json::array();
        script["rules"] = rules;
        fake.set_script(script);

        DualScreenManager dsm(nullptr);
        QVERIFY(dsm.player_a && dsm.player_a->alive());
        dsm.set_background(picture);
        QVERIFY(dsm.load_to_deck(1, song, false, 0.0, false, true, true));
        // Entries that are not arrays, or are empty, are skipped because they have no first
        // element to compare.
        auto video_adds = [&] {
            int n = 0;
            for (const ordered_json& command : fake.commands())
                if (command.is_array() && !command.empty() && command[0] == "video-add") ++n;
            return n;
        };
        // This returns as soon as the count fits. With one add expected, that can be before an
        // unwanted second one, hence the wait and the repeated comparison.
        QTRY_COMPARE_WITH_TIMEOUT(video_adds(), adds, 5000);
        // The checks are over by then: nothing more is added.
        QTest::qWait(1000);
        QCOMPARE(video_adds(), adds);
    }
};

MORVELIN_TEST_MAIN(TestBackgroundAttach)
#include "tst_background_attach.moc"
