// ctest-labels: unit
// The remote karaoke client against a loopback stand-in of the web service (both bases, the
// ".php" forms, HTML and error replies, redirects, slow and huge replies), the tablet request
// rules, and the store's file with a credential store the test controls.

#include "core/settings.h"
#include "karaoke/remote_karaoke_client.h"
#include "karaoke/remote_karaoke_requests.h"
#include "karaoke/remote_karaoke_store.h"
#include "support/stdout_capture.h"
#include "support/stub_http_server.h"
#include "support/test_env.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest/QtTest>
#include <atomic>
#include <memory>

using namespace morvelin;
using namespace morvelin::test;
using json = nlohmann::ordered_json;

namespace {

// Takes the body as raw bytes, so callers can also pass text that is not valid JSON. The content
// type stays at the HttpResponse default; only html_reply() sets another.
HttpResponse json_reply(const QByteArray& body, int status = 200) {
    HttpResponse r;
    r.status = status;
    r.body = body;
    return r;
}

HttpResponse html_reply() {
    HttpResponse r;
    r.content_type = "text/html";
    r.body = "<html><body>Not here</body></html>";
    return r;
}

// Answers by exact path (query included); anything else is a 404 page.
struct Routes {
    // Keys are request targets exactly as they arrive, percent-encoding and parameter order
    // included. A client that swaps two query parameters misses the entry and gets the 404 page.
    QMap<QString, HttpResponse> by_path;
    StubHttpServer::Handler handler() const {
        // The handler owns its own copy: the Routes object is a local of the test and is gone
        // before cleanup() stops the server. Changes to by_path after start() therefore have no
        // effect.
        QMap<QString, HttpResponse> copy = by_path;
        return [copy](const HttpRequest& request) {
            if (copy.contains(request.path)) return copy.value(request.path);
            return json_reply("not found", 404);
        };
    }
};

// A credential store held in memory whose writes the test confirms by hand when asked.
class MemoryVault : public RemoteTokenVault {
public:
    // The token set is shared, so a test can look at what reached the vault after handing the
    // vault itself to the store. With hold_writes, confirmations wait in held instead of arriving
    // through the event loop.
    explicit MemoryVault(std::shared_ptr<RemoteTokens> kept, bool hold_writes = false)
        : _kept(std::move(kept)), _hold(hold_writes) {}
    bool available() const override { return true; }
    void read(ReadDone done) override {
        // The tokens are copied at the time of the call, so a write confirmed before the queued
        // answer runs does not change that answer.
        RemoteTokens copy = *_kept;
        QMetaObject::invokeMethod(
            this, [done, copy] { done(true, copy, {}); }, Qt::QueuedConnection);
    }
    void write(const RemoteTokens& tokens, WriteDone done) override {
        // Nothing reaches _kept until this runs, so an unconfirmed write leaves the old tokens
        // visible to the test. It holds a plain this, so a held confirmation may be run only while
        // the vault is alive.
        auto confirm = [this, tokens, done] {
            *_kept = tokens;
            done(true, {});
        };
        // The queued branch still confirms only after write() has returned, so the store has to
        // cope with an answer that comes later in both modes.
        if (_hold)
            held.append(confirm);
        else
            QMetaObject::invokeMethod(this, confirm, Qt::QueuedConnection);
    }
    // One entry for each write not yet taken by the test, oldest first. takeFirst()() removes the
    // oldest and confirms it on the spot.
    QList<std::function<void()>> held;

private:
    std::shared_ptr<RemoteTokens> _kept;
    bool _hold;
};

// Gives "METHOD target" in order of arrival, so that a test can compare a whole fallback sequence
// at once.
QStringList paths(const StubHttpServer& server) {
    QStringList out;
    for (const HttpRequest& r : server.requests())
        out.append(r.method + QLatin1Char(' ') + r.path);
    return out;
}

// What a client's queue_items brought, received as the console receives it: queued to this
// thread, from the worker that took the reply apart.
struct QueueItemsSeen {
    // One entry for each queue_items signal. An empty list here means that no signal came, which
    // is different from a signal without items.
    QList<QList<RemoteQueueItem>> polls;
    // Atomic because the emitting thread writes it while the test's thread reads it.
    std::atomic<QThread*> made_on{nullptr};

    QueueItemsSeen(RemoteKaraokeClient* client, QObject* receiver) {
        // A direct connection runs the lambda on the emitting thread whatever thread the receiver
        // belongs to, so currentThread() names the worker. It is connected first, so made_on is
        // set before the queued copy can add to polls.
        QObject::connect(
            client, &RemoteKaraokeClient::queue_items, receiver,
            [this](const QList<RemoteQueueItem>&) { made_on = QThread::currentThread(); },
            Qt::DirectConnection);
        // The default connection type queues an emission from another thread, so polls is touched
        // only on the receiver's thread. Both lambdas keep a plain this, so the object must stay
        // in place for as long as the client may emit.
        QObject::connect(client, &RemoteKaraokeClient::queue_items, receiver,
                         [this](const QList<RemoteQueueItem>& items) { polls.append(items); });
    }
};

// Parsing without exceptions turns a malformed body into a discarded value, so the comparison
// fails in the test instead of an exception leaving it.
json body_of(const HttpRequest& request) {
    return json::parse(request.body.toStdString(), nullptr, false);
}

} // namespace

