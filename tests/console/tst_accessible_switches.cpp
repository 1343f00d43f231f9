// ctest-labels: gui
// The console's switches turned through the accessibility interface, as a screen reader or an
// automation tool turns them: AUTO DJ and DJ SET switch on and off as a click does, and every
// checkable button's Toggle action is one click, never a bare flip of the box.
#include "console/deck_widget.h"
#include "console/mainwindow.h"
#include "console/super_dj_widget.h"
#include "core/config_manager.h"
#include "support/media_fixtures.h"
#include "support/scripted_console.h"
#include "support/test_env.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTimer>
#include <QtTest/QtTest>

using namespace morvelin;
using namespace morvelin::test;

namespace {

QAccessibleActionInterface* actions_of(QWidget* widget) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
    return iface ? iface->actionInterface() : nullptr;
}

// The Toggle action of a checkable control, as the accessibility bus runs it.
bool toggle(QWidget* widget) {
    QAccessibleActionInterface* actions = actions_of(widget);
    if (!actions || !actions->actionNames().contains(QAccessibleActionInterface::toggleAction()))
        return false;
    actions->doAction(QAccessibleActionInterface::toggleAction());
    return true;
}

QString describe(QPushButton* button) {
    return (button->objectName().isEmpty() ? QStringLiteral("?") : button->objectName()) +
           QStringLiteral(" \"") + button->text() + QLatin1Char('"');
}

} // namespace

class TestAccessibleSwitches : public QObject {
    Q_OBJECT

    ScriptedConsole _console;
    MainWindow& w() { return _console.window(); }

private Q_SLOTS:
    void initTestCase() {
        QString error;
        QVERIFY2(_console.open(&error), qPrintable(error));
    }

    void cleanupTestCase() { _console.close(); }

    void auto_dj_switches_from_its_toggle_action() {
        QPushButton* button = w().auto_dj_btn;
        QVERIFY(button);
        QSignalSpy clicked(button, &QPushButton::clicked);
        QVERIFY(toggle(button));
        QCOMPARE(clicked.size(), 1);
        QVERIFY(button->isChecked());
        QVERIFY(w().auto_dj);
        QCOMPARE(button->text(), QStringLiteral("AUTO DJ: ON"));
        QCOMPARE(w().status->currentMessage(), QStringLiteral("Auto DJ ON - Starting..."));
        QVERIFY(w()._playlist_refill_timer->isActive());

        QVERIFY(toggle(button));
        QCOMPARE(clicked.size(), 2);
        QVERIFY(!button->isChecked());
        QVERIFY(!w().auto_dj);
        QCOMPARE(button->text(), QStringLiteral("AUTO DJ: OFF"));
        QCOMPARE(w().status->currentMessage(), QStringLiteral("Auto DJ OFF"));
        QVERIFY(!w()._playlist_refill_timer->isActive());

        // A click still switches once.
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(clicked.size(), 3);
        QVERIFY(w().auto_dj);
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(!w().auto_dj);
        QCOMPARE(button->text(), QStringLiteral("AUTO DJ: OFF"));
    }

    void dj_set_switches_from_its_toggle_action() {
        const QString set = env().make_dir(QStringLiteral("set"));
        QVERIFY(QDir().mkpath(set + QStringLiteral("/house")));
        QVERIFY(!sine_audio(set + QStringLiteral("/house/one.mp3"), 2.0).isEmpty());
        w().config->set_dj_set_roots({set});

        QPushButton* button = w().btn_add_dj;
        QVERIFY(button);
        QVERIFY(toggle(button));
        QVERIFY(button->isChecked());
        QCOMPARE(button->text(), QStringLiteral("DJ SET: ON"));
        QVERIFY(w()._dj_set_mode);
        QVERIFY(w().auto_dj);
        QCOMPARE(w().auto_dj_btn->text(), QStringLiteral("AUTO DJ: ON"));

        QVERIFY(toggle(button));
        QVERIFY(!button->isChecked());
        QCOMPARE(button->text(), QStringLiteral("DJ SET: OFF"));
        QVERIFY(!w()._dj_set_mode);
        QCOMPARE(w().status->currentMessage(),
                 QString::fromUtf8("DJ SET: OFF — Auto DJ keeps mixing random MP3s"));

        QVERIFY(toggle(w().auto_dj_btn));
        QVERIFY(!w().auto_dj);
        w().config->set_dj_set_roots({});
    }

    // Each checkable button of the window (the decks, the lists, the FX Zone) offers Toggle,
    // and Toggle is one click: the state flips once and `clicked` comes once with it, so the
    // handler runs as it does for the mouse. Each is toggled twice, back to where it was.
    void every_checkable_button_toggles_with_one_click() {
        QList<QPushButton*> switches;
        for (QPushButton* button : w().findChildren<QPushButton*>())
            if (button->isCheckable()) switches << button;
        QVERIFY(switches.size() >= 12);
        QVERIFY(switches.contains(w().btn_vs_preview));
        QVERIFY(switches.contains(w().super_dj->btn_talk));
        QVERIFY(switches.contains(w().deck_a->btn_cue));
        // A switch that answers with a message (QR before sign-in) has it closed here.
        QTimer answer;
        answer.setInterval(20);
        connect(&answer, &QTimer::timeout, this, [] {
            if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
        });
        answer.start();
        for (QPushButton* button : switches) {
            for (int round = 0; round < 2; ++round) {
                QSignalSpy clicked(button, &QPushButton::clicked);
                QSignalSpy toggled(button, &QPushButton::toggled);
                const bool before = button->isChecked();
                QVERIFY2(toggle(button), qPrintable(describe(button)));
                QVERIFY2(clicked.size() == 1, qPrintable(describe(button)));
                QVERIFY2(!toggled.isEmpty() && toggled.first().first().toBool() == !before,
                         qPrintable(describe(button)));
                QVERIFY2(clicked.first().first().toBool() == !before, qPrintable(describe(button)));
                _console.pass(300);
            }
        }
    }

    // Plain buttons keep their Press action, which clicks.
    void a_plain_button_presses() {
        QPushButton* button = w().btn_auto_mix;
        QVERIFY(button && !button->isCheckable());
        QAccessibleActionInterface* actions = actions_of(button);
        QVERIFY(actions);
        QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
        QVERIFY(!actions->actionNames().contains(QAccessibleActionInterface::toggleAction()));
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(button);
        QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("AUTO MIX"));
        QCOMPARE(iface->role(), QAccessible::Button);
        QVERIFY(QAccessible::queryAccessibleInterface(w().auto_dj_btn)->state().checkable);
    }
};

MORVELIN_TEST_MAIN(TestAccessibleSwitches)
#include "tst_accessible_switches.moc"
