// ctest-labels: unit
// The one HTTP helper against loopback servers: requests and replies, the address and credential
// rules, size caps, deadlines, redirects, TLS with a certificate made here, and the end of
// requests when their owner goes.

#include "core/http_client.h"
#include "support/stub_http_server.h"
#include "support/test_certificate.h"
#include "support/test_env.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QThread>
#include <QtTest/QtTest>
#include <atomic>
#include <memory>
#include <optional>

using namespace morvelin;
using namespace morvelin::test;

using Error = HttpClient::Error;
using Request = HttpClient::Request;
using Reply = HttpClient::Reply;

// Sends requests through HttpClient to stub servers and judges them from both ends: the Reply the
// caller gets and the requests the server recorded. A typical slot builds a Request with get, sets
// the one or two limits it is about, and hands it to run, which keeps the event loop turning until
// the callback fires. Declaring the Error type here lets table columns carry error codes. The TLS
// slots share two certificates made once in initTestCase, and cleanup clears the extra CA setting
// after each slot so that it cannot reach the next one.
Q_DECLARE_METATYPE(morvelin::HttpClient::Error)
namespace {

// The status keeps its default, which the first test sees as 200.
HttpResponse ok_text(const QByteArray& body) {
    HttpResponse r;
    r.content_type = "text/plain";
    r.body = body;
    return r;
}

// The location goes out as given, so tests can send a relative path, a full address or another
// scheme. The 302 is a default that a caller may overwrite.
HttpResponse redirect_to(const QString& location) {
    HttpResponse r;
    r.status = 302;
    r.content_type = "text/plain";
    r.headers = {{"Location", location.toUtf8()}};
    return r;
}

// Sends and waits for the callback; none when it never came.
std::optional<Reply> run(HttpClient& client, const Request& request, int wait_ms = 15000) {
    std::optional<Reply> out;
    client.send(request, [&out](const Reply& reply) { out = reply; });
    QElapsedTimer clock;
    clock.start();
    // The callback is delivered through this thread's event loop, so the wait has to process
    // events; a plain sleep would hold back the reply it is waiting for.
    while (!out && clock.elapsed() < wait_ms)
        QTest::qWait(5);
    return out;
}

// Qt's network threads of this process, by the name Qt gives them (cut to 15 characters).
int network_threads() {
    int count = 0;
    // On Linux each running thread of the process has a folder here, named by its thread id.
    for (const QString& task :
         QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        // A thread may end between the listing and the open; the open then fails and the thread is
        // not counted. Matching on a prefix allows for the shortened name and the newline after
        // it.
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().startsWith("QNetworkAccess"))
            ++count;
    }
    return count;
}

// Leaves every other field at its default, so each test shows just the limits and credentials it
// depends on.
Request get(const QString& url) {
    Request r;
    r.url = QUrl(url);
    return r;
}

} // namespace

class HttpClientTest : public QObject {
    Q_OBJECT

    std::optional<TestCertificate> _cert;
    // A certificate the TLS server does not use. It shows that setting some extra CA is not
    // enough: it has to be the matching one.
    std::optional<TestCertificate> _other_cert;

private Q_SLOTS:
    // Runs once before the other slots; if a certificate cannot be made, QtTest does not run them.
    // The two certificates get separate folders so that the second does not overwrite the first.
    void initTestCase() {
        QString error;
        _cert = make_test_certificate(env().make_dir("tls"), &error);
        QVERIFY2(_cert, qPrintable(error));
        _other_cert = make_test_certificate(env().make_dir("tls-other"), &error);
        QVERIFY2(_other_cert, qPrintable(error));
    }

    // QtTest runs this after every slot, also after a failed one, so a test may set the variable
    // without clearing it.
    void cleanup() { qunsetenv("MORVELIN_EXTRA_CA_FILE"); }

