// ctest-labels: unit
// The persistent store: every state file round trip in its stored format, corrupt and
// mistyped files, the 7-hour karaoke queue, the history rules, and a kill in the middle of a save.

#include "core/clock.h"
#include "core/config_manager.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QTemporaryFile>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <unistd.h>

using namespace morvelin;
using morvelin::test::env;
using morvelin::test::read_all;
using morvelin::test::write_text;

namespace {

// Runs `fn` with standard output sent to a file and returns what it printed.
QString capture_stdout(const std::function<void()>& fn) {
    // Standard output is swapped at the level of its file descriptor, so lines printed by other
    // threads while `fn` runs are caught as well.
    QTemporaryFile sink;
    sink.open();
    // Text printed earlier may still sit in the stdio buffer; without this flush it would end up
    // in the sink and be taken for output of `fn`.
    std::fflush(stdout);
    // Keeps a second descriptor for the real output, from which descriptor 1 is restored below.
    const int saved = ::dup(1);
    ::dup2(sink.handle(), 1);
    fn();
    // Has to come before the restore, or buffered text of `fn` would go to the real output and be
    // missing from the result.
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    // Writing through descriptor 1 moved the file offset that both descriptors share, so reading
    // has to start from the beginning again.
    sink.seek(0);
    return QString::fromUtf8(sink.readAll());
}

// Finds the copies the store sets aside for a damaged file: for songs.json those are the names
// beginning with `songs.json.corrupt-`. The result holds bare names, so callers put `dir` in front
// again.
QStringList corrupt_copies(const QString& dir, const QString& file) {
    return QDir(dir).entryList({file + QStringLiteral(".corrupt-*")}, QDir::Files);
}

// Builds the stored form of all 22 slots with their default names, where only the first has a
// path. It is compared byte for byte, so the indent, the missing comma after the last slot and the
// missing final newline all matter.
QByteArray sound_effects_fixture(const QString& pad1_path) {
    QByteArray out = "[\n";
    for (int i = 0; i < 22; ++i) {
        const QString path = i == 0 ? pad1_path : QString();
        out += QStringLiteral("  {\n    \"name\": \"%1\",\n    \"path\": \"%2\"\n  }")
                   .arg(default_sound_effect_name(i), path)
                   .toUtf8();
        out += i < 21 ? ",\n" : "\n";
    }
    return out + "]";
}

const QByteArray k_songs_fixture = "[\n"
                                   "  {\n"
                                   "    \"id\": \"2f1c4a52-8d0e-4b8e-9b51-5f2d8c1e7a10\",\n"
                                   "    \"title\": \"Canci\\u00f3n de prueba\",\n"
                                   "    \"artist\": \"Los \\\"Test\\\"\",\n"
                                   "    \"path\": \"/music/Canci\\u00f3n.mp3\",\n"
                                   "    \"duration\": 212.345,\n"
                                   "    \"bpm\": 128.0,\n"
                                   "    \"key\": \"Am\",\n"
                                   "    \"source\": \"local\",\n"
                                   "    \"is_karaoke\": false,\n"
                                   "    \"direct_url\": \"\",\n"
                                   "    \"has_cdg\": false\n"
                                   "  },\n"
                                   "  {\n"
                                   "    \"id\": \"\",\n"
                                   "    \"title\": \"\",\n"
                                   "    \"artist\": \"YouTube\",\n"
                                   "    \"path\": \"https://video.example/watch?v=abc\",\n"
                                   "    \"duration\": 0.0,\n"
                                   "    \"bpm\": 0.0,\n"
                                   "    \"key\": \"\",\n"
                                   "    \"source\": \"youtube\",\n"
                                   "    \"is_karaoke\": true,\n"
                                   "    \"direct_url\": \"/cache/abc.mp4\",\n"
                                   "    \"has_cdg\": true\n"
                                   "  }\n"
                                   "]";

// Unlike the song list, this file holds its accented letters as plain UTF-8. `saved_at` equals the
// time init() sets, so the queue has age zero when loaded and the same number is written back.
// Fields such as `remote_id` and `_yt_prepared` must pass through load and save unchanged.
const QByteArray k_singers_fixture = "{\n"
                                     "  \"saved_at\": 1765800000.25,\n"
                                     "  \"ttl_hours\": 7,\n"
                                     "  \"singers\": [\n"
                                     "    {\n"
                                     "      \"id\": \"b3d7\",\n"
                                     "      \"name\": \"Ana María\",\n"
                                     "      \"songs\": [\n"
                                     "        {\n"
                                     "          \"id\": \"s1\",\n"
                                     "          \"title\": \"Bésame\",\n"
                                     "          \"path\": \"/k/besame.mp3\",\n"
                                     "          \"pitch\": -1.5,\n"
                                     "          \"is_youtube\": false,\n"
                                     "          \"remote_id\": 17,\n"
                                     "          \"source\": \"remote_tablet\",\n"
                                     "          \"_yt_prepared\": true\n"
                                     "        }\n"
                                     "      ]\n"
                                     "    }\n"
                                     "  ]\n"
                                     "}";

// One date has microseconds and the other has none; both forms must survive being loaded and
// saved.
const QByteArray k_dj_history_fixture = "[\n"
                                        "  {\n"
                                        "    \"title\": \"Caf\\u00e9\",\n"
                                        "    \"artist\": \"Unknown\",\n"
                                        "    \"date\": \"2026-12-14T21:05:09.123456\",\n"
                                        "    \"source\": \"local\",\n"
                                        "    \"path\": \"/music/cafe.mp3\"\n"
                                        "  },\n"
                                        "  {\n"
                                        "    \"title\": \"Two\",\n"
                                        "    \"artist\": \"B\",\n"
                                        "    \"date\": \"2026-12-14T21:09:00\",\n"
                                        "    \"source\": \"youtube\",\n"
                                        "    \"path\": \"https://video.example/watch?v=x\"\n"
                                        "  }\n"
                                        "]";

// The fraction .000500 keeps its leading and trailing zeros, so it has to stay text and not be
// shortened as a number.
const QByteArray k_karaoke_history_fixture = "[\n"
                                             "  {\n"
                                             "    \"singer\": \"Jos\\u00e9\",\n"
                                             "    \"song\": \"Song \\u2605\",\n"
                                             "    \"date\": \"2026-12-14T22:00:01.000500\"\n"
                                             "  }\n"
                                             "]";

} // namespace

// Each test opens a ConfigManager on its own folder. To prove what really reached the disk, many
// then open a second store on the same folder or read the file directly. Time comes from a manual
// clock, so ages and gaps are exact without waiting.
class ConfigManagerTest : public QObject {
    Q_OBJECT

    ManualClock _clock;

    // Gives the path of a store folder. A test that needs a second start keeps this path, or the
    // first store's config_dir, and opens another store with it.
    QString fresh_dir() { return env().make_dir(QStringLiteral("store")) + "/.morvelin_dj"; }

private Q_SLOTS:
    // Runs before each data row, so time advanced by an earlier row is forgotten. The start value
    // is the `saved_at` of the singers fixture; with a time more than seven hours later that queue
    // would be expired and dropped.
    void init() {
        _clock = ManualClock();
        _clock.set_wall(1765800000.25);
        set_clock(&_clock);
    }
    // The store code holds only a pointer to the clock, which is a member of this object, so it is
    // taken away after each test.
    void cleanup() { set_clock(nullptr); }

