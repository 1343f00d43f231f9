// ctest-labels: gui
// The DJ playlist at the length of a whole collection, on scripted players: ADD URL of an M3U of
// 20,000 links from 127.0.0.1, then the filter, a scroll, a pick, Up, Delete and Clear on the
// 20,000 rows, while a 5 ms timer of the GUI thread measures how long the console keeps the
// operator waiting.
#include "autodj/dj_list_view.h"
#include "console/mainwindow.h"
#include "support/gui_turns.h"
#include "support/scripted_console.h"
#include "support/stub_http_server.h"
#include "support/test_env.h"

#include <QAbstractItemView>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QTimer>
#include <QtTest/QtTest>
#include <algorithm>

using namespace morvelin;
using namespace morvelin::test;

namespace {

constexpr int kLinks = 20000;
// Far above a frame, far below the seconds a list drawn row by row with its buttons took: the
// bound must hold on a loaded two-core machine.
constexpr double kWorstLateMs = 250.0;

// The M3U a DJ exports from a collection: "#EXTINF" titles and one link per track.
QByteArray big_m3u(const QString& base, int links) {
    QByteArray text = "#EXTM3U\n";
    for (int i = 1; i <= links; ++i)
        text += QStringLiteral("#EXTINF:200,Song %1\n%2/track/%1.mp3\n").arg(i).arg(base).toUtf8();
    return text;
}

// How late a 5 ms timer of the GUI thread fires at worst between start and stop.
class Lateness {
public:
    void start() { _turns.start(); }
    double stop() { return _turns.stop() - GuiTurns::kIntervalMs; }

private:
    GuiTurns _turns;
};

} // namespace

class TestDjPlaylistBigLists : public QObject {
    Q_OBJECT

    ScriptedConsole _console;
    std::unique_ptr<StubHttpServer> _server;

    MainWindow& w() { return _console.window(); }
    QAbstractItemView* view() { return w().dj_list; }
    int rows() { return view()->model()->rowCount(); }
    QString row_text(int row) { return view()->model()->index(row, 0).data().toString(); }

    // Runs the event loop until `done` or 60 s, and a little more so late work shows up too.
    static bool settle(const std::function<bool()>& done) {
        const bool ok = QTest::qWaitFor(done, 60000);
        QTest::qWait(100);
        return ok;
    }

private Q_SLOTS:
    void initTestCase() {
        _server =
            std::make_unique<StubHttpServer>([](const HttpRequest&) { return HttpResponse{}; });
        QVERIFY(_server->port() != 0);
        HttpResponse list;
        list.content_type = "audio/x-mpegurl";
        list.body = big_m3u(_server->base_url(), kLinks);
        _server->set_handler([list](const HttpRequest&) { return list; });
        QString why;
        QVERIFY2(_console.open(&why), qPrintable(why));
        w().show();
        QVERIFY(QTest::qWaitForWindowExposed(&w()));
    }

    void cleanupTestCase() {
        _console.close();
        _server.reset();
    }

    // From the paste of the link to the rows on screen, and everything after it, the console
    // answers; then the operator's every step on the 20,000 rows.
    void a_big_list_leaves_the_console_answering() {
        auto kept = Song::make("Kept", "Stream", "http://radio.example/kept", "url");
        QVERIFY(w()._dj_push(kept));
        Lateness late;

        late.start();
        w()._process_url_addition(_server->base_url() + "/collection.m3u", "");
        QVERIFY(settle([&] {
            return w().status->currentMessage() ==
                   QStringLiteral("Added %1 tracks from M3U").arg(kLinks);
        }));
        QVERIFY(settle([&] { return rows() == kLinks + 1; }));
        double worst = late.stop();
        QVERIFY2(worst < kWorstLateMs, qPrintable(QStringLiteral("import: %1 ms").arg(worst)));
        QCOMPARE(row_text(0), QStringLiteral("1. Song 1"));
        QCOMPARE(row_text(kLinks), QStringLiteral("%1. Kept").arg(kLinks + 1));

        // The filter, typed key by key as the operator types.
        late.start();
        for (const QChar c : QStringLiteral("song 1999")) {
            QTest::keyClicks(w().dj_search, QString(c));
            QTest::qWait(2);
        }
        // Song 1999, 11999 and 19990 to 19999.
        QVERIFY(settle([&] { return rows() == 12; }));
        worst = late.stop();
        QVERIFY2(worst < kWorstLateMs, qPrintable(QStringLiteral("filter: %1 ms").arg(worst)));
        QCOMPARE(row_text(0), QStringLiteral("1999. Song 1999"));
        late.start();
        w().dj_search->clear();
        QVERIFY(settle([&] { return rows() == kLinks + 1; }));
        worst = late.stop();
        QVERIFY2(worst < kWorstLateMs, qPrintable(QStringLiteral("unfilter: %1 ms").arg(worst)));

        // A scroll to the end, a pick there, Up, Delete, Clear.
        late.start();
        QScrollBar* bar = view()->verticalScrollBar();
        QVERIFY(settle([&] { return bar->maximum() > 0; }));
        bar->setValue(bar->maximum());
        QTest::qWait(50);
        const int row = kLinks - 1; // "20000. Song 20000", just above "Kept"
        const QRect place = view()->visualRect(view()->model()->index(row, 0));
        QVERIFY(view()->viewport()->rect().contains(place.center()));
        QTest::mouseClick(view()->viewport(), Qt::LeftButton, {}, place.center());
        QCOMPARE(w().selected_dj_song_index(), row);
        QTest::qWait(20);
        w().btn_dj_up->click();
        QVERIFY(settle([&] { return w().selected_dj_song_index() == row - 1; }));
        QCOMPARE(w().dj_playlist.at(row - 1)->title, QStringLiteral("Song 20000"));
        QCOMPARE(row_text(row - 1), QStringLiteral("%1. Song 20000").arg(row));
        w().btn_dj_delete->click();
        QVERIFY(settle([&] { return rows() == kLinks; }));
        QCOMPARE(w().dj_playlist.size(), kLinks);
        QCOMPARE(row_text(row - 1), QStringLiteral("%1. Song 19999").arg(row));
        w().btn_clear_dj->click();
        QVERIFY(settle([&] { return rows() == 0; }));
        worst = late.stop();
        QVERIFY2(worst < kWorstLateMs,
                 qPrintable(QStringLiteral("scroll, pick, Up, Delete, Clear: %1 ms").arg(worst)));
        QVERIFY(w().dj_playlist.empty());
    }
};

MORVELIN_TEST_MAIN(TestDjPlaylistBigLists)
#include "tst_dj_playlist_big_lists.moc"