    void get_sends_headers_and_answers_later_on_the_callers_thread() {
        StubHttpServer server([](const HttpRequest&) { return ok_text("hello"); });
        HttpClient client;
        Request request = get(server.base_url() + "/api/x?app=1");
        request.headers = {{"User-Agent", "Morvelin-Test/1.0"}, {"Accept", "application/json"}};
        bool called = false;
        QThread* thread = nullptr;
        Reply got;
        client.send(request, [&](const Reply& reply) {
            called = true;
            thread = QThread::currentThread();
            got = reply;
        });
        // The event loop has not run since send returned, so a callback by now could only have
        // come from inside send.
        QVERIFY(!called); // never inside send()
        QCOMPARE(client.pending(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(called, 10000);
        QCOMPARE(thread, QThread::currentThread());
        QVERIFY2(got.ok, qPrintable(got.error_text));
        QCOMPARE(got.status, 200);
        QCOMPARE(got.body, QByteArray("hello"));
        QCOMPARE(got.content_type, QByteArray("text/plain"));
        QCOMPARE(client.pending(), 0);
        const HttpRequest seen = server.requests().value(0);
        QCOMPARE(seen.method, QStringLiteral("GET"));
        QCOMPARE(seen.path, QStringLiteral("/api/x?app=1"));
        // The recorded header names are in lower case, so "User-Agent" is looked up as
        // "user-agent".
        QCOMPARE(seen.headers.value("user-agent"), QStringLiteral("Morvelin-Test/1.0"));
        QCOMPARE(seen.headers.value("accept"), QStringLiteral("application/json"));
        // With no token set, the header has to be absent altogether, not sent with an empty value.
        QVERIFY(!seen.headers.contains("authorization"));
    }

    void post_sends_body_content_type_and_token() {
        StubHttpServer server([](const HttpRequest&) { return ok_text("{}"); });
        HttpClient client;
        Request request = get(server.base_url() + "/login");
        request.method = HttpClient::Method::Post;
        request.body = R"({"user":"dj","password":"s\u00e9cret"})";
        request.content_type = "application/json";
        // A token over plain http is accepted here only because the server is on a loopback
        // address; see the address rules below.
        request.bearer_token = "tok-123";
        const auto reply = run(client, request);
        QVERIFY(reply);
        QVERIFY2(reply->ok, qPrintable(reply->error_text));
        const HttpRequest seen = server.requests().value(0);
        QCOMPARE(seen.method, QStringLiteral("POST"));
        QCOMPARE(seen.body, request.body);
        QCOMPARE(seen.headers.value("content-type"), QStringLiteral("application/json"));
        QCOMPARE(seen.headers.value("authorization"), QStringLiteral("Bearer tok-123"));
    }

    void error_status_keeps_the_body() {
        StubHttpServer server([](const HttpRequest&) {
            HttpResponse r;
            r.status = 401;
            r.body = R"({"error":"bad token"})";
            return r;
        });
        HttpClient client;
        const auto reply = run(client, get(server.base_url() + "/q"));
        QVERIFY(reply);
        QVERIFY(!reply->ok);
        QCOMPARE(reply->error, Error::HttpStatus);
        QCOMPARE(reply->status, 401);
        // An error status counts as a failure, yet the body is kept so that a caller can read the
        // server's own explanation.
        QCOMPARE(reply->body, QByteArray(R"({"error":"bad token"})"));
        QVERIFY2(reply->error_text.startsWith("HTTP 401"), qPrintable(reply->error_text));
    }

    void unreachable_server_is_a_network_error() {
        quint16 port = 0;
        {
            // The server lives only inside this block. Its port was real a moment ago but has no
            // listener once the block ends, so the connection is refused.
            StubHttpServer gone([](const HttpRequest&) { return ok_text(""); });
            port = gone.port();
        }
        HttpClient client;
        const auto reply = run(client, get(QStringLiteral("http://127.0.0.1:%1/").arg(port)));
        QVERIFY(reply);
        QCOMPARE(reply->error, Error::Network);
        QVERIFY(!reply->error_text.isEmpty());
    }

    // These rows go to check_address alone and nothing is sent, so the outside host names are
    // never contacted.
    void address_rules_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("secret");
        QTest::addColumn<bool>("https_only");
        QTest::addColumn<Error>("expected");
        QTest::newRow("http") << "http://example.org/a"
                              << "" << false << false << Error::None;
        QTest::newRow("https") << "https://example.org/a"
                               << "" << false << false << Error::None;
        // Schemes are matched without regard to case.
        QTest::newRow("upper-case scheme") << "HTTPS://example.org/"
                                           << "" << false << false << Error::None;
        QTest::newRow("ftp") << "ftp://example.org/a"
                             << "" << false << false << Error::SchemeRefused;
        QTest::newRow("file") << "file:///etc/passwd"
                              << "" << false << false << Error::SchemeRefused;
        QTest::newRow("javascript") << "javascript:alert(1)"
                                    << "" << false << false << Error::SchemeRefused;
        // An address with no scheme at all is invalid, which is a different answer from a scheme
        // that is known and refused.
        QTest::newRow("relative") << "/api/x"
                                  << "" << false << false << Error::InvalidUrl;
        QTest::newRow("no host") << "http:///x"
                                 << "" << false << false << Error::InvalidUrl;
        QTest::newRow("token over http") << "http://example.org/q"
                                         << "t" << false << false << Error::InsecureCredentials;
        // The secret flag counts like a token: it marks a request whose body holds a password,
        // even when no token is set.
        QTest::newRow("password over http") << "http://example.org/login"
                                            << "" << true << false << Error::InsecureCredentials;
        QTest::newRow("token over https") << "https://example.org/q"
                                          << "t" << false << false << Error::None;
        QTest::newRow("token to 127.0.0.1") << "http://127.0.0.1:8080/q"
                                            << "t" << false << false << Error::None;
        // The whole 127.x.x.x range counts as loopback, not just 127.0.0.1.
        QTest::newRow("token to 127.0.0.2") << "http://127.0.0.2/q"
                                            << "t" << false << false << Error::None;
        QTest::newRow("token to ::1") << "http://[::1]:8080/q"
                                      << "t" << false << false << Error::None;
        QTest::newRow("password to localhost") << "http://localhost/login"
                                               << "" << true << false << Error::None;
        // The host only begins with the loopback digits and is an ordinary name, so matching on
        // the text's start would let the token out.
        QTest::newRow("token to a name ending in 127.0.0.1")
            << "http://127.0.0.1.example.org/q"
            << "t" << false << false << Error::InsecureCredentials;
        QTest::newRow("https only, http") << "http://example.org/f"
                                          << "" << false << true << Error::SchemeRefused;
        // The loopback exception applies to credentials only; a request limited to https gets
        // none.
        QTest::newRow("https only, loopback http") << "http://127.0.0.1/f"
                                                   << "" << false << true << Error::SchemeRefused;
        QTest::newRow("https only, https") << "https://example.org/f"
                                           << "" << false << true << Error::None;
    }

    void address_rules() {
        QFETCH(QString, url);
        QFETCH(QString, token);
        QFETCH(bool, secret);
        QFETCH(bool, https_only);
        QFETCH(Error, expected);
        Request request = get(url);
        request.bearer_token = token;
        request.carries_secret = secret;
        request.https_only = https_only;
        QString why;
        QCOMPARE(HttpClient::check_address(request.url, request, &why), expected);
        // The reason is filled in exactly when the address is refused, so callers can show it
        // without testing the code first.
        QCOMPARE(why.isEmpty(), expected == Error::None);
    }

    void refused_address_fails_without_sending() {
        HttpClient client;
        // Names under .invalid never resolve. Had the client tried the network, the error would
        // have been a lookup failure and not InsecureCredentials.
        Request request = get(QStringLiteral("http://service.example.invalid/api/queue"));
        request.bearer_token = "secret-token";
        QElapsedTimer clock;
        clock.start();
        // Even a request refused up front is answered through the callback, so callers have one
        // path for all failures.
        const auto reply = run(client, request);
        QVERIFY(reply);
        QCOMPARE(reply->error, Error::InsecureCredentials);
        QVERIFY(clock.elapsed() < 2000); // refused before any lookup or connection
    }

    void size_cap_data() {
        QTest::addColumn<HttpResponse>("response");
        QTest::addColumn<qint64>("cap");
        QTest::addColumn<Error>("expected");
        // The body is 4 MiB against a cap of 64 KiB, so the announced length alone is enough to
        // refuse it.
        HttpResponse announced = ok_text(QByteArray(4 * 1024 * 1024, 'a'));
        QTest::newRow("announced length over the cap")
            << announced << qint64(64 * 1024) << Error::TooLarge;
        HttpResponse unannounced = announced;
        // Without a length the client cannot know in advance and has to count the bytes as they
        // arrive.
        unannounced.omit_length = true;
        QTest::newRow("no length, body over the cap")
            << unannounced << qint64(64 * 1024) << Error::TooLarge;
        HttpResponse endless = ok_text("#EXTM3U\n");
        // This body never finishes, so the request can end only by the client cutting it off once
        // 2 MiB is passed.
        endless.endless = true;
        QTest::newRow("endless body") << endless << qint64(2 * 1024 * 1024) << Error::TooLarge;
        // The cap is inclusive: 1000 bytes against a cap of 1000 is accepted.
        HttpResponse exact = ok_text(QByteArray(1000, 'b'));
        QTest::newRow("body exactly at the cap") << exact << qint64(1000) << Error::None;
    }

    void size_cap() {
        QFETCH(HttpResponse, response);
        QFETCH(qint64, cap);
        QFETCH(Error, expected);
        StubHttpServer server([response](const HttpRequest&) { return response; });
        HttpClient client;
        Request request = get(server.base_url() + "/list.m3u");
        request.max_bytes = cap;
        const auto reply = run(client, request);
        QVERIFY(reply);
        QCOMPARE(reply->error, expected);
        // Holds for failures too: what is left of a cut body never exceeds the cap.
        QVERIFY(reply->body.size() <= cap);
        if (expected == Error::TooLarge)
            QVERIFY2(reply->error_text.contains("too large"), qPrintable(reply->error_text));
    }

    void overall_deadline_ends_a_body_that_never_stops_trickling() {
        HttpResponse trickle = ok_text("x");
        trickle.endless = true;
        trickle.trickle_ms = 20; // never idle, never done
        StubHttpServer server([trickle](const HttpRequest&) { return trickle; });
        HttpClient client;
        Request request = get(server.base_url() + "/slow");
        request.deadline_ms = 700;
        // Far longer than the 20 ms between pieces and than the deadline, so only the overall
        // deadline can end this request.
        request.idle_timeout_ms = 5000;
        QElapsedTimer clock;
        clock.start();
        const auto reply = run(client, request);
        QVERIFY(reply);
        QCOMPARE(reply->error, Error::Timeout);
        // The text gives the limit in seconds, 700 ms becoming 0.7 s, and so tells this timeout
        // from the idle one.
        QVERIFY2(reply->error_text.contains("timed out after 0.7 s"),
                 qPrintable(reply->error_text));
        // The byte count is reported for a failed request as well, showing that data was still
        // arriving when it was ended.
        QVERIFY(reply->bytes > 0);
        // Ending early would be wrong too; the 50 ms below the deadline allow for a timer that
        // fires slightly ahead of time.
        QVERIFY(clock.elapsed() >= 650);
    }

    void deadline_also_covers_a_server_that_does_not_answer() {
        HttpResponse late = ok_text("late");
        // The delay is longer than the 15 s that run waits, so a reply can come only from the
        // client's own deadline.
        late.delay_ms = 20000;
        StubHttpServer server([late](const HttpRequest&) { return late; });
        HttpClient client;
        Request request = get(server.base_url() + "/late");
        request.deadline_ms = 300;
        const auto reply = run(client, request);
        QVERIFY(reply);
        QCOMPARE(reply->error, Error::Timeout);
    }

    void idle_timeout_ends_a_stalled_body() {
        HttpResponse stalled = ok_text(QByteArray(100000, 'z'));
        // The server sends 1000 of the 100000 bytes and then goes quiet with the connection open.
        stalled.stall_after = 1000;
        StubHttpServer server([stalled](const HttpRequest&) { return stalled; });
        HttpClient client;
        Request request = get(server.base_url() + "/stall");
        // Set far out of reach, so it has to be the 400 ms idle timeout that ends the request, as
        // the "no data" text confirms.
        request.deadline_ms = 60000;
        request.idle_timeout_ms = 400;
        const auto reply = run(client, request);
        QVERIFY(reply);
        QCOMPARE(reply->error, Error::Timeout);
        QVERIFY2(reply->error_text.contains("no data"), qPrintable(reply->error_text));
    }

    void redirect_on_the_same_host_keeps_the_token() {
        StubHttpServer server([](const HttpRequest& r) {
            // The location is a bare path, so the client has to resolve it against the address it
            // came from.
            return r.path == "/old" ? redirect_to("/new") : ok_text("moved here");
        });
        HttpClient client;
        Request request = get(server.base_url() + "/old");
        request.bearer_token = "tok";
        const auto reply = run(client, request);
        QVERIFY(reply);
        QVERIFY2(reply->ok, qPrintable(reply->error_text));
        QCOMPARE(reply->body, QByteArray("moved here"));
        QCOMPARE(reply->final_url.path(), QStringLiteral("/new"));
        QCOMPARE(server.requests().size(), 2);
        // The second recorded request is the followed one, and it has to carry the token again
        // because it goes to the same host and port.
        QCOMPARE(server.requests().at(1).headers.value("authorization"),
                 QStringLiteral("Bearer tok"));
    }

    void redirect_after_a_post_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QByteArray>("body");
        // For 302 and 303 the method changes to GET and the body is dropped; 307 and 308 have to
        // repeat both unchanged.
        QTest::newRow("303 goes on as a GET") << 303 << "GET" << QByteArray();
        QTest::newRow("302 goes on as a GET") << 302 << "GET" << QByteArray();
        QTest::newRow("307 repeats the POST") << 307 << "POST" << QByteArray("name=dj");
        QTest::newRow("308 repeats the POST") << 308 << "POST" << QByteArray("name=dj");
    }

