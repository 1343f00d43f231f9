// ctest-labels: gui
// ADD URL on scripted players: the dialog (several at once, each closing alone), single links
// and streams, M3U, PLS, plain and paste-service lists served from 127.0.0.1 (the paste service
// over TLS), downloads that fail or never end, video-site playlists listed by the stand-in
// yt-dlp, the batch insert that kicks one download at a time, and a close in the middle.
#include "autodj/dj_list_view.h"
#include "console/mainwindow.h"
#include "core/discovery.h"
#include "core/http_client.h"
#include "core/media_cache.h"
#include "library/import_rules.h"
#include "support/fake_ytdlp.h"
#include "support/running_processes.h"
#include "support/scripted_console.h"
#include "support/status_texts.h"
#include "support/stdout_capture.h"
#include "support/stub_http_server.h"
#include "support/test_certificate.h"
#include "support/test_env.h"
#include "support/video_site_fixtures.h"

#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QMutex>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTreeWidget>
#include <QtTest/QtTest>

using namespace morvelin;
using namespace morvelin::test;

namespace {

// Eleven characters, the length of a video id, so link parsing takes them as ids. One repeated
// letter each makes them easy to find in a joined argument line.
const QString kIdA = QStringLiteral("AAAAAAAAAAA");
const QString kIdB = QStringLiteral("BBBBBBBBBBB");
const QString kIdC = QStringLiteral("CCCCCCCCCCC");
const QString kList = QStringLiteral("https://www.youtube.com/playlist?list=PLabc123");
// remote_lists compares the request header with this text byte for byte, so a change to the
// console's user agent has to be made here too.
const QByteArray kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/122.0.0.0 Safari/537.36";

// A listing of three videos: a full link, an id alone and an id given as the link.
const QByteArray kThreeVideos =
    R"({"id": "PLabc123", "title": "Mix\u0007 Night", "entries": [)"
    R"({"id": "AAAAAAAAAAA", "title": "One", "url": "https://www.youtube.com/watch?v=AAAAAAAAAAA"},)"
    R"({"id": "BBBBBBBBBBB", "title": "Two\u0001"},)"
    R"({"id": "CCCCCCCCCCC", "title": "Three", "url": "CCCCCCCCCCC"}]})";

// What one song of the playlist is: "title | artist | path | source".
QString describe(const SongPtr& song) {
    return song->title + " | " + song->artist + " | " + song->path + " | " + song->source;
}

// Top to bottom, so a compare with the result checks the order of the songs as well as their
// content.
QStringList described(const DjPlaylist& playlist) {
    QStringList out;
    for (const SongPtr& song : playlist.entries())
        out << describe(song);
    return out;
}

// Serves the bodies the test puts in, by path; anything else is a 404.
struct Lists {
    // The mutex guards by_path, as a test may put a response while a server is answering. The
    // handler keeps a pointer to this object, so it has to outlive each server that uses it; in
    // the test class it is declared before both servers and therefore destroyed after them.
    QMutex mutex;
    QMap<QString, HttpResponse> by_path;

    void put(const QString& path, const HttpResponse& response) {
        QMutexLocker lock(&mutex);
        // A second response for the same path replaces the first, so rows may reuse a path.
        by_path[path] = response;
    }
    StubHttpServer::Handler handler() {
        return [this](const HttpRequest& request) {
            QMutexLocker lock(&mutex);
            // The response is copied while the lock is held; a later put cannot change what is
            // being sent.
            if (by_path.contains(request.path)) return by_path.value(request.path);
            HttpResponse missing;
            missing.status = 404;
            missing.content_type = "text/plain";
            missing.body = "not here";
            return missing;
        };
    }
};

HttpResponse text_body(const QByteArray& body) {
    HttpResponse response;
    response.content_type = "text/plain";
    response.body = body;
    return response;
}

} // namespace

// All tests share one console window and two servers, and init brings the window back to an empty
// playlist before each of them. Qt Test runs the slots in the order of declaration, which the last
// test relies on because it closes the console. Most tests put a song "Kept" in the playlist
// first, so that they can see where new songs go and that old ones survive.
class TestMainWindowAddUrl : public QObject {
    Q_OBJECT

    ScriptedConsole _console;
    // Replaced before every test, so its record of calls starts empty.
    std::unique_ptr<FakeYtDlp> _fake;
    Lists _lists;
    std::unique_ptr<StubHttpServer> _server;
    // Answers from the same _lists as the plain server, but over TLS.
    std::unique_ptr<StubHttpServer> _paste;
    int _count = 0;

    MainWindow& w() { return _console.window(); }
    void pass(int ms) { _console.pass(ms); }
    QString status() { return w().status->currentMessage(); }

    // Only visible ones: a closed dialog can remain a child of the window until the event loop
    // deletes it.
    QList<QDialog*> dialogs() {
        QList<QDialog*> out;
        for (QDialog* dialog : w().findChildren<QDialog*>(QStringLiteral("add_url_dialog")))
            if (dialog->isVisible()) out << dialog;
        return out;
    }

    // "<title>: <text>" of every box on screen.
    QStringList boxes() {
        QStringList out;
        for (QMessageBox* box : w().findChildren<QMessageBox*>())
            if (box->isVisible()) {
                out << box->windowTitle() + ": " + box->text();
                // Boxes show text from outside, such as error lines, which must not be read as
                // markup. The extra entry makes an exact compare of the list fail for a box that
                // is not set to plain text.
                if (box->textFormat() != Qt::PlainText) out << "rich text box";
            }
        return out;
    }

