// ctest-labels: unit
// The karaoke queue's rules: the key shift steps and texts, the row label, the entries the song
// lists make, what a queue load plays, and which restored entries are fetched again.

#include "karaoke/karaoke_queue_rules.h"
#include "support/test_env.h"

#include <QSet>

using namespace morvelin;
using namespace morvelin::test;

namespace {

// Builds the file check that plan_karaoke_load and karaoke_prefetch_link are given, so no case
// here needs a real file. A path exists when it equals a listed string exactly. The lambda holds
// its own copy of the set, so it stays valid after the list it came from is gone.
FileExists disk(const QStringList& files) {
    const QSet<QString> present(files.begin(), files.end());
    return [present](const QString& path) { return present.contains(path); };
}

// The page link that the load and prefetch cases expect back. The JSON rows of queue_loads_data
// and the first row of restored_entries_fetched_data spell the same link out by hand, so a change
// here has to be made there too.
const QString kPage = QStringLiteral("https://www.youtube.com/watch?v=AAAAAAAAAAA");

} // namespace

// Runs the queue rules as plain functions, with no console, player or download. Each function
// ending in _data fills the table for the function of the same name, which runs once per row.
// Entries are written as JSON text and parsed in the test, so a row shows exactly which keys are
// present; several rules turn on a key being missing rather than empty.
class TestKaraokeQueueRules : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Pitches count whole tones, and one press moves half a tone, within -3 to +3. The delta gives
    // only the direction: 1.0 with delta 1 becomes 1.5, not 2.0.
    void key_shift_steps_data() {
        QTest::addColumn<double>("stored");
        QTest::addColumn<int>("delta");
        QTest::addColumn<double>("result");
        QTest::addColumn<QString>("label");
        QTest::newRow("lowest stays") << -3.0 << -1 << -3.0 << "Tono: -3";
        // The step comes before the rounding to the half-tone grid: 0.25 + 0.5 = 0.75 lies midway
        // between 0.5 and 1.0 and has to land on 1.0.
        QTest::newRow("midway goes whole") << 0.25 << 1 << 1.0 << "Tono: +1";
        QTest::newRow("minus from zero") << 0.0 << -1 << -0.5 << "Tono: -0.5";
        QTest::newRow("highest stays") << 3.0 << 1 << 3.0 << "Tono: +3";
        QTest::newRow("half up") << 1.0 << 1 << 1.5 << "Tono: +1.5";
        QTest::newRow("back to zero") << 0.5 << -1 << 0.0 << "Tono: 0";
        // A stored value between two grid points still ends inside the range: 2.9 + 0.5 = 3.4,
        // which is held at 3.0.
        QTest::newRow("off the grid") << 2.9 << 1 << 3.0 << "Tono: +3";
        // The midway case below zero: -0.75 + 0.5 = -0.25 has to become 0, not -0.5, so rounding
        // halves away from zero would fail this row. The label must also show a plain 0, without a
        // minus sign.
        QTest::newRow("midway down") << -0.75 << 1 << 0.0 << "Tono: 0";
    }
    void key_shift_steps() {
        QFETCH(double, stored);
        QFETCH(int, delta);
        QFETCH(double, result);
        QFETCH(QString, label);
        const double shifted = shifted_karaoke_pitch(stored, delta);
        QCOMPARE(shifted, result);
        // The label is made from the computed value, not from the table's, so a zero that carries
        // a minus sign would show up here even though it compares equal to 0.0 above.
        QCOMPARE(format_pitch_label(shifted), label);
    }

    // One pitch has three texts: the label beside the key buttons, the suffix of a queue row and
    // the value on a deck. The suffix brings its own leading space, so a row without a shift gets
    // no trailing blank. The deck text keeps one decimal, +2.0 where the label says +2.
    void key_texts_data() {
        QTest::addColumn<double>("pitch");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("deck");
        // A shift too small to matter counts as none: 0.004 gives an empty row suffix and a deck
        // text of 0 without sign or decimal.
        QTest::newRow("none") << 0.004 << "Tono: 0"
                              << ""
                              << "0";
        QTest::newRow("whole up") << 2.0 << "Tono: +2"
                                  << " [+2]"
                                  << "+2.0";
        QTest::newRow("whole down") << -1.0 << "Tono: -1"
                                    << " [-1]"
                                    << "-1.0";
        QTest::newRow("half up") << 1.5 << "Tono: +1.5"
                                 << " [+1.5]"
                                 << "+1.5";
        QTest::newRow("half down") << -0.5 << "Tono: -0.5"
                                   << " [-0.5]"
                                   << "-0.5";
    }
    void key_texts() {
        QFETCH(double, pitch);
        QFETCH(QString, label);
        QFETCH(QString, row);
        QFETCH(QString, deck);
        QCOMPARE(format_pitch_label(pitch), label);
        QCOMPARE(karaoke_key_text(pitch), row);
        QCOMPARE(karaoke_pitch_value_text(pitch), deck);
    }

    // The speed ratio is 2^(2 x tones / 12), as one tone is two semitones. The slider shows the
    // change in whole percent: one tone gives 1.122, so 12, and three tones give 1.414, so 41.
    void ratio_slider_and_log_data() {
        QTest::addColumn<double>("tones");
        QTest::addColumn<int>("percent");
        QTest::addColumn<QString>("log");
        QTest::newRow("one tone") << 1.0 << 12 << "[PITCH] Deck 1: +1.0 tonos (+2 st, speed=1.122)";
        QTest::newRow("top") << 3.0 << 41 << "[PITCH] Deck 1: +3.0 tonos (+6 st, speed=1.414)";
        QTest::newRow("bottom") << -3.0 << -29 << "[PITCH] Deck 1: -3.0 tonos (-6 st, speed=0.707)";
        // This row tells cutting from rounding: half a tone down is a ratio of 0.944, a change of
        // -5.6 %, and the slider must show -5. Rounding to the nearest percent would give -6.
        QTest::newRow("half down")
            << -0.5 << -5 << "[PITCH] Deck 1: -0.5 tonos (-1 st, speed=0.944)";
    }
    void ratio_slider_and_log() {
        QFETCH(double, tones);
        QFETCH(int, percent);
        QFETCH(QString, log);
        QCOMPARE(karaoke_pitch_slider_percent(karaoke_pitch_ratio(tones)), percent);
        QCOMPARE(karaoke_pitch_log(1, tones), log);
    }

    // A row shows the singer's name in capitals without control characters, then the first song
    // with its CD+G and key marks. Further songs are just counted, so three songs end in (+2).
    void row_label() {
        auto singer = Singer::make(QStringLiteral("Ana\x07"));
        singer->songs.push_back({{"title", "My Song"}, {"has_cdg", true}, {"pitch", 1.0}});
        QCOMPARE(karaoke_row_label(1, *singer), QStringLiteral("1. ANA - My Song [CD+G] [+1]"));
        singer->songs.push_back({{"title", "Second"}});
        singer->songs.push_back({{"title", "Third"}});
        QCOMPARE(karaoke_row_label(4, *singer),
                 QStringLiteral("4. ANA - My Song [CD+G] [+1] (+2)"));
        // Long titles are cut in the row; markup is only text.
        auto guest = Singer::make(QStringLiteral("<b>x</b>"));
        // The title is cut after 25 characters, which here ends right after "and". The entry has
        // neither a has_cdg nor a pitch key, and both count as not set.
        guest->songs.push_back({{"title", "<img src=\"/dev/zero\"> and a very long tail"}});
        QCOMPARE(karaoke_row_label(2, *guest),
                 QStringLiteral("2. <B>X</B> - <img src=\"/dev/zero\"> and"));
    }

    // Gives a row of the song search, the queue entry it must become, and whether the row is worth
    // fetching ahead. The two video-site rows are; the two local ones are not.
    void search_rows_data() {
        QTest::addColumn<QByteArray>("row");
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<bool>("prefetched");
        QTest::newRow("video-site row")
            << QByteArray("{\"id\":\"AAAAAAAAAAA\",\"title\":\"Song\",\"uploader\":\"Band\","
                          "\"webpage_url\":\"https://www.youtube.com/watch?v=AAAAAAAAAAA\"}")
            << QByteArray("{\"id\":\"AAAAAAAAAAA\",\"title\":\"Song\",\"artist\":\"Band\","
                          "\"path\":\"https://www.youtube.com/watch?v=AAAAAAAAAAA\","
                          "\"webpage_url\":\"https://www.youtube.com/watch?v=AAAAAAAAAAA\","
                          "\"youtube_url\":\"https://www.youtube.com/watch?v=AAAAAAAAAAA\","
                          "\"is_youtube\":true,\"has_cdg\":false,\"pitch\":0.0}")
            << true;
        // With nothing but a url, that link fills the id, the path and both link fields, and the
        // title and artist get fixed fallback texts.
        QTest::newRow("bare video-site row")
            << QByteArray("{\"url\":\"https://youtu.be/BBBBBBBBBBB\"}")
            << QByteArray("{\"id\":\"https://youtu.be/BBBBBBBBBBB\",\"title\":\"Unknown\","
                          "\"artist\":\"YouTube\",\"path\":\"https://youtu.be/BBBBBBBBBBB\","
                          "\"webpage_url\":\"https://youtu.be/BBBBBBBBBBB\","
                          "\"youtube_url\":\"https://youtu.be/BBBBBBBBBBB\","
                          "\"is_youtube\":true,\"has_cdg\":false,\"pitch\":0.0}")
            << true;
        // An uploader that is present but empty stays empty, while the next row, which has no
        // uploader key, gets "Local". A fallback that tested for empty text would break this row.
        QTest::newRow("local row, empty uploader kept")
            << QByteArray(
                   "{\"id\":\"x1\",\"title\":\"Duet\",\"uploader\":\"\",\"path\":\"/m/duet.mp3\","
                   "\"is_local\":true,\"has_cdg\":true}")
            << QByteArray(
                   "{\"id\":\"x1\",\"title\":\"Duet\",\"artist\":\"\",\"path\":\"/m/duet.mp3\","
                   "\"webpage_url\":\"\",\"youtube_url\":\"\",\"is_youtube\":false,"
                   "\"has_cdg\":true,\"pitch\":0.0}")
            << false;
        QTest::newRow("local row without uploader")
            << QByteArray("{\"title\":\"Solo\",\"path\":\"/m/solo.mp4\",\"is_local\":true}")
            << QByteArray("{\"id\":\"/m/solo.mp4\",\"title\":\"Solo\",\"artist\":\"Local\","
                          "\"path\":\"/m/solo.mp4\",\"webpage_url\":\"\",\"youtube_url\":\"\","
                          "\"is_youtube\":false,\"has_cdg\":false,\"pitch\":0.0}")
            << false;
    }
    void search_rows() {
        QFETCH(QByteArray, row);
        QFETCH(QByteArray, entry);
        QFETCH(bool, prefetched);
        const ordered_json r = ordered_json::parse(row.toStdString());
        // Both sides are compared as dumped text, so the order of the keys counts as well, and 0.0
        // differs from 0. Parsing and dumping the expected text first removes differences in
        // spacing.
        QCOMPARE(QString::fromStdString(karaoke_entry_from_search_row(r).dump()),
                 QString::fromStdString(ordered_json::parse(entry.toStdString()).dump()));
        // The song fetched ahead from a search row belongs to no queue entry yet. It is therefore
        // not marked as karaoke and carries no entry to stamp, and its path is the page link
        // itself.
        const SongPtr prefetch = karaoke_search_row_prefetch(r);
        QCOMPARE(bool(prefetch), prefetched);
        if (prefetch) {
            QCOMPARE(prefetch->source, QStringLiteral("youtube"));
            QVERIFY(!prefetch->is_karaoke);
            QVERIFY(prefetch->_karaoke_song_dict.is_null());
            QCOMPARE(prefetch->webpage_url, prefetch->path);
        }
    }

    // The files column is the whole disk as the planner sees it. The page column is empty for
    // songs that do not come from the video site.
    void queue_loads_data() {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("youtube");
        QTest::addColumn<bool>("cached");
        QTest::addColumn<QString>("page");
        QTest::newRow("local file")
            << QByteArray("{\"title\":\"A\",\"path\":\"/m/a.mp3\"}") << QStringList{"/m/a.mp3"}
            << "/m/a.mp3" << false << false << "";
        // A direct_url is taken before the path, and it is used although the disk is empty here,
        // so its existence is not a condition.
        QTest::newRow("direct link wins")
            << QByteArray("{\"title\":\"A\",\"path\":\"/m/a.mp3\",\"direct_url\":\"/m/b.mp3\"}")
            << QStringList{} << "/m/b.mp3" << false << false << "";
        // The entry has no is_youtube flag; the link in its path is enough to make it a video-site
        // song.
        QTest::newRow("site link, nothing cached")
            << QByteArray(
                   "{\"title\":\"S\",\"path\":\"https://www.youtube.com/watch?v=AAAAAAAAAAA\"}")
            << QStringList{} << kPage << true << false << kPage;
        QTest::newRow("cached file from the prefetch")
            << QByteArray("{\"title\":\"S\",\"is_youtube\":true,\"path\":\"/c/AAAAAAAAAAA.mp4\","
                          "\"webpage_url\":\"https://www.youtube.com/watch?v=AAAAAAAAAAA\","
                          "\"direct_url\":\"/c/AAAAAAAAAAA.mp4\",\"_yt_local_path\":\"/c/"
                          "AAAAAAAAAAA.mp4\"}")
            << QStringList{"/c/AAAAAAAAAAA.mp4"} << "/c/AAAAAAAAAAA.mp4" << true << true << kPage;
        // The path still names the deleted cache file, so the load has to fall back to
        // webpage_url. Using the path as it stands would hand the deck a file that is gone.
        QTest::newRow("cached file gone")
            << QByteArray("{\"title\":\"S\",\"is_youtube\":true,\"path\":\"/c/AAAAAAAAAAA.mp4\","
                          "\"webpage_url\":\"https://www.youtube.com/watch?v=AAAAAAAAAAA\","
                          "\"_yt_local_path\":\"/c/AAAAAAAAAAA.mp4\"}")
            << QStringList{} << kPage << true << false << kPage;
        // An entry without a path still gives a plan, with an empty file name, and counts as
        // local.
        QTest::newRow("history entry not found")
            << QByteArray("{\"title\":\"Lost\",\"path\":\"\",\"is_youtube\":false}")
            << QStringList{} << "" << false << false << "";
    }
    void queue_loads() {
        QFETCH(QByteArray, entry);
        QFETCH(QStringList, files);
        QFETCH(QString, file);
        QFETCH(bool, youtube);
        QFETCH(bool, cached);
        QFETCH(QString, page);
        // The singer's name becomes the song's artist, whatever the entry says.
        const KaraokeLoad load =
            plan_karaoke_load(ordered_json::parse(entry.toStdString()), "Ana", disk(files));
        QCOMPARE(load.file, file);
        QCOMPARE(load.is_youtube, youtube);
        QCOMPARE(load.cached, cached);
        QCOMPARE(load.song->path, file);
        QCOMPARE(load.song->artist, QStringLiteral("Ana"));
        QVERIFY(load.song->is_karaoke);
        QCOMPARE(load.song->source, youtube ? QStringLiteral("youtube") : QStringLiteral("local"));
        QCOMPARE(load.song->webpage_url, page);
        QCOMPARE(load.song->_yt_prepared, cached);
        // The direct link is filled for a cached file alone. In the "direct link wins" row the
        // chosen file is found in path, and this field stays empty.
        QCOMPARE(load.song->direct_url, cached ? file : QString());
        // A cached file is checked again by the media-cache worker: no ready time.
        QCOMPARE(load.song->_yt_ready_ts, 0.0);
    }

    // An empty link means that nothing is to be fetched. A site entry is skipped when the file it
    // names as its local copy is on the disk.
    void restored_entries_fetched_data() {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("link");
        // The path has a blank on each side; the link that comes back must be trimmed, or it would
        // not equal kPage.
        QTest::newRow("uncached site entry")
            << QByteArray("{\"title\":\"S\",\"is_youtube\":true,\"path\":\" "
                          "https://www.youtube.com/watch?v=AAAAAAAAAAA \"}")
            << QStringList{} << kPage;
        QTest::newRow("cached file still there")
            << QByteArray(
                   "{\"title\":\"S\",\"is_youtube\":true,\"path\":\"/c/a.mp4\",\"webpage_url\":\"" +
                   kPage.toUtf8() + "\",\"_yt_local_path\":\"/c/a.mp4\"}")
            << QStringList{"/c/a.mp4"} << "";
        QTest::newRow("cached file deleted")
            << QByteArray(
                   "{\"title\":\"S\",\"is_youtube\":true,\"path\":\"/c/a.mp4\",\"webpage_url\":\"" +
                   kPage.toUtf8() + "\",\"_yt_local_path\":\"/c/a.mp4\"}")
            << QStringList{} << kPage;
        // A stream link does not count as a cached copy, so the page is fetched again even though
        // direct_url is filled.
        QTest::newRow("stream link only")
            << QByteArray("{\"title\":\"S\",\"path\":\"" + kPage.toUtf8() +
                          "\",\"direct_url\":\"https://media.example/x\"}")
            << QStringList{} << kPage;
        QTest::newRow("local file")
            << QByteArray("{\"title\":\"L\",\"path\":\"/m/l.mp3\"}") << QStringList{} << "";
    }
    void restored_entries_fetched() {
        QFETCH(QByteArray, entry);
        QFETCH(QStringList, files);
        QFETCH(QString, link);
        const auto found =
            karaoke_prefetch_link(ordered_json::parse(entry.toStdString()), disk(files));
        // No result and an empty link are treated alike here, which lets the table use an empty
        // string for both.
        QCOMPARE(found.value_or(QString()), link);
    }

    // Follows one entry from the item that is fetched for it to the stamp of the result. The item
    // carries the entry itself in _karaoke_song_dict, next to the id and the singer's name.
    void finished_prefetch_stamps_its_entry() {
        ordered_json entry{{"id", "e1"}, {"title", "S"}, {"path", kPage.toStdString()}};
        const SongPtr item = karaoke_prefetch_item(entry, "Ana", kPage);
        QCOMPARE(item->id, QStringLiteral("e1"));
        QCOMPARE(item->artist, QStringLiteral("Ana"));
        QVERIFY(item->is_karaoke);
        QCOMPARE(item->_karaoke_song_dict, entry);
        // The copy is taken before any stamp, so both outcomes start from the same unstamped
        // entry.
        ordered_json streamed = entry;
        // With false the result is a link, not a file: only direct_url takes it. The path keeps
        // the page, so the song can be fetched again once the stream link no longer works.
        stamp_karaoke_entry(streamed, "https://media.example/x", false);
        QCOMPARE(entry_text(streamed, "path"), kPage);
        QCOMPARE(entry_text(streamed, "direct_url"), QStringLiteral("https://media.example/x"));
        QVERIFY(!streamed.contains("_yt_local_path"));
        // With true the result is a local file, which replaces the path and is also noted as the
        // local copy. That note is what karaoke_prefetch_link and plan_karaoke_load look up on the
        // disk.
        stamp_karaoke_entry(entry, "/c/e1.mp4", true);
        QCOMPARE(entry_text(entry, "path"), QStringLiteral("/c/e1.mp4"));
        QCOMPARE(entry_text(entry, "_yt_local_path"), QStringLiteral("/c/e1.mp4"));
        QVERIFY(entry_flag(entry, "_yt_prepared"));
    }
};

MORVELIN_TEST_MAIN_CORE(TestKaraokeQueueRules)
#include "tst_karaoke_queue_rules.moc"