    void redirect_after_a_post() {
        QFETCH(int, status);
        QFETCH(QString, method);
        QFETCH(QByteArray, body);
        StubHttpServer server([status](const HttpRequest& r) {
            if (r.path != "/form") return ok_text("done");
            HttpResponse moved = redirect_to("/next");
            // Replaces the 302 set by the helper with the status of this row.
            moved.status = status;
            return moved;
        });
        HttpClient client;
        Request request = get(server.base_url() + "/form");
        request.method = HttpClient::Method::Post;
        request.body = "name=dj";
        request.content_type = "application/x-www-form-urlencoded";
        const auto reply = run(client, request);
        QVERIFY(reply);
        QVERIFY2(reply->ok, qPrintable(reply->error_text));
        QCOMPARE(reply->body, QByteArray("done"));
        // Entry 0 is the original POST, entry 1 the request made after the redirect.
        const HttpRequest second = server.requests().value(1);
        QCOMPARE(second.method, method);
        QCOMPARE(second.body, body);
    }

    void redirect_to_another_host_data() {
        QTest::addColumn<QString>("host");
        // The same address on a different port still counts as another host.
        QTest::newRow("another port") << "127.0.0.1";
        QTest::newRow("another name") << "localhost";
    }

    void redirect_to_another_host() {
        QFETCH(QString, host);
        StubHttpServer other([](const HttpRequest&) { return ok_text("elsewhere"); });
        const QString target = QStringLiteral("http://%1:%2/steal").arg(host).arg(other.port());
        StubHttpServer server([target](const HttpRequest&) { return redirect_to(target); });
        HttpClient client;

        // Plain http is fine for the first hop since it is loopback. The target is loopback too,
        // so only the change of host or port can be the reason to refuse.
        Request with_token = get(server.base_url() + "/api/queue");
        with_token.bearer_token = "tok";
        auto reply = run(client, with_token);
        QVERIFY(reply);
        QCOMPARE(reply->error, Error::RedirectRefused);
        Request with_password = get(server.base_url() + "/login");
        with_password.method = HttpClient::Method::Post;
        with_password.body = "password=x";
        with_password.content_type = "application/x-www-form-urlencoded";
        // The client cannot tell that a form body holds a password, so the caller has to say so.
        with_password.carries_secret = true;
        reply = run(client, with_password);
        QVERIFY(reply);
        QCOMPARE(reply->error, Error::RedirectRefused);
        // The error alone would not show that nothing leaked; the second server must not have been
        // contacted by either attempt.
        QCOMPARE(other.requests().size(), 0);

        // Without credentials the redirect is followed.
        reply = run(client, get(server.base_url() + "/thumb.jpg"));
        QVERIFY(reply);
        QVERIFY2(reply->ok, qPrintable(reply->error_text));
        QCOMPARE(reply->body, QByteArray("elsewhere"));
    }

