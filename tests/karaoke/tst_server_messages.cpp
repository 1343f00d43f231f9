// ctest-labels: unit
// Server messages without a window: the store's dismiss and snooze rules on the manual clock,
// the reply forms and ids, and the checker against a loopback web service.

#include "core/clock.h"
#include "core/json_file.h"
#include "karaoke/server_message_checker.h"
#include "karaoke/server_message_store.h"
#include "support/stdout_capture.h"
#include "support/stub_http_server.h"
#include "support/test_env.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QtTest/QtTest>
#include <memory>

using namespace morvelin;
using namespace morvelin::test;

namespace {

// Builds a stub reply with the default status. Tests that need a failing, endless or delayed reply
// change those fields on the returned copy.
HttpResponse reply(const QByteArray& body, const QByteArray& type = "application/json") {
    HttpResponse r;
    r.content_type = type;
    r.body = body;
    return r;
}

// Works out the expected id for a message that has none of its own: the first 16 hex digits, or 8
// bytes, of the SHA-1 of the UTF-8 text. The caller joins title and body with "|", as in "T|B".
QString sha_id(const QString& basis) {
    return QString::fromLatin1(
        QCryptographicHash::hash(basis.toUtf8(), QCryptographicHash::Sha1).toHex().left(16));
}

// Keeps the order of the messages, so comparing with a list of ids checks the order as well.
QStringList ids(const std::vector<ServerMessage>& messages) {
    QStringList out;
    for (const ServerMessage& m : messages)
        out << m.id;
    return out;
}

// Matches a whole line, unlike QStringList::filter() with a string, which also finds it inside
// longer lines.
bool has_line(const QStringList& lines, const QString& line) {
    return lines.contains(line);
}

} // namespace

// Works from the inside out: first the store and its file, then the parsing of replies, then the
// checker that joins both over HTTP. The checker takes its address from MORVELIN_WEB_SERVICE_BASE,
// so a test starts its stub server and sets the variable before it builds a checker. Time for
// snoozes comes from the manual clock, while waits for the network use real time.
class ServerMessagesTest : public QObject {
    Q_OBJECT

    ManualClock _clock;

    QString fresh_dir() { return env().make_dir("msg"); }

    // Runs one check and waits until it has ended; returns the messages it emitted.
    std::vector<ServerMessage> check(ServerMessageChecker& checker) {
        std::vector<ServerMessage> got;
        auto connection = connect(&checker, &ServerMessageChecker::message_ready, this,
                                  [&got](const ServerMessage& m) { got.push_back(m); });
        checker.fetch_async();
        QElapsedTimer clock;
        clock.start();
        // qWait() runs the event loop, which the check needs in order to proceed. After 20 seconds
        // the loop gives up, so a check that hangs leads to a failed comparison and not to a stuck
        // test.
        while (checker.busy() && clock.elapsed() < 20000)
            QTest::qWait(5);
        QTest::qWait(20); // let the queued signals arrive
        // The lambda refers to the local list, so it must not be called again after this function
        // returns.
        disconnect(connection);
        return got;
    }

private Q_SLOTS:
    void init() { set_clock(&_clock); }
    void cleanup() {
        set_clock(nullptr);
        // Takes the address of the finished test's stub server out of the environment, so a later
        // checker does not pick it up.
        qputenv("MORVELIN_WEB_SERVICE_BASE", "http://127.0.0.1:9");
    }

    // --- store ---

    void store_keeps_choices_in_its_file() {
        const QString dir = fresh_dir();
        {
            // The inner block ends this store before the file is read, so the checks below it see
            // what was saved and not what one object remembers.
            ServerMessageStore store(dir);
            QVERIFY(!store.is_blocked("a"));
            QVERIFY(!store.is_blocked(""));
            store.dismiss("a");
            // Dismissing the same id twice must list it once, as the expected file text below
            // shows.
            store.dismiss("a");
            store.dismiss(QString::fromUtf8("ñ-1"));
            store.snooze("b");
            QVERIFY(store.is_blocked("a"));
            QVERIFY(store.is_blocked("b"));
        }
        const QByteArray bytes = read_all(dir + "/server_messages.json");
        QVERIFY2(bytes.contains("\n  \"dismissed\": [\n    \"a\",\n    \"\\u00f1-1\"\n  ]"),
                 bytes.constData());
        ServerMessageStore again(dir);
        QVERIFY(again.is_blocked("a"));
        QVERIFY(again.is_blocked(QString::fromUtf8("ñ-1")));
        QVERIFY(again.is_blocked("b"));
        // The file holds the moment the snooze ends, not its length, so a restart does not begin
        // the four hours anew.
        QCOMPARE(again.data()["snooze"]["b"].get<double>(), _clock.wall() + 4 * 3600.0);
        again.dismiss("b");
        QVERIFY(!again.data()["snooze"].contains("b")); // a dismissal replaces the snooze
    }

