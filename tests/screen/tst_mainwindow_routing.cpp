// ctest-labels: engine gui
// What the audience screen and the mixer preview of the real console show on both engines, by
// screenshot: PLAY with the crossfader centred, the crossfader past each threshold, PREVIEW on
// and off, an audio track on air with the QR code above the picture, and the background change.
#include "console/deck_widget.h"
#include "console/mainwindow.h"
#include "console/mixer_widget.h"
#include "core/clock.h"
#include "core/discovery.h"
#include "core/json_file.h"
#include "core/paths.h"
#include "core/playback/player_backend.h"
#include "core/scheduler.h"
#include "screen/background_overlay.h"
#include "screen/qr_overlay.h"
#include "screen/dual_screen_support.h"
#include "screen/screen_window.h"
#include "support/console_fixture.h"
#include "support/dual_screen_probe.h"
#include "support/media_fixtures.h"
#include "support/test_env.h"
#include "support/vlc_support.h"

#include <QFrame>
#include <QPushButton>
#include <QSlider>
#include <QStatusBar>
#include <QtTest/QtTest>
#include <map>

using namespace morvelin;
using namespace morvelin::test;

namespace {

const QColor kRed(255, 0, 0);
const QColor kGreen(0, 255, 0);
const QColor kBlue(0, 0, 255);
const QColor kYellow(255, 255, 0);

constexpr int kShowMs = 8000;
// The media last 40 s: a case starts on a loaded deck only while half of its item is ahead.
constexpr double kReuseBeforeS = 20.0;

// Position in the stacking order of the parent's children (higher lies on top).
int stack_index(QWidget* widget) {
    return widget && widget->parent() ? widget->parent()->children().indexOf(widget) : -1;
}

QByteArray background_file() {
    QFile file(data_dir() + QStringLiteral("/background.json"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestMainWindowRouting : public QObject {
    Q_OBJECT

    QString _red;     // deck 1 video
    QString _green;   // deck 2 video
    QString _tone;    // audio track
    QString _picture; // default background picture (blue)
    QString _yellow;  // a chosen background picture

    // One console per engine, kept for the whole program; only the one in use is shown.
    EngineConsoles _consoles;
    // What each console's decks hold.
    std::map<MainWindow*, std::map<int, QString>> _loaded;
    MainWindow* _window = nullptr;

    MainWindow& console() { return *_window; }
    DualScreenManager& dsm() { return *_window->dual_screen; }
    QWidget* output() { return dsm().main_screen->video_container; }
    QWidget* preview() { return console().mixer->get_video_preview_widget(); }

    bool use_console(const QString& engine) {
        for (auto& [name, window] : _consoles.all()) {
            if (name == engine || !window) continue;
            window->dual_screen->hide();
            window->hide();
        }
        MainWindow* window = _consoles.get(engine);
        if (!window) return false;
        if (!window->isVisible()) {
            window->show();
            if (!QTest::qWaitForWindowExposed(window)) {
                qWarning("the %s console was not exposed within 5 s", qPrintable(engine));
                return false;
            }
        }
        _window = window;
        // Beside the console, so neither hides the other's picture.
        if (!dsm().is_visible && !show_output_at(dsm(), QRect(1250, 0, 640, 360))) return false;
        return true;
    }

    void set_crossfader_quietly(int value) {
        const QSignalBlocker block(console().mixer->cross);
        console().mixer->cross->setValue(value);
    }

    // The crossfader as the operator moves it: the slider moves and the handler runs once.
    void move_crossfader(int value) {
        set_crossfader_quietly(value);
        console()._on_crossfade(value);
    }

    bool load(int deck, const QString& path) {
        // A deck that still holds the item with most of it ahead is used again. The console
        // clears a deck whose item played to its end, and a case must not run into that end.
        const SongPtr held = console().deck_songs.value(deck);
        if (_loaded[_window][deck] == path && held && held->path == path &&
            dsm().get_deck_position(deck) < kReuseBeforeS)
            return true;
        const bool audio = path.endsWith(QLatin1String(".mp3"));
        SongPtr song = Song::make(QFileInfo(path).baseName(), QStringLiteral("Test"), path);
        console().deck_songs[deck] = song;
        console().deck_panel(deck)->current_song = song;
        if (!dsm().load_to_deck(deck, path, true, 40.0, false, audio, false)) return false;
        QElapsedTimer clock;
        clock.start();
        while (dsm().get_deck_position(deck) < 0.2 && clock.elapsed() < kDeckOpenMs)
            QTest::qWait(50);
        _loaded[_window][deck] = path;
        if (dsm().get_deck_position(deck) >= 0.2) return true;
        PlayerBackend* player = dsm().deck_player(deck);
        QString text = QStringLiteral("deck %1 did not play %2: position %3")
                           .arg(deck)
                           .arg(QFileInfo(path).fileName())
                           .arg(dsm().get_deck_position(deck));
        if (player) {
            text += QStringLiteral(", pause %1, time-pos %2")
                        .arg(player->get(QStringLiteral("pause")).toString())
                        .arg(player->time_pos().value_or(-1.0));
            if (const LibVlcPlayerHandles* vlc = dual_screen::libvlc_handles(player))
                text += QStringLiteral(", state %1").arg(vlc_state(*vlc));
        }
        qWarning("%s", qPrintable(text));
        return false;
    }

    void set_playing(int deck, bool playing) {
        dsm().deck_player(deck)->set_pause(!playing);
        DeckWidget* panel = console().deck_panel(deck);
        panel->is_playing = playing;
        panel->btn_play->setChecked(playing);
    }

    // PLAY as the transport gives it: the deck plays and becomes the last-play deck; in PREVIEW
    // the screens stay and the preview is refreshed.
    void play(int deck) {
        set_playing(deck, true);
        console()._mark_last_play_deck(deck, !console().mixer_preview_mode);
        if (console().mixer_preview_mode) console()._apply_mixer_preview_opposite(true);
    }

    void set_preview(bool on) {
        QPushButton* button = console().btn_vs_preview;
        if (button) {
            if (button->isChecked() != on) button->click();
        } else {
            console()._video_search_toggle_preview(on);
        }
    }

    // Both videos loaded and playing, crossfader centred, control deck 1, PREVIEW off, deck 1
    // on both screens.
    bool fresh_show() {
        QFETCH_GLOBAL(QString, engine);
        if (!use_console(engine)) return false;
        if (console().btn_vs_preview) {
            const QSignalBlocker block(console().btn_vs_preview);
            console().btn_vs_preview->setChecked(false);
        }
        console().mixer_preview_mode = false;
        console().auto_dj = false;
        dsm()._mixer_preview_override = false;
        dsm().show_qr(false);
        set_crossfader_quietly(0);
        console().current_deck = 1;
        if (!load(1, _red) || !load(2, _green)) return false;
        set_playing(1, true);
        set_playing(2, true);
        play(1);
        return true;
    }

    // What the screens hold, for a check that failed: the layer each screen shows, and where
    // each deck's player and twin stand.
    QString screens_state() {
        auto visible = [](QWidget* w) {
            return w && w->isVisibleTo(w->parentWidget()) ? QStringLiteral("shown")
                                                          : QStringLiteral("hidden");
        };
        auto stands = [](PlayerBackend* player) {
            if (!player) return QStringLiteral("none");
            return QStringLiteral("pause %1 at %2")
                .arg(player->get(QStringLiteral("pause")).toString())
                .arg(player->time_pos().value_or(-1.0));
        };
        QString text = QStringLiteral("output deck %1 (a %2, b %3), preview deck %4 (a %5, b %6)")
                           .arg(dsm().active_deck)
                           .arg(visible(dsm().video_widget_a), visible(dsm().video_widget_b))
                           .arg(dsm().mixer_active_deck)
                           .arg(visible(dsm().mixer_widget_a), visible(dsm().mixer_widget_b));
        for (int deck : {1, 2})
            text += QStringLiteral("; deck %1 %2, twin %3")
                        .arg(deck)
                        .arg(stands(dsm().deck_player(deck)), stands(dsm().twin_player(deck)));
        return text;
    }

    bool shows(QWidget* widget, const QColor& color) {
        QElapsedTimer clock;
        clock.start();
        while (!near_color(shown_color(widget), color) && clock.elapsed() < kShowMs)
            QTest::qWait(50);
        const QColor seen = shown_color(widget);
        if (!near_color(seen, color))
            qWarning("shows %s, expected %s; %s", qPrintable(seen.name()), qPrintable(color.name()),
                     qPrintable(screens_state()));
        return near_color(seen, color);
    }

private Q_SLOTS:
    void initTestCase_data() {
        QTest::addColumn<QString>("engine");
        QTest::newRow("vlc") << QStringLiteral("vlc");
        QTest::newRow("mpv") << QStringLiteral("mpv");
    }

    void initTestCase() {
        const QString dir = env().make_dir(QStringLiteral("media"));
        _red = solid_video(dir + "/red.mp4", 40.0, kRed, 640, 360);
        _green = solid_video(dir + "/green.mp4", 40.0, kGreen, 640, 360);
        _tone = sine_audio(dir + "/tone.mp3", 40.0);
        QVERIFY(!_red.isEmpty() && !_green.isEmpty() && !_tone.isEmpty());
        for (auto [path, color] : {std::pair{&_picture, kBlue}, std::pair{&_yellow, kYellow}}) {
            QImage image(640, 360, QImage::Format_RGB32);
            image.fill(color);
            *path = dir + (color == kBlue ? "/default.png" : "/yellow.png");
            QVERIFY(image.save(*path));
        }
        tools().DEFAULT_BACKGROUND_IMAGE = _picture;
    }

    void cleanupTestCase() {
        _window = nullptr;
        _consoles.clear();
    }

    void play_with_the_crossfader_centred_takes_the_screens() {
        QVERIFY(fresh_show());
        QVERIFY(shows(output(), kRed));
        QVERIFY(shows(preview(), kRed));
        play(2);
        QCOMPARE(dsm().active_deck, 2);
        QCOMPARE(dsm().mixer_active_deck, 2);
        QVERIFY(shows(output(), kGreen));
        QVERIFY(shows(preview(), kGreen));
    }

    void crossfader_past_each_threshold_data() {
        QTest::addColumn<QList<int>>("moves");
        QTest::addColumn<int>("deck");
        // The last PLAY went to deck 2 in every row.
        QTest::newRow("-31 shows deck 1") << QList<int>{-31} << 1;
        QTest::newRow("-30 shows deck 1") << QList<int>{-30} << 1;
        QTest::newRow("back to -29 shows the last play") << QList<int>{-31, -29} << 2;
        QTest::newRow("+31 shows deck 2") << QList<int>{-31, 31} << 2;
    }

    void crossfader_past_each_threshold() {
        QFETCH(QList<int>, moves);
        QFETCH(int, deck);
        QVERIFY(fresh_show());
        play(2);
        QVERIFY(shows(output(), kGreen));
        for (int value : moves)
            move_crossfader(value);
        QCOMPARE(dsm().active_deck, deck);
        QCOMPARE(dsm().mixer_active_deck, deck);
        const QColor color = deck == 1 ? kRed : kGreen;
        QVERIFY(shows(output(), color));
        QVERIFY(shows(preview(), color));
    }

    void preview_shows_the_opposite_deck_and_off_keeps_the_stopped_one_off_air() {
        QVERIFY(fresh_show());
        set_playing(2, false);
        QVERIFY(shows(output(), kRed));

        // Deck 2 is the preview deck; while it does not play the preview shows the deck on air.
        set_preview(true);
        QVERIFY(console().mixer_preview_mode);
        QVERIFY(dsm()._mixer_preview_override);
        QVERIFY(console().status->currentMessage().startsWith(QStringLiteral("PREVIEW ON")));
        QCOMPARE(dsm().mixer_active_deck, 1);

        // PLAY in PREVIEW: deck 2 shows in the preview only, also when the deck on air had its
        // screen mode set just before (its re-layer still pending when PLAY comes).
        ManualScheduler pending;
        set_scheduler(&pending);
        console()._sync_screen_mode_for_deck(1);
        play(2);
        pending.run_all();
        set_scheduler(nullptr);
        QCOMPARE(dsm().mixer_active_deck, 2);
        QCOMPARE(console()._last_play_deck, 2);
        QVERIFY(shows(preview(), kGreen));
        QVERIFY(shows(output(), kRed));

        // Off: deck 2 is stopped at its start and the preview follows the deck on air.
        set_preview(false);
        QVERIFY(!console().mixer_preview_mode);
        QVERIFY(!dsm()._mixer_preview_override);
        QVERIFY(console().status->currentMessage().startsWith(QStringLiteral("PREVIEW OFF")));
        QTRY_VERIFY_WITH_TIMEOUT(dsm().deck_player(2)->pause(), 3000);
        QTRY_VERIFY_WITH_TIMEOUT(dsm().get_deck_position(2) < 1.0, 3000);
        QCOMPARE(console().deck_b->btn_play->text(), QStringLiteral("PLAY"));
        QVERIFY(!console().deck_b->btn_play->isChecked());
        QCOMPARE(console()._last_play_deck, 1);
        QVERIFY(shows(preview(), kRed));

        // A crossfader move within the centre keeps the stopped deck off the audience screen.
        move_crossfader(10);
        move_crossfader(0);
        QCOMPARE(dsm().active_deck, 1);
        QVERIFY(shows(output(), kRed));
        QVERIFY(shows(preview(), kRed));
    }

    void last_play_off_centre_data() {
        QTest::addColumn<bool>("auto_dj");
        QTest::addColumn<int>("deck");
        QTest::newRow("Auto DJ off: only recorded") << false << 1;
        QTest::newRow("Auto DJ on: cuts both screens") << true << 2;
    }

    void last_play_off_centre() {
        QFETCH(bool, auto_dj);
        QFETCH(int, deck);
        QVERIFY(fresh_show());
        set_crossfader_quietly(50);
        console().auto_dj = auto_dj;
        console()._mark_last_play_deck(2);
        console().auto_dj = false;
        QCOMPARE(console()._last_play_deck, 2);
        QCOMPARE(dsm().active_deck, deck);
        const QColor color = deck == 1 ? kRed : kGreen;
        QVERIFY(shows(output(), color));
        QVERIFY(shows(preview(), color));
    }

    void skin_change_restores_the_visible_deck() {
        QVERIFY(fresh_show());
        // The crossfader went right without its handler: the screens still show deck 1.
        set_crossfader_quietly(50);
        QVERIFY(shows(output(), kRed));
        console()._restore_video_after_skin();
        QTRY_COMPARE_WITH_TIMEOUT(dsm().active_deck, 2, 3000);
        QCOMPARE(dsm().mixer_active_deck, 2);
        QVERIFY(shows(output(), kGreen));
        QVERIFY(shows(preview(), kGreen));
    }

    void screen_button_toggles_the_output_window() {
        QVERIFY(fresh_show());
        console()._toggle_screen_visibility();
        QVERIFY(!dsm().is_visible);
        QVERIFY(!dsm().main_screen->isVisible());
        if (console().btn_screen) QCOMPARE(console().btn_screen->text(), QStringLiteral("SCREEN"));
        console()._toggle_screen_visibility();
        QVERIFY(dsm().is_visible);
        QTRY_VERIFY_WITH_TIMEOUT(dsm().main_screen->isVisible(), 3000);
        if (console().btn_screen) QCOMPARE(console().btn_screen->text(), QStringLiteral("HIDE"));
        // Back beside the console for the next tests.
        dsm().hide();
    }

    void preview_refresh_is_throttled() {
        QVERIFY(fresh_show());
        ManualClock clock;
        set_clock(&clock);
        set_preview(true);
        play(2);
        QCOMPARE(dsm().mixer_active_deck, 2);
        // Put the preview elsewhere by hand: within 0.4 s an unchanged refresh leaves it there,
        // also from the deck tick.
        dsm()._update_mixer_layering(1, true);
        console()._apply_mixer_preview_opposite(false);
        QTest::qWait(250);
        const int held = dsm().mixer_active_deck;
        clock.advance(0.5);
        console()._apply_mixer_preview_opposite(false);
        const int refreshed = dsm().mixer_active_deck;
        // A forced refresh always goes through.
        dsm()._update_mixer_layering(1, true);
        console()._apply_mixer_preview_opposite(true);
        const int forced = dsm().mixer_active_deck;
        set_clock(nullptr);
        set_preview(false);
        QCOMPARE(held, 1);
        QCOMPARE(refreshed, 2);
        QCOMPARE(forced, 2);
    }

    void audio_on_air_shows_the_picture_under_the_qr_code() {
        QVERIFY(fresh_show());
        QVERIFY(load(1, _tone));
        play(1);
        QCOMPARE(console()._deck_media_kind(1), media_kind::audio);
        QVERIFY(dsm()._audio_bg_on);
        QVERIFY(shows(output(), kBlue));
        QVERIFY(shows(preview(), kBlue));
        QVERIFY(!dsm().video_widget_a->isVisible() && !dsm().video_widget_b->isVisible());

        dsm().set_qr_url(QStringLiteral("https://example.org/tablet"));
        QVERIFY(dsm().show_qr(true));
        // The next background refresh raises the picture; the QR code still lies above it.
        dsm()._raise_audio_bg();
        QVERIFY(stack_index(dsm().qr_overlay) > stack_index(dsm().bg_overlay));
        QTRY_VERIFY_WITH_TIMEOUT(!near_color(shown_color(dsm().qr_overlay), kBlue, 80), 3000);
        QVERIFY(shows(output(), kBlue));
        dsm().show_qr(false);

        // A video on air again brings the frames back, also right after the audio load.
        play(2);
        QVERIFY(!dsm()._audio_bg_on);
        QVERIFY(shows(output(), kGreen));
        QVERIFY(shows(preview(), kGreen));
    }

    void background_change_data() {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QColor>("color");
        QTest::addColumn<bool>("saved");
        QTest::newRow("a chosen file") << "yellow" << kYellow << true;
        QTest::newRow("No BG with a default picture") << "" << kBlue << false;
    }

    void background_change() {
        QFETCH(QString, choice);
        QFETCH(QColor, color);
        QFETCH(bool, saved);
        QVERIFY(fresh_show());
        QVERIFY(load(1, _tone));
        play(1);
        const QString path = choice.isEmpty() ? QString() : _yellow;
        const QByteArray before = background_file();
        console()._on_background_changed(path);
        QVERIFY(shows(output(), color));
        QVERIFY(shows(preview(), color));
        const QByteArray after = background_file();
        if (saved) {
            const ordered_json stored = ordered_json::parse(after.toStdString());
            QCOMPARE(QString::fromStdString(stored.value("path", std::string())), _yellow);
        } else {
            QCOMPARE(after, before);
        }
        QCOMPARE(console().status->currentMessage(),
                 QStringLiteral("Fondo actualizado: ") +
                     (choice.isEmpty() ? QStringLiteral("Default") : QStringLiteral("yellow.png")));
        // Back to the default picture for the next row.
        console()._on_background_changed(_picture);
    }
};

MORVELIN_TEST_MAIN(TestMainWindowRouting)
#include "tst_mainwindow_routing.moc"
