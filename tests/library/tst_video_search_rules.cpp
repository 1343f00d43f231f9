// ctest-labels: unit
// The VIDEO SEARCH rules: the site query, how yt-dlp's answer becomes rows or a failure text,
// the Title cell, the picture address of a row and the song a double-click makes.
#include "library/video_search_rules.h"
#include "support/test_env.h"

#include <QtTest/QtTest>

using namespace morvelin;
using namespace morvelin::test;

namespace {

// Passes hand-made rows and process results to the video search rules, so yt-dlp is not started
// and nothing is fetched. The tests follow a search from start to end: the box text becomes a
// query and a link, the printed JSON becomes entries or a failure text, and a row then yields its
// title, picture address, path and song. finished_run describes a process that did start, which
// leaves the outcome cases to vary its output, exit code, error text and timeout. The tests share
// no state, so their order does not matter.
YtDlp::Result finished_run(const QByteArray& out, int exit_code, const QByteArray& err = {}) {
    YtDlp::Result run;
    run.started = true;
    run.exit_code = exit_code;
    run.out = out;
    run.err = err;
    return run;
}

// The url key is added only when a link is given, so a row can lack the key altogether instead of
// holding an empty value.
SearchResultRow site(const QString& id, const QString& title, const QString& url = QString()) {
    SearchResultRow row{{"id", id}, {"title", title}};
    if (!url.isEmpty()) row.insert("url", url);
    return row;
}

} // namespace

