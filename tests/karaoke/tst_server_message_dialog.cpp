// ctest-labels: gui
// The message dialog: outside text shown as plain text, and what each way of closing it keeps.

#include "core/clock.h"
#include "karaoke/server_message_dialog.h"
#include "karaoke/server_message_store.h"
#include "support/test_env.h"

#include <QLabel>
#include <QPushButton>
#include <QtTest/QtTest>
#include <memory>

using namespace morvelin;
using namespace morvelin::test;

// Drives a real dialog over a real store and compares what the user sees with what the store holds
// afterwards. The manual clock stands still during a test, so the end of a snooze can be computed
// from it instead of being checked within a margin.
class ServerMessageDialogTest : public QObject {
    Q_OBJECT

    ManualClock _clock;

private Q_SLOTS:
    void init() { set_clock(&_clock); }
    // Qt Test runs this after each test function and each data row, so the clock set by init()
    // does not stay installed once the test is over.
    void cleanup() { set_clock(nullptr); }

    void outside_text_is_plain_text() {
        auto store = std::make_shared<ServerMessageStore>(env().make_dir("dialog"));
        // A label that guesses its format would treat this as rich text and try to load the image.
        // It must come out as the literal characters.
        const QString hostile = QStringLiteral("<img src=\"/dev/zero\">");
        // The escape character goes but the "[1m" after it stays, since that part is printable. In
        // the body "\r\n" becomes "\n" and the bell character is dropped.
        ServerMessageDialog dialog(nullptr, QStringLiteral("<b>Aviso</b>\x1b[1m"),
                                   hostile + QStringLiteral("\r\nsecond line\x07"), "m1", store);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("<b>Aviso</b>[1m"));
        QCOMPARE(dialog.title_label->textFormat(), Qt::PlainText);
        QCOMPARE(dialog.title_label->text(), QStringLiteral("<b>Aviso</b>[1m"));
        QCOMPARE(dialog.body_label->textFormat(), Qt::PlainText);
        QCOMPARE(dialog.body_label->text(), hostile + QStringLiteral("\nsecond line"));
        QVERIFY(dialog.body_label->textInteractionFlags() & Qt::TextSelectableByMouse);
        QVERIFY(dialog.title_label->wordWrap() && dialog.body_label->wordWrap());
        QCOMPARE(dialog.minimumWidth(), 420);
        QVERIFY(dialog.close_button->isDefault());
        QCOMPARE(dialog.snooze_button->text(), QString::fromUtf8("Recordar más tarde"));
        QCOMPARE(dialog.close_button->text(), QStringLiteral("Close"));
        // Positions mean something here because the dialog has been shown and its layout has
        // placed the buttons.
        QVERIFY(dialog.snooze_button->x() < dialog.close_button->x());
    }

    void empty_title_falls_back() {
        auto store = std::make_shared<ServerMessageStore>(env().make_dir("dialog"));
        ServerMessageDialog dialog(nullptr, QString(), QString(), "m2", store);
        // The window title and the heading have different fallbacks: an empty title gives
        // "Morvelin" in one and "Mensaje" in the other.
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Morvelin"));
        QCOMPARE(dialog.title_label->text(), QStringLiteral("Mensaje"));
    }

    void each_way_of_closing_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("result");
        QTest::addColumn<bool>("dismissed");
        QTest::addColumn<bool>("snoozed");
        QTest::newRow("Close") << "close" << int(QDialog::Accepted) << true << false;
        // Snoozing is accepted just like Close, so the dialog result alone cannot tell them apart;
        // the store has to be looked at.
        QTest::newRow("Recordar más tarde") << "snooze" << int(QDialog::Accepted) << false << true;
        QTest::newRow("Esc") << "escape" << int(QDialog::Rejected) << false << false;
    }

    void each_way_of_closing() {
        QFETCH(QString, how);
        QFETCH(int, result);
        QFETCH(bool, dismissed);
        QFETCH(bool, snoozed);
        // Each row needs a folder without an earlier server_messages.json, or the file check for
        // Esc at the end would fail.
        const QString dir = env().make_dir("dialog");
        auto store = std::make_shared<ServerMessageStore>(dir);
        ServerMessageDialog dialog(nullptr, "T", "B", "m3", store);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        if (how == "close")
            QTest::mouseClick(dialog.close_button, Qt::LeftButton);
        else if (how == "snooze")
            QTest::mouseClick(dialog.snooze_button, Qt::LeftButton);
        else
            QTest::keyClick(&dialog, Qt::Key_Escape);
        // Polls while events are handled, so the dialog may take a moment to close after the click
        // or key.
        QTRY_VERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), result);
        const ordered_json data = store->data();
        // The value is const, and indexing a const JSON object needs the key to exist. The store
        // must thus offer both "dismissed" and "snooze" even when nothing was chosen.
        QCOMPARE(data["dismissed"].size() == 1, dismissed);
        QCOMPARE(data["snooze"].contains("m3"), snoozed);
        // 14400 seconds are the four hours of a snooze, counted from the clock's current wall
        // time.
        if (snoozed) QCOMPARE(data["snooze"]["m3"].get<double>(), _clock.wall() + 14400.0);
        // Esc writes nothing at all.
        QCOMPARE(QFileInfo::exists(dir + "/server_messages.json"), dismissed || snoozed);
    }
};

MORVELIN_TEST_MAIN(ServerMessageDialogTest)
#include "tst_server_message_dialog.moc"
