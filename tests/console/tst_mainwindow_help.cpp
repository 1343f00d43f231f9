// ctest-labels: engine gui
// The Help menu on the real console: the About box, and the updater dialog opened window-modal
// without holding up the console.

#include "console/about_box.h"
#include "console/mainwindow.h"
#include "console/ytdlp_updater.h"
#include "support/console_fixture.h"
#include "support/test_env.h"

#include <QAction>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QtTest/QtTest>
#include <memory>

using namespace morvelin;
using namespace morvelin::test;

namespace {

// Drives the Help menu of one real console through its menu entries, found by their visible text,
// so a renamed entry comes back as null and fails the test's first check. Both tests share the
// window that initTestCase opens. The About test has to look at its box from a timer, because the
// trigger blocks until the box closes. The update test goes on right after its trigger and polls
// the dialog's status label.
QAction* help_entry(MainWindow* window, const QString& text) {
    for (QAction* menu : window->menu_bar->actions()) {
        if (menu->text() != QLatin1String("Help") || !menu->menu()) continue;
        for (QAction* entry : menu->menu()->actions())
            if (entry->text() == text) return entry;
    }
    return nullptr;
}

} // namespace

class MainWindowHelpTest : public QObject {
    Q_OBJECT

    std::unique_ptr<MainWindow> _window;

private Q_SLOTS:
    void initTestCase() {
        // Nothing listens there, and plain http is refused before any connection.
        qputenv("MORVELIN_YTDLP_RELEASE_BASE", "http://127.0.0.1:9/releases");
        // The release address is set before the console opens, so it is in place whenever the
        // updater reads it.
        QString error;
        _window = open_console("mpv", &error);
        QVERIFY2(_window, qPrintable(error));
    }

    void about_box_shows_the_programs_text() {
        QAction* about = help_entry(_window.get(), "About");
        QVERIFY(about);
        QString title;
        QString text;
        QWidget* parent = nullptr;
        // The box runs its own loop; look at it from there, then close it.
        QTimer look;
        // A tick that comes before the box is visible does nothing and leaves the work to the next
        // one. The values are copied out here, while the box is open, because the box may be gone
        // once the trigger returns.
        connect(&look, &QTimer::timeout, this, [&] {
            auto* box = _window->findChild<QMessageBox*>();
            if (!box || !box->isVisible()) return;
            look.stop();
            title = box->windowTitle();
            text = box->text();
            parent = box->parentWidget();
            box->accept();
        });
        // Has to start before the trigger: a timer started after it would never get to close the
        // box.
        look.start(20);
        about->trigger(); // returns once the box is closed
        QCOMPARE(title, QStringLiteral("About Morvelin Dadaziv UZ"));
        QCOMPARE(text, about_box_text());
        QCOMPARE(parent, _window.get());
        QVERIFY(text.contains("<h2>Morvelin Dadaziv UZ v1.0</h2>"));
        QVERIFY(text.contains("<b>LEGAL NOTICE / DISCLAIMER:</b>"));
        QVERIFY(text.contains("- YouTube usage is not guaranteed as it depends on third parties."));
    }

    void update_opens_its_dialog_and_reports_a_refused_address() {
        QAction* update = help_entry(_window.get(), QString::fromUtf8("🔄 Update YouTube"));
        QVERIFY(update);
        // The names in the program's folder, hidden ones included, must be the same after the
        // refused update, so no partly fetched file may stay behind.
        const QStringList before =
            QDir(QCoreApplication::applicationDirPath()).entryList(QDir::Files | QDir::Hidden);
        update->trigger();
        auto* dialog = _window->findChild<YtDlpUpdateDialog*>();
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        QTRY_VERIFY_WITH_TIMEOUT(
            dialog->status_label->text().startsWith(QString::fromUtf8("❌ Update failed!")), 10000);
        QVERIFY2(dialog->status_label->text().contains("plain http refused"),
                 qPrintable(dialog->status_label->text()));
        QCOMPARE(_window->status->currentMessage(), QStringLiteral("Failed to update yt-dlp"));
        QCOMPARE(QDir(QCoreApplication::applicationDirPath()).entryList(QDir::Files | QDir::Hidden),
                 before);
        // Turns null when the dialog is deleted, so the wait below proves deletion and not just a
        // hidden window. The raw pointer must not be used after the click.
        QPointer<YtDlpUpdateDialog> guard(dialog);
        for (QPushButton* b : dialog->findChildren<QPushButton*>())
            if (b->text() == "Close") QTest::mouseClick(b, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), 5000); // closed and deleted
    }

    void cleanupTestCase() { _window.reset(); }
};

MORVELIN_TEST_MAIN(MainWindowHelpTest)
#include "tst_mainwindow_help.moc"