    void redirects_are_limited_and_stay_http() {
        StubHttpServer loop([](const HttpRequest& r) {
            // The path holds a counter: "/0" leads to "/1", that to "/2", and so on without end.
            const int n = r.path.mid(1).toInt();
            return redirect_to(QStringLiteral("/%1").arg(n + 1));
        });
        HttpClient client;
        Request request = get(loop.base_url() + "/0");
        request.max_redirects = 3;
        auto reply = run(client, request);
        QVERIFY(reply);
        QCOMPARE(reply->error, Error::TooManyRedirects);
        // Four requests for a limit of three: "/0" itself and the followed "/1", "/2" and "/3".
        // The redirect sent by "/3" is the one refused.
        QCOMPARE(loop.requests().size(), 4);

        StubHttpServer to_file(
            [](const HttpRequest&) { return redirect_to("file:///etc/passwd"); });
        reply = run(client, get(to_file.base_url() + "/x"));
        QVERIFY(reply);
        // A redirect target goes through the scheme rule as well, so a server cannot steer the
        // client to a local file.
        QCOMPARE(reply->error, Error::SchemeRefused);

        StubHttpServer none([](const HttpRequest&) { return redirect_to("/y"); });
        Request no_follow = get(none.base_url() + "/x");
        // Zero means redirects are not followed: the caller gets the 302 itself as an error
        // status, not TooManyRedirects.
        no_follow.max_redirects = 0;
        reply = run(client, no_follow);
        QVERIFY(reply);
        QCOMPARE(reply->error, Error::HttpStatus);
        QCOMPARE(reply->status, 302);
    }