    // The list can hold empty slots and workers that have ended; neither counts as running.
    int prefetch_workers_running() {
        int running = 0;
        for (const auto& worker : w()._yt_prep_threads)
            if (worker && worker->isRunning()) ++running;
        return running;
    }

    // The items the stand-in was asked to download, in run order (listings left out).
    QStringList downloaded_ids() {
        QStringList ids;
        for (const QStringList& args : _fake->calls()) {
            if (args.contains("--flat-playlist")) continue;
            // An id is looked for in the joined arguments, so it is found inside a watch link too.
            // A video downloaded twice appears twice.
            for (const QString& id : {kIdA, kIdB, kIdC})
                if (args.join(' ').contains(id)) ids << id;
        }
        return ids;
    }

    // Waits for an import to end: the status leaves the "Loading ..." text.
    bool import_done() {
        // Works only because start_import sets the "Loading ..." text before it returns; otherwise
        // the first look would already count as done. It ends on success and failure alike, so the
        // caller has to check which one it was.
        return QTest::qWaitFor([&] { return !status().startsWith("Loading "); }, 30000);
    }

    // Counts requests that reached the plain server, whatever it answered.
    int served(const QString& path) {
        int count = 0;
        for (const HttpRequest& request : _server->requests())
            if (request.path == path) ++count;
        return count;
    }

    // Goes straight to the import, past the dialog, so a test can pass links with no typing
    // involved.
    void start_import(const QString& link, const QString& name) {
        w()._process_url_addition(link, name);
    }

private Q_SLOTS:
    // The order matters: the TLS server needs the certificate, the paste host's name needs the
    // port that server got, and both environment variables are set before the window opens, so
    // that nothing in it can read them too early.
    void initTestCase() {
        const QString dir = env().make_dir(QStringLiteral("tls"));
        QString why;
        const auto certificate = make_test_certificate(dir, &why);
        QVERIFY2(certificate, qPrintable(why));
        _server = std::make_unique<StubHttpServer>(_lists.handler());
        QVERIFY(_server->port() != 0);
        _paste = std::make_unique<StubHttpServer>(_lists.handler(), certificate->tls());
        QVERIFY(_paste->port() != 0);
        // The paste service is named "localhost" so no link of the plain server contains it.
        qputenv("MORVELIN_PASTE_HOST", QStringLiteral("localhost:%1").arg(_paste->port()).toUtf8());
        qputenv("MORVELIN_EXTRA_CA_FILE", certificate->certificate_path.toUtf8());
        QVERIFY2(_console.open(&why), qPrintable(why));
    }

    void cleanupTestCase() {
        _console.close();
        _fake.reset();
        _server.reset();
        _paste.reset();
    }

    void init() {
        // An import still running from the test before could add its songs to this test's
        // playlist.
        QVERIFY(QTest::qWaitFor([&] { return w()._extractions->running().empty(); }, 30000));
        // What the last workers reported before they ended is handled before this test starts.
        QCoreApplication::processEvents();
        for (QMessageBox* box : w().findChildren<QMessageBox*>())
            box->close();
        for (QDialog* dialog : dialogs())
            dialog->close();
        w().auto_dj = false;
        w()._clear_dj();
        // Carries the test's clock past the 100 ms prefetch kick an earlier import may have left
        // pending, so that it fires now, on an empty playlist, and not during the test.
        pass(1000);
        // Unlike boxes() and dialogs(), this also counts hidden ones. It waits until closed
        // windows are really deleted, so a test's lookups find only its own.
        QTRY_VERIFY(w().findChildren<QMessageBox*>().isEmpty());
        QTRY_VERIFY(w().findChildren<QDialog*>(QStringLiteral("add_url_dialog")).isEmpty());
        QDir(_yt_cache_dir()).removeRecursively();
        _fake = std::make_unique<FakeYtDlp>(env().make_dir(QStringLiteral("fake%1").arg(++_count)));
        // Imported videos may start to download shortly after a list arrives, so each id needs an
        // answer even in tests that are not about downloads.
        for (const QString& id : {kIdA, kIdB, kIdC})
            _fake->add_rule(ytdlp_download_rule(id));
        // Last, since the steps above may themselves write to the status bar.
        w().status->clearMessage();
    }