// Tests that need the service call start() first, which builds server, vault, store and client;
// cleanup() takes them down after each test and each data row. The tests of the request rules and
// the store's file work without start().
class TestRemoteKaraokeClient : public QObject {
    Q_OBJECT

    std::unique_ptr<StubHttpServer> _server;
    // The same object that the vault inside _store writes to, so tests can see which tokens were
    // confirmed.
    std::shared_ptr<RemoteTokens> _kept;
    std::unique_ptr<RemoteKaraokeStore> _store;
    // Works on _store through a plain pointer, so it must go before the store does.
    std::unique_ptr<RemoteKaraokeClient> _client;
    QString _dir;

    // The order matters: the server has to be listening before its address is known, the address
    // is in the environment before the client is built, and the client needs a finished store.
    void start(const Routes& routes) {
        _server = std::make_unique<StubHttpServer>(routes.handler());
        qputenv("MORVELIN_WEB_SERVICE_BASE", _server->base_url().toUtf8());
        // The clock in milliseconds sets the folder name apart from those of earlier tests, so
        // that a store file left by one of them is not picked up.
        _dir = env().make_dir(QStringLiteral("remote-%1").arg(QDateTime::currentMSecsSinceEpoch()));
        _kept = std::make_shared<RemoteTokens>();
        _store = std::make_unique<RemoteKaraokeStore>(_dir, std::make_unique<MemoryVault>(_kept));
        // The vault answers its first read through the event loop. Waiting here means that tokens
        // a test puts into data() afterwards are not set while that read is still open.
        QTRY_VERIFY(!_store->tokens_pending());
        _client = std::make_unique<RemoteKaraokeClient>(_store.get(), QStringLiteral("hw-1"));
    }

    // Runs one sign-in to its end and returns (ok, message).
    QPair<bool, QString> sign_in(const QString& user = QStringLiteral("ana"),
                                 const QString& password = QStringLiteral("pw")) {
        // The spy exists before the call, so a signal cannot slip past it. Argument 0 is the
        // outcome and argument 1 the text for the user.
        QSignalSpy finished(_client.get(), &RemoteKaraokeClient::login_finished);
        _client->login_async(user, password);
        if (!finished.wait(20000)) return {false, QStringLiteral("no answer")};
        return {finished.at(0).at(0).toBool(), finished.at(0).at(1).toString()};
    }

private Q_SLOTS:
    // Qt Test runs this after every test function and data row. The client goes first because it
    // uses both the store and the server; resetting an empty pointer is harmless for tests that
    // skipped start().
    void cleanup() {
        _client.reset();
        _store.reset();
        _server.reset();
        qunsetenv("MORVELIN_WEB_SERVICE_BASE");
    }

