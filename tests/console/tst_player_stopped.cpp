// ctest-labels: gui
// A player that stops on its own, on the stand-in mpv program: an mpv that exits as it starts
// (it cannot open its video output, say) or later during the show. The operator reads once, in
// the status bar and on the deck, that the deck's player stopped and what to do; the log never
// calls such a player OK; the console goes on.
#include "console/deck_widget.h"
#include "console/mainwindow.h"
#include "core/playback/mpv_player.h"
#include "screen/dual_screen_manager.h"
#include "support/fake_mpv.h"
#include "support/status_texts.h"
#include "support/stdout_capture.h"
#include "support/test_env.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QtTest/QtTest>

using namespace morvelin;
using namespace morvelin::test;

namespace {

const QString kDeck1Stopped =
    "Deck 1: its player has stopped, so this deck cannot play. Close the console and start it "
    "again to play on Deck 1.";
const QString kDeck2Stopped =
    "Deck 2: its player has stopped, so this deck cannot play. Close the console and start it "
    "again to play on Deck 2.";
const QString kDeckNote =
    QString::fromUtf8("PLAYER STOPPED — restart the console to play this deck");

bool shown_once(const QSignalSpy& spy, const QString& text) {
    int times = 0;
    for (const QString& message : shown(spy))
        times += message.contains(text) ? 1 : 0;
    return times == 1;
}

bool note_shown(MainWindow& w, int deck) {
    QLabel* note = w.deck_panel(deck)->player_note;
    return note && note->isVisibleTo(w.deck_panel(deck)) && note->text() == kDeckNote;
}

} // namespace

class TestPlayerStopped : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void a_player_that_never_came_up_is_reported_not_ok_data() {
        QTest::addColumn<QByteArray>("script");
        QTest::newRow("exits before its socket") << QByteArray(R"({"exit_at_start": 1})");
        // mpv opens its socket before its window: one that cannot open a video output has
        // taken the connection and ends at the first request.
        QTest::newRow("exits after opening its socket")
            << QByteArray(R"({"rules": [{"when": ["set_property", "volume"], "exit": 1}]})");
    }
    void a_player_that_never_came_up_is_reported_not_ok() {
        QFETCH(QByteArray, script);
        FakeMpv fake(env().make_dir(QStringLiteral("fake-") + QTest::currentDataTag()));
        fake.set_script(ordered_json::parse(script.toStdString()));
        StdoutCapture out;
        auto w = std::make_unique<MainWindow>();
        QSignalSpy texts(w->status, &QStatusBar::messageChanged);
        w->resize(1200, 700);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QTRY_VERIFY_WITH_TIMEOUT(note_shown(*w, 1) && note_shown(*w, 2), 5000);
        QTest::qWait(1200); // two more looks of the watch: nothing is told twice
        const QString log = out.finish();
        QVERIFY2(shown_once(texts, kDeck1Stopped), qPrintable(shown(texts).join('\n')));
        QVERIFY2(shown_once(texts, kDeck2Stopped), qPrintable(shown(texts).join('\n')));
        QVERIFY2(!log.contains("[MPV] Deck 1 OK") && !log.contains("[MPV] Deck 2 OK"),
                 qPrintable(log));
        QVERIFY2(log.contains(QString::fromUtf8("[MPV] Error Deck 1: mpv terminó inesperadamente "
                                                "al arrancar")),
                 qPrintable(log));
        QCOMPARE(log.count("[PLAYER] " + kDeck1Stopped), 1);
        // The console goes on: PLAY on the dead deck is taken without a failure.
        w->deck_panel(1)->btn_play->click();
        QVERIFY(w->isVisible());
    }

    void a_deck_player_that_dies_during_the_show_is_reported_once() {
        FakeMpv fake(env().make_dir(QStringLiteral("fake-dies")));
        auto w = std::make_unique<MainWindow>();
        w->resize(1200, 700);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        DualScreenManager* dsm = w->dual_screen.get();
        QVERIFY(dsm);
        QTRY_VERIFY_WITH_TIMEOUT(dsm->player_a && dsm->player_a->alive() && dsm->player_b &&
                                     dsm->player_b->alive(),
                                 8000);
        QTest::qWait(600); // the watch has seen both decks up
        QSignalSpy texts(w->status, &QStatusBar::messageChanged);
        StdoutCapture out;
        auto* mpv = dynamic_cast<MPVPlayer*>(dsm->player_a.get());
        QVERIFY(mpv && mpv->_proc);
        mpv->_proc->kill();
        QTRY_VERIFY_WITH_TIMEOUT(note_shown(*w, 1), 5000);
        QTest::qWait(1200);
        const QString log = out.finish();
        QVERIFY2(shown_once(texts, kDeck1Stopped), qPrintable(shown(texts).join('\n')));
        QCOMPARE(log.count("[PLAYER] " + kDeck1Stopped), 1);
        QVERIFY(!note_shown(*w, 2));
        QVERIFY(dsm->player_b->alive());
    }
};

MORVELIN_TEST_MAIN(TestPlayerStopped)
#include "tst_player_stopped.moc"
