// ctest-labels: engine gui
// A loaded file's tempo and key, measured on the worker: the load waits for neither, the deck
// shows "---" until they arrive, a late measurement fills its song but never a deck that was
// loaded again or cleared, and closing the console during a measurement keeps the values.
#include "console/deck_widget.h"
#include "console/mainwindow.h"
#include "core/audio_analysis.h"
#include "support/console_fixture.h"
#include "support/media_fixtures.h"
#include "support/stdout_capture.h"
#include "support/test_env.h"

#include <QLabel>
#include <QSlider>
#include <QtTest/QtTest>

using namespace morvelin;
using namespace morvelin::test;

namespace {

// The tempo the store saved for a path's song, read back from its files (-1 for no song).
double saved_bpm(const QString& config_dir, const QString& path) {
    ConfigManager saved(config_dir);
    for (const SongPtr& song : saved.songs())
        if (song && song->path == path) return song->bpm;
    return -1.0;
}

} // namespace

class TestMainWindowTrackAnalysis : public QObject {
    Q_OBJECT

    QString _dir;
    QString _known; // its tempo is cached and its name gives the key Am
    int _files = 0;
    std::unique_ptr<MainWindow> _w;

    MainWindow& w() { return *_w; }

    // A click track never measured in this run (the tempo cache lasts the run).
    QString fresh_click(double bpm) {
        return click_track(_dir + QStringLiteral("/click-%1.mp3").arg(++_files), bpm, 20.0);
    }

private Q_SLOTS:
    void initTestCase() {
        _dir = env().make_dir(QStringLiteral("analysis-media"));
        _known = click_track(_dir + "/known - Am.mp3", 120.0, 20.0);
        QVERIFY(!_known.isEmpty());
        QCOMPARE(detect_bpm_from_audio(_known), 120.0);
        QString error;
        _w = open_console(QStringLiteral("vlc"), &error);
        QVERIFY2(_w, qPrintable(error));
        _w->timer->stop();
    }

    void cleanupTestCase() { _w.reset(); }

    void init() {
        QTRY_VERIFY_WITH_TIMEOUT(w()._track_measurements.empty(), 20000);
        for (int deck : {1, 2})
            w()._clear_deck_completely(deck);
        w().deck_a->pitch_slider->setValue(0);
    }

    void a_new_file_shows_its_tempo_once_measured() {
        const QString file = fresh_click(120.0);
        QVERIFY(!file.isEmpty());
        StdoutCapture out;
        w()._load_track(1, file, nullptr, false);
        const SongPtr song = w().deck_songs.value(1);
        QVERIFY(song);
        DeckWidget* panel = w().deck_a;
        QCOMPARE(panel->bpm->text(), QStringLiteral("---"));
        QCOMPARE(song->bpm, 0.0);
        // The song's first fill and the deck's share one measurement.
        QCOMPARE(w()._track_measurements.size(), size_t(1));
        // A pitch change before the tempo is known; the label then shows the pitched tempo.
        panel->pitch_slider->setValue(10);
        QCOMPARE(panel->bpm->text(), QStringLiteral("---"));

        QTRY_COMPARE_WITH_TIMEOUT(panel->bpm->text(), QStringLiteral("126"), 20000);
        QCOMPARE(song->bpm, 120.0);
        QCOMPARE(panel->_base_bpm.value_or(0.0), 120.0);
        const QString key = song->key;
        QVERIFY(!key.isEmpty());
        QCOMPARE(panel->key->text(), key);
        const QStringList lines = out.lines();
        QCOMPARE(lines.filter("[META] Deck 1:"),
                 QStringList{QStringLiteral("[META] Deck 1: BPM=126 (base=120) KEY=") + key});
        QVERIFY(lines.contains(
            QStringLiteral("[BPM] REAL ~120 from audio (click-%1.mp3)").arg(_files)));
        // The store keeps the measured values, as it did when the load waited for them.
        QTRY_COMPARE_WITH_TIMEOUT(saved_bpm(w().config->config_dir, file), 120.0, 10000);
        QCOMPARE(ConfigManager(w().config->config_dir).songs().back()->key, key);
        // Measured once: the next load finds the tempo cached and the key known.
        w()._load_track(1, file, nullptr, false);
        QVERIFY(w()._track_measurements.empty());
        QCOMPARE(panel->bpm->text(), QStringLiteral("126"));
    }

    void a_late_measurement_fills_its_song_only_data() {
        QTest::addColumn<bool>("load_again");
        QTest::newRow("deck loaded again") << true;
        QTest::newRow("deck cleared") << false;
    }
    void a_late_measurement_fills_its_song_only() {
        QFETCH(bool, load_again);
        const QString file = fresh_click(100.0);
        QVERIFY(!file.isEmpty());
        StdoutCapture out;
        w()._load_track(1, file, nullptr, false);
        const SongPtr song = w().deck_songs.value(1);
        QVERIFY(song);
        // Before the measurement can arrive (no event has run since).
        if (load_again)
            w()._load_track(1, _known, nullptr, false);
        else
            w()._clear_deck_completely(1);

        QTRY_VERIFY_WITH_TIMEOUT(w()._track_measurements.empty(), 20000);
        QCOMPARE(song->bpm, 100.0);
        QVERIFY(!song->key.isEmpty());
        DeckWidget* panel = w().deck_a;
        QCOMPARE(panel->bpm->text(), load_again ? QStringLiteral("120") : QStringLiteral("---"));
        QCOMPARE(panel->key->text(), load_again ? QStringLiteral("Am") : QStringLiteral("---"));
        const QStringList expected =
            load_again ? QStringList{"[META] Deck 1: BPM=120 (base=120) KEY=Am"} : QStringList();
        QCOMPARE(out.lines().filter("[META] Deck 1:"), expected);
        QTRY_COMPARE_WITH_TIMEOUT(saved_bpm(w().config->config_dir, file), 100.0, 10000);
    }

    // Last: a close asks the application to quit.
    void closing_during_a_measurement_keeps_the_songs_values() {
        QString error;
        auto console = open_console(QStringLiteral("vlc"), &error);
        QVERIFY2(console, qPrintable(error));
        console->timer->stop();
        const QString file = fresh_click(90.0);
        QVERIFY(!file.isEmpty());
        console->_load_track(2, file, nullptr, false);
        QVERIFY(!console->_track_measurements.empty());
        QVERIFY(console->close());
        QVERIFY(console->_track_measurements.empty());
        QCOMPARE(console->deck_songs.value(2)->bpm, 90.0);
        const QString dir = console->config->config_dir;
        // The program ends with the window, whose store finishes its saves first.
        console.reset();
        QCOMPARE(saved_bpm(dir, file), 90.0);
    }
};

MORVELIN_TEST_MAIN(TestMainWindowTrackAnalysis)
#include "tst_mainwindow_track_analysis.moc"