class TestVideoSearchRules : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void site_query_data() {
        QTest::addColumn<QString>("box");
        QTest::addColumn<bool>("karaoke");
        QTest::addColumn<QString>("query");
        QTest::newRow("plain") << "  abba waterloo " << false << "abba waterloo";
        // The karaoke switch must not turn an empty box into a search for the word karaoke alone.
        QTest::newRow("blank") << "   " << true << "";
        QTest::newRow("karaoke appended") << "abba" << true << "abba karaoke";
        // The word is found whatever its case, and the typed text is then kept as it is.
        QTest::newRow("word already there")
            << "ABBA Karaoke version" << true << "ABBA Karaoke version";
        // A match inside a longer word is enough, so nothing is appended here either.
        QTest::newRow("inside a word") << "karaokeparty" << true << "karaokeparty";
    }
    void site_query() {
        QFETCH(QString, box);
        QFETCH(bool, karaoke);
        QFETCH(QString, query);
        QCOMPARE(site_search_query(box, karaoke), query);
    }

    void search_asks_for_fifteen_flat_entries() {
        // The count of 15 stands both in this prefix and in the --playlist-end option below, so
        // the two have to change together.
        QCOMPARE(site_search_link("abba"), QStringLiteral("ytsearch15:abba"));
        const QStringList options = site_search_options();
        for (const char* option : {"--flat-playlist", "-J", "--no-warnings", "--ignore-errors",
                                   "--geo-bypass", "--quiet"})
            QVERIFY2(options.contains(option), option);
        // The flag and its value are separate list items. If the flag were missing, indexOf would
        // give -1 and the first option would be compared instead.
        QCOMPARE(options.at(options.indexOf("--playlist-end") + 1), QStringLiteral("15"));
    }

    void outcome_data() {
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<int>("exit_code");
        QTest::addColumn<QByteArray>("err");
        QTest::addColumn<bool>("timed_out");
        // An empty failure text means that the run is expected to succeed.
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QStringList>("ids");
        // Of the five entries only the first and last have both an id and a title. The others lack
        // one or both and must vanish without disturbing the order.
        const QByteArray listing =
            R"({"entries":[{"id":"aaaaaaaaaaa","title":"One"},{"id":"","title":"No id"},)"
            R"({"id":"bbbbbbbbbbb","title":""},{},{"id":"ccccccccccc","title":"Three"}]})";
        QTest::newRow("listing keeps titled entries in order")
            << listing << 0 << QByteArray() << false << ""
            << QStringList{"aaaaaaaaaaa", "ccccccccccc"};
        // The answer did hold an entry, so this is a success with no rows. The next case, with an
        // empty list, is a failure with its own text.
        QTest::newRow("all entries dropped is zero results")
            << QByteArray(R"({"entries":[{"id":"x","title":""}]})") << 0 << QByteArray() << false
            << "" << QStringList{};
        QTest::newRow("no entries") << QByteArray(R"({"entries":[]})") << 0 << QByteArray() << false
                                    << "No videos found" << QStringList{};
        QTest::newRow("entries missing") << QByteArray(R"({"title":"x"})") << 0 << QByteArray()
                                         << false << "No videos found" << QStringList{};
        // A lone line break counts as no output.
        QTest::newRow("nothing printed") << QByteArray("\n") << 0 << QByteArray() << false
                                         << "Connection error" << QStringList{};
        // null is valid JSON, so it passes the parser and has to be caught separately; it gets the
        // same text as no output.
        QTest::newRow("null printed") << QByteArray("null") << 0 << QByteArray() << false
                                      << "Connection error" << QStringList{};
        QTest::newRow("timed out")
            << QByteArray() << -1 << QByteArray() << true << "Connection error" << QStringList{};
        // The ERROR line is chosen over the warning before it and cut to fifty characters, ending
        // at "API pag". The prefix "Search error: " is not part of the fifty.
        QTest::newRow("error cut to fifty")
            << QByteArray() << 1
            << QByteArray("WARNING: x\nERROR: [youtube:search] Unable to download API page: "
                          "HTTP Error 429: Too Many Requests\n")
            << false << "Search error: ERROR: [youtube:search] Unable to download API pag"
            << QStringList{};
        // Here the fifty characters are the 19 of "unreadable answer: " and the first 31 of the
        // JSON library's message, so a change in that library's wording would show up here.
        QTest::newRow("unreadable answer")
            << QByteArray("{nope") << 0 << QByteArray() << false
            << "Search error: unreadable answer: [json.exception.parse_error.101" << QStringList{};
    }
    void outcome() {
        QFETCH(QByteArray, out);
        QFETCH(int, exit_code);
        QFETCH(QByteArray, err);
        QFETCH(bool, timed_out);
        QFETCH(QString, failure);
        QFETCH(QStringList, ids);
        YtDlp::Result run = finished_run(out, exit_code, err);
        // Set separately because finished_run takes no timeout argument.
        run.timed_out = timed_out;
        const SiteSearchOutcome got = site_search_outcome(run);
        QCOMPARE(got.failure, failure);
        // The flag and the text must agree: a success has no failure text, and a failure has one.
        QCOMPARE(got.ok, failure.isEmpty());
        QStringList got_ids;
        for (const QVariant& entry : got.entries)
            got_ids << entry.toMap().value("id").toString();
        QCOMPARE(got_ids, ids);
    }

    void entries_keep_only_the_keys_the_panel_reads() {
        const SiteSearchOutcome got = site_search_outcome(finished_run(
            R"({"entries":[{"id":"aaaaaaaaaaa","title":"One","url":"https://www.youtube.com/watch?v=aaaaaaaaaaa",)"
            R"("uploader":"Chan","duration":61.5,"formats":[1,2],"description":"long"}]})",
            0));
        QCOMPARE(got.entries.size(), 1);
        const SearchResultRow row = got.entries.first().toMap();
        // Comparing whole sets fails on an extra key as well as on a missing one, so formats and
        // description must be gone. Key order plays no part.
        QCOMPARE(QSet<QString>(row.keyBegin(), row.keyEnd()),
                 (QSet<QString>{"id", "title", "url", "uploader", "duration"}));
        // The half second must survive, so the duration may not pass through an integer.
        QCOMPARE(row.value("duration").toDouble(), 61.5);
    }

    void title_text_data() {
        QTest::addColumn<QVariantMap>("row");
        QTest::addColumn<QString>("text");
        // The z in place 60 shows whether the end was kept: a cut at fifty leaves only the letter
        // a.
        const QString sixty = QString(59, 'a') + "z";
        QTest::newRow("site row cut to fifty") << site("aaaaaaaaaaa", sixty) << QString(50, 'a');
        // Apart from its id this row equals the one above, so the is_local flag is what spares it
        // the cut.
        SearchResultRow local = site("/m/x.mp3", sixty);
        local.insert("is_local", true);
        QTest::newRow("local row whole") << local << sixty;
        QTest::newRow("empty title") << site("aaaaaaaaaaa", "") << "Unknown";
        // The literal is split because a hex escape takes in every hex digit that follows, and B
        // would be read as part of \x1b. The control characters are removed, not replaced by
        // spaces.
        QTest::newRow("control characters") << site("aaaaaaaaaaa", "A\x01\x1b"
                                                                   "B")
                                            << "AB";
    }
    void title_text() {
        QFETCH(QVariantMap, row);
        QFETCH(QString, text);
        QCOMPARE(row_title_text(row), text);
    }

    void thumbnail_id_data() {
        QTest::addColumn<QVariantMap>("row");
        QTest::addColumn<QString>("id");
        QTest::newRow("id") << site("dQw4w9WgXcQ", "t") << "dQw4w9WgXcQ";
        // With an empty id the link is used, and the id ends at the ampersand. In the short link
        // below it ends at the question mark.
        QTest::newRow("from watch link")
            << site("", "t", "https://www.youtube.com/watch?v=abcdef123&list=x") << "abcdef123";
        QTest::newRow("from short link")
            << site("", "t", "https://youtu.be/abcdef456?t=3") << "abcdef456";
        // Five characters are too few and 21 too many; the accepted ids above have nine and
        // eleven.
        QTest::newRow("too short") << site("abcde", "t") << "";
        QTest::newRow("too long") << site(QString(21, 'a'), "t") << "";
        // The id becomes a path segment of the picture address, where a slash or dots would point
        // elsewhere. This value and the three after it have nine or ten characters, so their
        // length is not what rules them out.
        QTest::newRow("slash") << site("abc/../def", "t") << "";
        QTest::newRow("colon") << site("abc:defgh", "t") << "";
        QTest::newRow("space") << site("abc defgh", "t") << "";
        QTest::newRow("backslash") << site("abc\\defgh", "t") << "";
    }
    void thumbnail_id() {
        QFETCH(QVariantMap, row);
        QFETCH(QString, id);
        QCOMPARE(row_thumbnail_id(row), id);
    }

    void thumbnail_address() {
        // The base already ends in a slash, and the result must not contain a double one.
        QCOMPARE(thumbnail_url("http://127.0.0.1:81/", "abcdef"),
                 QStringLiteral("http://127.0.0.1:81/vi/abcdef/mqdefault.jpg"));
    }

    void paths_data() {
        QTest::addColumn<QVariantMap>("row");
        QTest::addColumn<QString>("path");
        // path wins over url when both are present. It is trimmed, and the double slash and the
        // dot segment are folded away.
        QTest::newRow("path first")
            << QVariantMap{{"path", " /a//b/./c.mp4 "}, {"url", "/x"}} << "/a/b/c.mp4";
        QTest::newRow("then page link") << QVariantMap{{"webpage_url", "/a/b/../d"}} << "/a/d";
        // Path cleaning would shorten the double slash after https: to a single one and break the
        // link, so links must bypass it.
        QTest::newRow("a link stays whole")
            << QVariantMap{{"url", "https://www.youtube.com/watch?v=abcdef123"}}
            << "https://www.youtube.com/watch?v=abcdef123";
        QTest::newRow("id last") << QVariantMap{{"id", "abcdef123"}} << "abcdef123";
        QTest::newRow("none") << QVariantMap{{"title", "x"}} << "";
    }
    void paths() {
        QFETCH(QVariantMap, row);
        QFETCH(QString, path);
        QCOMPARE(resolve_row_path(row), path);
    }

    void site_song() {
        SearchResultRow row =
            site("abcdef123", "Title", "https://www.youtube.com/watch?v=abcdef123");
        row.insert("duration", 200);
        // The row has no uploader and no webpage_url: the artist falls back to YouTube, and the
        // page address comes from the link.
        const SongPtr song = song_from_row(row, "https://www.youtube.com/watch?v=abcdef123");
        QCOMPARE(song->artist, QStringLiteral("YouTube"));
        QCOMPARE(song->source, QStringLiteral("youtube"));
        QCOMPARE(song->duration, 200.0);
        QCOMPARE(song->webpage_url, QStringLiteral("https://www.youtube.com/watch?v=abcdef123"));
        QCOMPARE(song->youtube_url, song->webpage_url);
        // The link leads to a page, not to a media file, so it must not end up in direct_url.
        QVERIFY(song->direct_url.isEmpty());
        // The song gets an id of its own, 36 characters long, instead of the row's nine-character
        // one.
        QCOMPARE(song->id.size(), 36);
    }

    void local_song() {
        const SearchResultRow row{{"title", ""},      {"path", "/m/Band - Song.mp3"},
                                  {"is_local", true}, {"has_cdg", true},
                                  {"uploader", ""},   {"duration", 0}};
        const SongPtr song = song_from_row(row, "/m/Band - Song.mp3");
        // The empty title is replaced by the file name without its extension. It is not split at
        // the dash, so the artist comes from the fallback for an empty uploader.
        QCOMPARE(song->title, QStringLiteral("Band - Song"));
        QCOMPARE(song->artist, QStringLiteral("Local"));
        QCOMPARE(song->source, QStringLiteral("local"));
        QVERIFY(song->has_cdg);
        QVERIFY(song->webpage_url.isEmpty());
    }
};

MORVELIN_TEST_MAIN_CORE(TestVideoSearchRules)
#include "tst_video_search_rules.moc"
