// ctest-labels: engine gui
// The saved window size: a resize drag writes the last size of each 300 ms instead of every
// step, and a close writes a size and a store save still waiting to be written.
#include "console/mainwindow.h"
#include "core/scheduler.h"
#include "support/console_fixture.h"
#include "support/test_env.h"

#include <QtTest/QtTest>

using namespace morvelin;
using namespace morvelin::test;

namespace {

QByteArray size_json(int width, int height) {
    return QStringLiteral("{\"width\":%1,\"height\":%2}").arg(width).arg(height).toUtf8();
}

} // namespace

class TestWindowStateSave : public QObject {
    Q_OBJECT

    std::unique_ptr<MainWindow> _w;
    ManualScheduler _schedule;

    QString state_file() { return _w->config->file_path(QStringLiteral("window_state.json")); }

    void drag_to(const QSize& size) {
        _w->resize(size);
        QTRY_COMPARE(_w->size(), size);
    }

private Q_SLOTS:
    void initTestCase() {
        QString error;
        _w = open_console(QStringLiteral("vlc"), &error);
        QVERIFY2(_w, qPrintable(error));
        _w->timer->stop();
        // The size of the first show is saved as well.
        QTRY_COMPARE_WITH_TIMEOUT(read_all(state_file()), size_json(_w->width(), _w->height()),
                                  5000);
        set_scheduler(&_schedule);
    }

    void cleanupTestCase() {
        set_scheduler(nullptr);
        _w.reset();
    }

    void a_drag_writes_its_last_size() {
        const QByteArray before = read_all(state_file());
        for (const QSize& size : {QSize(1250, 720), QSize(1300, 750), QSize(1350, 780)})
            drag_to(size);
        QCOMPARE(read_all(state_file()), before);
        _schedule.advance(299);
        QCOMPARE(read_all(state_file()), before);
        _schedule.advance(1);
        QCOMPARE(read_all(state_file()), size_json(1350, 780));
        // The next step of the drag starts the next 300 ms.
        drag_to(QSize(1400, 800));
        QCOMPARE(read_all(state_file()), size_json(1350, 780));
        _schedule.advance(300);
        QCOMPARE(read_all(state_file()), size_json(1400, 800));
    }

    // Last: a close asks the application to quit.
    void a_close_writes_a_waiting_size() {
        drag_to(QSize(1280, 760));
        QCOMPARE(read_all(state_file()), size_json(1400, 800));
        // A save the store's writer has not finished yet is on disk once the close returns.
        const QString cached = env().make_dir(QStringLiteral("closing")) + "/last.mp3";
        _w->config->add_to_cache(cached);
        QVERIFY(_w->close());
        QCOMPARE(read_all(state_file()), size_json(1280, 760));
        QVERIFY(read_all(_w->config->file_path(QStringLiteral("file_cache.json")))
                    .contains(cached.toUtf8()));
        // The step scheduled by the drag finds nothing left to write.
        _schedule.advance(300);
        QCOMPARE(read_all(state_file()), size_json(1280, 760));
    }
};

MORVELIN_TEST_MAIN(TestWindowStateSave)
#include "tst_window_state_save.moc"