    void round_trip_keeps_every_file_byte_for_byte_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("fixture");
        const QString media = env().make_dir(QStringLiteral("media"));
        // This folder has to exist: a folder that does not is dropped from the video search list
        // when it is saved.
        const QString videos = env().make_dir(QStringLiteral("videos"));
        QTest::newRow("songs") << "songs.json" << k_songs_fixture;
        QTest::newRow("library_roots")
            << "library_roots.json" << QByteArray("[\n  \"/music/Rock\",\n  \"/m\\u00fasica\"\n]");
        QTest::newRow("dj_set_roots")
            << "dj_set_roots.json" << QByteArray("[\n  \"/sets/friday\"\n]");
        QTest::newRow("video_search_folders")
            << "video_search_folders.json" << QStringLiteral("[\n  \"%1\"\n]").arg(videos).toUtf8();
        // An empty list is stored as two characters, without a line break between the brackets.
        QTest::newRow("empty folder list") << "dj_set_roots.json" << QByteArray("[]");
        QTest::newRow("singers") << "singers.json" << k_singers_fixture;
        QTest::newRow("dj_history") << "dj_history.json" << k_dj_history_fixture;
        QTest::newRow("karaoke_history") << "karaoke_history.json" << k_karaoke_history_fixture;
        QTest::newRow("background")
            << "background.json" << QByteArray("{\"path\":\"/pics/fondo \\u00e1rbol.gif\"}");
        QTest::newRow("skin") << "skin.json" << QByteArray("{\"skin\":\"neon\"}");
        QTest::newRow("file_cache")
            << "file_cache.json"
            << QByteArray("{\"cached_paths\":[\"/b/new.mp3\",\"/a/old.mp3\"]}");
        QTest::newRow("window_state")
            << "window_state.json" << QByteArray("{\"width\":1400,\"height\":820}");
        QTest::newRow("sound_effects")
            << "sound_effects.json" << sound_effects_fixture(media + "/horn.wav");
        QTest::newRow("last_15_played")
            << "last_15_played.json"
            << QByteArray("{\"last_15\":[\"A|B\",\"Caf\\u00e9|Unknown\"]}");
    }
    void round_trip_keeps_every_file_byte_for_byte() {
        QFETCH(QString, file);
        QFETCH(QByteArray, fixture);
        const QString dir = fresh_dir();
        QVERIFY(write_text(dir + "/" + file, fixture));
        ConfigManager config(dir);
        // The loaded file is deleted so that only a real save can bring it back; otherwise the
        // untouched fixture would pass the comparison.
        QFile::remove(dir + "/" + file);
        if (file == "songs.json" || file.endsWith("roots.json") || file.startsWith("video"))
            config.save_songs();
        else if (file == "singers.json")
            config.save_singers();
        else if (file == "dj_history.json")
            config.save_dj_history();
        else if (file == "karaoke_history.json")
            config.save_karaoke_history();
        else if (file == "background.json")
            config.save_background(config.background_image);
        else if (file == "skin.json")
            config.save_skin(config.current_skin);
        else if (file == "window_state.json")
            config.save_window_state(config.get_window_state());
        else if (file == "sound_effects.json")
            config.save_sound_effects();
        else if (file == "file_cache.json") {
            // The cache is rebuilt by adding its entries one by one. Each new path goes to the
            // front, so the list is replayed from its end: first /a/old.mp3, then /b/new.mp3,
            // which restores the stored order. It is cleared first because a path already in it is
            // not added again.
            const QStringList cached = config.file_cache;
            config.file_cache.clear();
            for (auto it = cached.rbegin(); it != cached.rend(); ++it)
                config.add_to_cache(*it);
        } else if (file == "last_15_played.json") {
            // Recording a play rewrites the list; the fixture's newest entry is played again.
            auto song = Song::make(QStringLiteral("Café"), QString(), QStringLiteral("/c.mp3"));
            // The empty artist is recorded as "Unknown", so the entry becomes "Café|Unknown", the
            // same as the newest one, and the list stays as it was.
            config.add_to_dj_history(song);
        }
        // The small files are written on another thread, so the test has to wait for them before
        // it reads.
        config.finish_writes();
        // Both sides are turned into text only so that a failure prints something readable.
        QCOMPARE(QString::fromUtf8(read_all(dir + "/" + file)), QString::fromUtf8(fixture));
        QVERIFY(corrupt_copies(dir, file).isEmpty());
    }

    void loaded_values_are_the_stored_ones() {
        const QString dir = fresh_dir();
        write_text(dir + "/songs.json", k_songs_fixture);
        write_text(dir + "/singers.json", k_singers_fixture);
        write_text(dir + "/window_state.json", "{\"width\":1400,\"height\":820}");
        ConfigManager config(dir);
        const auto songs = config.songs();
        QCOMPARE(songs.size(), size_t(2));
        QCOMPARE(songs[0]->title, QStringLiteral("Canción de prueba"));
        QCOMPARE(songs[0]->artist, QStringLiteral("Los \"Test\""));
        QCOMPARE(songs[0]->duration, 212.345);
        // The empty id stays empty; loading does not hand out a new one.
        QCOMPARE(songs[1]->id, QString());
        QCOMPARE(songs[1]->title, QString());
        QVERIFY(songs[1]->is_karaoke && songs[1]->has_cdg);
        // The queue is restored because its age is zero on the test's clock.
        QCOMPARE(config.singers.size(), size_t(1));
        QCOMPARE(config.singers[0]->name, QStringLiteral("Ana María"));
        // A singer's songs are kept as JSON objects, so a field without a member of its own can
        // still be reached.
        QCOMPARE(config.singers[0]->songs[0]["remote_id"].get<int>(), 17);
        QCOMPARE(config.get_window_state()["width"].get<int>(), 1400);
        // There is no skin.json in this folder, so this is the default.
        QCOMPARE(config.current_skin, QStringLiteral("dark"));
        QCOMPARE(config.sound_effects.size(), size_t(22));
        // The slot file always exists after a start.
        QVERIFY(QFileInfo::exists(dir + "/sound_effects.json"));
    }

    // Gives each of the 13 files five kinds of damage: cut off, binary, nested 60000 and 200000
    // deep, and a wrong top-level type. Six more rows hold valid JSON of the right shape with
    // wrong values inside. `line` is the log text expected exactly once.
    void corrupt_files_are_kept_and_defaults_used_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("line");
        const QStringList files = {"songs.json",
                                   "library_roots.json",
                                   "dj_set_roots.json",
                                   "video_search_folders.json",
                                   "singers.json",
                                   "dj_history.json",
                                   "karaoke_history.json",
                                   "background.json",
                                   "skin.json",
                                   "file_cache.json",
                                   "window_state.json",
                                   "sound_effects.json",
                                   "last_15_played.json"};
        // The length is given because the first byte is zero; taken as a C string, the array would
        // be empty.
        const QByteArray binary("\x00\xff\xfe\x89PNG\r\n\x1a\n\x00\x01", 13);
        for (const QString& file : files) {
            // For songs.json this gives "Error songs: ". The name is copied first because remove()
            // changes the string it is called on.
            QString label = QStringLiteral("Error ") + QString(file).remove(".json") + ": ";
            if (file == "singers.json") label = QStringLiteral("[KARAOKE CACHE] read error: ");
            // Tells which files hold an object at the top and which a list, so that each damaged
            // text starts in the right shape and fails for the damage alone.
            const bool is_map = file == "singers.json" || file == "background.json" ||
                                file == "skin.json" || file == "file_cache.json" ||
                                file == "window_state.json" || file == "last_15_played.json";
            QTest::newRow(qPrintable(file + " truncated"))
                << file << QByteArray(is_map ? "{\"a\": [1, 2" : "[{\"title\": \"x\", ") << label;
            QTest::newRow(qPrintable(file + " binary")) << file << binary << label;
            // The JSON library copies values recursively: such a file must never become one.
            for (const int depth : {60000, 200000}) {
                // As many closing brackets as opening ones make this well-formed JSON, so its
                // depth is the only reason to refuse it.
                const QByteArray nested = QByteArray(depth, '[') + QByteArray(depth, ']');
                QTest::newRow(qPrintable(file + " nested " + QString::number(depth)))
                    << file << (is_map ? "{\"a\": " + nested + "}" : nested)
                    << label + "JSON nested deeper than 64 levels";
            }
            // For the singers a wrong top-level type has a message of its own and not the usual
            // read error.
            QString type_label = label;
            if (file == "singers.json")
                type_label = QStringLiteral("[KARAOKE CACHE] unknown format");
            // A plain list is a valid older form of singers.json, so "[1, 2]" would not be a wrong
            // type there; a text is used for it, as for the files that hold lists.
            QTest::newRow(qPrintable(file + " wrong type"))
                << file << QByteArray(is_map && file != "singers.json" ? "[1, 2]" : "\"text\"")
                << type_label;
        }
        // The second song has two wrong values, a number as title and a text as tempo, but the
        // message counts songs and says 1.
        QTest::newRow("songs.json value types")
            << "songs.json"
            << QByteArray("[{\"title\": \"ok\"}, {\"title\": 5, \"bpm\": \"fast\"}]")
            << "Error songs: 1 song(s) held values of the wrong type";
        QTest::newRow("library_roots.json element types")
            << "library_roots.json" << QByteArray("[\"/a\", {\"b\": 1}]")
            << "Error library_roots: 1 element(s) are not texts";
        QTest::newRow("background.json value type")
            << "background.json" << QByteArray("{\"path\": [1]}")
            << "Error background: 'path' is not a text";
        // Only the width is wrong. The height of 700 has to survive, as the test checks.
        QTest::newRow("window_state.json value type")
            << "window_state.json" << QByteArray("{\"width\": \"wide\", \"height\": 700}")
            << "Error window_state: 'width' is not a number";
        // One slot has a number as its name but a usable path; the other is not an object at all.
        // Both are covered by a single message.
        QTest::newRow("sound_effects.json slot types")
            << "sound_effects.json" << QByteArray("[{\"name\": 3, \"path\": \"/x.wav\"}, 7]")
            << "Error sound_effects: slots of the wrong type";
        // The queue was saved 1.25 s before the test's time, so it has not expired and the unknown
        // key `x` is the only reason to skip the singer.
        QTest::newRow("singers.json bad singer")
            << "singers.json"
            << QByteArray(
                   "{\"saved_at\": 1765799999.0, \"singers\": [{\"id\": \"1\", \"name\": \"A\",\n"
                   "                             \"songs\": [{\"t\": 1}], \"x\": 0}]}")
            << "[KARAOKE CACHE] singer skip: unexpected key 'x'";
    }
    void corrupt_files_are_kept_and_defaults_used() {
        QFETCH(QString, file);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, line);
        const QString dir = fresh_dir();
        QVERIFY(write_text(dir + "/" + file, bytes));
        // Held by pointer so that the store, created inside the captured call, lives on for the
        // checks after it.
        std::unique_ptr<ConfigManager> config;
        // The files are read in the constructor, so this is where the messages appear.
        const QString out = capture_stdout([&] { config = std::make_unique<ConfigManager>(dir); });
        QVERIFY2(out.contains(line), qPrintable(out));
        // A second copy of the line would mean that the same damage was reported twice.
        QVERIFY2(out.count(line) == 1, qPrintable(out));
        const QStringList copies = corrupt_copies(dir, file);
        QCOMPARE(copies.size(), 1);
        // The copy holds the damaged bytes exactly, so whatever can still be rescued from them is
        // not lost.
        QCOMPARE(read_all(dir + "/" + copies.first()), bytes);

        // What could be read is there, the rest is at its default, and the store goes on.
        QCOMPARE(config->current_skin, file == "skin.json" ? QStringLiteral("dark") : "dark");
        QCOMPARE(config->sound_effects.size(), size_t(22));
        // "ok" occurs only in the row with the wrong value types. Both songs stay in the list, and
        // the numeric title 5 becomes the text "5".
        if (file == "songs.json" && bytes.contains("ok")) {
            QCOMPARE(config->song_count(), size_t(2));
            QCOMPARE(config->songs()[0]->title, QStringLiteral("ok"));
            QCOMPARE(config->songs()[1]->title, QStringLiteral("5"));
        } else if (file == "library_roots.json" && bytes.contains("/a")) {
            // The element that is not a text is dropped and the valid folder before it stays.
            QCOMPARE(config->library_roots(), QStringList{"/a"});
        } else if (file == "window_state.json" && bytes.contains("wide")) {
            QCOMPARE(config->get_window_state()["height"].get<int>(), 700);
        } else if (file == "sound_effects.json" && bytes.contains("x.wav")) {
            QCOMPARE(config->sound_effects[0].path, QStringLiteral("/x.wav"));
            // A number as a slot name is turned into text, just like a song title.
            QCOMPARE(config->sound_effects[0].name, QStringLiteral("3"));
        } else {
            // In all other rows nothing usable was in the file, so each of these parts has to be
            // at its default.
            QCOMPARE(config->song_count(), size_t(0));
            QVERIFY(config->singers.empty());
            QVERIFY(config->dj_history.empty());
            QCOMPARE(config->background_image, QString());
            QCOMPARE(config->get_window_state(), ordered_json::object());
        }
        // Saving after a damaged start must leave the kept copy alone. add_song writes songs.json
        // by itself before it returns, so the file can be read right afterwards and has to be
        // valid again.
        config->save_skin(QStringLiteral("neon"));
        config->add_song(Song::make("t", "a", "/p.mp3"));
        QCOMPARE(read_all(dir + "/" + copies.first()), bytes);
        QVERIFY(read_json_file(dir + "/songs.json").status == JsonReadStatus::Ok);
    }

    // Each row has two different damages for the same file, to tell "once per file" from "once per
    // content".
    void a_file_damaged_at_every_start_is_kept_once_per_content_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("second");
        QTest::newRow("unparsable songs") << "songs.json" << QByteArray("[{\"title\": ")
                                          << QByteArray("[{\"title\": \"other\"");
        QTest::newRow("mistyped songs") << "songs.json" << QByteArray("[{\"bpm\": \"fast\"}]")
                                        << QByteArray("[{\"bpm\": \"slow\"}]");
        QTest::newRow("mistyped window state")
            << "window_state.json" << QByteArray("{\"width\": \"wide\"}")
            << QByteArray("{\"height\": [1]}");
    }
    void a_file_damaged_at_every_start_is_kept_once_per_content() {
        QFETCH(QString, file);
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, second);
        const QString dir = fresh_dir();
        QVERIFY(write_text(dir + "/" + file, first));
        // Each round opens and closes a store on the same damaged bytes. A copy per start would
        // give three here and slowly fill the folder. The capture only keeps the expected messages
        // out of the test's log.
        for (int start = 0; start < 3; ++start)
            capture_stdout([&] { ConfigManager config(dir); });
        QCOMPARE(corrupt_copies(dir, file).size(), 1);
        // Other bytes under the same name are a new loss and need a copy of their own, again just
        // one for two starts.
        QVERIFY(write_text(dir + "/" + file, second));
        for (int start = 0; start < 2; ++start)
            capture_stdout([&] { ConfigManager config(dir); });
        const QStringList copies = corrupt_copies(dir, file);
        QCOMPARE(copies.size(), 2);
        // The copies are compared as a set because the order in which they are listed does not
        // matter.
        QSet<QByteArray> kept;
        for (const QString& copy : copies)
            kept.insert(read_all(dir + "/" + copy));
        QCOMPARE(kept, (QSet<QByteArray>{first, second}));
    }

    // Seven files cannot be written. The store must report each failure, keep working from memory,
    // and write the held content later, once the way is free.
    void failed_writes_are_logged_and_survived() {
        const QString dir = fresh_dir();
        // A folder in the place of each file cannot be replaced, not even by root.
        const QStringList blocked = {
            "songs.json",      "window_state.json",   "file_cache.json",     "singers.json",
            "dj_history.json", "last_15_played.json", "karaoke_history.json"};
        for (const QString& name : blocked)
            QVERIFY(QDir().mkpath(dir + "/" + name));
        std::unique_ptr<ConfigManager> config;
        const SongPtr played = Song::make("Played", "Band", "/played.mp3");
        // The writes run on another thread, so finish_writes has to be inside the captured call;
        // otherwise their messages could appear after standard output is restored.
        const QString out = capture_stdout([&] {
            config = std::make_unique<ConfigManager>(dir);
            config->add_song(Song::make("t", "a", "/p.mp3"));
            config->save_window_state(ordered_json{{"width", 1}});
            config->add_to_cache(QStringLiteral("/x.mp3"));
            config->save_singers();
            config->add_to_dj_history(played);
            config->add_to_karaoke_history("Ana", "Song");
            config->finish_writes();
        });
        // A failed song list save is reported through the crash guard, in a different form from
        // the messages of the other files.
        QVERIFY2(out.contains("[ANTI-CRASH] CRASH in ConfigManager.save_songs"), qPrintable(out));
        QVERIFY(out.contains("[ERROR] Saving window state: "));
        QVERIFY(out.contains("[ERROR] Saving cache: "));
        QVERIFY(out.contains("[KARAOKE CACHE] save: "));
        QVERIFY(out.contains("[ERROR] Saving DJ history: "));
        QVERIFY(out.contains("[ERROR] Saving last played: "));
        QVERIFY(out.contains("[ERROR] Saving karaoke history: "));
        // A failed write of the last-played list still records the play.
        QVERIFY(out.contains("[HISTORY] #1 Played"));
        // The answers below come from memory, which already holds the new values although no file
        // does.
        QVERIFY(config->was_played_within_hours("/played.mp3"));
        QCOMPARE(config->song_count(), size_t(1));
        QCOMPARE(config->file_cache, QStringList{"/x.mp3"});
        QCOMPARE(config->get_window_state()["width"].get<int>(), 1);

        // Once the files can be written, the next save brings along what the failed one held.
        for (const QString& name : blocked)
            QVERIFY(QDir(dir + "/" + name).removeRecursively());
        // Only one new entry is added to each list. The entries whose writes failed must get to
        // disk along with it, because a save writes the whole list and not just the change.
        config->add_to_cache(QStringLiteral("/y.mp3"));
        config->add_to_dj_history(Song::make("Next", "Band", "/next.mp3"));
        config->add_to_karaoke_history("Ana", "Other");
        // Ends the store, which writes what is still queued, so the next one reads finished files.
        config.reset();
        ConfigManager again(dir);
        // The cache has its newest entry first, while the last-played list below has its newest
        // last.
        QCOMPARE(again.file_cache, QStringList({"/y.mp3", "/x.mp3"}));
        QCOMPARE(again.dj_history.size(), size_t(2));
        QCOMPARE(again.last_15_played, QStringList({"Played|Band", "Next|Band"}));
        QCOMPARE(again.karaoke_history.size(), size_t(2));
    }

    // The small files are written off the calling thread: the store answers from its own copy at
    // once, a burst of saves ends with the newest content on disk, and the end of the store (or
    // its close) writes what is still queued.
    void quick_saves_end_with_the_newest_content_data() {
        QTest::addColumn<bool>("close_by_destructor");
        QTest::newRow("finish_writes") << false;
        QTest::newRow("destructor") << true;
    }
    void quick_saves_end_with_the_newest_content() {
        QFETCH(bool, close_by_destructor);
        const QString dir = fresh_dir();
        auto config = std::make_unique<ConfigManager>(dir);
        // Sixty rounds stay below the limit of 100 entries for the cache and both histories, so
        // nothing but the last-played list is cut while the test compares.
        for (int i = 0; i < 60; ++i) {
            const QString path = QStringLiteral("/m/s%1.mp3").arg(i);
            config->add_to_cache(path);
            config->add_to_dj_history(Song::make(QStringLiteral("S%1").arg(i), "A", path));
            config->add_to_karaoke_history("Singer", QStringLiteral("K%1").arg(i));
            // Read back at once, whatever the files hold by now.
            QCOMPARE(config->file_cache.first(), path);
            QVERIFY(config->is_in_last_15(Song::make(QStringLiteral("S%1").arg(i), "A", path)));
            QVERIFY(config->was_played_within_hours(path));
            QCOMPARE(json_text_at(config->dj_history.back(), "title"),
                     QStringLiteral("S%1").arg(i));
            // Gives each round its own date. All sixty take only ten minutes, well within the
            // period asked for when checking what was played.
            _clock.advance(10.0);
        }
        // Copies, because the store may be destroyed before they are compared with what a new
        // store reads.
        const QStringList cache = config->file_cache;
        const QStringList last = config->last_15_played;
        const std::vector<ordered_json> history = config->dj_history;
        const std::vector<ordered_json> karaoke = config->karaoke_history;
        if (close_by_destructor)
            config.reset();
        else
            config->finish_writes();
        // Looks at the file itself before a new store opens the folder and could write to it.
        QCOMPARE(read_json_file(dir + "/file_cache.json").value["cached_paths"].size(),
                 size_t(cache.size()));
        ConfigManager again(dir);
        QCOMPARE(again.file_cache, cache);
        QCOMPARE(again.last_15_played, last);
        QCOMPARE(again.dj_history, history);
        QCOMPARE(again.karaoke_history, karaoke);
    }

    // Seven hours are 25200 s. That age is still restored and one second more is not. The legacy
    // rows have no saved time inside the file, so their age is taken from the file's modification
    // time.
    void karaoke_queue_keeps_seven_hours_data() {
        QTest::addColumn<double>("age");
        QTest::addColumn<bool>("legacy");
        QTest::addColumn<bool>("restored");
        QTest::newRow("25199 s") << 25199.0 << false << true;
        QTest::newRow("25200 s") << 25200.0 << false << true;
        QTest::newRow("25201 s") << 25201.0 << false << false;
        QTest::newRow("legacy 100 s") << 100.0 << true << true;
        QTest::newRow("legacy 8 h") << 28800.0 << true << false;
    }
    void karaoke_queue_keeps_seven_hours() {
        QFETCH(double, age);
        QFETCH(bool, legacy);
        QFETCH(bool, restored);
        const QString dir = fresh_dir();
        // In whole seconds `now - age` can be set as a file time and written to the JSON without
        // rounding.
        const double now = std::floor(static_cast<double>(QDateTime::currentSecsSinceEpoch()));
        _clock.set_wall(now);
        // The second singer has no songs, so one singer is expected after a restore and not two.
        const QByteArray singers =
            "[{\"id\": \"1\", \"name\": \"Ana\", \"songs\": [{\"title\": \"A\"}]},\n"
            "                {\"id\": \"2\", \"name\": \"Empty\", \"songs\": []}]";
        const QString path = dir + "/singers.json";
        if (legacy) {
            write_text(path, singers);
            QFile file(path);
            // Qt can set the time of a file only while it is open.
            file.open(QIODevice::ReadWrite);
            QVERIFY(file.setFileTime(QDateTime::fromSecsSinceEpoch(qint64(now - age)),
                                     QFileDevice::FileModificationTime));
        } else {
            // The fixed format with three decimals is needed: by default arg() prints six
            // significant digits, which would turn the time into something like 1.7658e+09 and
            // lose the age. It also makes the saved time a decimal number.
            write_text(path, QStringLiteral("{\"saved_at\": %1, \"ttl_hours\": 7, \"singers\": %2}")
                                 .arg(now - age, 0, 'f', 3)
                                 .arg(QString::fromUtf8(singers))
                                 .toUtf8());
        }
        std::unique_ptr<ConfigManager> config;
        const QString out = capture_stdout([&] { config = std::make_unique<ConfigManager>(dir); });
        if (restored) {
            QCOMPARE(config->singers.size(), size_t(1)); // the one without songs is dropped
            QCOMPARE(config->singers[0]->name, QStringLiteral("Ana"));
            QVERIFY2(out.contains("[KARAOKE CACHE] restored 1 singer(s) (age="), qPrintable(out));
            // The time left is what remains of the seven hours since the save and not a fresh
            // period: 1 s at an age of 25199 and 0 at 25200.
            QVERIFY(std::abs(config->karaoke_queue_seconds_left() - (25200.0 - age)) < 1.5);
        } else {
            // The age is logged in hours with one decimal, so 25201 s appears as "7.0h > 7h" and
            // 28800 s as "8.0h > 7h".
            QVERIFY(config->singers.empty());
            QVERIFY2(out.contains(
                         QStringLiteral("[KARAOKE CACHE] expired (age=%1h > 7h) — starting empty")
                             .arg(age / 3600.0, 0, 'f', 1)),
                     qPrintable(out));
            // An expired queue is replaced on disk during the start itself: the test calls no
            // save, yet the file holds an empty list with the current time.
            const ordered_json rewritten = read_json_file(path).value;
            QCOMPARE(rewritten["singers"], ordered_json::array());
            QCOMPARE(rewritten["saved_at"].get<double>(), now);
            QCOMPARE(rewritten["ttl_hours"].get<int>(), 7);
        }
    }

    // An object without a saved time cannot prove that it is recent, so it counts as expired. The
    // log then shows -1.0h in place of an age.
    void karaoke_queue_without_saved_at_expires() {
        const QString dir = fresh_dir();
        write_text(dir + "/singers.json",
                   "{\"singers\": [{\"id\": \"1\", \"name\": \"A\", \"songs\": [{}]}]}");
        std::unique_ptr<ConfigManager> config;
        const QString out = capture_stdout([&] { config = std::make_unique<ConfigManager>(dir); });
        QVERIFY(out.contains("expired (age=-1.0h > 7h)"));
        QVERIFY(config->singers.empty());
    }

    void karaoke_queue_seconds_left_counts_from_the_save() {
        ConfigManager config(fresh_dir());
        // An empty queue has no time left, whatever the clock says.
        QCOMPARE(config.karaoke_queue_seconds_left(), 0.0);
        auto singer = Singer::make(QStringLiteral("Ana"));
        singer->songs.push_back(ordered_json{{"title", "A"}});
        config.singers.push_back(singer);
        // A queue that has not been saved yet has its full seven hours.
        QCOMPARE(config.karaoke_queue_seconds_left(), 25200.0);
        config.save_singers();
        _clock.advance(100.0);
        // Counted from the save: 25200 - 100 = 25100.
        QCOMPARE(config.karaoke_queue_seconds_left(), 25100.0);
        _clock.advance(30000.0);
        // By now 30100 s have passed since the save; the result stops at 0 and does not go
        // negative.
        QCOMPARE(config.karaoke_queue_seconds_left(), 0.0);
    }

    // The two gaps lie on either side of the limit: after 7.9 s the same song adds no entry, after
    // 9 s it adds a second one.
    void history_skips_a_repeat_within_eight_seconds_data() {
        QTest::addColumn<double>("gap");
        QTest::addColumn<int>("entries");
        QTest::newRow("7.9 s") << 7.9 << 1;
        QTest::newRow("9 s") << 9.0 << 2;
    }
    void history_skips_a_repeat_within_eight_seconds() {
        QFETCH(double, gap);
        QFETCH(int, entries);
        // A whole second, so the expected date has no fraction.
        _clock.set_wall(1765800000.0);
        ConfigManager config(fresh_dir());
        auto song = Song::make(QStringLiteral("Title"), QString(), QStringLiteral("/m/t.mp3"));
        config.add_to_dj_history(song);
        _clock.advance(gap);
        config.add_to_dj_history(song);
        QCOMPARE(int(config.dj_history.size()), entries);
        // A song appears once in this list even when the history has it twice, and its empty
        // artist is written as "Unknown".
        QCOMPARE(config.last_15_played, QStringList{"Title|Unknown"});
        QVERIFY(config.is_in_last_15(song));
        QCOMPARE(QString::fromStdString(config.dj_history[0]["date"].get<std::string>()),
                 format_history_date(1765800000.0));
        QVERIFY(!config.dj_history[0]["date"].get<std::string>().empty());
        // The entry count is checked in memory first and then, after the queued write, in the
        // file.
        config.finish_writes();
        const ordered_json file = read_json_file(config.file_path("dj_history.json")).value;
        QCOMPARE(int(file.size()), entries);
        QCOMPARE(file[0]["artist"].get<std::string>(), std::string("Unknown"));
    }

    void history_dates_leave_out_zero_microseconds() {
        // Read as local time, the same as in the formatter and the parser, so the test does not
        // depend on the machine's time zone.
        const double base = QDateTime(QDate(2026, 12, 14), QTime(21, 5, 9)).toSecsSinceEpoch();
        QCOMPARE(format_history_date(base), QStringLiteral("2026-12-14T21:05:09"));
        // At this size neighbouring doubles are about 0.24 microseconds apart, just fine enough
        // for six decimals to come out right after rounding.
        QCOMPARE(format_history_date(base + 0.123456),
                 QStringLiteral("2026-12-14T21:05:09.123456"));
        QCOMPARE(format_history_date(base + 0.5), QStringLiteral("2026-12-14T21:05:09.500000"));
        // Compared exactly: the parser has to arrive at the same double as the sum on the right.
        QCOMPARE(*parse_history_date("2026-12-14T21:05:09.123456"), base + 0.123456);
        QCOMPARE(*parse_history_date("2026-12-14T21:05:09"), base);
        QVERIFY(!parse_history_date("yesterday"));
        // The text has the right form but month 13 does not exist, so the result is empty and not
        // moved into the next year.
        QVERIFY(!parse_history_date("2026-13-14T21:05:09"));
    }

    void histories_and_last_15_are_bounded() {
        ConfigManager config(fresh_dir());
        for (int i = 0; i < 105; ++i) {
            // The path is the same each time and the plays are one second apart, yet all are
            // recorded because the titles differ.
            config.add_to_dj_history(Song::make(QStringLiteral("S%1").arg(i), "A", "/m.mp3"));
            config.add_to_karaoke_history(QStringLiteral("Singer"), QStringLiteral("K%1").arg(i));
            _clock.advance(1.0);
        }
        // The limit applies to the file and not to the running store: memory keeps all 105
        // entries.
        QCOMPARE(config.dj_history.size(), size_t(105));
        config.finish_writes();
        const ordered_json file = read_json_file(config.file_path("dj_history.json")).value;
        QCOMPARE(file.size(), size_t(100));
        // The five oldest, S0 to S4, are cut, so the file runs from S5 to S104.
        QCOMPARE(file[0]["title"].get<std::string>(), std::string("S5"));
        QCOMPARE(read_json_file(config.file_path("karaoke_history.json")).value.size(),
                 size_t(100));
        QCOMPARE(config.last_15_played.size(), 15);
        // Fifteen entries from S90 to S104, with the oldest first.
        QCOMPARE(config.last_15_played.first(), QStringLiteral("S90|A"));
        QCOMPARE(config.last_15_played.last(), QStringLiteral("S104|A"));
        ConfigManager again(config.config_dir);
        QCOMPARE(again.last_15_played, config.last_15_played);
        // After a restart memory holds only what the file kept.
        QCOMPARE(again.dj_history.size(), size_t(100));
    }

    // The one song was played an hour before the question. The rows vary how it is asked for and
    // how far back the window goes.
    void played_within_hours_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("title");
        QTest::addColumn<double>("hours");
        QTest::addColumn<bool>("played");
        // Doubled slashes, "." parts and letter case do not matter when paths are compared.
        QTest::newRow("same path, other spelling") << "/music//Rock/./Song.MP3"
                                                   << "" << 3.0 << true;
        // The path is a different one, so the match comes from the title alone, with outer spaces
        // and letter case ignored.
        QTest::newRow("title only") << "/elsewhere.mp3"
                                    << "  my SONG " << 3.0 << true;
        // Path and title both match, but the play is one hour old and the window covers half an
        // hour.
        QTest::newRow("window too short") << "/music/rock/song.mp3"
                                          << "My Song" << 0.5 << false;
        // For a link the path is not used, and with an empty title there is nothing left to
        // compare.
        QTest::newRow("link uses titles only") << "https://video.example/x"
                                               << "" << 3.0 << false;
        QTest::newRow("link with title") << "https://video.example/x"
                                         << "my song" << 3.0 << true;
        QTest::newRow("never played") << "/other.mp3"
                                      << "Other" << 3.0 << false;
    }
    void played_within_hours() {
        QFETCH(QString, path);
        QFETCH(QString, title);
        QFETCH(double, hours);
        QFETCH(bool, played);
        ConfigManager config(fresh_dir());
        config.mark_recently_played_path("/music/rock/song.mp3", "My Song", "Band");
        _clock.advance(3600.0);
        QCOMPARE(config.was_played_within_hours(path, hours, title), played);
    }

    void played_within_hours_reads_earlier_runs_from_the_history() {
        const QString dir = fresh_dir();
        {
            ConfigManager first(dir);
            // This store is closed before the next one opens, so the play is known to the second
            // store only through dj_history.json.
            first.add_to_dj_history(Song::make("Old Song", "X", "/music/old.mp3"));
        }
        _clock.advance(2 * 3600.0);
        ConfigManager config(dir);
        // The play is two hours old: inside a window of three hours and outside one of one hour.
        QVERIFY(config.was_played_within_hours("/music/old.mp3", 3.0));
        QVERIFY(config.was_played_within_hours("", 3.0, "old song"));
        QVERIFY(!config.was_played_within_hours("/music/old.mp3", 1.0));
        // Marks last four hours.
        config.mark_recently_played_path("/x.mp3");
        // Four hours and one second. The mark on /x.mp3 was not added to the history, so once it
        // has lapsed even a window of ten hours finds nothing.
        _clock.advance(14401.0);
        config.mark_recently_played_path("/y.mp3");
        QVERIFY(!config.was_played_within_hours("/x.mp3", 10.0));
    }

    // Each row has a stored list of some older or damaged shape and the 22 names and paths
    // expected from it. The expected slots 20 and 21 belong to the decks and those before them to
    // the pads.
    void sound_effect_slots_normalise_data() {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("paths");
        // Starts from the default names and changes only the slots listed, so a row shows just
        // what differs from the default.
        auto names = [](std::initializer_list<std::pair<int, QString>> changes) {
            QStringList out;
            for (int i = 0; i < 22; ++i)
                out << default_sound_effect_name(i);
            for (const auto& [index, name] : changes)
                out[index] = name;
            return out;
        };
        // The same for paths, which are empty by default.
        auto paths = [](std::initializer_list<std::pair<int, QString>> set) {
            QStringList out;
            for (int i = 0; i < 22; ++i)
                out << QString();
            for (const auto& [index, path] : set)
                out[index] = path;
            return out;
        };
        // Eight pads and two decks. The pads keep their places, the deck entries move from 8 and 9
        // to 20 and 21, and all names are expected at their defaults.
        QByteArray ten = "[";
        for (int i = 1; i <= 8; ++i)
            ten += QStringLiteral("{\"name\": \"FX %1\", \"path\": \"/p%1.wav\"},").arg(i).toUtf8();
        ten += "{\"name\": \"Deck 1\", \"path\": \"/d1.wav\"}, {\"name\": \"Deck 2\", \"path\": "
               "\"/d2.wav\"}]";
        QTest::newRow("ten slots with decks") << ten << names({})
                                              << paths({{0, "/p1.wav"},
                                                        {1, "/p2.wav"},
                                                        {2, "/p3.wav"},
                                                        {3, "/p4.wav"},
                                                        {4, "/p5.wav"},
                                                        {5, "/p6.wav"},
                                                        {6, "/p7.wav"},
                                                        {7, "/p8.wav"},
                                                        {20, "/d1.wav"},
                                                        {21, "/d2.wav"}});
        // All twelve entries are pads, so none may be moved to the deck slots. The names have
        // outer spaces, which are trimmed: " Pad 1 " becomes "Pad 1".
        QByteArray twelve = "[";
        for (int i = 1; i <= 12; ++i)
            twelve +=
                QStringLiteral("{\"name\": \" Pad %1 \", \"path\": \"/p%1.wav\"}").arg(i).toUtf8() +
                (i < 12 ? "," : "]");
        QTest::newRow("twelve pads without decks") << twelve
                                                   << names({{0, "Pad 1"},
                                                             {1, "Pad 2"},
                                                             {2, "Pad 3"},
                                                             {3, "Pad 4"},
                                                             {4, "Pad 5"},
                                                             {5, "Pad 6"},
                                                             {6, "Pad 7"},
                                                             {7, "Pad 8"},
                                                             {8, "Pad 9"},
                                                             {9, "Pad 10"},
                                                             {10, "Pad 11"},
                                                             {11, "Pad 12"}})
                                                   << paths({{0, "/p1.wav"},
                                                             {1, "/p2.wav"},
                                                             {2, "/p3.wav"},
                                                             {3, "/p4.wav"},
                                                             {4, "/p5.wav"},
                                                             {5, "/p6.wav"},
                                                             {6, "/p7.wav"},
                                                             {7, "/p8.wav"},
                                                             {8, "/p9.wav"},
                                                             {9, "/p10.wav"},
                                                             {10, "/p11.wav"},
                                                             {11, "/p12.wav"}});
        // Twelve pads followed by two decks. D1 and D2 move to slots 20 and 21 and keep their own
        // names there.
        QByteArray fourteen = "[";
        for (int i = 1; i <= 12; ++i)
            fourteen += QStringLiteral("{\"name\": \"FX %1\", \"path\": \"\"},").arg(i).toUtf8();
        fourteen +=
            "{\"name\": \"D1\", \"path\": \"/a.wav\"}, {\"name\": \"D2\", \"path\": \"/b.wav\"}]";
        QTest::newRow("fourteen with D1 D2") << fourteen << names({{20, "D1"}, {21, "D2"}})
                                             << paths({{20, "/a.wav"}, {21, "/b.wav"}});
        // A full list of 22 without any paths. The pad name "FX 3" in deck slot 20 gives way to
        // that slot's default, and empty names do the same.
        QByteArray fx_in_deck = "[";
        for (int i = 0; i < 22; ++i)
            fx_in_deck += QStringLiteral("{\"name\": \"%1\"}")
                              .arg(i == 20   ? "FX 3"
                                   : i == 21 ? ""
                                             : "")
                              .toUtf8() +
                          (i < 21 ? "," : "]");
        QTest::newRow("deck slot named FX") << fx_in_deck << names({}) << paths({});
        // A value that is not a list gives 22 default slots and not an empty result.
        QTest::newRow("not a list") << QByteArray("{\"a\": 1}") << names({}) << paths({});
        // Thirty entries: the first 22 are taken in order and the other eight dropped.
        QByteArray long_list = "[";
        for (int i = 0; i < 30; ++i)
            long_list += QByteArray("{\"name\": \"X\"}") + (i < 29 ? "," : "]");
        QStringList xs;
        for (int i = 0; i < 20; ++i)
            xs << "X";
        xs << "X"
           << "X";
        QTest::newRow("beyond 22") << long_list << xs << paths({});
    }
    void sound_effect_slots_normalise() {
        QFETCH(QByteArray, stored);
        QFETCH(QStringList, names);
        QFETCH(QStringList, paths);
        // Called directly on the parsed JSON, without a store or a file. The trailing underscore
        // avoids `slots`, which Qt defines as a macro.
        const auto slots_ =
            ConfigManager::_normalize_sound_effects(ordered_json::parse(stored.toStdString()));
        // Callers index the slots directly, so the count has to be 22 whatever was stored.
        QCOMPARE(slots_.size(), size_t(22));
        QStringList got_names, got_paths;
        for (const SoundEffectSlot& slot : slots_) {
            got_names << slot.name;
            got_paths << slot.path;
        }
        QCOMPARE(got_names, names);
        QCOMPARE(got_paths, paths);
    }

    void file_cache_is_newest_first_and_bounded() {
        ConfigManager config(fresh_dir());
        config.add_to_cache("/a.mp3");
        config.add_to_cache("/b.mp3");
        config.finish_writes();
        const QByteArray before = read_all(config.file_path("file_cache.json"));
        // A path that is already cached stays where it is and is not moved to the front, and an
        // empty path is ignored. The file must therefore hold the same bytes as before.
        config.add_to_cache("/a.mp3");
        config.add_to_cache("");
        QCOMPARE(config.file_cache, QStringList({"/b.mp3", "/a.mp3"}));
        config.finish_writes();
        QCOMPARE(read_all(config.file_path("file_cache.json")), before);
        // With the two entries above this makes 122 paths; the oldest 22 drop off the end.
        for (int i = 0; i < 120; ++i)
            config.add_to_cache(QStringLiteral("/f%1.mp3").arg(i));
        QCOMPARE(config.file_cache.size(), 100);
        QCOMPARE(config.file_cache.first(), QStringLiteral("/f119.mp3"));
    }

    void folder_lists_are_normalised_on_save() {
        const QString videos = env().make_dir("vids");
        ConfigManager config(fresh_dir());
        // The first and third folders are the same once the doubled and the final slash are gone,
        // so one remains. The empty entry is dropped. These folders need not exist.
        config.set_library_roots({"/music//rock/", "", "/music/rock", "/music/./pop"});
        config.set_dj_set_roots({"/sets/../sets/a", "/sets/a"});
        // Only for this list does a folder have to exist, so the made-up path disappears.
        config.set_video_search_folders({videos + "/", "/does/not/exist", videos});
        // The lists are read back after this save, which is when they are cleaned up.
        config.save_songs();
        QCOMPARE(config.library_roots(), QStringList({"/music/rock", "/music/pop"}));
        QCOMPARE(config.dj_set_roots(), QStringList({"/sets/a"}));
        QCOMPARE(config.video_search_folders(), QStringList({videos}));
        ConfigManager again(config.config_dir);
        QCOMPARE(again.library_roots(), config.library_roots());
        QCOMPARE(again.video_search_folders(), QStringList({videos}));
    }

    // The GUI thread changes songs in place and saves, while a worker saves snapshots the GUI
    // thread handed it: the file always ends with the newest list.
    void worker_saves_of_snapshots_never_lose_the_gui_threads_list() {
        ConfigManager config(fresh_dir());
        std::vector<SongPtr> list;
        for (int i = 0; i < 3000; ++i)
            list.push_back(Song::make(QStringLiteral("S%1").arg(i), "A", "/p.mp3"));
        config.set_songs(list);
        // Guards `next` and `stop`, the only data the two threads share directly. Taking a
        // snapshot out and saving it are separate steps.
        std::mutex lock;
        std::condition_variable ready;
        // Holds at most one snapshot. If the worker is still busy, a newer one replaces it and the
        // older one is not saved.
        std::optional<SongListSnapshot> next;
        bool stop = false;
        std::thread worker([&] {
            for (;;) {
                std::unique_lock<std::mutex> guard(lock);
                ready.wait(guard, [&] { return next || stop; });
                // Ends only when nothing is pending, so a snapshot handed over just before `stop`
                // is still saved.
                if (!next) return;
                SongListSnapshot snapshot = std::move(*next);
                // Moving the value out leaves the optional filled, so without the reset the worker
                // would save the emptied snapshot again.
                next.reset();
                // Released before the save, or the other thread would wait for a whole file write
                // before handing over its next snapshot.
                guard.unlock();
                config.save_songs(snapshot);
            }
        });
        // Of the 300 rounds every third hands over a snapshot and the other 200 save directly, so
        // both kinds of save compete for the same file.
        for (int i = 0; i < 300; ++i) {
            // Fields of listed songs change on the GUI thread without the store's lock.
            list[static_cast<size_t>(i % 50)]->bpm = i;
            list[static_cast<size_t>(i % 50)]->title = QStringLiteral("T%1").arg(i);
            if (i % 3 == 0) {
                std::lock_guard<std::mutex> guard(lock);
                // Taken on the thread that changes the songs, so no song changes while it is being
                // copied.
                next = config.song_list_snapshot();
                ready.notify_one();
            } else {
                config.save_songs();
            }
        }
        // The newest state. The worker may still hold an older snapshot, which must not replace
        // this one even if its save ends later.
        config.save_songs();
        {
            std::lock_guard<std::mutex> guard(lock);
            stop = true;
            ready.notify_one();
        }
        // Both the file and the store can be used without the worker only after this.
        worker.join();
        // `list` shares its Song objects with the store, so it already holds the last changes.
        QCOMPARE(read_all(config.file_path("songs.json")), song_list_json(list));
    }

    // A snapshot older than what a file holds never replaces it, file by file.
    void an_older_snapshot_leaves_newer_files_alone() {
        ConfigManager config(fresh_dir());
        const SongPtr song = Song::make("Old title", "A", "/a.mp3");
        config.set_songs({song});
        config.set_dj_set_roots({"/sets/old"});
        config.set_library_roots({"/music/old"});
        // Also carries the folder lists, so one save of it can touch several files, each with an
        // age of its own.
        const SongListSnapshot older = config.song_list_snapshot();
        QCOMPARE(older.songs.front().title, QStringLiteral("Old title"));

        // The snapshot holds copies: later changes on the GUI thread do not reach it.
        song->title = "New title";
        QCOMPARE(older.songs.front().title, QStringLiteral("Old title"));
        config.set_dj_set_roots({"/sets/new"});
        // Writes this one list, which makes its file newer than the snapshot while songs.json and
        // the library folders are not.
        config.save_dj_set_roots();
        // The song list is written, since no newer one was saved, and has the old title. The newer
        // dj_set_roots.json is left as it is.
        config.save_songs(older);
        QCOMPARE(read_all(config.file_path("songs.json")),
                 song_list_json({std::make_shared<Song>(older.songs.front())}));
        // Read by a new store, because the running one would answer from memory.
        QCOMPARE(ConfigManager(config.config_dir).dj_set_roots(), QStringList({"/sets/new"}));
        QCOMPARE(ConfigManager(config.config_dir).library_roots(), QStringList({"/music/old"}));

        // Now songs.json is newer than the snapshot too, so saving the snapshot again must have no
        // effect.
        config.save_songs();
        config.save_songs(older);
        const auto saved = ConfigManager(config.config_dir).songs();
        QCOMPARE(saved.size(), size_t(1));
        QCOMPARE(saved.front()->title, QStringLiteral("New title"));
    }

    void a_background_save_is_finished_before_the_store_ends() {
        const QString dir = fresh_dir();
        std::vector<SongPtr> list;
        // So many songs make the write long enough to be still going on, or not yet begun, when
        // the store is destroyed.
        for (int i = 0; i < 20000; ++i)
            list.push_back(Song::make(QStringLiteral("Song %1").arg(i), "A", "/m.mp3"));
        {
            ConfigManager config(dir);
            config.set_songs(list);
            config.save_songs_in_background();
            // Taken when asked: a later change waits for the next save.
            list.front()->title = "Changed";
        }
        const std::vector<SongPtr> saved = ConfigManager(dir).songs();
        QCOMPARE(saved.size(), size_t(20000));
        QCOMPARE(saved.front()->title, QStringLiteral("Song 0"));
    }

    // Kills a real child process, since a signal to a thread of this test would end the test
    // itself. All six rounds use the same folder, so each child also starts from what the killed
    // one before it left.
    void a_kill_mid_save_leaves_a_file_that_parses() {
        const QString dir = fresh_dir();
        QDir().mkpath(dir);
        for (int round = 0; round < 6; ++round) {
            QProcess saver;
            // The child is this same program; main() sends it into store_save_loop because of the
            // argument.
            saver.setProgram(QCoreApplication::applicationFilePath());
            saver.setArguments({QStringLiteral("--store-save-loop"), dir});
            // The child's errors go to the test's own output, while its standard output stays
            // readable here as the signal that it has started saving.
            saver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            saver.start();
            QVERIFY(saver.waitForStarted());
            QVERIFY(saver.waitForReadyRead(20000)); // the first save is done
            // Waits 40, 77, 114, 151, 188 and 225 ms, so that the kills land at different points
            // of a save. SIGKILL cannot be caught, so the child gets no chance to finish or tidy
            // up.
            QTest::qWait(40 + round * 37);
            ::kill(static_cast<pid_t>(saver.processId()), SIGKILL);
            QVERIFY(saver.waitForFinished(5000));
            const JsonReadResult file = read_json_file(dir + "/songs.json");
            QVERIFY2(file.status == JsonReadStatus::Ok, qPrintable(file.error));
            // The child switches between 20000 and 20001 songs, so either whole list is right and
            // any other count would be a mixture or a cut.
            QVERIFY(file.value.size() == 20000 || file.value.size() == 20001);
            // Checked before a store is opened here, so a copy could come only from a child that
            // found a damaged file at its start.
            QVERIFY(QDir(dir).entryList({"*.corrupt-*"}, QDir::Files).isEmpty());
            ConfigManager config(dir);
            QVERIFY(config.song_count() >= 20000);
        }
    }
};