    void tls_verifies_and_trusts_only_the_extra_ca() {
        StubHttpServer server([](const HttpRequest&) { return ok_text("secure"); }, _cert->tls());
        QVERIFY(server.port() != 0);
        QVERIFY(server.base_url().startsWith("https://"));
        // Each client reads the setting once, so each setting gets a client of its own.
        auto untrusted = std::make_unique<HttpClient>();
        auto reply = run(*untrusted, get(server.base_url() + "/a"));
        QVERIFY(reply);
        QCOMPARE(reply->error, Error::Tls);

        // Set before the client is created. This CA is a real one but does not match the server,
        // so the connection must still fail.
        qputenv("MORVELIN_EXTRA_CA_FILE", QFile::encodeName(_other_cert->certificate_path));
        auto other = std::make_unique<HttpClient>();
        reply = run(*other, get(server.base_url() + "/b"));
        QVERIFY(reply);
        QCOMPARE(reply->error, Error::Tls);

        qputenv("MORVELIN_EXTRA_CA_FILE", QFile::encodeName(_cert->certificate_path));
        HttpClient client;
        Request request = get(server.base_url() + "/c");
        // With the right CA in place, a request that carries a token and insists on https goes
        // through in full.
        request.bearer_token = "tok";
        request.https_only = true;
        reply = run(client, request);
        QVERIFY(reply);
        QVERIFY2(reply->ok, qPrintable(reply->error_text));
        QCOMPARE(reply->body, QByteArray("secure"));
        QCOMPARE(server.requests().last().headers.value("authorization"),
                 QStringLiteral("Bearer tok"));
    }