    void snooze_lasts_four_hours_and_then_goes() {
        const QString dir = fresh_dir();
        ServerMessageStore store(dir);
        store.snooze("notice-7");
        // One second short of four hours, 14399 s, still blocks. The next step of 2 s brings it to
        // 14401 s, just past the end.
        _clock.advance(4 * 3600.0 - 1.0);
        QVERIFY(store.is_blocked("notice-7"));
        _clock.advance(2.0);
        // Asking is also what clears the entry: no other store call comes between this one and the
        // reading of the file.
        QVERIFY(!store.is_blocked("notice-7"));
        // The expired entry is gone from the file too.
        const JsonReadResult file = read_json_file(dir + "/server_messages.json");
        QCOMPARE(file.status, JsonReadStatus::Ok);
        QVERIFY(!file.value["snooze"].contains("notice-7"));
    }

    void only_the_200_newest_dismissals_stay() {
        ServerMessageStore store(fresh_dir());
        // Dismisses m0 to m204, which is 205 ids. With room for 200, the five oldest, m0 to m4,
        // drop out and m5 becomes the first.
        for (int i = 0; i < 205; ++i)
            store.dismiss(QStringLiteral("m%1").arg(i));
        const ordered_json dismissed = store.data()["dismissed"];
        QCOMPARE(dismissed.size(), size_t(200));
        QCOMPARE(QString::fromStdString(dismissed.front().get<std::string>()),
                 QStringLiteral("m5"));
        QVERIFY(!store.is_blocked("m4"));
        QVERIFY(store.is_blocked("m5"));
        QVERIFY(store.is_blocked("m204"));
    }

    void file_object_replaces_the_defaults_whole() {
        const QString dir = fresh_dir();
        // Three kinds of snooze value: one that is not a number, one far in the future and one
        // long past. The "dismissed" key is missing, and "extra" is a key the store has no use
        // for.
        QVERIFY(write_text(dir + "/server_messages.json",
                           R"({"snooze": {"x": "soon", "y": 9e12, "z": 1.0}, "extra": 1})"));
        ServerMessageStore store(dir);
        QVERIFY(!store.is_blocked("x")); // not a number: left alone, blocks nothing
        QVERIFY(store.is_blocked("y"));
        QVERIFY(!store.is_blocked("z"));
        QVERIFY(!store.is_blocked("w")); // no "dismissed" key reads as empty
        // Creates the missing list. The save must not cost the file what the store does not use:
        // "extra" and "x" stay, while the expired "z" is gone.
        store.dismiss("w");
        const ordered_json data = store.data();
        QCOMPARE(data["extra"].get<int>(), 1);
        QVERIFY(data["snooze"].contains("x"));
        QVERIFY(!data["snooze"].contains("z"));
        QCOMPARE(data["dismissed"].size(), size_t(1));
    }

    void unreadable_and_unwritable_store_still_blocks_in_memory() {
        const QString dir = fresh_dir();
        QVERIFY(QDir().mkpath(dir + "/server_messages.json")); // a folder where the file belongs
        // Capturing starts before the store is built, so a line printed during construction is
        // counted too.
        StdoutCapture out;
        ServerMessageStore store(dir);
        store.dismiss("kept");
        // The save has failed by now, yet the choice holds for as long as this store exists.
        QVERIFY(store.is_blocked("kept"));
        const QStringList lines = out.lines();
        // Exactly one line: the failed load is not repeated or reported again by the calls that
        // follow.
        QVERIFY2(lines.filter(QRegularExpression("^\\[MSG\\] load: .+")).size() == 1,
                 qPrintable(lines.join('\n')));
        QVERIFY2(lines.filter(QRegularExpression("^\\[MSG\\] save: .+")).size() == 1,
                 qPrintable(lines.join('\n')));
    }

    // --- reply forms and ids ---

