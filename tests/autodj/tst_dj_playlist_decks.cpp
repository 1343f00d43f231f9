// ctest-labels: engine gui
// The D1 and D2 buttons of the DJ playlist on libvlc with generated audio: what the deck player
// does with the entry, playing under Auto DJ with both decks free, waiting for PLAY otherwise.
#include "autodj/dj_list_view.h"
#include "console/deck_widget.h"
#include "console/mainwindow.h"
#include "core/playback/player_backend.h"
#include "screen/dual_screen_manager.h"
#include "support/console_fixture.h"
#include "support/media_fixtures.h"
#include "support/test_env.h"

#include <QPushButton>
#include <QTreeWidget>
#include <QtTest/QtTest>

using namespace morvelin;
using namespace morvelin::test;

class TestDjPlaylistDecks : public QObject {
    Q_OBJECT

    std::unique_ptr<MainWindow> _w;
    QString _first;
    QString _second;

    QPushButton* deck_button(int row, int deck) { return _w->dj_list->deck_button(row, deck); }

    double position(int deck) {
        return _w->dual_screen->deck_player(deck)->time_pos().value_or(0.0);
    }

private Q_SLOTS:
    void initTestCase() {
        const QString dir = env().make_dir(QStringLiteral("media"));
        _first = sine_audio(dir + "/first.mp3", 20.0, 440);
        _second = sine_audio(dir + "/second.mp3", 20.0, 660);
        QVERIFY(!_first.isEmpty() && !_second.isEmpty());
        QString error;
        _w = open_console(QStringLiteral("vlc"), &error);
        QVERIFY2(_w, qPrintable(error));
        _w->timer->stop();
    }

    void cleanupTestCase() { _w.reset(); }

    void auto_dj_plays_a_free_deck_and_otherwise_the_deck_waits() {
        auto first = Song::make("First", "Band", _first, "local");
        auto second = Song::make("Second", "Band", _second, "local");
        _w->dj_playlist.assign({first, second});
        _w->_refresh_dj_list();

        // Auto DJ on, both decks free: D1 starts playing.
        _w->auto_dj = true;
        deck_button(0, 1)->click();
        _w->auto_dj = false;
        QCOMPARE(_w->deck_songs.value(1), first);
        QTRY_VERIFY_WITH_TIMEOUT(position(1) > 0.3, 15000);

        // Auto DJ off: D2 loads the entry and waits for PLAY.
        QCOMPARE(_w->dj_list->row_text(0), QStringLiteral("1. Second"));
        deck_button(0, 2)->click();
        QCOMPARE(_w->deck_songs.value(2), second);
        QVERIFY(_w->dj_playlist.empty());
        QCOMPARE(_w->dual_screen->deck_state(2).song.value_or(QString()), _second);
        // Deck A keeps time while deck B should stand still.
        const double start = position(1);
        QTRY_VERIFY_WITH_TIMEOUT(position(1) > start + 1.5, 15000);
        QVERIFY(_w->dual_screen->deck_player(2)->pause());
        QVERIFY(position(2) < 0.2);
        QVERIFY(!_w->deck_b->btn_play->isChecked());
        QVERIFY(!_w->dual_screen->deck_player(1)->pause());
    }
};

MORVELIN_TEST_MAIN(TestDjPlaylistDecks)
#include "tst_dj_playlist_decks.moc"