    void redirect_from_https_to_http_is_refused() {
        // The secure server must be trusted first; otherwise the request would end with a Tls
        // error before any redirect was seen.
        qputenv("MORVELIN_EXTRA_CA_FILE", QFile::encodeName(_cert->certificate_path));
        StubHttpServer plain([](const HttpRequest&) { return ok_text("plain"); });
        const QString target = plain.base_url() + "/tool";
        StubHttpServer secure([target](const HttpRequest&) { return redirect_to(target); },
                              _cert->tls());
        HttpClient client;
        // The request has no token and does not ask for https only, so the step down to http is
        // refused on its own account.
        const auto reply = run(client, get(secure.base_url() + "/latest/download"));
        QVERIFY(reply);
        QCOMPARE(reply->error, Error::RedirectRefused);
        QCOMPARE(plain.requests().size(), 0);
    }

    void save_to_streams_into_a_file_with_its_digest() {
        // The different ending makes a cut or reordered file show up in the comparison.
        const QByteArray payload = QByteArray(300000, 'q') + "end";
        StubHttpServer server([payload](const HttpRequest&) { return ok_text(payload); });
        HttpClient client;
        const QString path = env().make_dir("save") + "/tool.part";
        Request request = get(server.base_url() + "/tool");
        request.save_to = path;
        auto reply = run(client, request);
        QVERIFY(reply);
        QVERIFY2(reply->ok, qPrintable(reply->error_text));
        // The bytes go to the file and not into memory, so the reply's body stays empty.
        QVERIFY(reply->body.isEmpty());
        QCOMPARE(read_all(path), payload);
        // The digest is given as hex text, which is why the expected hash is converted before
        // comparing.
        QCOMPARE(reply->sha256,
                 QCryptographicHash::hash(payload, QCryptographicHash::Sha256).toHex());

        // Sends the same request again with the same target path, where the complete first
        // download still lies. The failure has to leave nothing at that path, the earlier file
        // included.
        request.max_bytes = 1000;
        reply = run(client, request);
        QVERIFY(reply);
        QCOMPARE(reply->error, Error::TooLarge);
        QVERIFY(!QFileInfo::exists(path)); // a failed download leaves no partial file
    }