    // Login meets a 500 on the first base, then the 404 page at ".php/login", and succeeds at
    // "?action=login". The session request starts from the second base and again needs the action
    // form, which makes five requests in all.
    void sign_in_falls_back_to_the_php_action_form_and_keeps_that_base() {
        Routes routes;
        routes.by_path["/api/remote_karaoke/login"] = json_reply("{\"error\":\"boom\"}", 500);
        routes.by_path["/api/remote_karaoke.php?action=login"] =
            json_reply("{\"ok\": true, \"token\": \"tok-1\", \"name\": \"Ana B\"}");
        routes.by_path["/api/remote_karaoke.php?action=session"] = json_reply(
            "{\"ok\": true, \"url\": \"https://tablet.example/s/1\", \"token\": \"sess-1\"}");
        // In the action form the queue parameters follow action=queue, in the order app, hw_id,
        // type. A poll in another form would get the 404 page.
        routes.by_path
            ["/api/remote_karaoke.php?action=queue&app=dadaziv_uz&hw_id=hw-1&type=karaoke"] =
            json_reply("{\"items\": []}");
        start(routes);

        QSignalSpy ready(_client.get(), &RemoteKaraokeClient::session_ready);
        QSignalSpy order(_client.get(), &RemoteKaraokeClient::login_finished);
        // Two spies can count their signals but not order them against each other; this shared
        // list can. The link has to be announced before the sign-in is reported as finished.
        QList<QString> seen;
        connect(_client.get(), &RemoteKaraokeClient::session_ready, this, [&] { seen << "ready"; });
        connect(_client.get(), &RemoteKaraokeClient::login_finished, this,
                [&] { seen << "finished"; });
        const auto [ok, message] = sign_in(QStringLiteral("Ñandú"));
        QVERIFY2(ok, qPrintable(message));
        QCOMPARE(message, QStringLiteral("Login OK"));
        QCOMPARE(seen, (QList<QString>{"ready", "finished"}));
        QCOMPARE(ready.at(0).at(0).toString(), QStringLiteral("https://tablet.example/s/1"));
        // Index 1 is the ".php" base, the one whose reply was accepted.
        QCOMPARE(_client->working_base(), _client->API_BASES.at(1));

        // There is no session request to the first base: once login has settled on a base, later
        // calls start there.
        QCOMPARE(paths(*_server), (QStringList{"POST /api/remote_karaoke/login",
                                               "POST /api/remote_karaoke.php/login",
                                               "POST /api/remote_karaoke.php?action=login",
                                               "POST /api/remote_karaoke.php/session",
                                               "POST /api/remote_karaoke.php?action=session"}));
        const HttpRequest login = _server->requests().at(0);
        QCOMPARE(login.headers.value("user-agent"), QStringLiteral("Morvelin-DadazivUZ/1.2"));
        QCOMPARE(login.headers.value("accept"), QStringLiteral("application/json"));
        QCOMPARE(login.headers.value("content-type"), QStringLiteral("application/json"));
        // The store holds no token yet, so the login request has none to send.
        QVERIFY(!login.headers.contains("authorization"));
        // Non-ASCII characters travel as \u escapes, keys in their fixed order.
        QVERIFY2(
            login.body.startsWith(
                "{\"username\":\"\\u00d1and\\u00fa\",\"password\":\"pw\",\"app\":\"dadaziv_uz\""),
            login.body.constData());
        // Request 4 is the session call that succeeded. It carries the token from the login reply,
        // so that token must be in use before the session is asked for.
        QCOMPARE(_server->requests().at(4).headers.value("authorization"),
                 QStringLiteral("Bearer tok-1"));

        const RemoteKaraokeData& data = _store->data();
        QCOMPARE(data.token, QStringLiteral("tok-1"));
        QCOMPARE(data.display_name, QStringLiteral("Ana B"));
        QCOMPARE(data.public_url, QStringLiteral("https://tablet.example/s/1"));
        QCOMPARE(data.session_token, QStringLiteral("sess-1"));
        // The vault confirms its write through the event loop, so this value may arrive later than
        // the ones in data() and has to be waited for.
        QTRY_COMPARE(_kept->token, QStringLiteral("tok-1"));
        const QByteArray file = read_all(_store->file_path());
        // Both tokens belong in the vault alone; the settings file keeps only the data around
        // them.
        QVERIFY(!file.contains("tok-1") && !file.contains("sess-1"));
        QVERIFY(file.startsWith("{\n  \"user\": \"\\u00d1and\\u00fa\",\n  \"display_name\""));

        // The queue GET goes to the base that answered, in its "?action=" form, with the token.
        _client->poll_queue_async();
        // Five requests came from the sign-in and the poll adds exactly one, so it goes straight
        // to the form that works without trying the others again.
        QTRY_COMPARE(_server->requests().size(), 6);
        QTRY_VERIFY(!_client->poll_busy());
        const HttpRequest queue = _server->requests().at(5);
        QCOMPARE(queue.method, QStringLiteral("GET"));
        QCOMPARE(queue.headers.value("authorization"), QStringLiteral("Bearer tok-1"));
    }

    // The first base gives the 404 page and the ".php" base gives HTML, and there the client
    // stops: "?action=login" is not requested. In the previous test a 404 at the same address did
    // lead on to the action form, so it is the HTML page that rules out the whole base.
    void php_base_answering_html_is_not_asked_again() {
        Routes routes;
        routes.by_path["/api/remote_karaoke.php/login"] = html_reply();
        start(routes);
        const auto [ok, message] = sign_in();
        QVERIFY(!ok);
        QCOMPARE(paths(*_server), (QStringList{"POST /api/remote_karaoke/login",
                                               "POST /api/remote_karaoke.php/login"}));
        // The text names the host without its port, and the detail ends with the last address
        // tried, here ".php/login".
        QVERIFY2(message.startsWith(QStringLiteral(
                     "Could not connect to 127.0.0.1.\nWhen the remote_karaoke API is "
                     "live on your site, login will work.\nDetail: non-JSON from ")),
                 qPrintable(message));
        QVERIFY(message.endsWith(QStringLiteral("/api/remote_karaoke.php/login")));
        QVERIFY(!_store->is_logged_in());
        // A failed sign-in leaves no store file behind, not even one with the user name.
        QVERIFY(!QFile::exists(_store->file_path()));
    }

    // These replies are JSON with status 200, so they count as the service's own answer. Only the
    // first address is routed: had the client gone on to the others, the message would be the
    // "Could not connect" text instead of the one in the row.
    void sign_in_refusals_data() {
        QTest::addColumn<HttpResponse>("reply");
        QTest::addColumn<QString>("message");
        QTest::newRow("error text") << json_reply("{\"ok\": false, \"error\": \"Wrong password\"}")
                                    << QStringLiteral("Wrong password");
        QTest::newRow("message text")
            << json_reply("{\"ok\": false, \"message\": \"Account locked\"}")
            << QStringLiteral("Account locked");
        // A list is not a usable answer even if its first element looks like a successful login,
        // so the general text appears.
        QTest::newRow("a list") << json_reply("[{\"ok\": true, \"token\": \"x\"}]")
                                << QStringLiteral("Login failed");
        // An empty token counts as no token, although ok is true.
        QTest::newRow("no token") << json_reply("{\"ok\": true, \"token\": \"\"}")
                                  << QStringLiteral("Server did not return a token");
    }
    void sign_in_refusals() {
        QFETCH(HttpResponse, reply);
        QFETCH(QString, message);
        Routes routes;
        routes.by_path["/api/remote_karaoke/login"] = reply;
        start(routes);
        const auto result = sign_in();
        QVERIFY(!result.first);
        QCOMPARE(result.second, message);
        QVERIFY(!_store->is_logged_in());
        // The busy flag is already down when login_finished reaches the receiver, so a new attempt
        // can start right away.
        QVERIFY(!_client->login_busy());
    }

