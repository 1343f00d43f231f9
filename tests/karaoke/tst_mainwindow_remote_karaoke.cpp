// ctest-labels: engine gui
// Remote karaoke on the real console against a loopback stand-in of the web service and the
// real credential store (a private D-Bus session with gnome-keyring): the sign-in with its one
// tablet-link dialog, a restart that restores it, tablet requests becoming singers with one
// acknowledgement per poll, hostile titles, links off the video site, the QR toggle and log out.

#include "console/mainwindow.h"
#include "console/super_dj_widget.h"
#include "karaoke/remote_karaoke_dialogs.h"
#include "karaoke/remote_karaoke_requests.h"
#include "karaoke/remote_karaoke_store.h"
#include "screen/qr_overlay.h"
#include "support/console_fixture.h"
#include "support/fake_ytdlp.h"
#include "support/private_session.h"
#include "support/status_texts.h"
#include "support/stdout_capture.h"
#include "support/stub_http_server.h"
#include "support/test_env.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMutex>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QtTest/QtTest>
#include <memory>
#include <nlohmann/json.hpp>

using namespace morvelin;
using namespace morvelin::test;
using json = nlohmann::ordered_json;

namespace {

// Answers every modal dialog the console opens, and notes what each one said.
class ModalAnswerer : public QObject {
public:
    // Two further entries, "no QR picture" and "rich text box", appear only when a dialog is not
    // as expected. The tests compare exact lists or counts, so such an extra entry makes them fail
    // without a check of its own.
    QStringList seen; // "login", "link <url>", or "<box title>: <box text>"
    QString password = QStringLiteral("secret");

    // A modal dialog can hold up the call that opened it until it is closed, so the answers come
    // from a timer that fires inside the dialog's own event loop. Answering stops when the object
    // goes out of scope, so it must live as long as dialogs are expected.
    ModalAnswerer() {
        _timer.setInterval(20);
        connect(&_timer, &QTimer::timeout, this, &ModalAnswerer::_answer);
        _timer.start();
    }

private:
    // Handles at most one dialog per tick, the active modal one, and does nothing while none is
    // visible. The entry is noted before the dialog is closed, so a dialog that follows is added
    // after it and the list keeps the order of appearance.
    void _answer() {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible()) return;
        if (auto* login = qobject_cast<RemoteLoginDialog*>(modal)) {
            seen << QStringLiteral("login");
            login->user_edit->setText(QStringLiteral("  ana@example.org "));
            login->password_edit->setText(password);
            login->login_button->click();
        } else if (auto* link = qobject_cast<RemoteSessionDialog*>(modal)) {
            seen << QStringLiteral("link ") + link->link_edit->text();
            if (link->qr_label->pixmap().isNull()) seen << QStringLiteral("no QR picture");
            link->close_button->click();
        } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            seen << box->windowTitle() + QStringLiteral(": ") + box->text();
            if (box->textFormat() != Qt::PlainText) seen << QStringLiteral("rich text box");
            box->accept();
        }
    }
    QTimer _timer;
};

HttpResponse json_reply(const QByteArray& body) {
    HttpResponse r;
    r.body = body;
    return r;
}

// The web service: sign-in, session, queue and acknowledgement; the queue's reply and the
// session's link are the test's to change.
struct Service {
    // Guards the three replies below, which a test changes through the setters while the server
    // may be asking handler() for one of them.
    QMutex mutex;
    QByteArray login = "{\"ok\": true, \"token\": \"tok-1\", \"display_name\": \"<b>Ana</b>\"}";
    QByteArray queue = "{\"ok\": true, \"items\": []}";
    QByteArray session =
        "{\"ok\": true, \"public_url\": \"https://tablet.example/k/abc\", \"session_token\": "
        "\"sess-1\"}";