// The child of the kill test: saves a large song list over and over until it is killed.
static int store_save_loop(const QString& dir) {
    // Loads what the last round left behind; set_songs then replaces it, so every child starts
    // from the same 20000 songs.
    ConfigManager config(dir);
    std::vector<SongPtr> songs;
    for (int i = 0; i < 20000; ++i)
        songs.push_back(Song::make(QStringLiteral("Song %1").arg(i), QStringLiteral("Artist"),
                                   QStringLiteral("/music/%1.mp3").arg(i)));
    config.set_songs(songs);
    // The first complete save. The parent waits for the line printed after it, so songs.json
    // exists before a kill can come.
    config.save_songs();
    std::printf("saved\n");
    // Standard output is a pipe here and fully buffered; without the flush the line would stay in
    // the child and the parent would time out.
    std::fflush(stdout);
    // Does not end by itself: the parent's kill is the way out.
    for (int n = 0;; ++n) {
        // Adds a song in even rounds and removes it in odd ones, so the list changes before each
        // save but does not grow.
        config.with_songs([&](std::vector<SongPtr>& list) {
            if (n % 2 == 0)
                list.push_back(Song::make("extra", "x", "/x.mp3"));
            else
                list.pop_back();
        });
        config.save_songs();
    }
}

// Written out by hand because the child's argument has to be recognised before Qt Test reads the
// command line, where it is not a known option.
int main(int argc, char** argv) {
    // Both the option and the folder are required; with any other arguments the program runs as
    // the test.
    if (argc == 3 && qstrcmp(argv[1], "--store-save-loop") == 0) {
        QCoreApplication app(argc, argv);
        return store_save_loop(QString::fromLocal8Bit(argv[2]));
    }
    morvelin::test::env();
    QCoreApplication app(argc, argv);
    ConfigManagerTest tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_config_manager.moc"