    void owner_going_ends_every_request_without_callbacks() {
        HttpResponse endless = ok_text("data");
        endless.endless = true;
        endless.trickle_ms = 10;
        HttpResponse late = ok_text("late");
        late.delay_ms = 20000;
        // One request is busy receiving and the other has had no answer yet, so the owner goes
        // while both kinds of waiting are under way.
        StubHttpServer server(
            [endless, late](const HttpRequest& r) { return r.path == "/late" ? late : endless; });
        auto* owner = new QObject;
        // The client is a child of the owner, so deleting the owner destroys it through Qt's
        // parent and child rule.
        auto* client = new HttpClient(owner);
        const QString part = env().make_dir("owner") + "/tool.part";
        int callbacks = 0;
        Request streaming = get(server.base_url() + "/stream");
        streaming.save_to = part;
        client->send(streaming, [&](const Reply&) { ++callbacks; });
        client->send(get(server.base_url() + "/late"), [&](const Reply&) { ++callbacks; });
        QTRY_VERIFY_WITH_TIMEOUT(server.requests().size() == 2, 10000);
        // Checked now so that its absence at the end proves a removal and not a file that was
        // never made.
        QVERIFY(QFileInfo::exists(part));
        QTest::qWait(200); // some of the stream has arrived
        QElapsedTimer clock;
        clock.start();
        delete owner;
        // Destruction must not wait for the server, which would take 20 s for the late reply and
        // forever for the stream.
        QVERIFY(clock.elapsed() < 500);
        // Gives any callback still queued a chance to run before the count is checked.
        QTest::qWait(200);
        QCOMPARE(callbacks, 0);
        QVERIFY(!QFileInfo::exists(part));
    }

    void a_callback_may_delete_its_client_and_cancel_drops_one_request() {
        StubHttpServer server([](const HttpRequest&) { return ok_text("x"); });
        // A QPointer turns null when its object is destroyed, which is how the test sees that the
        // delete inside the callback took effect.
        QPointer<HttpClient> client = new HttpClient;
        bool first = false;
        bool cancelled_ran = false;
        const quint64 cancelled_id = client->send(get(server.base_url() + "/b"),
                                                  [&](const Reply&) { cancelled_ran = true; });
        client->cancel(cancelled_id);
        // The cancelled request stops counting at once, without a turn of the event loop.
        QCOMPARE(client->pending(), 0);
        client->send(get(server.base_url() + "/a"), [&](const Reply&) {
            first = true;
            // The client is destroyed while it is delivering this reply, so it must not touch its
            // own members once the callback returns.
            delete client.data();
        });
        QTRY_VERIFY_WITH_TIMEOUT(first, 10000);
        QVERIFY(client.isNull());
        // Leaves time for the cancelled request's callback to appear if it had only been delayed.
        QTest::qWait(100);
        QVERIFY(!cancelled_ran);
    }

