// ctest-labels: unit
// ADD URL: what a link is, the songs it becomes, the paste-service raw link, the decoding and
// parsing of M3U, M3U8, PLS and plain lists, and the flat listing of a video-site playlist
// through the stand-in yt-dlp.

#include "library/import_rules.h"
#include "support/fake_ytdlp.h"
#include "support/test_env.h"

#include <memory>

using namespace morvelin;
using namespace morvelin::test;

namespace {

// The list id in this link also appears in the fake program's rule in listing_through_the_program,
// so both must change together.
const QString kPlaylist = QStringLiteral("https://www.youtube.com/playlist?list=PL0123456789");

// Collects the titles in entry order, so one comparison checks the count, the order and the texts.
QStringList titles(const std::vector<ListEntry>& entries) {
    QStringList out;
    for (const ListEntry& e : entries)
        out << e.title;
    return out;
}

QStringList links(const std::vector<ListEntry>& entries) {
    QStringList out;
    for (const ListEntry& e : entries)
        out << e.url;
    return out;
}

// Describes a run that did start. The time-out and cancel flags keep their defaults, and the tests
// that need them set them afterwards.
YtDlp::Result run_result(int exit_code, const QByteArray& out, const QByteArray& err = {}) {
    YtDlp::Result r;
    r.started = true;
    r.exit_code = exit_code;
    r.out = out;
    r.err = err;
    return r;
}

// A complete listing of two videos. The run tests also cut it after 60 bytes to get JSON that
// breaks off in the middle.
const QByteArray kTwoVideos =
    "{\"_type\":\"playlist\",\"id\":\"PL0123456789\",\"title\":\"Mix\",\"entries\":["
    "{\"id\":\"aaaaaaaaaaa\",\"title\":\"First\","
    "\"url\":\"https://www.youtube.com/watch?v=aaaaaaaaaaa\"},"
    "{\"id\":\"bbbbbbbbbbb\",\"title\":\"Second\","
    "\"url\":\"https://www.youtube.com/watch?v=bbbbbbbbbbb\"}]}";

} // namespace

// The rule tests pass texts and documents straight to the parsers. The last slots run the whole
// listing call against a fake program, which each of them gets fresh from fake().
class TestImportRules : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeYtDlp> _fake;
    // Counts up so that each fake program has its own directory, yt1, yt2 and so on, and does not
    // share files with an earlier one.
    int _fakes = 0;

    // Replaces the previous fake, which is destroyed here, so a reference from an earlier call
    // must not be used afterwards.
    FakeYtDlp& fake() {
        _fake = std::make_unique<FakeYtDlp>(env().make_dir(QString("yt%1").arg(++_fakes)));
        return *_fake;
    }