    void unusable_replies_fail_the_sign_in_data() {
        QTest::addColumn<HttpResponse>("reply");
        QTest::addColumn<QString>("detail");
        // With status 401 the body is not treated as a refusal: the same kind of JSON that gives
        // "Login failed" at status 200 ends here as a connection error with the status in its
        // detail.
        QTest::newRow("401") << json_reply("{\"ok\": false}", 401) << QStringLiteral("401");
        // The padding alone is 2,097,152 bytes. Apart from its length the reply is a valid login,
        // so only the size limit can turn it down.
        HttpResponse huge = json_reply("{\"ok\": true, \"token\": \"t\", \"pad\": \"" +
                                       QByteArray(2 * 1024 * 1024, 'a') + "\"}");
        QTest::newRow("over the size cap") << huge << QString();
        // The brackets take 120,000 and 400,000 bytes, far less than the padded row, and they are
        // balanced. What is refused is the depth, which would cost a recursive reader one stack
        // frame per bracket, and the detail calls it invalid JSON.
        for (const int depth : {60000, 200000}) {
            const QByteArray nested = QByteArray(depth, '[') + QByteArray(depth, ']');
            QTest::newRow(qPrintable(QStringLiteral("nested %1").arg(depth)))
                << json_reply("{\"ok\": true, \"token\": \"t\", \"x\": " + nested + "}")
                << QStringLiteral("invalid JSON");
        }
    }
    void unusable_replies_fail_the_sign_in() {
        QFETCH(HttpResponse, reply);
        QFETCH(QString, detail);
        Routes routes;
        // All three login addresses give the same reply, so no fallback can rescue the sign-in and
        // the message comes from the last failure.
        routes.by_path["/api/remote_karaoke/login"] = reply;
        routes.by_path["/api/remote_karaoke.php/login"] = reply;
        routes.by_path["/api/remote_karaoke.php?action=login"] = reply;
        start(routes);
        const auto [ok, message] = sign_in();
        QVERIFY(!ok);
        QVERIFY2(message.startsWith(QStringLiteral("Could not connect to ")), qPrintable(message));
        QVERIFY2(message.contains(detail), qPrintable(message));
        QVERIFY(!_store->is_logged_in());
    }

    void password_never_follows_a_redirect_to_another_host() {
        // Declared before the second server, whose handler refers to it, so it outlives that
        // handler. It is atomic in case the handler runs on a thread of the server's own.
        std::atomic<int> elsewhere{0};
        StubHttpServer other([&](const HttpRequest&) {
            ++elsewhere;
            return json_reply("{\"ok\": true, \"token\": \"stolen\"}");
        });
        HttpResponse redirect;
        // Status 307 asks for the same method and body to be sent again, so following it would
        // hand the password to the other server.
        redirect.status = 307;
        // The target differs from the stub in both host name and port.
        redirect.headers = {
            {"Location", (QStringLiteral("http://localhost:%1/login").arg(other.port())).toUtf8()}};
        Routes routes;
        routes.by_path["/api/remote_karaoke/login"] = redirect;
        routes.by_path["/api/remote_karaoke.php/login"] = redirect;
        routes.by_path["/api/remote_karaoke.php?action=login"] = redirect;
        start(routes);
        const auto [ok, message] = sign_in();
        QVERIFY(!ok);
        // The refusal alone would not prove the point: the count shows that the second server was
        // not contacted at all.
        QCOMPARE(elsewhere.load(), 0);
        QVERIFY(!_store->is_logged_in());
    }

    void password_goes_only_over_https_to_a_remote_host() {
        Routes routes;
        // Called without routes, only to get a store; the client under test is the local one built
        // below.
        start(routes);
        // Names under ".invalid" do not resolve, so the word "https" in the message has to come
        // from the client's own check rather than from a failed connection. The other tests sign
        // in over plain http to the loopback stub, which this rule lets through.
        qputenv("MORVELIN_WEB_SERVICE_BASE", "http://service.invalid");
        RemoteKaraokeClient client(_store.get(), QStringLiteral("hw-1"));
        QSignalSpy finished(&client, &RemoteKaraokeClient::login_finished);
        client.login_async(QStringLiteral("ana"), QStringLiteral("pw"));
        QVERIFY(finished.wait(20000));
        QVERIFY(!finished.at(0).at(0).toBool());
        const QString message = finished.at(0).at(1).toString();
        QVERIFY2(message.startsWith(QStringLiteral("Could not connect to service.invalid.")),
                 qPrintable(message));
        QVERIFY2(message.contains(QStringLiteral("https")), qPrintable(message));
    }