    void fetch_blocks_a_worker_and_refuses_the_gui_thread() {
        StubHttpServer server([](const HttpRequest&) { return ok_text("from worker"); });
        // Blocking here would freeze the event loop, so fetch gives back an error on this thread
        // instead of waiting.
        Reply gui = HttpClient::fetch(get(server.base_url() + "/x"));
        QCOMPARE(gui.error, Error::GuiThread);

        Reply worker_reply;
        QThread* worker = QThread::create(
            [&] { worker_reply = HttpClient::fetch(get(server.base_url() + "/y")); });
        worker->start();
        // Polling keeps this thread's events running while the worker blocks. The reply is read
        // only after the worker has finished, so the two threads never use it together, and a
        // QThread must not be deleted while it runs.
        QTRY_VERIFY_WITH_TIMEOUT(worker->isFinished(), 10000);
        delete worker;
        QVERIFY2(worker_reply.ok, qPrintable(worker_reply.error_text));
        QCOMPARE(worker_reply.body, QByteArray("from worker"));
    }

    // A fetch cut at its cap while the server goes on sending: Qt's network thread has to come
    // back from reading to take the abort. If it does not, the fetch's end waits 5 s for it and
    // leaves it reading, for as long as the server sends (seen with the sanitizers' slower
    // allocator; a client kept for many requests then has every later one wait behind it).
    void a_fetch_cut_at_its_cap_leaves_no_network_thread_reading() {
        HttpResponse endless = ok_text(QByteArray(4096, 'x'));
        endless.endless = true;
        StubHttpServer server([endless](const HttpRequest&) { return endless; });
        Reply reply;
        QThread* worker = QThread::create([&] {
            Request request = get(server.base_url() + "/endless");
            // The server never stops, so the fetch ends only when the client cuts it at 512 KiB,
            // with more data still coming in.
            request.max_bytes = 512 * 1024;
            reply = HttpClient::fetch(request);
        });
        worker->start();
        QTRY_VERIFY_WITH_TIMEOUT(worker->isFinished(), 20000);
        delete worker;
        QCOMPARE(reply.error, Error::TooLarge);
        // Network threads need a moment to wind down, so the count is polled for up to 3 s. It
        // covers the whole process, so a thread left over from an earlier slot would show up here
        // too.
        QTRY_COMPARE_WITH_TIMEOUT(network_threads(), 0, 3000);
    }

    void fetch_ends_at_once_when_cancelled() {
        HttpResponse stalled = ok_text(QByteArray(10000, 's'));
        // After ten bytes the server falls silent with the connection open, which leaves the fetch
        // waiting.
        stalled.stall_after = 10;
        StubHttpServer server([stalled](const HttpRequest&) { return stalled; });
        // Written by this thread and read by the fetch's stop check, hence atomic.
        std::atomic<bool> stop{false};
        Reply reply;
        QThread* worker = QThread::create([&] {
            Request request = get(server.base_url() + "/stall");
            request.deadline_ms = 60000;
            reply = HttpClient::fetch(request, [&] { return stop.load(); });
        });
        worker->start();
        // Waits until the server has the request, so the cancel meets a fetch in progress and not
        // one that has yet to start.
        QTRY_VERIFY_WITH_TIMEOUT(server.requests().size() == 1, 10000);
        QElapsedTimer clock;
        clock.start();
        stop = true;
        QVERIFY(worker->wait(2000));
        delete worker;
        // The stop check has to be noticed during the wait for data, long before the 60 s
        // deadline.
        QVERIFY(clock.elapsed() < 1000);
        QCOMPARE(reply.error, Error::Cancelled);
    }
};

MORVELIN_TEST_MAIN_CORE(HttpClientTest)
#include "tst_http_client.moc"