private Q_SLOTS:
    void routes_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("list_name");
        QTest::addColumn<QString>("list_kind");
        const int empty = int(UrlImportKind::empty_link), not_http = int(UrlImportKind::not_http),
                  paste = int(UrlImportKind::paste_list), remote = int(UrlImportKind::remote_list),
                  site = int(UrlImportKind::video_site_list),
                  single = int(UrlImportKind::single_item);
        // Blanks are trimmed before the link is judged, so three spaces count as no link rather
        // than as a wrong scheme.
        QTest::newRow("empty") << "   "
                               << "" << empty << ""
                               << "";
        QTest::newRow("other scheme") << "ftp://x.org/a.m3u"
                                      << "" << not_http << ""
                                      << "";
        // The scheme has to be in lower case, although the host and the file ending are accepted
        // in any case by the rows below.
        QTest::newRow("scheme in capitals") << "HTTPS://x.org/a.mp3"
                                            << "" << not_http << ""
                                            << "";
        QTest::newRow("paste page") << "https://PasteBin.com/AbC123"
                                    << "" << paste << "Pastebin list"
                                    << "pastebin";
        // The paste host is checked before the file ending. In the other order this link would be
        // taken for a remote M3U list and get the kind m3u.
        QTest::newRow("paste before m3u") << "https://pastebin.com/raw/x.m3u"
                                          << "Mine" << paste << "Mine"
                                          << "pastebin";
        // The ending is found in any case and in front of a query, so live.M3U8?x=1 still counts
        // as a list.
        QTest::newRow("m3u8") << "https://radio.example.org/live.M3U8?x=1"
                              << "" << remote << "M3U Playlist"
                              << "m3u";
        QTest::newRow("pls") << "http://radio.example.org/a.pls"
                             << "Radio" << remote << "Radio"
                             << "m3u";
        // The closing slashes are passed over, and a last part that reads just m3u is enough
        // without a dot.
        QTest::newRow("trailing m3u") << "https://lists.example.org/get/m3u//"
                                      << "" << remote << "M3U Playlist"
                                      << "m3u";
        // The list parameter decides: this watch link is treated as a list, while the watch link
        // further down, which has no such parameter, is a single item. The list name stays empty
        // unless the user typed one.
        QTest::newRow("watch link with a list") << "https://www.youtube.com/watch?v=abc&list=PL1"
                                                << "" << site << ""
                                                << "";
        QTest::newRow("channel handle") << "https://www.youtube.com/@someone"
                                        << "Chan" << site << "Chan"
                                        << "";
        QTest::newRow("site in capitals") << "https://WWW.YOUTUBE.COM/PLAYLIST?LIST=PL1"
                                          << "" << site << ""
                                          << "";
        QTest::newRow("watch link") << "https://www.youtube.com/watch?v=abcdefghijk"
                                    << "" << single << ""
                                    << "";
        QTest::newRow("stream") << "https://radio.example.org/live"
                                << "" << single << ""
                                << "";
    }
    void routes() {
        QFETCH(QString, link);
        QFETCH(QString, name);
        QFETCH(int, kind);
        QFETCH(QString, list_name);
        QFETCH(QString, list_kind);
        const UrlImportRoute route = url_import_route(link, name);
        QCOMPARE(int(route.kind), kind);
        QCOMPARE(route.list_name, list_name);
        QCOMPARE(route.list_kind, list_kind);
    }

    void list_or_channel_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("list");
        QTest::newRow("playlist") << kPlaylist << true;
        QTest::newRow("channel") << "https://www.youtube.com/channel/UC123" << true;
        QTest::newRow("custom name") << "https://youtube.com/c/name" << true;
        QTest::newRow("user") << "https://youtube.com/user/name" << true;
        QTest::newRow("videos tab") << "https://youtube.com/@n/videos" << true;
        QTest::newRow("streams tab") << "https://youtube.com/x/streams" << true;
        QTest::newRow("releases tab") << "https://youtube.com/x/releases" << true;
        // A short link counts as a list when it carries a list parameter; without one, two rows
        // below, it is a single video.
        QTest::newRow("short link with list") << "https://youtu.be/abc?list=PL1" << true;
        QTest::newRow("watch link") << "https://www.youtube.com/watch?v=abc" << false;
        QTest::newRow("short link") << "https://youtu.be/abc" << false;
        // The same path and parameter on another host must not count, so the host is part of the
        // test.
        QTest::newRow("another site") << "https://example.org/playlist?list=1" << false;
    }
    void list_or_channel() {
        QFETCH(QString, link);
        QFETCH(bool, list);
        QCOMPARE(_is_youtube_list_or_channel(link), list);
    }

    void paste_raw_links_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("raw");
        // Four things happen at once: the outer blanks go, http becomes https, the query is
        // dropped, and /raw/ is put in front of the id.
        QTest::newRow("page link") << " http://pastebin.com/Ab12Cd?lang=en "
                                   << "https://pastebin.com/raw/Ab12Cd";
        QTest::newRow("raw keeps its scheme, loses its query")
            << "http://pastebin.com/raw/Ab12Cd?x=1"
            << "http://pastebin.com/raw/Ab12Cd";
        // The raw part is recognised in capitals too. Otherwise RAW would be taken for a paste id
        // and a second /raw/ would be added.
        QTest::newRow("raw in capitals") << "https://pastebin.com/RAW/Ab12Cd"
                                         << "https://pastebin.com/RAW/Ab12Cd";
        QTest::newRow("host typed in capitals") << "https://PASTEBIN.COM/Ab12Cd"
                                                << "https://PASTEBIN.COM/Ab12Cd";
        // With no id there is nothing to build a raw link from, so the link comes back as it was.
        QTest::newRow("no id") << "https://pastebin.com/"
                               << "https://pastebin.com/";
        QTest::newRow("other host") << "https://example.org/Ab12Cd"
                                    << "https://example.org/Ab12Cd";
    }
    void paste_raw_links() {
        QFETCH(QString, link);
        QFETCH(QString, raw);
        QCOMPARE(_normalize_pastebin_raw_url(link), raw);
    }

    void video_ids_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("id");
        // The id may contain a hyphen and an underscore and ends at the question mark.
        QTest::newRow("short link") << "https://youtu.be/AbC_-12?t=5"
                                    << "AbC_-12";
        // The host matches in any case, but the id keeps its letters as typed, because video ids
        // differ by case. Lowering the whole link first would point to another video.
        QTest::newRow("short host in capitals keeps the id") << "HTTPS://YOUTU.BE/AbCd"
                                                             << "AbCd";
        QTest::newRow("v after &") << "https://www.youtube.com/watch?feature=x&v=Zz9"
                                   << "Zz9";
        // The path of a short link wins over a v parameter, so the answer is first and not second.
        QTest::newRow("short form first") << "https://youtu.be/first?v=second"
                                          << "first";
        // The v= must follow a question mark or an ampersand. After a # it belongs to the fragment
        // and gives no id.
        QTest::newRow("v= not after ? or &") << "https://www.youtube.com/watch#v=abc"
                                             << "";
        QTest::newRow("none") << "https://www.youtube.com/feed/trending"
                              << "";
    }
    void video_ids() {
        QFETCH(QString, link);
        QFETCH(QString, id);
        QCOMPARE(video_site_link_id(link), id);
        // The clean link is rebuilt from the id, which drops other parameters; a link without an
        // id is returned unchanged.
        QCOMPARE(canonical_video_site_link(link),
                 id.isEmpty() ? link : "https://www.youtube.com/watch?v=" + id);
    }

    void single_items_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("site");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("status");
        // The si parameter disappears because the path is rebuilt from the id. With no name typed,
        // the title falls back to a fixed text.
        QTest::newRow("short link cleaned")
            << "https://youtu.be/abcdefghijk?si=x"
            << "" << true << "https://www.youtube.com/watch?v=abcdefghijk"
            << "YouTube Video"
            << "YouTube added: YouTube Video";
        QTest::newRow("site link without an id stays as typed")
            << "https://www.youtube.com/feed/trending"
            << "Trend" << true << "https://www.youtube.com/feed/trending"
            << "Trend"
            << "YouTube added: Trend";
        // The host in capitals is not treated as the video site here, so the link stays as typed
        // and becomes a stream. remote_list_song does accept the same spelling, as list_songs
        // checks.
        QTest::newRow("site in capitals is a stream")
            << "https://YOUTU.BE/abcdefghijk"
            << "" << false << "https://YOUTU.BE/abcdefghijk"
            << "Audio Stream"
            << "Stream added: Audio Stream";
        QTest::newRow("mp3 stream") << "http://radio.example.org/Live.MP3"
                                    << "" << false << "http://radio.example.org/Live.MP3"
                                    << "MP3 Stream"
                                    << "Stream added: MP3 Stream";
        // The title keeps all 45 letters; the status line shows the first 40.
        QTest::newRow("long name cut in the status")
            << "https://radio.example.org/live" << QString(45, 'n') << false
            << "https://radio.example.org/live" << QString(45, 'n')
            << "Stream added: " + QString(40, 'n');
    }
    void single_items() {
        QFETCH(QString, link);
        QFETCH(QString, name);
        QFETCH(bool, site);
        QFETCH(QString, path);
        QFETCH(QString, title);
        QFETCH(QString, status);
        const SingleItemImport item = single_item_import(link, name);
        QVERIFY(item.song);
        QCOMPARE(item.video_site, site);
        QCOMPARE(item.song->path, path);
        QCOMPARE(item.song->title, title);
        QCOMPARE(item.status, status);
        QCOMPARE(item.song->duration, 0.0);
        if (site) {
            QCOMPARE(item.song->artist, QString("YouTube"));
            QCOMPARE(item.song->source, QString("youtube"));
            // A site song has no direct address, and both page fields equal its path. A stream is
            // the reverse: its direct address is the path itself.
            QCOMPARE(item.song->direct_url, QString());
            QCOMPARE(item.song->webpage_url, path);
            QCOMPARE(item.song->youtube_url, path);
        } else {
            QCOMPARE(item.song->artist, QString("Stream"));
            QCOMPARE(item.song->source, QString("url"));
            QCOMPARE(item.song->direct_url, path);
        }
    }

    void list_songs() {
        // The braces fill a list entry in the order title, link, id. The artist comes from the
        // second argument, then from the third, and is YouTube when both are empty; the calls
        // below walk through these three cases.
        const SongPtr video =
            video_list_song({"", "https://www.youtube.com/watch?v=a", "a"}, "", "Named");
        QCOMPARE(video->title, QString("YouTube"));
        QCOMPARE(video->artist, QString("Named"));
        QCOMPARE(video->webpage_url, QString("https://www.youtube.com/watch?v=a"));
        QCOMPARE(video_list_song({"T", "https://youtu.be/a", "a"}, "Mix", "Named")->artist,
                 QString("Mix"));
        QCOMPARE(video_list_song({"T", "https://youtu.be/a", "a"}, "", "")->artist,
                 QString("YouTube"));

        // A site link found inside a remote list is rebuilt from its id and gets the artist
        // YouTube, not the name of the list. The title loses its outer blanks.
        const SongPtr site =
            remote_list_song({"  Clip  ", "HTTPS://YOUTU.BE/AbCdEfGhIjK", {}}, "Radio");
        QCOMPARE(site->source, QString("youtube"));
        QCOMPARE(site->title, QString("Clip"));
        QCOMPARE(site->artist, QString("YouTube"));
        QCOMPARE(site->path, QString("https://www.youtube.com/watch?v=AbCdEfGhIjK"));
        QCOMPARE(site->direct_url, QString());
        // A blank title becomes Track and an empty list name gives the artist Playlist, so neither
        // field of the song is left empty.
        const SongPtr stream = remote_list_song({" ", "https://radio.example.org/a", {}}, "");
        QCOMPARE(stream->title, QString("Track"));
        QCOMPARE(stream->artist, QString("Playlist"));
        QCOMPARE(stream->direct_url, QString("https://radio.example.org/a"));
        QCOMPARE(remote_list_song({"X", "https://radio.example.org/a", {}}, "Radio")->artist,
                 QString("Radio"));
        // An entry without a link gives no song, so callers must check the result before using it.
        QVERIFY(!remote_list_song({"X", "", {}}, "Radio"));

        QVERIFY(is_imported_video_site_song(*site));
        QVERIFY(!is_imported_video_site_song(*stream));
        // A subdomain counts even when the source is url, while the site's name inside a local
        // path does not.
        QVERIFY(
            is_imported_video_site_song(*Song::make("T", "A", "https://m.youtube.com/x", "url")));
        QVERIFY(!is_imported_video_site_song(*Song::make("T", "A", "/m/youtube.com/x.mp3")));
    }

    void decoding_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("utf-8") << QByteArray("caf\xc3\xa9") << QString::fromUtf8("café");
        QTest::newRow("utf-8 with a byte-order mark")
            << QByteArray("\xEF\xBB\xBF#EXTM3U") << QString("#EXTM3U");
        // The byte e9 before a blank is not valid UTF-8, so the whole text is read as Latin-1,
        // where e9 is é and bd is ½.
        QTest::newRow("latin-1") << QByteArray("caf\xe9 \xbd") << QString::fromUtf8("café ½");
        // The text stops right after a byte that would begin a longer UTF-8 sequence. A decoder
        // that waits for the rest reports no error and could lose the letter, so an unfinished
        // ending must count as invalid too.
        QTest::newRow("latin-1 ending in a lead byte")
            << QByteArray("caf\xe9") << QString::fromUtf8("café");
        // The mark is removed before the fallback to Latin-1; otherwise its three bytes would show
        // up as letters in front of the é.
        QTest::newRow("latin-1 after a byte-order mark")
            << QByteArray("\xEF\xBB\xBF\xe9") << QString::fromUtf8("é");
        QTest::newRow("empty") << QByteArray() << QString();
    }
    void decoding() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(decode_list_text(bytes), text);
    }

    void lists_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("base");
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<QStringList>("links");
        QTest::newRow("m3u with titles, CRLF")
            << "#EXTM3U\r\n#EXTINF:123,Artist - One\r\nhttp://a.org/1.mp3\r\n\r\n"
               "#EXTINF:-1,Two\r\nhttps://a.org/2\r\n"
            << "Radio" << QStringList{"Artist - One", "Two"}
            << QStringList{"http://a.org/1.mp3", "https://a.org/2"};
        // Without a comma the EXTINF line holds no title, so the entries are named after the list
        // and numbered from 1.
        QTest::newRow("extinf without a comma") << "#EXTINF:10\nhttp://a.org/1\nhttp://a.org/2"
                                                << "Radio" << QStringList{"Radio 1", "Radio 2"}
                                                << QStringList{"http://a.org/1", "http://a.org/2"};
        QTest::newRow("lone CR and default base")
            << "http://a.org/1\rhttp://a.org/2"
            << "" << QStringList{"Track 1", "Track 2"}
            << QStringList{"http://a.org/1", "http://a.org/2"};
        // This text has not been through decode_list_text, so the parser itself must drop the
        // mark. Left in place, it would hide the http at the start of the line.
        QTest::newRow("byte-order mark before a link")
            << QString(QChar(0xFEFF)) + "http://a.org/1"
            << "Track" << QStringList{"Track 1"} << QStringList{"http://a.org/1"};
        // Entries are sorted by number, so 2 comes before 10 although File10 stands first. The
        // untitled one is called Radio 2 after its entry number, not its place. The ftp link is
        // dropped, and File02b is ignored because its key does not end in a number.
        QTest::newRow("pls in entry-number order")
            << "[playlist]\nNumberOfEntries=3\nFile10=http://a.org/10\nTitle10=Ten\n"
               "file2=https://a.org/2\nFile3=ftp://a.org/3\nFile02b=http://no\nVersion=2"
            << "Radio" << QStringList{"Radio 2", "Ten"}
            << QStringList{"https://a.org/2", "http://a.org/10"};
        // Plain link lines come first in the result even when a File line stands above them, and
        // Title1 may follow its File1.
        QTest::newRow("pls after the line entries")
            << "File1=http://a.org/pls\nhttp://a.org/line\nTitle1=Named"
            << "Radio" << QStringList{"Radio 1", "Named"}
            << QStringList{"http://a.org/line", "http://a.org/pls"};
        QTest::newRow("plain list with comments")
            << "# my links\nhttp://a.org/1\n  https://a.org/2  \n#http://a.org/commented"
            << "Mix" << QStringList{"Mix 1", "Mix 2"}
            << QStringList{"http://a.org/1", "https://a.org/2"};
        // The title Local belongs to the dropped relative path and must not pass to the next link
        // that is kept. Dropped lines do not count either, so the one remaining entry is Radio 1.
        QTest::newRow("relative entries and other schemes dropped")
            << "#EXTINF:1,Local\nmusic/local.mp3\nfile:///etc/passwd\njavascript:alert(1)\n"
               "HTTP://a.org/caps\nhttp://\nhttps://a.org/kept"
            << "Radio" << QStringList{"Radio 1"} << QStringList{"https://a.org/kept"};
        // A blank inside a link becomes %20, while the é stays as it is.
        QTest::newRow("blanks encoded, letters kept")
            << "http://a.org/My Song.mp3\nhttp://a.org/caf\u00e9"
            << "R" << QStringList{"R 1", "R 2"}
            << QStringList{"http://a.org/My%20Song.mp3",
                           QString::fromUtf8("http://a.org/caf\u00e9")};
        QTest::newRow("empty") << ""
                               << "Radio" << QStringList{} << QStringList{};
    }
    void lists() {
        QFETCH(QString, text);
        QFETCH(QString, base);
        QFETCH(QStringList, titles);
        QFETCH(QStringList, links);
        const std::vector<ListEntry> entries = _parse_m3u_or_link_list(text, base);
        // The leading :: is needed because the fetched variables titles and links hide the helper
        // functions of the same names.
        QCOMPARE(::titles(entries), titles);
        QCOMPARE(::links(entries), links);
        for (const ListEntry& e : entries)
            QVERIFY2(is_well_formed_web_link(e.url), qPrintable(e.url));
    }

    // Decoding and parsing together: one Latin-1 byte in a title must not cost the list its
    // entries or garble the name.
    void a_latin1_list_keeps_its_titles() {
        const QByteArray bytes = "#EXTM3U\r\n#EXTINF:1,Caf\xe9 del Mar\r\nhttp://a.org/1\r\n";
        const auto entries = _parse_m3u_or_link_list(decode_list_text(bytes), "Radio");
        QCOMPARE(titles(entries), QStringList{QString::fromUtf8("Café del Mar")});
    }

    void well_formed_links_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("ok");
        QTest::newRow("plain") << "https://a.org/x?y=1#z" << true;
        QTest::newRow("port") << "http://127.0.0.1:8080/a" << true;
        QTest::newRow("no host") << "http:///a" << false;
        QTest::newRow("blank") << "http://a.org/a b" << false;
        QTest::newRow("control") << "http://a.org/a\x01" << false;
        QTest::newRow("other scheme") << "ftp://a.org/" << false;
        // The number is above 65535, the highest port there is.
        QTest::newRow("bad port") << "http://a.org:99999999/" << false;
    }
    void well_formed_links() {
        QFETCH(QString, link);
        QFETCH(bool, ok);
        QCOMPARE(is_well_formed_web_link(link), ok);
    }

    void listing_documents() {
        ordered_json entries = ordered_json::array();
        entries.push_back({{"id", "aaaaaaaaaaa"},
                           {"title", "A"},
                           {"url", "https://www.youtube.com/watch?v=aaaaaaaaaaa"}});
        // Null, an empty map, a title without a link and a malformed link are passed over, so four
        // of the eight entries remain and the bad ones do not fail the listing.
        entries.push_back(nullptr);
        entries.push_back(ordered_json::object());
        // The link field can hold a bare id, which is turned into a watch link. With no title, the
        // id serves as the title.
        entries.push_back({{"id", "bbbbbbbbbbb"}, {"url", "bbbbbbbbbbb"}});
        // Without a url the page address is used, and with no id that address also becomes the id.
        entries.push_back({{"title", "C"}, {"webpage_url", "https://youtu.be/ccccccccccc"}});
        entries.push_back({{"title", "no link"}});
        // A bare id in url is enough for a link. There is no id field to borrow a title from, so
        // the title is YouTube.
        entries.push_back({{"url", "ddddddddddd"}});
        entries.push_back({{"id", "e"}, {"url", "httpx:broken"}});
        const YtListing listing =
            parse_yt_listing_document({{"title", "Mix"}, {"entries", entries}});
        QVERIFY(listing.ok);
        QCOMPARE(listing.title, QString("Mix"));
        QCOMPARE(titles(listing.entries), (QStringList{"A", "bbbbbbbbbbb", "C", "YouTube"}));
        QCOMPARE(links(listing.entries),
                 (QStringList{"https://www.youtube.com/watch?v=aaaaaaaaaaa",
                              "https://www.youtube.com/watch?v=bbbbbbbbbbb",
                              "https://youtu.be/ccccccccccc",
                              "https://www.youtube.com/watch?v=ddddddddddd"}));
        QCOMPARE(listing.entries[2].id, QString("https://youtu.be/ccccccccccc"));
        QCOMPARE(listing.entries[1].id, QString("bbbbbbbbbbb"));
    }

    void listing_stops_at_five_hundred() {
        ordered_json entries = ordered_json::array();
        for (int i = 0; i < 600; ++i)
            entries.push_back({{"id", QString("v%1").arg(i).toStdString()}});
        const YtListing listing = parse_yt_listing_document({{"entries", entries}});
        QCOMPARE(int(listing.entries.size()), kYtListMaxEntries);
        // Counting starts at v0, so v499 is the 500th entry: the first ones are kept and the last
        // 100 are dropped.
        QCOMPARE(listing.entries.back().id, QString("v499"));
    }

    void listing_of_a_single_video() {
        // With no entries, the document itself is taken as the one video if it has an id. A page
        // address of its own is preferred to a link built from the id, as the second document
        // shows.
        const YtListing one = parse_yt_listing_document(
            {{"id", "zzzzzzzzzzz"}, {"title", "Solo"}, {"entries", ordered_json::array()}});
        QCOMPARE(titles(one.entries), QStringList{"Solo"});
        QCOMPARE(links(one.entries), QStringList{"https://www.youtube.com/watch?v=zzzzzzzzzzz"});
        const YtListing page = parse_yt_listing_document(
            {{"id", "zzzzzzzzzzz"}, {"webpage_url", "https://youtu.be/zzzzzzzzzzz"}});
        QCOMPARE(titles(page.entries), QStringList{"YouTube"});
        QCOMPARE(links(page.entries), QStringList{"https://youtu.be/zzzzzzzzzzz"});
        // A document with neither entries nor an id of its own still counts as read without error.
        QVERIFY(parse_yt_listing_document({{"title", "Empty"}}).ok);
    }

    void listing_runs_data() {
        QTest::addColumn<int>("exit_code");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("err");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("videos");
        QTest::addColumn<QString>("error");
        QTest::newRow("complete") << 0 << kTwoVideos << QByteArray() << true << 2 << "";
        // yt-dlp can end with code 1 because single videos failed. A listing that is complete and
        // has videos is therefore accepted, and the error text is discarded.
        QTest::newRow("exit 1 after a complete listing")
            << 1 << kTwoVideos << QByteArray("ERROR: [youtube] x: Video unavailable\n") << true << 2
            << "";
        // The output breaks off, so the run has failed, and of the two error lines the last one is
        // reported.
        QTest::newRow("exit 1, truncated")
            << 1 << kTwoVideos.left(60) << QByteArray("ERROR: Interrupted\nERROR: last one\n")
            << false << 0 << "ERROR: last one";
        QTest::newRow("exit 1, nothing printed")
            << 1 << QByteArray() << QByteArray("ERROR: Unsupported URL\n") << false << 0
            << "ERROR: Unsupported URL";
        // An empty list together with code 1 means failure. The same output with code 0, further
        // down, is a playlist that really is empty.
        QTest::newRow("exit 1, complete but without videos")
            << 1 << QByteArray(R"({"title":"Mix","entries":[]})")
            << QByteArray("ERROR: every entry failed\n") << false << 0
            << "ERROR: every entry failed";
        QTest::newRow("exit 2 without a word")
            << 2 << QByteArray() << QByteArray() << false << 0 << "yt-dlp exited with code 2";
        // A lone line feed counts as no output, which gives a clearer message than a JSON error
        // would.
        QTest::newRow("exit 0, nothing printed")
            << 0 << QByteArray("\n") << QByteArray() << false << 0 << "yt-dlp printed no listing";
        // The expected text is just the beginning of the message; the details after the colon come
        // from the parser, so listing_runs compares with startsWith.
        QTest::newRow("exit 0, truncated") << 0 << kTwoVideos.left(60) << QByteArray() << false << 0
                                           << "unreadable yt-dlp answer: ";
        QTest::newRow("exit 0, not a map")
            << 0 << QByteArray("[1,2]") << QByteArray() << false << 0 << "unreadable yt-dlp answer";
        QTest::newRow("exit 0, really empty list")
            << 0 << QByteArray(R"({"title":"Mix","entries":[]})") << QByteArray() << true << 0
            << "";
        // The byte ff can't occur in UTF-8, and a strict JSON parser refuses it. Replacing it
        // first saves the rest of the listing.
        QTest::newRow("undecodable bytes replaced")
            << 0 << QByteArray("{\"title\":\"M\xff\",\"entries\":[{\"id\":\"aaaaaaaaaaa\"}]}")
            << QByteArray() << true << 1 << "";
    }
    void listing_runs() {
        QFETCH(int, exit_code);
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);
        QFETCH(bool, ok);
        QFETCH(int, videos);
        QFETCH(QString, error);
        const YtListing listing = parse_yt_listing(run_result(exit_code, out, err));
        QCOMPARE(listing.ok, ok);
        QCOMPARE(int(listing.entries.size()), videos);
        QCOMPARE(listing.error.isEmpty(), ok);
        if (!ok) QVERIFY2(listing.error.startsWith(error), qPrintable(listing.error));
    }

    void listing_run_failures_of_the_program() {
        // The output is cut short and the exit code is -1, but the time-out is what gets reported,
        // not the unreadable text.
        YtDlp::Result timed_out = run_result(-1, kTwoVideos.left(10));
        timed_out.timed_out = true;
        QCOMPARE(parse_yt_listing(timed_out).error, QString("timed out"));
        // A result left at its defaults stands for a program that did not start.
        YtDlp::Result not_started;
        QCOMPARE(parse_yt_listing(not_started).error, QString("yt-dlp could not be started"));
        YtDlp::Result cancelled = run_result(-1, {});
        cancelled.cancelled = true;
        QVERIFY(!parse_yt_listing(cancelled).ok);
    }

    // The stand-in yt-dlp: the bounded arguments with the link after "--", a listing that exits 1
    // after printing every entry, and one that prints nothing.
    void listing_through_the_program() {
        FakeYtDlp& yt = fake();
        // This rule answers the kPlaylist call. The second link below has a different list id and
        // gets the default answer, which is a failure.
        yt.add_rule({{"when", {"--flat-playlist", "PL0123456789"}},
                     {"stdout", kTwoVideos.toStdString()},
                     {"stderr", "ERROR: [youtube] x: Private video\n"},
                     {"exit", 1}});
        yt.set_default({{"exit", 1}, {"stderr", "WARNING: x\nERROR: no such list\n"}});
        const YtListing listing = list_video_site_link(kPlaylist);
        QVERIFY2(listing.ok, qPrintable(listing.error));
        QCOMPARE(listing.title, QString("Mix"));
        QCOMPARE(titles(listing.entries), (QStringList{"First", "Second"}));
        QCOMPARE(yt.calls().size(), 1);
        const QStringList args = yt.calls().first();
        // Whatever follows "--" is read as a link, so text that begins with a hyphen can't act as
        // an option.
        QCOMPARE(args.mid(args.size() - 2), (QStringList{"--", kPlaylist}));
        // Reads the argument right after the option name. The value equals the limit the parser
        // applies, so the program does not fetch entries that would be thrown away.
        QCOMPARE(args.at(args.indexOf("--playlist-end") + 1), QString("500"));
        QVERIFY(args.contains("--ignore-errors"));
        QVERIFY(args.contains("-J"));

        const YtListing missing =
            list_video_site_link("https://www.youtube.com/playlist?list=PLnothing");
        QVERIFY(!missing.ok);
        // The warning printed first is passed over in favour of the ERROR line.
        QCOMPARE(missing.error, QString("ERROR: no such list"));
    }

    void listing_refuses_links_of_other_hosts_data() {
        QTest::addColumn<QString>("link");
        QTest::newRow("site name in the query") << "https://other.host/playlist?x=youtube.com";
        // This text contains the site's name and a playlist path but starts like a program option,
        // so a search for the name alone would let it through.
        QTest::newRow("option-like text") << "--exec=touch /tmp/x youtube.com/playlist";
        QTest::newRow("other scheme") << "ftp://www.youtube.com/playlist?list=PL1";
    }
    void listing_refuses_links_of_other_hosts() {
        QFETCH(QString, link);
        FakeYtDlp& yt = fake();
        // The fake would answer with a good listing, so a link that got as far as the program
        // would show up as a success. The last check confirms that the program was not run at all.
        yt.set_default({{"stdout", kTwoVideos.toStdString()}});
        const YtListing listing = list_video_site_link(link);
        QVERIFY(!listing.ok);
        QVERIFY(listing.error.startsWith("not a video-site link: "));
        QVERIFY(yt.calls().isEmpty());
    }
};

// The test class with Q_OBJECT is defined in this source file, so its generated moc code has to be
// included here, after the class.
MORVELIN_TEST_MAIN_CORE(TestImportRules)
#include "tst_import_rules.moc"