    void set_queue(const QByteArray& body) {
        QMutexLocker lock(&mutex);
        queue = body;
    }
    void set_login(const QByteArray& body) {
        QMutexLocker lock(&mutex);
        login = body;
    }
    void set_session(const QByteArray& body) {
        QMutexLocker lock(&mutex);
        session = body;
    }
    // The returned function keeps a pointer to this object, so the Service must outlive the server
    // that uses it. Paths are matched exactly except for the queue, whose query string varies and
    // is matched by prefix. A path outside the four gets a 404, so a wrong address in the console
    // shows up as a failed call.
    StubHttpServer::Handler handler() {
        return [this](const HttpRequest& request) {
            QMutexLocker lock(&mutex);
            if (request.path == "/api/remote_karaoke/login") return json_reply(login);
            if (request.path == "/api/remote_karaoke/session") return json_reply(session);
            if (request.path.startsWith("/api/remote_karaoke/queue?")) return json_reply(queue);
            if (request.path == "/api/remote_karaoke/ack") return json_reply("{\"ok\": true}");
            HttpResponse missing = json_reply("not found");
            missing.status = 404;
            return missing;
        };
    }
};

// Gives the parsed bodies in the order of the server's request list, so last() is the latest
// acknowledgement and size() tells how many were sent. A body that is not valid JSON makes the
// parse throw.
QList<json> acks(const StubHttpServer& server) {
    QList<json> out;
    for (const HttpRequest& r : server.requests())
        if (r.path == "/api/remote_karaoke/ack") out << json::parse(r.body.toStdString());
    return out;
}

int queue_polls(const StubHttpServer& server) {
    int n = 0;
    for (const HttpRequest& r : server.requests())
        if (r.path.startsWith("/api/remote_karaoke/queue?")) ++n;
    return n;
}

// The text "(no overlay)" keeps a missing overlay apart from an overlay with an empty link, which
// is what the log out check expects.
QString qr_link(MainWindow& w) {
    return w.dual_screen && w.dual_screen->qr_overlay ? w.dual_screen->qr_overlay->url()
                                                      : QStringLiteral("(no overlay)");
}

} // namespace

// Qt Test runs initTestCase first, then the test slots in the order declared, then
// cleanupTestCase. The server, its replies and the session bus are shared by the tests, so what
// one leaves behind is what the next one starts with.
class MainWindowRemoteKaraokeTest : public QObject {
    Q_OBJECT

    std::unique_ptr<PrivateSession> _session;
    // Declared before _server and so destroyed after it, because the server's handler points into
    // this object.
    Service _service;
    std::unique_ptr<StubHttpServer> _server;
    std::unique_ptr<FakeYtDlp> _ytdlp;

private Q_SLOTS:
    // The order matters: the private bus and its secret service must be up before their address is
    // put into the environment, and the server must exist before its address can be published.
    // Both variables have to be set before a test opens a console.
    void initTestCase() {
        _session = std::make_unique<PrivateSession>(true);
        QVERIFY(_session->bus_ready());
        QVERIFY(_session->wait_for_secrets());
        // The console's credential store speaks to this bus only.
        qputenv("DBUS_SESSION_BUS_ADDRESS",
                _session->environment().value("DBUS_SESSION_BUS_ADDRESS").toUtf8());
        _ytdlp = std::make_unique<FakeYtDlp>(env().make_dir(QStringLiteral("ytdlp")));
        _server = std::make_unique<StubHttpServer>(_service.handler());
        qputenv("MORVELIN_WEB_SERVICE_BASE", _server->base_url().toUtf8());
    }

