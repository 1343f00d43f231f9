// ctest-labels: engine gui
// Server messages on the real console: the checks after start against a loopback web service,
// one dialog at a time, a notice that comes again while on screen, and the choices kept across
// a restart.

#include "console/mainwindow.h"
#include "karaoke/server_message_dialog.h"
#include "support/console_fixture.h"
#include "support/stdout_capture.h"
#include "support/stub_http_server.h"
#include "support/test_env.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QtTest/QtTest>
#include <memory>

using namespace morvelin;
using namespace morvelin::test;

namespace {

QList<ServerMessageDialog*> open_dialogs(MainWindow* window) {
    QList<ServerMessageDialog*> out;
    for (ServerMessageDialog* dialog : window->findChildren<ServerMessageDialog*>())
        if (dialog->isVisible()) out << dialog;
    return out;
}

} // namespace

class MainWindowServerMessagesTest : public QObject {
    Q_OBJECT

    std::unique_ptr<StubHttpServer> _server;

private Q_SLOTS:
    void initTestCase() {
        _server = std::make_unique<StubHttpServer>([](const HttpRequest&) {
            HttpResponse r;
            r.body = "{\"messages\": [{\"id\": \"m1\", \"title\": \"Aviso\", "
                     "\"body\": \"<img src=\\\"/dev/zero\\\">\"}, "
                     "{\"id\": \"m2\", \"title\": \"Segundo\", \"body\": \"Two\"}]}";
            return r;
        });
        qputenv("MORVELIN_WEB_SERVICE_BASE", _server->base_url().toUtf8());
    }

    void notices_show_one_at_a_time_and_stay_answered_after_a_restart() {
        QString error;
        std::unique_ptr<MainWindow> window = open_console("mpv", &error);
        QVERIFY2(window, qPrintable(error));
        QVERIFY(window->_msg_timer && window->_msg_timer->isActive());
        QCOMPARE(window->_msg_timer->interval(), 900000);

        // The check 2 s after start brings both; the first opens at once, window-modal.
        QTRY_VERIFY_WITH_TIMEOUT(open_dialogs(window.get()).size() == 1, 10000);
        ServerMessageDialog* first = open_dialogs(window.get()).at(0);
        QCOMPARE(first->title_label->text(), QStringLiteral("Aviso"));
        QCOMPARE(first->body_label->text(), QStringLiteral("<img src=\"/dev/zero\">"));
        QCOMPARE(first->body_label->textFormat(), Qt::PlainText);
        QCOMPARE(first->windowModality(), Qt::WindowModal);
        QCOMPARE(first->parentWidget(), window.get());

        // The check at 8 s brings the notice on screen again: it waits behind the second one.
        QTRY_VERIFY_WITH_TIMEOUT(_server->requests().size() >= 2, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(window->_msg_queue.size(), size_t(2), 5000);
        QCOMPARE(window->_msg_queue.at(0).id, QStringLiteral("m2"));
        QCOMPARE(window->_msg_queue.at(1).id, QStringLiteral("m1"));
        QCOMPARE(open_dialogs(window.get()).size(), 1);

        QElapsedTimer clock;
        clock.start();
        QTest::mouseClick(first->close_button, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(open_dialogs(window.get()).size() == 1 &&
                                     open_dialogs(window.get()).at(0)->title_label->text() ==
                                         "Segundo",
                                 5000);
        QVERIFY2(clock.elapsed() >= 370, qPrintable(QString::number(clock.elapsed())));

        // Snoozed; the repeated first notice is skipped when its turn comes.
        QTest::mouseClick(open_dialogs(window.get()).at(0)->snooze_button, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(window->_msg_queue.empty() && !window->_msg_dialog_open, 5000);
        QTest::qWait(600);
        QVERIFY(open_dialogs(window.get()).isEmpty());
        const QByteArray saved = read_all(window->config->config_dir + "/server_messages.json");
        QVERIFY2(saved.contains("\"dismissed\": [\n    \"m1\"\n  ]"), saved.constData());
        QVERIFY2(saved.contains("\"m2\":"), saved.constData());

        // A new run reads the choices back: the check shows nothing.
        window.reset();
        StdoutCapture out;
        const int before = _server->requests().size();
        window = open_console("mpv", &error);
        QVERIFY2(window, qPrintable(error));
        QTRY_VERIFY_WITH_TIMEOUT(_server->requests().size() > before, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(window->_msg_checker && !window->_msg_checker->busy(), 5000);
        QTest::qWait(200);
        const QStringList lines = out.lines();
        QVERIFY2(lines.contains("[MSG] skipped (dismissed/snoozed): m2"),
                 qPrintable(lines.join('\n')));
        QVERIFY(lines.contains("[MSG] Server message checker ready"));
        QVERIFY(lines.contains("[MSG] skipped (dismissed/snoozed): m1"));
        QVERIFY(open_dialogs(window.get()).isEmpty());
        QVERIFY(window->_msg_queue.empty());
    }

    void cleanupTestCase() { _server.reset(); }
};

MORVELIN_TEST_MAIN(MainWindowServerMessagesTest)
#include "tst_mainwindow_server_messages.moc"
