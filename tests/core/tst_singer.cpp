// ctest-labels: unit
// The Singer record: which maps make a singer, and song entries kept with every key they hold.

#include "core/singer.h"
#include "support/test_env.h"

using namespace morvelin;

// Each test parses or builds a small JSON map, passes it to Singer::from_dict and inspects the
// record or its to_dict form. A refused map gives a null pointer and a message, while a bad song
// entry only adds to the problem list.
class SingerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The error column holds the exact message, and accepted rows expect it to stay empty. Only
    // "songs" may be missing; an unknown key refuses the whole map.
    void from_dict_accepts_only_the_three_keys_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("error");
        QTest::newRow("id and name")
            << QByteArray("{\"id\": \"x\", \"name\": \"Ana\"}") << true << "";
        QTest::newRow("with songs")
            << QByteArray("{\"id\": \"x\", \"name\": \"Ana\", \"songs\": [{\"title\": \"A\"}]}")
            << true << "";
        QTest::newRow("extra key") << QByteArray("{\"id\": \"x\", \"name\": \"Ana\", \"age\": 3}")
                                   << false << "unexpected key 'age'";
        QTest::newRow("no id") << QByteArray("{\"name\": \"Ana\"}") << false << "missing key 'id'";
        QTest::newRow("no name") << QByteArray("{\"id\": \"x\", \"songs\": []}") << false
                                 << "missing key 'name'";
        QTest::newRow("not a map") << QByteArray("[\"x\"]") << false << "expected a map, got array";
        QTest::newRow("songs not a list")
            << QByteArray("{\"id\": \"x\", \"name\": \"A\", \"songs\": {\"a\": 1}}") << false
            << "'songs' is not a list";
        QTest::newRow("name not a text")
            << QByteArray("{\"id\": \"x\", \"name\": [1]}") << false << "'name' is not a text";
    }
    void from_dict_accepts_only_the_three_keys() {
        QFETCH(QByteArray, json);
        QFETCH(bool, accepted);
        QFETCH(QString, error);
        QString got;
        const SingerPtr singer = Singer::from_dict(ordered_json::parse(json.toStdString()), &got);
        QCOMPARE(bool(singer), accepted);
        QCOMPARE(got, error);
        // The id can be read only for accepted rows, since singer is null in the others.
        if (singer) QCOMPARE(singer->id, QStringLiteral("x"));
    }

    // The entry carries keys that Song::to_dict does not write, such as "pitch" and "custom", so
    // it would come back shorter if it were stored only as Song fields.
    void song_entries_keep_every_key() {
        const ordered_json entry = ordered_json::parse(
            "{\"id\": \"s\", \"title\": \"T\", \"pitch\": 1.5, \"remote_id\": 9, "
            "\"source\": \"remote_tablet\", \"_yt_prepared\": true, \"custom\": {\"a\": [1]}}");
        QStringList problems;
        // The braces around entry and 5 make a JSON array, because its elements are not key and
        // value pairs. Of these two elements the number 5 is skipped and reported, leaving one
        // song, one problem and a valid singer.
        const SingerPtr singer = Singer::from_dict(
            ordered_json{{"id", "1"}, {"name", "Zoë"}, {"songs", {entry, 5}}}, nullptr, &problems);
        QVERIFY(singer);
        QCOMPARE(singer->songs.size(), size_t(1));
        QCOMPARE(problems.size(), 1);
        const ordered_json back = singer->to_dict();
        QCOMPARE(back["songs"][0], entry);
        // Equality treats 9 and 9.0 as the same number; the dumped text tells them apart.
        QCOMPARE(back["songs"][0].dump(), entry.dump()); // the key order too
        QStringList keys;
        for (auto it = back.begin(); it != back.end(); ++it)
            keys << QString::fromStdString(it.key());
        QCOMPARE(keys, QStringList({"id", "name", "songs"}));
        QCOMPARE(QString::fromStdString(back["name"].get<std::string>()), QStringLiteral("Zoë"));
    }

    // The name plays no part in identity: two singers called Ana must get different ids.
    void make_gives_a_fresh_id_and_no_songs() {
        const SingerPtr a = Singer::make(QStringLiteral("Ana"));
        const SingerPtr b = Singer::make(QStringLiteral("Ana"));
        QVERIFY(!a->id.isEmpty());
        QVERIFY(a->id != b->id);
        QVERIFY(a->songs.empty());
        // A singer without songs still writes the key, as an empty array rather than null.
        QCOMPARE(a->to_dict()["songs"], ordered_json::array());
    }
};

MORVELIN_TEST_MAIN_CORE(SingerTest)
#include "tst_singer.moc"