    // The sections build on each other: the restart needs the saved sign-in, the account switch
    // needs the link kept from it, and log out needs the QR to be showing. A failed check returns
    // at once, so the later sections are then not run.
    void sign_in_polls_and_a_restart_restores_it() {
        QString error;
        std::unique_ptr<MainWindow> window = open_console("mpv", &error);
        QVERIFY2(window, qPrintable(error));
        QCOMPARE(window->_menu_login_action->text(), QStringLiteral("Login..."));
        QVERIFY(!window->_menu_session_action->isEnabled());
        QVERIFY(!window->_menu_logout_action->isEnabled());
        QVERIFY(!window->_remote_poll_timer->isActive());

        // The session call brings a link: one tablet-link dialog, the QR holds it, hidden.
        QSignalSpy written(window->_remote_store, &RemoteKaraokeStore::tokens_written);
        {
            ModalAnswerer answers;
            window->_menu_login_action->trigger();
            QTRY_VERIFY_WITH_TIMEOUT(window->_remote_poll_timer->isActive(), 15000);
            QTRY_COMPARE_WITH_TIMEOUT(window->status->currentMessage(),
                                      QString::fromUtf8("Login OK — waiting for tablet karaoke "
                                                        "requests"),
                                      5000);
            // Leaves about fifteen ticks of the answering timer for an unwanted second link dialog
            // to turn up. Without the wait the exact comparison below could pass too early.
            QTest::qWait(300);
            QCOMPARE(answers.seen, (QStringList{"login", "link https://tablet.example/k/abc"}));
        }
        // One poll every four seconds, so the 15 second waits further down leave room for several
        // polls.
        QCOMPARE(window->_remote_poll_timer->interval(), 4000);
        QCOMPARE(window->_menu_login_action->text(), QStringLiteral("Account (switch)..."));
        QVERIFY(window->_menu_session_action->isEnabled() && window->_menu_qr_action->isEnabled());
        QCOMPARE(qr_link(*window), QStringLiteral("https://tablet.example/k/abc"));
        QVERIFY(!window->dual_screen->is_qr_visible());
        HttpRequest login;
        for (const HttpRequest& r : _server->requests())
            if (r.path == "/api/remote_karaoke/login") login = r;
        QVERIFY2(login.body.contains("\"username\":\"ana@example.org\""), login.body.constData());
        // The service gets the console's own id for this machine, never the machine's id.
        const QByteArray machine = QSysInfo::machineUniqueId();
        // An empty id would count as contained in any byte array, which would make the checks
        // below meaningless.
        QVERIFY(!machine.isEmpty());
        const QString hw_id = app_machine_id(machine);
        QCOMPARE(QString::fromStdString(json::parse(login.body.toStdString())["hw_id"]), hw_id);
        QVERIFY(!login.body.contains(machine));
        // The settings file may hold the console's own id and the public link, while neither token
        // may appear in it. The tokens belong in the credential store, whose writes are checked
        // next.
        const QByteArray kept = read_all(window->config->config_dir + "/remote_karaoke.json");
        QVERIFY2(kept.contains("\"hw_id\": \"" + hw_id.toLatin1() + "\"") &&
                     !kept.contains(machine),
                 kept.constData());
        QVERIFY2(kept.contains("\"public_url\": \"https://tablet.example/k/abc\"") &&
                     !kept.contains("tok-1") && !kept.contains("sess-1"),
                 kept.constData());
        // The sign-in and the session each saved; the credential store confirms both writes.
        QTRY_COMPARE_WITH_TIMEOUT(written.size(), 2, 10000);
        // The first argument of the signal tells whether the write succeeded, and it must be true
        // for both.
        QVERIFY(written.at(0).at(0).toBool() && written.at(1).at(0).toBool());

        // Three tablet requests (one without an id), a hostile title, a link off the site and an
        // id-less bad request.
        const QString watch = QStringLiteral("https://www.youtube.com/watch?v=");
        StdoutCapture out;
        QSignalSpy added_status(window->status, &QStatusBar::messageChanged);
        // Taken before the queue changes, so the checks count only the acknowledgements that the
        // new items cause.
        const int acks_before = acks(*_server).size();
        // The items use different field names for the same thing, such as id or request_id, and
        // singer_name, name or singer. Of the six, Luz, Mar and Sol become singers. Off has a link
        // to another site, NoId has no video at all, and d-1 is of type dj, so these three add
        // nobody.
        _service.set_queue(
            "{\"ok\": true, \"items\": ["
            "{\"id\": 11, \"singer_name\": \"  Luz\\u0007 \", "
            "\"title\": \"<img src=\\\"/dev/zero\\\">\\u001b[31m\", \"video_id\": \"dQw4w9WgXcQ\"},"
            "{\"request_id\": \"r-2\", \"name\": \"Mar\\u202e\", \"song\": \"Bamba\", "
            "\"youtube_url\": \"https://www.youtube.com/watch?v=abcdefghijk\"},"
            "{\"id\": \"r-3\", \"singer\": \"Off\", \"title\": \"Elsewhere\", "
            "\"url\": \"https://evil.example/watch?v=abcdefghijk\"},"
            "{\"singer\": \"NoId\", \"title\": \"Nothing\"},"
            "{\"singer\": \"Sol\", \"title\": \"Once\", \"video_id\": \"ccccccccccc\"},"
            "{\"id\": \"d-1\", \"type\": \"dj\", \"title\": \"Not karaoke\", "
            "\"video_id\": \"zzzzzzzzzzz\"}]}");
        QTRY_VERIFY_WITH_TIMEOUT(acks(*_server).size() > acks_before, 15000);
        // Much shorter than the four second poll interval, so a second acknowledgement within this
        // time would point to one being sent per item instead of one per poll.
        QTest::qWait(200);
        QCOMPARE(acks(*_server).size(), acks_before + 1);
        // The number 11 comes back as the string "11". The request r-3 is acknowledged although it
        // was dropped, the two items without an id cannot be named, and d-1 is left out because it
        // is not karaoke.
        QCOMPARE(acks(*_server).last()["ids"], json::parse("[\"11\", \"r-2\", \"r-3\"]"));

        const std::vector<SingerPtr>& singers = window->config->singers;
        QCOMPARE(singers.size(), size_t(3));
        // The name arrived as "  Luz", a bell character and a blank; both the blanks and the
        // control character must go. Mar likewise loses its trailing right-to-left override.
        QCOMPARE(singers[0]->name, QStringLiteral("Luz"));
        QCOMPARE(singers[1]->name, QStringLiteral("Mar"));
        QCOMPARE(singers[2]->name, QStringLiteral("Sol"));
        // Only the escape character is taken out of the title: the "[31m" after it and the markup
        // stay as ordinary text. The request gave just a video id, from which the full watch link
        // must be built.
        const json first = singers[0]->songs.at(0);
        QCOMPARE(QString::fromStdString(first.at("title").get<std::string>()),
                 QStringLiteral("<img src=\"/dev/zero\">[31m"));
        QCOMPARE(QString::fromStdString(first.at("webpage_url").get<std::string>()),
                 watch + "dQw4w9WgXcQ");
        QCOMPARE(QString::fromStdString(first.at("id").get<std::string>()),
                 QStringLiteral("dQw4w9WgXcQ"));
        QCOMPARE(QString::fromStdString(first.at("remote_id").get<std::string>()),
                 QStringLiteral("11"));
        QCOMPARE(QString::fromStdString(first.at("source").get<std::string>()),
                 QStringLiteral("remote_tablet"));
        const json second = singers[1]->songs.at(0);
        QCOMPARE(QString::fromStdString(second.at("youtube_url").get<std::string>()),
                 watch + "abcdefghijk");
        // This request names no artist, and the song is then expected to carry "YouTube".
        QCOMPARE(QString::fromStdString(second.at("artist").get<std::string>()),
                 QStringLiteral("YouTube"));
        QCOMPARE(window->karaoke_list->count(), 3);
        QWidget* row = window->karaoke_list->itemWidget(window->karaoke_list->item(0));
        QLabel* label = row ? row->findChild<QLabel*>() : nullptr;
        QVERIFY(label);
        // With plain text format the label shows the title's img tag as characters instead of
        // trying to load the picture it names. The singer's name appears in capitals in the row.
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QVERIFY2(label->text().contains("LUZ") && label->text().contains("<img src=\"/dev/zero\">"),
                 qPrintable(label->text()));
        QVERIFY2(shown(added_status)
                     .contains(QStringLiteral("Tablet: 3 karaoke song(s) added to the queue")),
                 qPrintable(shown(added_status).join('\n')));
        const QStringList lines = out.lines();
        QVERIFY2(lines.contains(QStringLiteral("[REMOTE K] dropped request r-3: no video-site "
                                               "link")),
                 qPrintable(lines.join('\n')));
        // The printed line must use the cleaned title too, so that no escape sequence from a
        // request reaches the terminal.
        QVERIFY(lines.contains(
            QString::fromUtf8("[REMOTE K] +Karaoke: Luz — <img src=\"/dev/zero\">[31m")));

        // Each tablet song is fetched into the media cache in the background.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (const QStringList& call : _ytdlp->calls())
                    if (call.contains(watch + "dQw4w9WgXcQ")) return true;
                return false;
            }(),
            10000);

        // The next poll brings the same requests: only acknowledged, no new singers, not even
        // for the one without an id.
        QTRY_VERIFY_WITH_TIMEOUT(acks(*_server).size() > acks_before + 1, 15000);
        QCOMPARE(acks(*_server).last()["ids"], json::parse("[\"11\", \"r-2\", \"r-3\"]"));
        QCOMPARE(window->config->singers.size(), size_t(3));
        // With the queue empty, the three singers found after the restart can only come from the
        // saved configuration.
        _service.set_queue("{\"ok\": true, \"items\": []}");

        // A new run finds the sign-in once the credential store answers.
        window.reset();
        StdoutCapture restart;
        window = open_console("mpv", &error);
        QVERIFY2(window, qPrintable(error));
        QTRY_VERIFY_WITH_TIMEOUT(window->_remote_poll_timer->isActive(), 10000);
        QVERIFY(restart.lines().contains(
            QString::fromUtf8("[REMOTE K] Previous session found — polling remote karaoke")));
        QVERIFY(restart.lines().contains(QString::fromUtf8("[REMOTE K] Client ready (MENU → "
                                                           "Login)")));
        QCOMPARE(window->_menu_login_action->text(), QStringLiteral("Account (switch)..."));
        QVERIFY(window->_menu_logout_action->isEnabled());
        QCOMPARE(qr_link(*window), QStringLiteral("https://tablet.example/k/abc"));
        QVERIFY(!window->dual_screen->is_qr_visible());
        // An active timer does not show that a request goes out, so the test also waits for one
        // more poll than were counted here.
        const int polls = queue_polls(*_server);
        QTRY_VERIFY_WITH_TIMEOUT(queue_polls(*_server) > polls, 10000);
        QCOMPARE(window->config->singers.size(), size_t(3));

        // An account switch whose session call fails shows the earlier link once.
        _service.set_session("{\"ok\": false}");
        {
            ModalAnswerer answers;
            window->_menu_login_action->trigger();
            // Waits for the two expected dialogs; the pause after it then gives a repeated link
            // dialog time to appear and break the exact comparison.
            QTRY_COMPARE_WITH_TIMEOUT(answers.seen.size(), 2, 15000);
            QTest::qWait(300);
            QCOMPARE(answers.seen, (QStringList{"login", "link https://tablet.example/k/abc"}));
        }
        QVERIFY(window->_remote_poll_timer->isActive());

        // The FX Zone's QR button shows the link; the menu entry follows it.
        QVERIFY(window->super_dj && window->super_dj->btn_qr);
        QSignalSpy qr_status(window->status, &QStatusBar::messageChanged);
        QTest::mouseClick(window->super_dj->btn_qr, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(window->dual_screen->is_qr_visible(), 5000);
        // The button and the menu entry are two views of one state, so both must be checked after
        // a click on either.
        QVERIFY(window->super_dj->btn_qr->isChecked() && window->_menu_qr_action->isChecked());
        QVERIFY2(shown(qr_status).contains(
                     QString::fromUtf8("QR ON — tablet link on external screen (bottom-left)")),
                 qPrintable(shown(qr_status).join('\n')));

        // Log out hides the QR and forgets the link; the tablet singers stay.
        QSignalSpy cleared(window->_remote_store, &RemoteKaraokeStore::tokens_written);
        {
            ModalAnswerer answers;
            window->_menu_logout_action->trigger();
            // No wait is needed: the message box is answered before trigger() returns, so its
            // entry is already in the list.
            QCOMPARE(answers.seen, (QStringList{"Log out: Session closed. The tablet will no "
                                                "longer add to this PC."}));
        }
        // The settings file is read only after the store has reported its write.
        QTRY_COMPARE_WITH_TIMEOUT(cleared.size(), 1, 10000);
        QVERIFY(!read_all(window->config->config_dir + "/remote_karaoke.json")
                     .contains("tablet.example"));
        QVERIFY(!window->dual_screen->is_qr_visible());
        // An empty link is required here, and "(no overlay)" would not match, so the overlay
        // itself must still exist.
        QCOMPARE(qr_link(*window), QString());
        QVERIFY(!window->super_dj->btn_qr->isChecked() && !window->_menu_qr_action->isChecked());
        QVERIFY(!window->_remote_poll_timer->isActive());
        QCOMPARE(window->_menu_login_action->text(), QStringLiteral("Login..."));
        QVERIFY(!window->_menu_qr_action->isEnabled());
        QCOMPARE(window->config->singers.size(), size_t(3));
    }

    // Starts signed out, as the log out of the test before left it, and with a session call that
    // fails. There is no earlier link to fall back on, so a message box takes the place of the
    // link dialog.
    void sign_in_without_a_link_says_so_everywhere() {
        _service.set_session("{\"ok\": false}");
        QString error;
        std::unique_ptr<MainWindow> window = open_console("mpv", &error);
        QVERIFY2(window, qPrintable(error));
        QVERIFY(!window->_remote_store->is_logged_in());
        ModalAnswerer answers;
        window->_menu_login_action->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(answers.seen.size() == 2, 15000);
        QCOMPARE(answers.seen.at(1),
                 QString::fromUtf8("Login OK: Session started.\n\nWhen your website provides the "
                                   "tablet URL (remote_karaoke/session API), it will appear under "
                                   "MENU → Tablet link."));
        // The box is answered within the call, so the last entry can be read straight away.
        window->_menu_session_action->trigger();
        QCOMPARE(answers.seen.last(), QStringLiteral("Tablet link: No link yet. Sign in first; "
                                                     "the server must return public_url."));
        QTest::mouseClick(window->super_dj->btn_qr, Qt::LeftButton);
        // Without a link the click must be undone: a message explains why, and neither the button
        // nor the menu entry may stay checked.
        QVERIFY(answers.seen.last().startsWith(QStringLiteral("QR code: No tablet link yet.")));
        QVERIFY(!window->super_dj->btn_qr->isChecked() && !window->_menu_qr_action->isChecked());
        QVERIFY(!window->dual_screen->is_qr_visible());
        window->_menu_logout_action->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(answers.seen.last().startsWith("Log out: "), 5000);

        // A refused sign-in shows the service's words as typed and changes nothing.
        _service.set_login("{\"ok\": false, \"error\": \"<b>Wrong\\u0007 password</b>\"}");
        // Marks where the earlier dialogs end, so that mid(before) below gives only those of the
        // refused sign-in.
        const int before = answers.seen.size();
        QSignalSpy refused_status(window->status, &QStatusBar::messageChanged);
        window->_menu_login_action->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(answers.seen.size() == before + 2, 15000);
        QTest::qWait(200);
        QCOMPARE(answers.seen.mid(before), (QStringList{"login", "Login: <b>Wrong password</b>"}));
        QVERIFY2(shown(refused_status).contains(QStringLiteral("Remote login failed")),
                 qPrintable(shown(refused_status).join('\n')));
        QVERIFY(!window->_remote_store->is_logged_in() && !window->_remote_poll_timer->isActive());
        // The service object is shared by the whole class, so the replies are set back to
        // successful ones.
        _service.set_login(
            "{\"ok\": true, \"token\": \"tok-1\", \"display_name\": \"<b>Ana</b>\"}");
        _service.set_session("{\"ok\": true, \"public_url\": \"https://tablet.example/k/abc\"}");
    }

    // Releases things in the reverse order of their creation: the private session was built first
    // and goes last.
    void cleanupTestCase() {
        _server.reset();
        _ytdlp.reset();
        _session.reset();
    }
};

MORVELIN_TEST_MAIN(MainWindowRemoteKaraokeTest)
#include "tst_mainwindow_remote_karaoke.moc"