    void reply_forms_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QStringList>("expected_ids");
        QTest::newRow("messages list")
            << QByteArray(R"({"messages": [{"id": "a"}, {"id": "b"}]})") << QStringList{"a", "b"};
        // A single object in place of the list counts as a list of one.
        QTest::newRow("one message object")
            << QByteArray(R"({"messages": {"id": "solo"}})") << QStringList{"solo"};
        QTest::newRow("bare list, non-objects skipped")
            << QByteArray(R"([{"id": "a"}, 5, "x", null, {"id": "c"}])") << QStringList{"a", "c"};
        QTest::newRow("empty messages") << QByteArray(R"({"messages": []})") << QStringList{};
        QTest::newRow("empty object") << QByteArray("{}") << QStringList{};
        QTest::newRow("empty list") << QByteArray("[]") << QStringList{};
        QTest::newRow("messages is text") << QByteArray(R"({"messages": "hi"})") << QStringList{};
        // Without a "messages" key an object is not taken for a message itself, even if it has an
        // id and a title.
        QTest::newRow("object without messages")
            << QByteArray(R"({"id": "a", "title": "t"})") << QStringList{};
        QTest::newRow("number id") << QByteArray(R"([{"id": 42}])") << QStringList{"42"};
        // An id of 0 counts as no id, so msg_key is used instead. Number ids that do count are
        // turned into text, as with 42 above.
        QTest::newRow("msg_key when id is 0")
            << QByteArray(R"([{"id": 0, "msg_key": "k-1"}])") << QStringList{"k-1"};
        QTest::newRow("number msg_key") << QByteArray(R"([{"msg_key": 7}])") << QStringList{"7"};
        // Both false and an empty msg_key count as missing, which leaves the hash of "T|B". The
        // text field plays no part in it.
        QTest::newRow("no id: hash of title and body")
            << QByteArray(
                   R"([{"id": false, "msg_key": "", "title": "T", "body": "B", "text": "x"}])")
            << QStringList{sha_id("T|B")};
        // A missing title goes into the hash as empty, giving "|only". The default title shown to
        // the user is not used here.
        QTest::newRow("no id, no title")
            << QByteArray(R"([{"body": "only"}])") << QStringList{sha_id("|only")};
    }

    void reply_forms() {
        QFETCH(QByteArray, json);
        QFETCH(QStringList, expected_ids);
        QCOMPARE(ids(parse_server_messages(ordered_json::parse(json.toStdString()))), expected_ids);
    }

    void hashed_id_ignores_the_text_field_and_titles_default() {
        const auto first = parse_server_messages(
            ordered_json::parse(R"([{"title": "Hi", "body": "B", "text": "one"}])"));
        const auto second = parse_server_messages(
            ordered_json::parse(R"([{"title": "Hi", "body": "B", "text": "two"}])"));
        // Both messages hash "Hi|B". If the text field counted, a change to it would give a new id
        // and bring a dismissed message back.
        QCOMPARE(first.at(0).id, second.at(0).id);
        const auto plain =
            parse_server_messages(ordered_json::parse(R"([{"id": "p", "text": "from text"}])"));
        // The text field stands in for the body when there is none; where both exist, as in the
        // first message, the body wins.
        QCOMPARE(plain.at(0).title, QStringLiteral("Mensaje Morvelin"));
        QCOMPARE(plain.at(0).body, QStringLiteral("from text"));
        QCOMPARE(first.at(0).body, QStringLiteral("B"));
    }

    // --- checker ---

    void php_address_answers_html_so_the_second_one_is_used_from_then_on() {
        StubHttpServer server([](const HttpRequest& r) {
            // The test has to include ".php", because "/api/app_messages" is the start of both
            // addresses.
            if (r.path.startsWith("/api/app_messages.php"))
                return reply("<html><body>Not here</body></html>", "text/html");
            return reply(R"({"messages": [{"id": "n1", "title": "Hola", "body": "Body"}]})");
        });
        qputenv("MORVELIN_WEB_SERVICE_BASE", server.base_url().toUtf8());
        // The slash and the space in this id test the encoding: the request below carries
        // "ab/c%20d", with the space escaped and the slash kept.
        ServerMessageChecker checker("ab/c d", fresh_dir());
        const QString php = server.base_url() + "/api/app_messages.php";
        const QString plain = server.base_url() + "/api/app_messages";
        QCOMPARE(checker.API_URLS, (QStringList{php, plain}));

        StdoutCapture out;
        const auto got = check(checker);
        const QStringList lines = out.lines();
        QCOMPARE(ids(got), QStringList{"n1"});
        QCOMPARE(got.at(0).title, QStringLiteral("Hola"));
        QCOMPARE(got.at(0).body, QStringLiteral("Body"));
        // The HTML page came with a good status, so it is the content that makes the checker move
        // on to the next address.
        QVERIFY2(has_line(lines, "[MSG] non-JSON from " + php), qPrintable(lines.join('\n')));
        QVERIFY(has_line(lines, "[MSG] OK from " + plain));
        QVERIFY(has_line(lines, "[MSG] received 1 message(s)"));
        QCOMPARE(checker.working_url(), plain);

        const QList<HttpRequest> first = server.requests();
        QCOMPARE(first.size(), 2);
        QCOMPARE(first.at(0).path,
                 QStringLiteral("/api/app_messages.php?app=dadaziv_uz&hw_id=ab/c%20d"));
        QCOMPARE(first.at(0).headers.value("user-agent"), QStringLiteral("Morvelin-DadazivUZ/1.0"));
        QCOMPARE(first.at(0).headers.value("accept"), QStringLiteral("application/json"));
        QVERIFY(!first.at(0).headers.contains("authorization"));

        // Going through both addresses again would make four requests in total. Three show that
        // the second check went straight to the address that worked.
        check(checker);
        const QList<HttpRequest> all = server.requests();
        QCOMPARE(all.size(), 3); // the working address first, and it answered
        // The "?" right after the name rules out the ".php" address.
        QVERIFY(all.at(2).path.startsWith("/api/app_messages?"));
    }

    void replies_that_are_not_messages_cost_log_lines_only_data() {
        // "first" is what the .php address answers and "second" what the other one does. The %1 in
        // "first_line" is replaced by the .php address when the test runs.
        QTest::addColumn<HttpResponse>("first");
        QTest::addColumn<HttpResponse>("second");
        QTest::addColumn<QStringList>("expected_ids");
        QTest::addColumn<QString>("first_line");
        // 42 is valid JSON, but it is neither an object nor a list, so it is logged like a reply
        // that is not JSON.
        QTest::newRow("bare number, then a list") << reply("42") << reply(R"([{"id": "L"}])")
                                                  << QStringList{"L"} << "[MSG] non-JSON from %1";
        QTest::newRow("empty reply")
            << reply("  \n") << reply("{}") << QStringList{} << "[MSG] non-JSON from %1";
        // The body is a proper message on purpose: with status 500 it must be ignored, so the id
        // "hidden" may not turn up.
        HttpResponse error = reply(R"({"messages": [{"id": "hidden"}]})");
        error.status = 500;
        QTest::newRow("error status")
            << error << reply("[]") << QStringList{} << "[MSG] try %1: HTTP 500";
        // The expected line stops after the colon, which leaves the wording of the parse error
        // open.
        QTest::newRow("broken JSON")
            << reply(R"({"messages": [)") << reply(R"({"messages": {"id": "one"}})")
            << QStringList{"one"} << "[MSG] try %1: ";
        // Under the size cap, but deeper than any copy of the value could go on the stack.
        for (const int depth : {60000, 200000}) {
            const QByteArray nested = QByteArray(depth, '[') + QByteArray(depth, ']');
            QTest::newRow(qPrintable(QStringLiteral("nested %1").arg(depth)))
                << reply(depth > 100000 ? nested : "{\"messages\": " + nested + "}")
                << reply(R"([{"id": "after"}])") << QStringList{"after"}
                << "[MSG] try %1: JSON nested deeper than 64 levels";
        }
        // This reply does not end by itself, so the checker has to stop reading once its size
        // limit is passed.
        HttpResponse endless = reply("[");
        endless.endless = true;
        QTest::newRow("endless reply")
            << endless << reply("[]") << QStringList{} << "[MSG] try %1: reply too large";
    }

    void replies_that_are_not_messages_cost_log_lines_only() {
        QFETCH(HttpResponse, first);
        QFETCH(HttpResponse, second);
        QFETCH(QStringList, expected_ids);
        QFETCH(QString, first_line);
        StubHttpServer server([first, second](const HttpRequest& r) {
            return r.path.startsWith("/api/app_messages.php") ? first : second;
        });
        qputenv("MORVELIN_WEB_SERVICE_BASE", server.base_url().toUtf8());
        ServerMessageChecker checker(QString(), fresh_dir());
        StdoutCapture out;
        QCOMPARE(ids(check(checker)), expected_ids);
        const QStringList lines = out.lines();
        const QString prefix = first_line.arg(checker.API_URLS.at(0));
        QVERIFY2(!lines.filter(prefix).isEmpty(), qPrintable(prefix + "\n" + lines.join('\n')));
        // Exactly one line may name the .php address. Lines about the second address do not count,
        // as that address lacks the ".php" ending.
        QVERIFY2(lines.filter(checker.API_URLS.at(0)).size() == 1, qPrintable(lines.join('\n')));
    }

    void unreachable_service_ends_without_messages() {
        quint16 port = 0;
        {
            // Starts a server just to obtain a port number, then stops it at the end of the block.
            // Connections to that port should then be refused quickly.
            StubHttpServer gone([](const HttpRequest&) { return reply("[]"); });
            port = gone.port();
        }
        qputenv("MORVELIN_WEB_SERVICE_BASE",
                QStringLiteral("http://127.0.0.1:%1").arg(port).toUtf8());
        ServerMessageChecker checker(QString(), fresh_dir());
        StdoutCapture out;
        QVERIFY(check(checker).empty());
        const QStringList lines = out.lines();
        // One line for each of the two addresses: a failure on the first does not end the check.
        QCOMPARE(lines.filter("[MSG] try ").size(), 2);
        QVERIFY(lines.filter("[MSG] OK").isEmpty());
        QVERIFY(checker.working_url().isEmpty());
    }

    void blocked_messages_are_skipped_until_their_snooze_ends() {
        StubHttpServer server([](const HttpRequest&) {
            return reply(R"({"messages": [{"id": "gone"}, {"id": "later"}, {"id": "new"}]})");
        });
        qputenv("MORVELIN_WEB_SERVICE_BASE", server.base_url().toUtf8());
        const QString dir = fresh_dir();
        {
            // The block ends this checker and its store before the next one is built, so the
            // choices can reach the second checker through the file alone.
            ServerMessageChecker checker(QString(), dir);
            checker.store->dismiss("gone");
            checker.store->snooze("later");
            StdoutCapture out;
            QCOMPARE(ids(check(checker)), QStringList{"new"});
            const QStringList lines = out.lines();
            // The count is of what the server sent, before blocked messages are taken out.
            QVERIFY(has_line(lines, "[MSG] received 3 message(s)"));
            QVERIFY(has_line(lines, "[MSG] skipped (dismissed/snoozed): gone"));
            QVERIFY(has_line(lines, "[MSG] skipped (dismissed/snoozed): later"));
        }
        // A new run reads the choices back; four hours later the snoozed one returns.
        ServerMessageChecker checker(QString(), dir);
        QCOMPARE(ids(check(checker)), QStringList{"new"});
        _clock.advance(4 * 3600.0 + 1.0);
        // The snoozed message comes back in its place in the reply. The dismissed one stays away,
        // because a dismissal has no end time.
        QCOMPARE(ids(check(checker)), (QStringList{"later", "new"}));
        QVERIFY(!checker.store->data()["snooze"].contains("later"));
    }

    void one_check_at_a_time_and_a_close_ends_a_running_one() {
        HttpResponse slow = reply("[]");
        // The delay is much longer than the 5 seconds allowed at the end, so a destructor that
        // waited for the reply would fail the test.
        slow.delay_ms = 20000;
        StubHttpServer server([slow](const HttpRequest&) { return slow; });
        qputenv("MORVELIN_WEB_SERVICE_BASE", server.base_url().toUtf8());
        auto checker = std::make_unique<ServerMessageChecker>(QString(), fresh_dir());
        checker->fetch_async();
        QVERIFY(checker->busy());
        // A call during a running check must do nothing. The test first waits for one request to
        // arrive, then gives a second one 100 ms to show up.
        checker->fetch_async();
        QTRY_VERIFY_WITH_TIMEOUT(server.requests().size() == 1, 10000);
        QTest::qWait(100);
        QCOMPARE(server.requests().size(), 1);
        QElapsedTimer clock;
        clock.start();
        // Destroys the checker while its request is still open, as happens when the program is
        // closed during a check.
        checker.reset();
        // Far below the 12 s request deadline: the request was aborted, not waited out.
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    }

    void checker_without_a_folder_uses_trevasko_in_home() {
        ServerMessageChecker checker;
        // The path is built from the test environment's home folder, so the default location is
        // checked there and not in the home of whoever runs the test.
        QCOMPARE(checker.store->path(),
                 QDir(env().home()).filePath(".trevasko/server_messages.json"));
    }
};

MORVELIN_TEST_MAIN_CORE(ServerMessagesTest)
#include "tst_server_messages.moc"