    void sign_in_is_not_held_up_by_a_running_poll() {
        Routes routes;
        routes.by_path["/api/remote_karaoke/login"] =
            json_reply("{\"ok\": true, \"token\": \"tok-2\"}");
        // A refused session does not undo the login: sign_in() still reports success below.
        routes.by_path["/api/remote_karaoke/session"] = json_reply("{\"ok\": false}");
        HttpResponse slow = json_reply("{\"items\": []}");
        slow.delay_ms = 3000;
        routes.by_path["/api/remote_karaoke/queue?app=dadaziv_uz&hw_id=hw-1&type=karaoke"] = slow;
        start(routes);
        // A poll is sent only when a token is present, so one is planted before the sign-in.
        _store->data().token = QStringLiteral("tok-old");
        QElapsedTimer clock;
        clock.start();
        _client->poll_queue_async();
        QVERIFY(_client->poll_busy());
        // Waits until the slow request has reached the server, so the sign-in really overlaps with
        // it.
        QTRY_COMPARE(_server->requests().size(), 1);
        const auto [ok, message] = sign_in();
        QVERIFY2(ok, qPrintable(message));
        QVERIFY(
            _client->poll_busy()); // the slow poll is still out; the sign-in did not wait for it
        // The reply to the poll is held for 3000 ms; finishing earlier shows that the sign-in ran
        // beside it and not after it.
        QVERIFY(clock.elapsed() < 3000);
        QTRY_VERIFY_WITH_TIMEOUT(!_client->poll_busy(), 15000);

        // A second sign-in while one runs is dropped without a signal.
        QSignalSpy finished(_client.get(), &RemoteKaraokeClient::login_finished);
        // Both calls are made before the event loop runs again, so the first sign-in is still
        // under way when the second arrives.
        _client->login_async(QStringLiteral("a"), QStringLiteral("b"));
        _client->login_async(QStringLiteral("a"), QStringLiteral("b"));
        QVERIFY(finished.wait(15000));
        // Leaves time for a second signal to turn up before the count is checked.
        QTest::qWait(300);
        QCOMPARE(finished.size(), 1);
    }

    void session_without_true_ok_keeps_the_earlier_link_data() {
        QTest::addColumn<QByteArray>("session");
        QTest::addColumn<QString>("link");
        QTest::addColumn<int>("ready");
        // A session accepted without a link clears the earlier one, since the old address no
        // longer belongs to it, and nothing is announced.
        QTest::newRow("ok without link") << QByteArray("{\"ok\": true}") << QString() << 0;
        // With ok false the whole reply is ignored, including the address it carries, so the old
        // link stays.
        QTest::newRow("refused") << QByteArray("{\"ok\": false, \"public_url\": \"https://x/2\"}")
                                 << QStringLiteral("https://tablet.example/old") << 0;
        QTest::newRow("ok with link")
            << QByteArray("{\"ok\": true, \"public_url\": \"https://t/3\"}")
            << QStringLiteral("https://t/3") << 1;
    }
    // All three rows sign in successfully; they differ only in what happens to the link. The login
    // reply uses "access_token", which is accepted in place of "token".
    void session_without_true_ok_keeps_the_earlier_link() {
        QFETCH(QByteArray, session);
        QFETCH(QString, link);
        QFETCH(int, ready);
        Routes routes;
        routes.by_path["/api/remote_karaoke/login"] =
            json_reply("{\"ok\": true, \"access_token\": \"tok\"}");
        routes.by_path["/api/remote_karaoke/session"] = json_reply(session);
        start(routes);
        // Planted before the sign-in, so that a kept link can be told from a cleared or replaced
        // one.
        _store->data().public_url = QStringLiteral("https://tablet.example/old");
        QSignalSpy spy(_client.get(), &RemoteKaraokeClient::session_ready);
        QVERIFY(sign_in().first);
        QCOMPARE(_store->data().public_url, link);
        QCOMPARE(spy.size(), ready);
    }

