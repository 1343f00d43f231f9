// ctest-labels: unit
// The Song record: its JSON form, the filling of missing fields, and the song-list file codec.

#include "core/config_manager.h"
#include "core/song.h"
#include "support/test_env.h"

#include <QRegularExpression>

using namespace morvelin;

// Songs travel two ways here: one by one through to_dict and from_dict, and as whole lists through
// song_list_json and read_plain_song_list. The list functions are held to the results of the
// general JSON route, so a change to a saved field has to be made in both.
class SongTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // webpage_url, _yt_prepared and _karaoke_song_dict are filled in on purpose and must be absent
    // from the result, which holds just the eleven saved keys. The order matters because it is
    // also the order in the file.
    void to_dict_has_exactly_the_saved_fields_in_order() {
        auto song = Song::make(QStringLiteral("Título"), QStringLiteral("Artista"),
                               QStringLiteral("/music/a.mp3"));
        song->duration = 201.5;
        song->bpm = 128.0;
        song->key = QStringLiteral("Am");
        song->is_karaoke = true;
        song->has_cdg = true;
        song->direct_url = QStringLiteral("/cache/x.mp4");
        song->webpage_url = QStringLiteral("https://example.invalid/watch");
        song->_yt_prepared = true;
        song->_karaoke_song_dict = ordered_json{{"title", "x"}};
        const ordered_json dict = song->to_dict();
        QStringList keys;
        for (auto it = dict.begin(); it != dict.end(); ++it)
            keys << QString::fromStdString(it.key());
        QCOMPARE(keys, QStringList({"id", "title", "artist", "path", "duration", "bpm", "key",
                                    "source", "is_karaoke", "direct_url", "has_cdg"}));
        QCOMPARE(QString::fromStdString(dict["title"].get<std::string>()),
                 QStringLiteral("Título"));
        QCOMPARE(dict["duration"].get<double>(), 201.5);
        QCOMPARE(dict["source"].get<std::string>(), std::string("local"));
    }

    // A missing title takes the whole path, not just the file name, and becomes "Unknown" when
    // there is no path either. A key that is present keeps its value even when empty, so an empty
    // id is not replaced and fresh_id is false for that row.
    void from_dict_fills_what_is_missing_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("artist");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("fresh_id");
        QTest::newRow("only a path") << QByteArray(R"({"path": "/m/song.mp3"})") << "/m/song.mp3"
                                     << ""
                                     << "/m/song.mp3" << true;
        QTest::newRow("empty map") << QByteArray("{}") << "Unknown"
                                   << ""
                                   << "" << true;
        QTest::newRow("not a map") << QByteArray("[1, 2]") << "Unknown"
                                   << ""
                                   << "" << true;
        QTest::newRow("present empty title kept")
            << QByteArray(R"({"title": "", "extra": 1})") << ""
            << ""
            << "" << true;
        QTest::newRow("present empty id kept")
            << QByteArray(R"({"id": "", "title": "T", "artist": "A", "path": "p"})") << "T"
            << "A"
            << "p" << false;
    }
    void from_dict_fills_what_is_missing() {
        QFETCH(QByteArray, json);
        QFETCH(QString, title);
        QFETCH(QString, artist);
        QFETCH(QString, path);
        QFETCH(bool, fresh_id);
        const SongPtr song = Song::from_dict(ordered_json::parse(json.toStdString()));
        QVERIFY(song);
        QCOMPARE(song->title, title);
        QCOMPARE(song->artist, artist);
        QCOMPARE(song->path, path);
        QCOMPARE(song->duration, 0.0);
        QCOMPARE(song->source, QStringLiteral("local"));
        // New ids are lower-case hexadecimal in groups of 8, 4, 4, 4 and 12, without braces. An
        // empty id does not match, which is how the last row shows that it was kept.
        static const QRegularExpression uuid(
            QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
        QCOMPARE(uuid.match(song->id).hasMatch(), fresh_id);
        const ordered_json back = song->to_dict();
        QCOMPARE(back.size(), size_t(11));
        // Unlike the song entries held by a Singer, a Song drops keys it does not know.
        QVERIFY(!back.contains("extra"));
    }

    // Some values are converted and the rest replaced: 42 becomes "42", "212.5" becomes 212.5 and
    // 1 becomes true, while [1] gives 0.0, "yes" gives false and a map gives an empty text. All
    // six are reported, the converted ones too.
    void wrong_value_types_fall_back_to_defaults_and_are_reported() {
        QStringList problems;
        const SongPtr song =
            Song::from_dict(ordered_json::parse(R"({"title": 42, "duration": "212.5", "bpm": [1],
                                    "is_karaoke": "yes", "has_cdg": 1, "artist": {"a": 1}})"),
                            &problems);
        QCOMPARE(song->title, QStringLiteral("42"));
        QCOMPARE(song->duration, 212.5);
        QCOMPARE(song->bpm, 0.0);
        QCOMPARE(song->is_karaoke, false);
        QCOMPARE(song->has_cdg, true);
        QCOMPARE(song->artist, QString());
        QCOMPARE(problems.size(), 6);
    }

    void list_codec_matches_the_json_dump_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("number");
        QTest::newRow("plain") << "Plain title" << 180.0;
        QTest::newRow("accents") << "Canción ñandú" << 213.456789;
        QTest::newRow("escapes") << "quote \" back \\ tab \t nl \n cr \r bell \x07 del \x7f" << 0.1;
        QTest::newRow("astral") << QString::fromUtf8("emoji \xF0\x9F\x8E\xA4 end") << 1e-7;
        QTest::newRow("big") << "/" << 1e22;
        QTest::newRow("negative zero") << "x" << -0.0;
    }
    void list_codec_matches_the_json_dump() {
        QFETCH(QString, text);
        QFETCH(double, number);
        auto song = Song::make(text, text, text, QStringLiteral("youtube"));
        song->duration = number;
        // Negating the number covers the other sign in the same row; for -0.0 it puts plain zero
        // next to negative zero.
        song->bpm = -number;
        song->key = text;
        song->is_karaoke = true;
        // A second song left at its defaults also exercises the separator between elements and the
        // empty fields.
        std::vector<SongPtr> list{song, Song::make("a", "b", "c")};
        ordered_json tree = ordered_json::array();
        for (const SongPtr& s : list)
            tree.push_back(s->to_dict());
        const QByteArray fast = song_list_json(list);
        // The comparison is byte for byte, so spacing, key order and number format must all agree.
        QCOMPARE(fast, dump_json(tree, 2, true));

        const auto back = read_plain_song_list(fast);
        QVERIFY(back.has_value());
        QCOMPARE(back->size(), size_t(2));
        QCOMPARE(back->front()->to_dict(), song->to_dict());
        // The empty list is checked apart, since the loop over songs never runs for it.
        QCOMPARE(song_list_json({}), dump_json(ordered_json::array(), 2, true));
    }

    // An empty result means "use the general parser", not always "broken file": the nested value
    // and the text duration are valid JSON, yet the plain reader declines them. An unknown key
    // with a simple value, like "x":null, is skipped without giving up.
    void plain_reader_gives_way_on_anything_unusual_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("plain");
        QTest::newRow("compact") << QByteArray(R"([{"title":"a","duration":3,"x":null}])") << true;
        QTest::newRow("empty list") << QByteArray(" [ ] ") << true;
        QTest::newRow("unicode escape")
            << QByteArray(R"([{"title":"caf\u00e9 \ud83c\udfa4"}])") << true;
        QTest::newRow("nested value") << QByteArray(R"([{"title":"a","x":{"y":1}}])") << false;
        QTest::newRow("wrong type") << QByteArray(R"([{"duration":"3"}])") << false;
        QTest::newRow("not a list") << QByteArray(R"({"a":1})") << false;
        QTest::newRow("truncated") << QByteArray(R"([{"title":"a")") << false;
        QTest::newRow("trailing") << QByteArray(R"([] x)") << false;
        QTest::newRow("lone surrogate") << QByteArray(R"([{"title":"\udc00"}])") << false;
        // The byte C3 must be followed by one from 80 to BF, and 28 is not.
        QTest::newRow("bad utf8") << QByteArray("[{\"title\":\"\xC3\x28\"}]") << false;
        QTest::newRow("raw control") << QByteArray("[{\"title\":\"a\x01\"}]") << false;
        QTest::newRow("element not a map") << QByteArray(R"([1])") << false;
    }
    void plain_reader_gives_way_on_anything_unusual() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, plain);
        const auto songs = read_plain_song_list(bytes);
        QCOMPARE(songs.has_value(), plain);
        // Several refused inputs are not valid JSON, and ordered_json::parse would throw on them.
        if (!plain) return;
        // Whatever it reads is what the general parser and from_dict give.
        const ordered_json tree = ordered_json::parse(bytes.toStdString());
        QCOMPARE(songs->size(), tree.size());
        for (size_t i = 0; i < songs->size(); ++i) {
            ordered_json a = (*songs)[i]->to_dict(), b = Song::from_dict(tree[i])->to_dict();
            // None of the accepted rows has an id, so each reading makes its own and the two can
            // never match; everything else must be equal.
            a.erase("id");
            b.erase("id");
            QCOMPARE(a, b);
        }
    }
};

MORVELIN_TEST_MAIN_CORE(SongTest)
#include "tst_song.moc"