    // Each row gives what is typed, how it is confirmed, and the resulting song, status text and
    // log line. An empty log column means that the log line is not checked.
    void single_links_through_the_dialog_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("enter"); // Enter in the name field instead of Agregar
        QTest::addColumn<QString>("song");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("log");
        const QString watch_a = video_site_watch(kIdA);
        // The id is taken from the short link and the time is dropped, so the song keeps the plain
        // watch link.
        QTest::newRow("short link with a time")
            << "https://youtu.be/" + kIdA + "?t=30"
            << "" << false << "YouTube Video | YouTube | " + watch_a + " | youtube"
            << "YouTube added: YouTube Video"
            << "[ADD URL] Clean YouTube: " + watch_a;
        // Blanks around link and name are trimmed, and of the query only "v" survives although it
        // is not the first parameter.
        QTest::newRow("watch link with a name, Enter")
            << "  https://www.youtube.com/watch?feature=x&v=" + kIdB + "&t=3 "
            << " Mi Video " << true
            << "Mi Video | YouTube | " + video_site_watch(kIdB) + " | youtube"
            << "YouTube added: Mi Video"
            << "[ADD URL] Clean YouTube: " + video_site_watch(kIdB);
        // With no id to build a watch link from, the song still counts as a video-site song and
        // keeps the typed link.
        QTest::newRow("site link without an id stays as typed")
            << "https://www.youtube.com/shorts"
            << "" << false << "YouTube Video | YouTube | https://www.youtube.com/shorts | youtube"
            << "YouTube added: YouTube Video"
            << "";
        // The extension is recognised in capitals, which gives the name "MP3 Stream" instead of
        // "Audio Stream".
        QTest::newRow("mp3 stream")
            << "http://radio.example/live.MP3"
            << "" << false << "MP3 Stream | Stream | http://radio.example/live.MP3 | url"
            << "Stream added: MP3 Stream"
            << "[ADD URL] OK: MP3 Stream";
        // The status shows the first 40 characters of the name, ending in the "2" of "24/7", while
        // the song and the log keep it whole.
        QTest::newRow("named stream, long name cut in the status")
            << "https://radio.example/stream"
            << "Mi Radio Favorita de Todos los Tiempos 24/7" << false
            << "Mi Radio Favorita de Todos los Tiempos 24/7 | Stream | "
               "https://radio.example/stream | url"
            << "Stream added: Mi Radio Favorita de Todos los Tiempos 2"
            << "[ADD URL] OK: Mi Radio Favorita de Todos los Tiempos 24/7";
        // The site is matched by its lower-case host, so this link becomes an ordinary stream and
        // is kept unchanged.
        QTest::newRow("site host in capitals is a stream")
            << "https://WWW.YOUTUBE.COM/watch?v=" + kIdC << "" << false
            << "Audio Stream | Stream | https://WWW.YOUTUBE.COM/watch?v=" + kIdC + " | url"
            << "Stream added: Audio Stream"
            << "[ADD URL] OK: Audio Stream";
    }
    void single_links_through_the_dialog() {
        QFETCH(QString, link);
        QFETCH(QString, name);
        QFETCH(bool, enter);
        QFETCH(QString, song);
        QFETCH(QString, message);
        QFETCH(QString, log);
        // The new song has to land in front of this one.
        auto kept = Song::make("Kept", "Stream", "http://radio.example/kept", "url");
        QVERIFY(w()._dj_push(kept));

        StdoutCapture out;
        w().btn_add_url->click();
        QCOMPARE(dialogs().size(), 1);
        // Turns null when the dialog is deleted, which the wait further down uses to tell deletion
        // from mere hiding.
        QPointer<QDialog> dialog = dialogs().first();
        auto* link_edit = dialog->findChild<QLineEdit*>("add_url_link");
        auto* name_edit = dialog->findChild<QLineEdit*>("add_url_name");
        QVERIFY(link_edit && name_edit);
        link_edit->setText(link);
        name_edit->setText(name);
        if (enter) {
            QTest::keyClick(name_edit, Qt::Key_Return);
        } else {
            QPushButton* add = nullptr;
            for (QPushButton* button : dialog->findChildren<QPushButton*>())
                if (button->text() == "Agregar") add = button;
            QVERIFY(add);
            add->click();
        }
        // Checked with no wait in between: a single link is added before the click or key press
        // returns.
        QCOMPARE(described(w().dj_playlist), (QStringList{song, describe(kept)}));
        QCOMPARE(status(), message);
        const SongPtr head = w().dj_playlist.at(0);
        // A video-site song carries its page in both link fields and has no direct link, whereas a
        // stream's direct link is the path itself.
        if (head->source == "youtube") {
            QCOMPARE(head->webpage_url, head->path);
            QCOMPARE(head->youtube_url, head->path);
            QVERIFY(head->direct_url.isEmpty());
        } else {
            QCOMPARE(head->direct_url, head->path);
        }
        QCOMPARE(head->duration, 0.0);
        // The visible list has to follow the playlist: the new song and the kept one.
        QCOMPARE(w().dj_list->row_count(), 2);
        QTRY_VERIFY(!dialog);
        const QStringList lines = out.lines();
        QVERIFY(lines.contains("[ADD URL] Botón presionado - mostrando diálogo"));
        QVERIFY(lines.contains("[ADD URL] Diálogo mostrado"));
        // The log shows the trimmed link, at most 80 characters of it, and the dots follow even
        // when nothing was cut.
        QVERIFY(lines.contains("[ADD URL] Processing: " + link.trimmed().left(80) + "..."));
        if (!log.isEmpty()) QVERIFY2(lines.contains(log), qPrintable(lines.join('\n')));
    }

    // An empty link is reported in the status bar only, a wrong scheme in a box only.
    void links_that_are_refused_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("shown");
        const QStringList scheme{"Error: URL must start with http:// or https://"};
        QTest::newRow("empty") << ""
                               << "Error: empty URL" << QStringList{};
        QTest::newRow("blanks") << "   "
                                << "Error: empty URL" << QStringList{};
        // The name ends like a playlist, but the scheme decides first, so nothing is fetched.
        QTest::newRow("ftp") << "ftp://files.example/list.m3u"
                             << "" << scheme;
        // The scheme is compared with its case, so capitals are refused as well.
        QTest::newRow("scheme in capitals") << "HTTPS://radio.example/live"
                                            << "" << scheme;
        QTest::newRow("javascript") << "javascript:alert(1)"
                                    << "" << scheme;
    }
    void links_that_are_refused() {
        QFETCH(QString, link);
        QFETCH(QString, message);
        QFETCH(QStringList, shown);
        auto kept = Song::make("Kept", "Stream", "http://radio.example/kept", "url");
        QVERIFY(w()._dj_push(kept));
        // Makes an empty expected message mean that the import wrote nothing to the status bar.
        w().status->clearMessage();
        // Counts both servers together, so a request to either one would show.
        const int asked = _server->requests().size() + _paste->requests().size();
        start_import(link, "Name");
        QCOMPARE(status(), message);
        QCOMPARE(boxes(), shown);
        QCOMPARE(described(w().dj_playlist), QStringList{describe(kept)});
        QCOMPARE(_server->requests().size() + _paste->requests().size(), asked);
        QVERIFY(_fake->calls().isEmpty());
    }

    void remote_lists_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("songs");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("log");
        // The mark at the start and the CR characters must not end up in names or links. An
        // #EXTINF without a title gives the typed name and the track's number, "Friday Mix 2". The
        // relative path and the file link are dropped. The video link becomes a watch link with
        // the artist "YouTube", and its title loses the control character and the outer blanks.
        QTest::newRow("m3u with a BOM, CRLF and #EXTINF")
            << "/lists/show.m3u"
            << QByteArray("\xEF\xBB\xBF#EXTM3U\r\n#EXTINF:123,Radio One\r\n"
                          "http://one.example/one.mp3\r\n#EXTINF:-1\r\n"
                          "https://two.example/two\r\nrelative/three.mp3\r\n"
                          "file:///etc/passwd\r\n#EXTINF:5,  Site \x07Video \r\n"
                          "https://youtu.be/AAAAAAAAAAA\r\n")
            << "Friday Mix"
            << QStringList{"Radio One | Friday Mix | http://one.example/one.mp3 | url",
                           "Friday Mix 2 | Friday Mix | https://two.example/two | url",
                           "Site Video | YouTube | " + video_site_watch(kIdA) + " | youtube"}
            << "Added 3 tracks from M3U"
            << "[ADD URL] m3u list: +3 tracks";
        // File2 stands first in the text but comes second in the playlist. The file link is
        // dropped although NumberOfEntries says 3. Titles go by number too, so the first entry,
        // having none, is named after the default list name.
        QTest::newRow("pls in file-number order")
            << "/radio.pls"
            << QByteArray("[playlist]\nFile2=http://b.example/2\nTitle2=Second\n"
                          "File1=http://a.example/1\nFile3=file:///x\nNumberOfEntries=3\n")
            << ""
            << QStringList{"M3U Playlist 1 | M3U Playlist | http://a.example/1 | url",
                           "Second | M3U Playlist | http://b.example/2 | url"}
            << "Added 2 tracks from M3U"
            << "[ADD URL] m3u list: +2 tracks";
        // The path has no file extension and is still taken as a list. Comments and blank lines do
        // not count in the numbering: the second link is "Picks 2" although three lines lie
        // between the first line and it.
        QTest::newRow("plain list with comments")
            << "/get/m3u/"
            << QByteArray("# my picks\nhttp://x.example/a.mp3\n\n  https://x.example/b.ogg  \n"
                          "javascript:alert(1)\n# end\n")
            << "Picks"
            << QStringList{"Picks 1 | Picks | http://x.example/a.mp3 | url",
                           "Picks 2 | Picks | https://x.example/b.ogg | url"}
            << "Added 2 tracks from M3U"
            << "[ADD URL] m3u list: +2 tracks";
        // The bytes F3 and F1 are not valid UTF-8 in these places, so the text has to be read as
        // Latin-1. #EXTINF works without an #EXTM3U line at the top.
        QTest::newRow("latin-1 m3u8")
            << "/latin.m3u8"
            << QByteArray("#EXTINF:0,Canci\xf3n de a\xf1o\nhttp://x.example/c.mp3\n") << ""
            << QStringList{QString::fromUtf8("Canción de año | M3U Playlist | "
                                             "http://x.example/c.mp3 | url")}
            << "Added 1 tracks from M3U"
            << "[ADD URL] m3u list: +1 tracks";
    }
    void remote_lists() {
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(QString, name);
        QFETCH(QStringList, songs);
        QFETCH(QString, message);
        QFETCH(QString, log);
        _lists.put(path, text_body(body));
        auto kept = Song::make("Kept", "Stream", "http://radio.example/kept", "url");
        QVERIFY(w()._dj_push(kept));
        const int asked = _server->requests().size();
        StdoutCapture out;
        // Set up before the import so that no text is missed. The row with a video can start a
        // download whose own status replaces the list's message, hence the search through
        // everything shown.
        QSignalSpy texts(w().status, &QStatusBar::messageChanged);
        start_import(_server->base_url() + path, name);
        QVERIFY(shown(texts).contains(QStringLiteral("Loading M3U/PLS playlist...")));
        QVERIFY(import_done());
        QVERIFY2(shown(texts).contains(message), qPrintable(shown(texts).join('\n')));
        // The songs go in as one block in front of the kept one, in the list's order and not
        // reversed.
        QCOMPARE(described(w().dj_playlist), songs + QStringList{describe(kept)});
        QCOMPARE(w().dj_list->row_count(), songs.size() + 1);
        QVERIFY(boxes().isEmpty());
        QVERIFY2(out.lines().contains(log), qPrintable(out.lines().join('\n')));
        const QList<HttpRequest> requests = _server->requests();
        // Exactly one request: no probe before it and no second try.
        QCOMPARE(requests.size(), asked + 1);
        QCOMPARE(requests.last().path, path);
        QCOMPARE(requests.last().headers.value("user-agent").toUtf8(), kUserAgent);
        QCOMPARE(requests.last().headers.value("accept"), QStringLiteral("text/plain,*/*"));
    }

    // The paste service over TLS: a page link (even typed as http) is fetched as its https raw
    // form, a raw link without its query.
    void paste_service_lists_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("fetched");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("artist");
        // The scheme changes from http to https and "/raw" is put before the id. Without a typed
        // name the songs and the artist are called "Pastebin list".
        QTest::newRow("page link") << "http://localhost:%1/AbC123xyz"
                                   << "/raw/AbC123xyz"
                                   << ""
                                   << "Pastebin list";
        // The link is already in raw form, so only its query is removed.
        QTest::newRow("raw link with a query") << "https://localhost:%1/raw/Q9w?dl=1"
                                               << "/raw/Q9w"
                                               << "Sets"
                                               << "Sets";
    }
    void paste_service_lists() {
        QFETCH(QString, link);
        QFETCH(QString, fetched);
        QFETCH(QString, name);
        QFETCH(QString, artist);
        _lists.put(fetched, text_body("http://p.example/1.mp3\n#x\nhttp://p.example/2.mp3\n"));
        // The port is known only while running, so the rows carry a %1 in its place.
        link = link.arg(_paste->port());
        // Tests the conversion by itself first; the request recorded by the server shows below
        // that the import really uses it.
        QCOMPARE(_normalize_pastebin_raw_url(link),
                 QStringLiteral("https://localhost:%1").arg(_paste->port()) + fetched);
        const int asked = _paste->requests().size();
        StdoutCapture out;
        start_import(link, name);
        QCOMPARE(status(), QStringLiteral("Loading Pastebin list..."));
        QVERIFY(import_done());
        // The current status is enough here: both songs are plain streams, so no download follows
        // to replace the message.
        QCOMPARE(status(), QStringLiteral("Added 2 tracks from PASTEBIN"));
        QCOMPARE(described(w().dj_playlist),
                 (QStringList{artist + " 1 | " + artist + " | http://p.example/1.mp3 | url",
                              artist + " 2 | " + artist + " | http://p.example/2.mp3 | url"}));
        QCOMPARE(_paste->requests().size(), asked + 1);
        QCOMPARE(_paste->requests().last().path, fetched);
        QVERIFY(out.lines().contains("[ADD URL] pastebin list: +2 tracks"));
    }

    // The message and box columns hold only the beginning of the text, because the rest of a
    // reason is worded by other layers. The test then compares the full reason in the places where
    // it appears.
    void lists_that_fail_data() {
        QTest::addColumn<QString>("link"); // {server}: the list server, {closed}: a dead port
        QTest::addColumn<HttpResponse>("response");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        // The body never ends, so the import finishes only if the download is cut off at a size
        // limit. Waiting for the complete answer would run into the timeout of import_done.
        HttpResponse endless;
        endless.content_type = "audio/mpeg";
        endless.body = QByteArray(16384, 'a');
        endless.endless = true;
        QTest::newRow("endless body")
            << "{server}/live.m3u" << endless << "Could not load list: list too large"
            << "List error: Could not download list:\nlist too large";
        HttpResponse missing;
        missing.status = 404;
        QTest::newRow("404") << "{server}/missing.m3u" << missing << "Could not load list: HTTP 404"
                             << "List error: Could not download list:\n";
        QTest::newRow("connection refused")
            << "http://127.0.0.1:{closed}/gone.m3u" << HttpResponse{}
            << "Could not load list: Connection refused"
            << "List error: Could not download list:\n";
        // The download succeeds, but a file link and a relative path leave nothing to play. This
        // case has a box of its own and no fetch failure in the log.
        QTest::newRow("no http link in it")
            << "{server}/empty.m3u" << text_body("#EXTM3U\n#EXTINF:1,x\nfile:///a\nrel/b.mp3\n")
            << "No playable links found in list"
            << "Empty list: No http(s) links found in that M3U / Pastebin content.";
    }
    void lists_that_fail() {
        QFETCH(QString, link);
        QFETCH(HttpResponse, response);
        QFETCH(QString, message);
        QFETCH(QString, shown);
        quint16 closed_port = 0;
        {
            // Takes a free port and gives it up again at the end of the block, so that a
            // connection to it is refused.
            StubHttpServer gone(_lists.handler());
            closed_port = gone.port();
        }
        link.replace("{server}", _server->base_url())
            .replace("{closed}", QString::number(closed_port));
        // The refused row stores an answer as well, but no server is asked for it.
        _lists.put(QUrl(link).path(), response);
        auto kept = Song::make("Kept", "Stream", "http://radio.example/kept", "url");
        QVERIFY(w()._dj_push(kept));
        StdoutCapture out;
        QSignalSpy texts(w().status, &QStatusBar::messageChanged);
        start_import(link, "");
        QVERIFY(import_done());
        // The qualifier is needed because the fetched column "shown" hides the function of that
        // name.
        const QStringList statuses = morvelin::test::shown(texts);
        // Keeps the whole status text, of which the row knows only the start, so that the reason
        // can be cut out of it below.
        QString said;
        for (const QString& text : statuses)
            if (text.startsWith(message)) said = text;
        QVERIFY2(!said.isEmpty(), qPrintable(statuses.join('\n')));
        QCOMPARE(boxes().size(), 1);
        QVERIFY2(boxes().first().startsWith(shown), qPrintable(boxes().first()));
        // The empty list is not a failed download and has no reason to compare.
        if (message.startsWith("Could not load list: ")) {
            // The box and the log say the same reason as the status.
            const QString reason = said.mid(QStringLiteral("Could not load list: ").size());
            QVERIFY(!reason.isEmpty());
            QVERIFY(boxes().first().endsWith(reason));
            QVERIFY(out.lines().contains("[ADD URL] fetch failed: " + reason));
        }
        // A failed import leaves the playlist as it was.
        QCOMPARE(described(w().dj_playlist), QStringList{describe(kept)});
    }

    void video_site_listings_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QByteArray>("stdout_text");
        QTest::addColumn<QString>("stderr_text");
        QTest::addColumn<int>("exit_code");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("songs");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("shown");
        // The songs expected from kThreeVideos, where only the artist differs. All three forms of
        // an entry lead to the same kind of watch link, and the control character in "Two" is
        // gone.
        const auto three = [](const QString& artist) {
            return QStringList{"One | " + artist + " | " + video_site_watch(kIdA) + " | youtube",
                               "Two | " + artist + " | " + video_site_watch(kIdB) + " | youtube",
                               "Three | " + artist + " | " + video_site_watch(kIdC) + " | youtube"};
        };
        QByteArray untitled = kThreeVideos;
        untitled.replace(R"("title": "Mix\u0007 Night", )", "");
        const QString error = "ERROR: [youtube:tab] PLabc123: HTTP Error 503";
        // The listing's own title wins over the typed name: the artist is "Mix Night", not "Mi
        // Lista".
        QTest::newRow("complete listing")
            << kList << kThreeVideos << "" << 0 << "Mi Lista" << three("Mix Night")
            << "Added 3 videos from YouTube list" << QStringList{};
        // A private video makes yt-dlp end with 1 although the listing is usable, so a listing
        // that parses counts for more than the exit code.
        QTest::newRow("exit 1 after a complete listing keeps its videos")
            << kList << untitled << "ERROR: [youtube] x: Private video\n"
            << 1 << "Mi Lista" << three("Mi Lista") << "Added 3 videos from YouTube list"
            << QStringList{};
        // The first 60 bytes are not complete JSON, so the error output is used, and of its two
        // lines the ERROR line is shown and not the warning.
        QTest::newRow("truncated listing is a failure")
            << kList << kThreeVideos.left(60) << "WARNING: slow\n" + error + "\n"
            << 1 << "" << QStringList{} << "YouTube list error: " + error
            << QStringList{"YouTube list: Could not load:\n" + error};
        QTest::newRow("nothing printed is a failure")
            << kList << QByteArray() << "ERROR: Unable to download webpage\n"
            << 1 << "" << QStringList{} << "YouTube list error: ERROR: Unable to download webpage"
            << QStringList{"YouTube list: Could not load:\nERROR: Unable to download webpage"};
        // The list parameter decides: the link names one video, but all three are added, and the
        // single-link path is not taken.
        QTest::newRow("watch link carrying list= takes the whole list")
            << video_site_watch(kIdA) + "&list=PLabc123" << kThreeVideos << "" << 0 << ""
            << three("Mix Night") << "Added 3 videos from YouTube list" << QStringList{};
        // A valid listing without entries is not an error; it has its own message and box.
        QTest::newRow("empty list")
            << kList << QByteArray(R"({"title": "Empty", "entries": []})") << "" << 0 << ""
            << QStringList{} << "No videos found in that YouTube list"
            << QStringList{"YouTube: No videos found in playlist/channel."};
        // The site's name stands only in the query. That is enough for the "Loading" text to
        // appear, but the host is checked before yt-dlp is started.
        const QString other = "https://other.host/playlist?x=youtube.com";
        QTest::newRow("other host naming the site never reaches yt-dlp")
            << other << kThreeVideos << "" << 0 << "" << QStringList{}
            << "YouTube list error: not a video-site link: " + other
            << QStringList{"YouTube list: Could not load:\nnot a video-site link: " + other};
    }
    void video_site_listings() {
        QFETCH(QString, link);
        QFETCH(QByteArray, stdout_text);
        QFETCH(QString, stderr_text);
        QFETCH(int, exit_code);
        QFETCH(QString, name);
        QFETCH(QStringList, songs);
        QFETCH(QString, message);
        QFETCH(QStringList, shown);
        // Answers the listing call alone; downloads go to the rules that init added.
        _fake->add_rule({{"when", {"--flat-playlist"}},
                         {"stdout", stdout_text.toStdString()},
                         {"stderr", stderr_text.toStdString()},
                         {"exit", exit_code}});
        auto kept = Song::make("Kept", "Stream", "http://radio.example/kept", "url");
        QVERIFY(w()._dj_push(kept));
        StdoutCapture out;
        // The list's own message can be followed at once by the first download's (the queue
        // starts 100 ms after the list), so what was shown is read, not only what shows now.
        QSignalSpy texts(w().status, &QStatusBar::messageChanged);
        start_import(link, name);
        QCOMPARE(status(), QStringLiteral("Loading YouTube playlist/channel..."));
        QVERIFY(import_done());
        const QStringList statuses = morvelin::test::shown(texts);
        // Also fails when the message never appeared, as its index is then -1.
        QVERIFY2(statuses.indexOf(message) > statuses.indexOf("Loading YouTube playlist/channel..."),
                 qPrintable(statuses.join('\n')));
        QCOMPARE(boxes(), shown);
        QCOMPARE(described(w().dj_playlist), songs + QStringList{describe(kept)});
        const QStringList lines = out.lines();
        if (!songs.isEmpty()) {
            // The log has to show the number of added songs and the same number queued for
            // download.
            QVERIFY(lines.contains(QStringLiteral("[ADD URL] YT list +%1").arg(songs.size())));
            QVERIFY(lines.contains(
                QStringLiteral("[PLAYLIST] Queued %1 YT items for sequential download")
                    .arg(songs.size())));
        } else if (message.startsWith("YouTube list error: ")) {
            QVERIFY(lines.contains("[ADD URL] YT list failed: " +
                                   message.mid(QStringLiteral("YouTube list error: ").size())));
        }
        // Leaves before the argument checks, which need a recorded call.
        if (link.contains("other.host")) {
            QVERIFY(_fake->calls().isEmpty());
            return;
        }
        QCOMPARE(_fake->calls().size(), 1);
        const QStringList args = _fake->calls().first();
        // "--" ends the options, so the link can never be taken for one, whatever it starts with.
        QCOMPARE(args.mid(args.size() - 2), (QStringList{"--", link}));
        for (const char* option : {"--flat-playlist", "-J", "--ignore-errors"})
            QVERIFY2(args.contains(QLatin1String(option)), option);
        // The listing is capped at 500 entries, whatever the length of the playlist.
        QCOMPARE(args.at(args.indexOf("--playlist-end") + 1), QStringLiteral("500"));
    }

    void video_site_listing_without_yt_dlp() {
        // The tool state is shared by the whole program. It is restored before the first check,
        // because a failing check returns at once and would leave the later tests without yt-dlp;
        // the box and status texts are therefore copied beforehand.
        const ToolState saved = tools();
        tools().YTDLP_EXECUTABLE.reset();
        tools().YTDLP_AVAILABLE = false;
        start_import(kList, "");
        const QStringList shown = boxes();
        const QString message = status();
        tools() = saved;
        // The missing tool is noticed after the status has been set, so that text is still there
        // and only the box tells the user.
        QCOMPARE(message, QStringLiteral("Loading YouTube playlist/channel..."));
        QCOMPARE(shown, QStringList{"YouTube: yt-dlp is required to import playlists/channels."});
        QVERIFY(w()._extractions->running().empty());
        QVERIFY(_fake->calls().isEmpty());
    }

    // The batch insert kicks the prefetch once, 100 ms later: the videos download one at a
    // time in playlist order, the first holding the others back however long it takes.
    void imported_videos_download_one_at_a_time() {
        // The list's own prefetch tick runs every 3 s on the real clock: stopped here, so only
        // the kick on the test's clock starts the downloads, however long the import takes.
        if (w()._playlist_prep_timer) w()._playlist_prep_timer->stop();
        // Runs on each way out, including a failed check, so later tests get their timer back.
        const auto restart = qScopeGuard([&] {
            if (w()._playlist_prep_timer) w()._playlist_prep_timer->start();
        });
        // A file that does not exist yet. The number keeps the name apart from earlier ones, as a
        // leftover file would let the first download run at once.
        const QString gate = env().make_dir("gates") + "/open" + QString::number(_count);
        _fake = std::make_unique<FakeYtDlp>(env().make_dir(QStringLiteral("fake%1").arg(++_count)));
        ordered_json held = ytdlp_download_rule(kIdA);
        // The download of the first video waits until the gate file exists.
        held["wait_for"] = gate.toStdString();
        _fake->add_rule(held);
        _fake->add_rule(ytdlp_download_rule(kIdB, 200));
        _fake->add_rule(ytdlp_download_rule(kIdC, 200));
        _fake->add_rule({{"when", {"--flat-playlist"}}, {"stdout", kThreeVideos.toStdString()}});
        start_import(kList, "");
        QVERIFY(import_done());
        // With the timer stopped and the test's clock standing still no download has begun, so the
        // message has not been replaced.
        QCOMPARE(status(), QStringLiteral("Added 3 videos from YouTube list"));
        // Holds the songs themselves, so their flags can be read later without going through the
        // playlist again.
        const std::vector<SongPtr> songs(w().dj_playlist.entries().begin(),
                                         w().dj_playlist.entries().begin() + 3);
        for (const SongPtr& song : songs)
            QVERIFY(!song->_prep_started);
        // 90 ms is short of the 100 ms delay, so nothing may have started; the 20 ms after it make
        // 110 and let the kick fire, for the first song only.
        pass(90);
        QVERIFY(!songs[0]->_prep_started);
        pass(20);
        QVERIFY(songs[0]->_prep_started);
        QVERIFY(!songs[1]->_prep_started && !songs[2]->_prep_started);
        // Starting the process takes real time, which the test's clock does not cover, hence the
        // long real wait.
        QTRY_COMPARE_WITH_TIMEOUT(downloaded_ids(), QStringList{kIdA}, 15000);
        int most = 0;
        // Ten seconds on the test's clock with the gate closed: enough for anything that would
        // start the next video too early to show itself.
        for (int i = 0; i < 20; ++i) {
            pass(500);
            most = std::max(most, prefetch_workers_running());
        }
        QCOMPARE(downloaded_ids(), QStringList{kIdA});
        QVERIFY(write_text(gate, "open"));
        // Each round moves the clock a little, so that the next download can start, and then
        // counts the workers before looking at the three flags.
        QVERIFY(QTest::qWaitFor(
            [&] {
                pass(50);
                most = std::max(most, prefetch_workers_running());
                return songs[0]->_yt_prepared && songs[1]->_yt_prepared && songs[2]->_yt_prepared;
            },
            30000));
        // The highest count seen. 0 would mean that no worker was ever caught running, and 2 that
        // two downloads overlapped.
        QCOMPARE(most, 1);
        QCOMPARE(downloaded_ids(), (QStringList{kIdA, kIdB, kIdC}));
    }

    // The second click works while the first dialog is open because neither is modal. Each dialog
    // has to act on its own fields and close by itself.
    void two_dialogs_close_independently() {
        w().btn_add_url->click();
        w().btn_add_url->click();
        const QList<QDialog*> open = dialogs();
        QCOMPARE(open.size(), 2);
        for (QDialog* dialog : open) {
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Agregar URL"));
            QVERIFY(dialog->width() >= 450);
            QVERIFY(!dialog->isModal());
            const Qt::WindowFlags flags = dialog->windowFlags();
            QVERIFY(flags.testFlag(Qt::WindowStaysOnTopHint));
            QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
            QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
            QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
            QCOMPARE(dialog->findChild<QLineEdit*>("add_url_name")->placeholderText(),
                     QStringLiteral("Ej: Mi Radio Favorita"));
        }
        // Watched through QPointer, so each wait below ends when that dialog is deleted, not just
        // hidden.
        QPointer<QDialog> first = open.at(0);
        QPointer<QDialog> second = open.at(1);
        first->findChild<QLineEdit*>("add_url_link")->setText("http://radio.example/first");
        for (QPushButton* button : first->findChildren<QPushButton*>())
            if (button->text() == "Cancel") button->click();
        QTRY_VERIFY(!first);
        QVERIFY(second && second->isVisible());
        // The cancelled dialog had a valid link in its field, and it must not be added.
        QVERIFY(w().dj_playlist.empty());

        auto* link_edit = second->findChild<QLineEdit*>("add_url_link");
        link_edit->setText("http://radio.example/second");
        // Enter in the link field confirms as well; the name field is tested with the single
        // links.
        QTest::keyClick(link_edit, Qt::Key_Return);
        QTRY_VERIFY(!second);
        QCOMPARE(described(w().dj_playlist),
                 QStringList{"Audio Stream | Stream | http://radio.example/second | url"});
    }

    // Last: it closes the console while a list downloads and a listing runs.
    void close_during_a_download_and_a_listing() {
        // The gate file is never created, so the listing would run for ever if closing did not end
        // it.
        const QString gate = env().make_dir("never") + "/gate";
        _fake->add_rule({{"when", {"--flat-playlist"}},
                         {"wait_for", gate.toStdString()},
                         {"stdout", kThreeVideos.toStdString()}});
        HttpResponse slow = text_body("http://x.example/late.mp3\n");
        // The answer takes longer than the steps before the close, so the download is still open
        // at that moment.
        slow.delay_ms = 4000;
        _lists.put("/slow.m3u", slow);
        start_import(_server->base_url() + "/slow.m3u", "");
        start_import(kList, "");
        // The close must meet both jobs at work: the listing as a real process, found by the link
        // among its arguments, and the request already at the server.
        QTRY_VERIFY_WITH_TIMEOUT(processes_with_argument(kList.toUtf8()) == 1, 15000);
        QTRY_VERIFY_WITH_TIMEOUT(served("/slow.m3u") == 1, 15000);
        // Kept for comparison: an import ended by the close must not report a result or an error.
        const QString before = status();
        QElapsedTimer closing;
        closing.start();
        QVERIFY(w().close());
        // The close waits for its workers, but it has to stop them and not sit out the listing,
        // which has no end.
        QVERIFY2(closing.elapsed() < 10000, qPrintable(QString::number(closing.elapsed())));
        QVERIFY(w()._extractions->running().empty());
        QVERIFY(!w()._url_fetch_http);
        // Looks for the process itself, since a worker could end and leave its child running.
        QCOMPARE(processes_with_argument(kList.toUtf8()), 0);
        QCOMPARE(status(), before);
        QVERIFY(w().dj_playlist.empty());
        QVERIFY(boxes().isEmpty());
        // cleanupTestCase calls this again, so closing twice has to be possible.
        _console.close();
    }
};

// As in the other test, the moc output is included after the class because Q_OBJECT is used in a
// source file.
MORVELIN_TEST_MAIN(TestMainWindowAddUrl)
#include "tst_mainwindow_add_url.moc"