    void poll_brings_requests_and_one_acknowledgement_covers_them() {
        Routes routes;
        // The machine id "hü 1" becomes h%C3%BC+1: ü is the two UTF-8 bytes C3 BC, and the space
        // is sent as a plus sign. The three items in the reply shrink to two: one without a type
        // counts as karaoke, "SINGER" is accepted in capitals, and "dj" is dropped.
        routes.by_path["/api/remote_karaoke/queue?app=dadaziv_uz&hw_id=h%C3%BC+1&type=karaoke"] =
            json_reply(
                "{\"items\": [ {\"id\": 7, \"singer_name\": \"Luz\", \"title\": \"Song A\", "
                "\"video_id\": \"abcDEF12345\"}, {\"type\": \"dj\", \"id\": 8, \"title\": \"Not "
                "karaoke\", \"url\": \"https://www.youtube.com/watch?v=zzzzzzzzzzz\"}, {\"type\": "
                "\"SINGER\", \"request_id\": \"r9\", \"singer\": \"Mo\", \"song\": \"Song B\", "
                "\"webpage_url\": \"https://www.youtube.com/watch?v=bbbbbbbbbbb\"}]}");
        routes.by_path["/api/remote_karaoke/ack"] = json_reply("{\"ok\": true}");
        start(routes);
        RemoteKaraokeClient client(_store.get(), QStringLiteral("hü 1"));
        QueueItemsSeen items(&client, this);
        client.poll_queue_async();
        // A request that this call sent late would still show up below, where the total has to
        // stay at 2.
        QCOMPARE(_server->requests().size(), 0); // nobody signed in: no poll
        _store->data().token = QStringLiteral("tok");
        client.poll_queue_async();
        QTRY_COMPARE_WITH_TIMEOUT(items.polls.size(), 1, 15000);
        // The reply is taken apart on a worker; the GUI thread gets the items queued.
        QVERIFY(items.made_on.load() && items.made_on.load() != QThread::currentThread());
        const QList<RemoteQueueItem> got = items.polls.at(0);
        QCOMPARE(got.size(), 2);
        QSet<QString> seen;
        // Both items are new, so both are accepted and both ids go into ack_ids. The numeric id 7
        // becomes the text "7", and the bare video_id is turned into a full page link.
        const TabletRequestBatch batch = sort_tablet_requests(got, seen);
        QCOMPARE(batch.accepted.size(), 2);
        QCOMPARE(batch.accepted.at(0).link,
                 QStringLiteral("https://www.youtube.com/watch?v=abcDEF12345"));
        client.ack_async(batch.ack_ids);
        // An empty list must send nothing. The wait below gives a stray request time to arrive,
        // and the count of one poll plus one acknowledgement must hold.
        client.ack_async({});
        QTRY_COMPARE(_server->requests().size(), 2);
        QTest::qWait(200);
        QCOMPARE(_server->requests().size(), 2);
        const HttpRequest ack = _server->requests().at(1);
        QCOMPARE(ack.path, QStringLiteral("/api/remote_karaoke/ack"));
        QCOMPARE(ack.headers.value("authorization"), QStringLiteral("Bearer tok"));
        // ordered_json compares members in sequence, so this checks the order of the keys as well
        // as their values.
        QCOMPARE(body_of(ack),
                 json::parse(
                     "{\"ids\": [\"7\", \"r9\"], \"app\": \"dadaziv_uz\", \"hw_id\": \"hü 1\"}"));
    }

    void deeply_nested_queue_replies_cost_one_log_line_data() {
        QTest::addColumn<QByteArray>("reply");
        // Each depth is tried both inside "items" and as the whole reply, because the client
        // accepts either shape as a list of requests.
        for (const int depth : {60000, 200000}) {
            const QByteArray nested = QByteArray(depth, '[') + QByteArray(depth, ']');
            QTest::newRow(qPrintable(QStringLiteral("items %1").arg(depth)))
                << "{\"items\": " + nested + "}";
            QTest::newRow(qPrintable(QStringLiteral("list %1").arg(depth))) << nested;
        }
    }
    void deeply_nested_queue_replies_cost_one_log_line() {
        QFETCH(QByteArray, reply);
        Routes routes;
        const QString queue = "/api/remote_karaoke/queue?app=dadaziv_uz&hw_id=hw-1&type=karaoke";
        routes.by_path[queue] = json_reply(reply);
        start(routes);
        _store->data().token = QStringLiteral("tok");
        QueueItemsSeen items(_client.get(), this);
        // The capture starts before the poll, so no line from the worker is missed.
        StdoutCapture out;
        _client->poll_queue_async();
        QTRY_VERIFY_WITH_TIMEOUT(!_client->poll_busy(), 15000);
        const QStringList lines = out.lines();
        // The failure is reported once however deep the reply is, and the line below checks that
        // no queue_items signal goes with it.
        QCOMPARE(lines.filter(QStringLiteral("[REMOTE K] poll: ")).size(), 1);
        QVERIFY(items.polls.isEmpty());

        // The next poll, with a reply the client can use, goes on as before.
        _server->set_handler([](const HttpRequest&) {
            return json_reply("{\"items\": [{\"id\": 1, \"video_id\": \"abcDEF12345\"}]}");
        });
        // The poll that failed must have cleared its busy state, or this one would not be sent.
        // The new handler answers any address, so the routes no longer matter.
        _client->poll_queue_async();
        QTRY_COMPARE_WITH_TIMEOUT(items.polls.size(), 1, 15000);
        QCOMPARE(items.polls.at(0).size(), 1);
    }

    void queue_reply_shapes_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("count");
        // A single object under "items" is treated as a list of one.
        QTest::newRow("one object")
            << QByteArray("{\"items\": {\"id\": 1, \"title\": \"x\"}}") << 1;
        // "requests" works like "items", and "kind" like "type". The first entry has neither and
        // still counts; the second matches in spite of its capital letter, which gives 2.
        QTest::newRow("requests key")
            << QByteArray("{\"requests\": [{\"id\": 1}, {\"kind\": \"Karaoke\"}]}") << 2;
        QTest::newRow("a list") << QByteArray("[{\"id\": 1}, {\"type\": \"other\"}]") << 1;
        // Valid JSON of an unexpected kind gives an empty list, not an error.
        QTest::newRow("a number") << QByteArray("3") << 0;
        QTest::newRow("other kinds only") << QByteArray("{\"items\": [{\"type\": \"dj\"}]}") << 0;
    }
    void queue_reply_shapes() {
        QFETCH(QByteArray, reply);
        QFETCH(int, count);
        const json value = json::parse(reply.toStdString());
        QCOMPARE(remote_queue_items_from_reply(value).size(), count);
    }

    void tablet_requests_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("singer");
        // Spaces around the name and the link are trimmed. The request has no title, so the
        // default "Karaoke" is used.
        QTest::newRow("page link")
            << QByteArray("{\"id\": \"1\", \"name\": \" Ana \", \"youtube_url\": \" "
                          "https://www.youtube.com/watch?v=aaaaaaaaaaa \"}")
            << true << "https://www.youtube.com/watch?v=aaaaaaaaaaa"
            << "Karaoke"
            << "Ana";
        // Without a singer the name becomes "Cliente". The six characters of this id are enough,
        // while the three in the next row are not.
        QTest::newRow("video id only") << QByteArray("{\"id\": \"2\", \"video_id\": \"a-b_c1\"}")
                                       << true << "https://www.youtube.com/watch?v=a-b_c1"
                                       << "Karaoke"
                                       << "Cliente";
        QTest::newRow("short video id")
            << QByteArray("{\"id\": \"3\", \"video_id\": \"abc\"}") << false << ""
            << ""
            << "";
        // The id is pasted into a link, where an ampersand would start another query parameter, so
        // the whole request is dropped rather than cut short.
        QTest::newRow("hostile video id")
            << QByteArray("{\"id\": \"4\", \"video_id\": \"abcdef&list=x\"}") << false << ""
            << ""
            << "";
        // The address has a well-formed video parameter, so it is the host that gets it refused.
        QTest::newRow("link off the site")
            << QByteArray("{\"id\": \"5\", \"url\": \"https://evil.example/watch?v=aaaaaaaaaaa\"}")
            << false << ""
            << ""
            << "";
        // A path is not taken as a link, which leaves the request with nothing to play.
        QTest::newRow("local file")
            << QByteArray("{\"id\": \"6\", \"path\": \"/etc/passwd\"}") << false << ""
            << ""
            << "";
        // The markup stays as ordinary characters, since it is for the label to show it as plain
        // text. The bell and the line break go from the title, the right-to-left override and the
        // null character from the singer.
        QTest::newRow("hostile title")
            << QByteArray("{\"id\": \"7\", \"title\": \"<img src=\\\"/dev/zero\\\">\\u0007\\n\", "
                          "\"singer\": \"\\u202eEve\\u0000\", \"video_id\": \"aaaaaaaaaaa\"}")
            << true << "https://www.youtube.com/watch?v=aaaaaaaaaaa"
            << "<img src=\"/dev/zero\">"
            << "Eve";
    }
    void tablet_requests() {
        QFETCH(QByteArray, request);
        QFETCH(bool, accepted);
        QFETCH(QString, link);
        QFETCH(QString, title);
        QFETCH(QString, singer);
        const RemoteQueueItem item =
            remote_queue_item_from_json(json::parse(request.toStdString()));
        // Starts empty for each row, so a request is judged by its content and not as a repeat.
        QSet<QString> seen;
        const TabletRequestBatch batch = sort_tablet_requests({item}, seen);
        QCOMPARE(batch.ack_ids,
                 QStringList{item.request_id}); // accepted or dropped, it is acknowledged
        QCOMPARE(batch.accepted.size(), accepted ? 1 : 0);
        // A dropped request leaves one log line saying so; an accepted one adds none here.
        QCOMPARE(batch.log_lines.size(), accepted ? 0 : 1);
        if (!accepted) return;
        QCOMPARE(batch.accepted.at(0).link, link);
        QCOMPARE(batch.accepted.at(0).title, title);
        QCOMPARE(batch.accepted.at(0).singer, singer);
        // Remembering the id is what lets a later poll recognise the same request.
        QVERIFY(seen.contains(item.request_id));
    }

    void seen_and_id_less_requests() {
        const QList<RemoteQueueItem> items = {
            remote_queue_item_from_json(
                json::parse("{\"id\": \"1\", \"video_id\": \"aaaaaaaaaaa\"}")),
            remote_queue_item_from_json(json::parse("{\"video_id\": \"bbbbbbbbbbb\"}"))};
        // The same set goes through all three calls below, as it would from poll to poll;
        // sort_tablet_requests() both reads it and adds to it.
        QSet<QString> seen;
        QCOMPARE(sort_tablet_requests(items, seen).accepted.size(), 2);
        const TabletRequestBatch again = sort_tablet_requests(items, seen);
        // The delivered one is only acknowledged; the one without an id, sent again because it
        // cannot be acknowledged, is not a new request.
        QCOMPARE(again.accepted.size(), 0);
        // Only "1" can be acknowledged; the request without an id adds no empty entry to the list.
        QCOMPARE(again.ack_ids, QStringList{"1"});
        // Another request without an id is one.
        const QList<RemoteQueueItem> other = {
            remote_queue_item_from_json(json::parse("{\"video_id\": \"ccccccccccc\"}"))};
        // This request differs from the earlier one without an id only in its video_id, so that
        // difference alone must make it new.
        QCOMPARE(sort_tablet_requests(other, seen).accepted.size(), 1);
    }

    void machine_id_for_the_service_is_the_apps_own() {
        const QByteArray machine = "4c4c4544004d3510804bb4c04f4d3232";
        const QString id = app_machine_id(machine);
        QCOMPARE(app_machine_id(machine), id); // the same on every run
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(id).hasMatch());
        // The result must not carry a recognisable piece of the machine's own id, here its first
        // eight characters.
        QVERIFY(!id.contains(QString::fromLatin1(machine.left(8))));
        QVERIFY(app_machine_id("4c4c4544004d3510804bb4c04f4d3233") != id);
        // Without a machine id the result is empty. A value computed from nothing would be the
        // same on every machine that lacks one.
        QCOMPARE(app_machine_id(QByteArray()), QString());
    }

    void store_file_keeps_order_and_other_keys_but_never_tokens() {
        const QString dir = env().make_dir(QStringLiteral("store-order"));
        write_text(dir + "/remote_karaoke.json",
                   "{\"zeta\": 1, \"last_login\": \"x\", \"user\": \"u\", \"token\": "
                   "\"legacy-tok\", \"session_token\": \"legacy-sess\"}");
        auto kept = std::make_shared<RemoteTokens>();
        // Writes are held, so the test can look at the file between the store's request and the
        // vault's confirmation.
        auto vault = std::make_unique<MemoryVault>(kept, true);
        // Taken before the vault moves into the store; valid for as long as the store lives.
        MemoryVault* held = vault.get();
        RemoteKaraokeStore store(dir, std::move(vault));
        // The tokens from the older file are usable at once, before the vault has confirmed
        // anything. Loading them has already asked for one write.
        QVERIFY(store.is_logged_in());
        QCOMPARE(store.data().token, QStringLiteral("legacy-tok"));
        QCOMPARE(held->held.size(), 1);
        // Until the credential store confirms, the older file stays as it was.
        QTest::qWait(50);
        QVERIFY(read_all(dir + "/remote_karaoke.json").contains("legacy-tok"));
        // Confirming runs directly in this call, and the store rewrites its file before it
        // returns, so the checks below need no waiting. Removing the tokens earlier could lose
        // them if the vault failed.
        held->held.takeFirst()();
        QCOMPARE(kept->token, QStringLiteral("legacy-tok"));
        QCOMPARE(kept->session_token, QStringLiteral("legacy-sess"));
        const QByteArray file = read_all(dir + "/remote_karaoke.json");
        // The known keys come first in a fixed order, missing ones as empty text. The unknown
        // "zeta" keeps its value but moves behind them, although it led the old file, and both
        // token keys are gone.
        QCOMPARE(
            file,
            QByteArray("{\n  \"user\": \"u\",\n  \"display_name\": \"\",\n  \"public_url\": \"\",\n"
                       "  \"hw_id\": \"\",\n  \"last_login\": \"x\",\n  \"zeta\": 1\n}"));

        store.data().hw_id = QStringLiteral("h");
        store.data().public_url = QStringLiteral("https://t/1");
        // Clearing also writes to the vault, so a second confirmation is waiting. The machine id
        // survives while the public link is emptied, because the link belonged to the session.
        store.clear_session();
        held->held.takeFirst()();
        QVERIFY(!store.is_logged_in());
        QVERIFY(kept->empty());
        const json after = json::parse(read_all(dir + "/remote_karaoke.json").toStdString());
        QCOMPARE(after["hw_id"], json("h"));
        QCOMPARE(after["public_url"], json(""));
    }

    void corrupt_store_file_leaves_no_copy() {
        const QString dir = env().make_dir(QStringLiteral("store-corrupt"));
        // The text breaks off after the token, so parsing fails with the token already read.
        write_text(dir + "/remote_karaoke.json", "{\"token\": \"secret-tok\", ");
        // The store reads its file in the constructor, so the capture has to be in place first.
        StdoutCapture capture;
        auto kept = std::make_shared<RemoteTokens>();
        RemoteKaraokeStore store(dir, std::make_unique<MemoryVault>(kept));
        const QString log = capture.finish();
        QVERIFY2(log.contains(QStringLiteral("[REMOTE K] load store: ")), qPrintable(log));
        // Parser messages may quote the text they stopped at, so the logged reason must not pass
        // the token on.
        QVERIFY(!log.contains(QStringLiteral("secret-tok")));
        // Exactly one file may remain: a backup of the broken one would keep the token in plain
        // text.
        QCOMPARE(QDir(dir).entryList(QDir::Files), QStringList{"remote_karaoke.json"});
        QVERIFY(!store.is_logged_in());
    }

    void timestamp_form() {
        const QString stamp = RemoteKaraokeStore::local_timestamp();
        // The fraction may be absent; if present it has six digits, three for milliseconds
        // followed by 000, as in 20:15:07.042000.
        QVERIFY2(QRegularExpression(
                     QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(\\.\\d{3}000)?$"))
                     .match(stamp)
                     .hasMatch(),
                 qPrintable(stamp));
    }
};

MORVELIN_TEST_MAIN_CORE(TestRemoteKaraokeClient)
#include "tst_remote_karaoke_client.moc"
