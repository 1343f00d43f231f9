// ctest-labels: engine gui
// The skins on the real console, checked by screenshots of known widgets: each Skin-menu entry's
// colours, status text and saved file, the choice kept across a restart, the decks' own sheets
// and their reset, and a saved skin that is unknown or unreadable.
#include "console/deck_widget.h"
#include "console/mainwindow.h"
#include "console/mini_waveform.h"
#include "console/mixer_widget.h"
#include "console/skin_table.h"
#include "console/super_dj_widget.h"
#include "core/paths.h"
#include "core/playback/player_backend.h"
#include "screen/dual_screen_manager.h"
#include "support/console_fixture.h"
#include "support/dual_screen_probe.h"
#include "support/media_fixtures.h"
#include "support/stdout_capture.h"
#include "support/test_env.h"

#include <QAction>
#include <QDir>
#include <QFont>
#include <QGroupBox>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSlider>
#include <QStatusBar>
#include <QStyleFactory>
#include <QTabWidget>
#include <QtTest/QtTest>

using namespace morvelin;
using namespace morvelin::test;

namespace {

QString skin_file() {
    return data_file(QStringLiteral("skin.json"));
}

// Lets the sheet's size changes reach the layouts before a screenshot.
void settle() {
    // Delivering one event can post another: a new sheet asks for a layout, and the layout then
    // resizes children. Several rounds let such chains run out, and the fixed count keeps the wait
    // bounded.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// Where along the middle row of a widget's screenshot, within `span` pixels of its left edge,
// the colour is found; -1 when it is not.
int colour_near_left(QWidget* widget, const QColor& colour, int span) {
    // Matches exactly, so a blended edge pixel does not count. The middle row stays clear of
    // rounded corners. Positions are image pixels, which equal widget pixels at a device pixel
    // ratio of 1. An empty screenshot has no columns to visit and gives -1.
    const QImage shot = widget->grab().toImage();
    const int y = shot.height() / 2;
    for (int x = 0; x < span && x < shot.width(); ++x)
        if (QColor(shot.pixel(x, y)) == colour) return x;
    return -1;
}

// Builds the failure text for shows_at_left() from the same row and span as the search, but on a
// new screenshot.
QString colours_at_left(QWidget* widget, int span) {
    const QImage shot = widget->grab().toImage();
    QStringList out;
    for (int x = 0; x < span && x < shot.width(); ++x)
        out << QColor(shot.pixel(x, shot.height() / 2)).name();
    return out.join(QLatin1Char(' '));
}

// A file that is missing or does not parse gives an empty object, so a comparison with the
// expected object fails plainly instead of needing its own error path.
QJsonObject saved_skin() {
    QFile file(skin_file());
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

} // namespace

// One console serves the slots, which run in the order they are declared and inherit what the last
// one left: the skin in force, the control deck and skin.json. A slot that changes current_deck,
// the crossfader or playback has to put it back. The restart slots replace the window altogether.
class TestSkins : public QObject {
    Q_OBJECT

    std::unique_ptr<MainWindow> _window;
    // Valid only while a window is open; between _window.reset() and the next open_console() there
    // is nothing to refer to.
    MainWindow& console() { return *_window; }

    // Gives null when the panel is absent. initTestCase() checks that once, and the later slots
    // pass the result straight on.
    QGroupBox* fx_panel() {
        return console().super_dj
                   ? console().super_dj->findChild<QGroupBox*>(QStringLiteral("fx_panel"))
                   : nullptr;
    }

    // Finds an entry by the text the operator sees, in the "Skin" menu only, so a same-named entry
    // in another menu is not taken. Null when there is none, which pick() turns into false.
    QAction* skin_entry(const QString& text) {
        for (QAction* menu : console().menu_bar->actions()) {
            if (menu->text() != QLatin1String("Skin") || !menu->menu()) continue;
            for (QAction* entry : menu->menu()->actions())
                if (entry->text() == text) return entry;
        }
        return nullptr;
    }

    bool pick(const QString& menu_text) {
        QAction* entry = skin_entry(menu_text);
        if (!entry) return false;
        // Takes the same path as a click on the entry, without opening the menu.
        entry->trigger();
        settle();
        return true;
    }

    // A colour shown at the left edge of a widget, with what is there instead on failure.
    bool shows_at_left(QWidget* widget, const QString& colour, int span, QString* seen) {
        // On success `seen` is left as it was; it is filled only when the colour is not found, so
        // one string can serve several checks in a row.
        if (colour_near_left(widget, QColor(colour), span) >= 0) return true;
        *seen = widget->objectName() + QStringLiteral(" wants ") + colour +
                QStringLiteral(", has: ") + colours_at_left(widget, span);
        return false;
    }

private Q_SLOTS:
    void initTestCase() {
        // Style and font both affect what a screenshot shows. They are fixed before the console is
        // built so that the pixel checks do not depend on the desktop's own settings.
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QApplication::setFont(QFont(QStringLiteral("Segoe UI"), 10));
        QString error;
        _window = open_console(QStringLiteral("mpv"), &error);
        // When a check fails in initTestCase(), Qt Test skips the slots after it, so they do not
        // run without a window.
        QVERIFY2(_window, qPrintable(error));
        QVERIFY(fx_panel());
    }

    // Closes the window while the application object still exists, which widgets need for their
    // destruction.
    void cleanupTestCase() { _window.reset(); }

    // The first start has no skin.json and comes up dark.
    void first_start_is_dark() {
        // Has to stay the first slot: the later ones pick skins, and each pick writes skin.json.
        QCOMPARE(console().config->current_skin, QStringLiteral("dark"));
        QCOMPARE(console().styleSheet(), skin_sheet(QStringLiteral("dark")));
        QString seen;
        // Deck 2 is not the control deck at the start, so it shows the plain border; deck 1 would
        // show the highlight colour.
        QVERIFY2(shows_at_left(console().deck_b, QStringLiteral("#333333"), 16, &seen),
                 qPrintable(seen));
    }

    void each_entry_paints_its_skin_data() {
        QTest::addColumn<QString>("menu_text");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("status_text");
        QTest::addColumn<QString>("window_bg");
        QTest::addColumn<QString>("control_deck_border");
        QTest::addColumn<QString>("other_deck_border");
        QTest::addColumn<QString>("panel_bg");
        QTest::addColumn<QString>("panel_border");
        // The key doubles as the row's name, so a failure names the skin and a run can be limited
        // to one of them.
        auto row = [](const char* menu, const char* key, const char* status, const char* bg,
                      const char* control, const char* other, const char* panel_bg,
                      const char* panel_border) {
            QTest::newRow(key) << QString::fromLatin1(menu) << QString::fromLatin1(key)
                               << QString::fromLatin1(status) << QString::fromLatin1(bg)
                               << QString::fromLatin1(control) << QString::fromLatin1(other)
                               << QString::fromLatin1(panel_bg)
                               << QString::fromLatin1(panel_border);
        };
        // Deck 1 is the control deck; for "dominican" each deck has its own colour.
        row("Light Theme", "light", "Skin: Light Theme", "#e8e8e8", "#4CAF50", "#bbbbbb", "#f0f2f5",
            "#c5cdd8");
        row("Blue Skin", "cdplayer", "Skin: BLUE SKIN Theme", "#2c3e50", "#e74c3c", "#7f8c8d",
            "#0a1628", "#1e4a7a");
        row("RBB Skin", "dominican", "Skin: Dominican Style (Azul Marino & Rojo)", "#ffffff",
            "#00b4ff", "#ff1a1a", "#120a0a", "#6b1a1a");
        row("Pro DJ", "prodj", "Skin: Pro DJ", "#0b0d12", "#38bdf8", "#334155", "#0d0d12",
            "#2a2a40");
        row("Glass Neon", "glass", "Skin: Glass Neon", "#07080f", "#22d3ee", "#5eead4", "#101820",
            "#3d5a73");
        row("Minimal Dark", "minimal", "Skin: Minimal Dark", "#0a0a0a", "#fafafa", "#333333",
            "#121212", "#2c2c2c");
        row("Hybrid Vinyl", "hybrid", "Skin: Hybrid Vinyl", "#0c0a14", "#c084fc", "#7c3aed",
            "#1a1208", "#5d4037");
        row("Neon Cyber", "neon", "Skin: Neon Cyber", "#050508", "#ff00aa", "#39ff14", "#0a0a0a",
            "#00ff88");
        row("Midnight Purple", "purple", "Skin: Midnight Purple", "#12081c", "#f15bb5", "#9b5de5",
            "#12081c", "#7c4dff");
        row("Sunset Gold", "sunset", "Skin: Sunset Gold", "#140c08", "#ffcc33", "#ff8c42",
            "#1a0e08", "#ff6f00");
        row("Arctic Frost", "arctic", "Skin: Arctic Frost", "#0b1520", "#80deea", "#4fc3f7",
            "#0a1218", "#4fc3f7");
        // Dark is last on purpose of the sequence: the console starts dark, so the first row
        // already changes the skin, and after this row it is dark again for the slots that follow.
        row("Dark Theme", "dark", "Skin: Dark Theme", "#0d0d0d", "#00ff88", "#333333", "#141414",
            "#333333");
    }

    void each_entry_paints_its_skin() {
        QFETCH(QString, menu_text);
        QFETCH(QString, key);
        QFETCH(QString, status_text);
        QFETCH(QString, window_bg);
        QFETCH(QString, control_deck_border);
        QFETCH(QString, other_deck_border);
        QFETCH(QString, panel_bg);
        QFETCH(QString, panel_border);
        // The border columns hold only while deck 1 is in control: the first is looked for on
        // deck_a, the second on deck_b.
        QCOMPARE(console().current_deck, 1);
        QVERIFY(pick(menu_text));

        QCOMPARE(console().status->currentMessage(), status_text);
        QCOMPARE(console().config->current_skin, key);
        // Compares the whole object, so an additional key in the file fails as well as a wrong
        // value.
        QCOMPARE(saved_skin(), QJsonObject({{QStringLiteral("skin"), key}}));
        const SkinInfo* skin = find_skin(key);
        QVERIFY(skin);
        // One field from each deck. With "dominican" the strip backgrounds differ, #1e3a5f on deck
        // 1 and #5f1e1e on deck 2, so mixing up the decks shows here.
        QCOMPARE(console().deck_b->wave->bg_color, skin->strip_deck2.bg);
        QCOMPARE(console().deck_a->wave->active_color, skin->strip_deck1.active);

        // The window's own background, in the central widget's margin.
        const QImage window_shot = console().grab().toImage();
        // The screenshot covers the whole window, menu bar included, so a point of the central
        // widget has to be translated into window coordinates first.
        const QPoint corner = console().centralWidget()->mapTo(&console(), QPoint(1, 1));
        // name() gives lower-case "#rrggbb" for both sides, so the way a colour is written in the
        // table does not matter.
        QCOMPARE(QColor(window_shot.pixel(corner)).name(), QColor(window_bg).name());

        QString seen;
        // The colour may lie anywhere in the first 16 pixels, which leaves room for whatever is
        // drawn outside the border.
        QVERIFY2(shows_at_left(console().deck_a, control_deck_border, 16, &seen), qPrintable(seen));
        QVERIFY2(shows_at_left(console().deck_b, other_deck_border, 16, &seen), qPrintable(seen));

        // The karaoke queue, then the FX Zone: border, then panel background inside it.
        console().right_tabs->setCurrentIndex(0);
        settle();
        QVERIFY2(shows_at_left(console().karaoke_panel, panel_border, 4, &seen), qPrintable(seen));
        QVERIFY2(shows_at_left(console().karaoke_panel, panel_bg, 8, &seen), qPrintable(seen));
        console().right_tabs->setCurrentWidget(console().super_dj);
        settle();
        QVERIFY2(shows_at_left(fx_panel(), panel_border, 4, &seen), qPrintable(seen));
        QVERIFY2(shows_at_left(fx_panel(), panel_bg, 8, &seen), qPrintable(seen));
        // Pads 1-4 in the palette's first pad colour, the rest in its second.
        const SkinTheme theme = skin_theme(key);
        const std::vector<QPushButton*>& pads = console().super_dj->fx_buttons;
        // Checked before pads[0] and pads[4] are read below, the first pad of each colour group.
        QVERIFY(pads.size() == 20);
        QVERIFY2(shows_at_left(pads[0], theme.value("fx_a"), 6, &seen), qPrintable(seen));
        QVERIFY2(shows_at_left(pads[4], theme.value("fx_b"), 6, &seen), qPrintable(seen));
        // Back to the first tab, so that each row starts from the same page.
        console().right_tabs->setCurrentIndex(0);
    }

    // A skin pick puts the visible deck back on the mixer preview: here the crossfader went
    // right without its handler, so the screens still show deck 1 until the skin's refresh.
    void a_skin_pick_brings_the_preview_back() {
        const QString dir = env().make_dir(QStringLiteral("media"));
        // One flat colour per deck makes the preview's colour tell which deck is shown. The timed
        // waits below add up to at most 32 seconds (8 + 8 + 3 + 5 + 3 + 5), less than the 40
        // seconds of each clip.
        const QString red = solid_video(dir + "/red.mp4", 40.0, QColor(255, 0, 0), 640, 360);
        const QString green = solid_video(dir + "/green.mp4", 40.0, QColor(0, 255, 0), 640, 360);
        QVERIFY(!red.isEmpty() && !green.isEmpty());
        DualScreenManager& dsm = *console().dual_screen;
        for (const auto& [deck, path] : {std::pair{1, red}, std::pair{2, green}}) {
            QVERIFY(dsm.load_to_deck(deck, path, true, 40.0, false, false, false));
            // A position past 0.2 s shows that the file is really being played, not merely
            // accepted for loading.
            QTRY_VERIFY_WITH_TIMEOUT(dsm.get_deck_position(deck) >= 0.2, 8000);
            dsm.deck_player(deck)->set_pause(false);
            // The clips are loaded on the manager and not through the deck panels, so the panels'
            // own flag has to be set by hand.
            console().deck_panel(deck)->is_playing = true;
        }
        console()._mark_last_play_deck(1);
        QTRY_COMPARE_WITH_TIMEOUT(dsm.mixer_active_deck, 1, 3000);
        QWidget* preview = console().mixer->get_video_preview_widget();
        // Establishes the red picture first; without it the green one at the end would not prove a
        // change.
        QTRY_VERIFY_WITH_TIMEOUT(near_color(shown_color(preview), QColor(255, 0, 0)), 5000);
        {
            // Signals sent while the blocker exists are dropped, not delayed. The braces end its
            // life right after setValue(), so later moves of the slider work as usual.
            const QSignalBlocker block(console().mixer->cross);
            console().mixer->cross->setValue(50);
        }
        // Shows that the move alone did not switch the deck, so the change seen after the pick
        // comes from the pick.
        QCOMPARE(dsm.mixer_active_deck, 1);

        QVERIFY(pick(QStringLiteral("Midnight Purple")));
        // The manager's state is awaited before the picture, since the preview still needs a frame
        // of the other deck after the switch.
        QTRY_COMPARE_WITH_TIMEOUT(dsm.mixer_active_deck, 2, 3000);
        QTRY_VERIFY_WITH_TIMEOUT(near_color(shown_color(preview), QColor(0, 255, 0)), 5000);

        {
            // From here on the shared console is put back for the next slots: slider at 0, players
            // paused, panels marked as stopped.
            const QSignalBlocker block(console().mixer->cross);
            console().mixer->cross->setValue(0);
        }
        for (int deck : {1, 2}) {
            dsm.deck_player(deck)->set_pause(true);
            console().deck_panel(deck)->is_playing = false;
        }
    }

    // Leaving "dominican" gives the decks back their names with the control deck highlighted,
    // and takes the decks' and the AUTO DJ button's own sheets away.
    void switching_back_clears_the_decks_own_sheets() {
        // Set before the pick so that deck 2 is in control when the skins below name the decks.
        console().current_deck = 2;
        QVERIFY(pick(QStringLiteral("RBB Skin")));
        QCOMPARE(console().deck_a->objectName(), QStringLiteral("deck_blue"));
        QCOMPARE(console().deck_b->objectName(), QStringLiteral("deck_red"));
        QVERIFY(!console().deck_a->styleSheet().isEmpty());
        QVERIFY(!console().deck_b->styleSheet().isEmpty());
        QVERIFY(!console().auto_dj_btn->styleSheet().isEmpty());
        // A change of control deck keeps the blue and red names.
        console().deck_b->set_active(true);
        console().deck_a->set_active(false);
        QCOMPARE(console().deck_a->objectName(), QStringLiteral("deck_blue"));
        QCOMPARE(console().deck_b->objectName(), QStringLiteral("deck_red"));
        settle();
        QString seen;
        QVERIFY2(shows_at_left(console().deck_a, QStringLiteral("#00b4ff"), 16, &seen),
                 qPrintable(seen));

        QVERIFY(pick(QStringLiteral("Neon Cyber")));
        // Deck 2 is still in control, so the names and colours are the reverse of the "neon" row
        // in the table above: #ff00aa on deck_b and #39ff14 on deck_a.
        QCOMPARE(console().deck_b->objectName(), QStringLiteral("deck_box_active"));
        QCOMPARE(console().deck_a->objectName(), QStringLiteral("deck_box"));
        QVERIFY(console().deck_a->styleSheet().isEmpty());
        QVERIFY(console().deck_b->styleSheet().isEmpty());
        QVERIFY(console().auto_dj_btn->styleSheet().isEmpty());
        // The deck's own flag has to go along with the sheet and the name.
        QVERIFY(!console().deck_a->_dominican_neon);
        QVERIFY2(shows_at_left(console().deck_b, QStringLiteral("#ff00aa"), 16, &seen),
                 qPrintable(seen));
        QVERIFY2(shows_at_left(console().deck_a, QStringLiteral("#39ff14"), 16, &seen),
                 qPrintable(seen));

        // The field is only a value; the pick that follows brings the deck names in line with it,
        // as the check on deck_a shows.
        console().current_deck = 1;
        QVERIFY(pick(QStringLiteral("Dark Theme")));
        QCOMPARE(console().deck_a->objectName(), QStringLiteral("deck_box_active"));
    }

    void an_unknown_key_changes_nothing() {
        // A skin other than the default is put in force first, so that falling back to dark on the
        // unknown key would be noticed.
        QVERIFY(pick(QStringLiteral("Sunset Gold")));
        const QByteArray before = read_all(skin_file());
        const QString sheet = console().styleSheet();
        // Called directly because no menu entry leads to an unknown key.
        console()._apply_skin(QStringLiteral("sepia"));
        QCOMPARE(console().styleSheet(), sheet);
        QCOMPARE(read_all(skin_file()), before);
        QCOMPARE(console().config->current_skin, QStringLiteral("sunset"));
    }

    // The skin picked comes back at the next start, deck style and strip colours included.
    void a_restart_keeps_the_skin() {
        QVERIFY(pick(QStringLiteral("Pro DJ")));
        // The old window must be closed first. Assigning alone would build the new console while
        // the old one still exists, as the right-hand side is evaluated before the old window is
        // deleted.
        _window.reset();
        QString error;
        _window = open_console(QStringLiteral("mpv"), &error);
        QVERIFY2(_window, qPrintable(error));
        settle();
        QCOMPARE(console().config->current_skin, QStringLiteral("prodj"));
        QCOMPARE(console().styleSheet(), skin_sheet(QStringLiteral("prodj")));
        // A skin restored at the start is applied without the message a pick puts in the status
        // bar.
        QVERIFY(!console().status->currentMessage().startsWith(QStringLiteral("Skin:")));
        // These two belong to the "prodj" deck style and not to the sheet's colours: no vinyl on
        // show, and a time display of 22 pixels.
        QVERIFY(!console().deck_a->vinyl_holder->isVisible());
        QCOMPARE(console().deck_a->time->font().pixelSize(), 22);
        QCOMPARE(console().deck_b->wave->bg_color, QStringLiteral("#0b0d12"));
        const QImage shot = console().grab().toImage();
        const QPoint corner = console().centralWidget()->mapTo(&console(), QPoint(1, 1));
        QCOMPARE(QColor(shot.pixel(corner)).name(), QStringLiteral("#0b0d12"));
        QString seen;
        QVERIFY2(shows_at_left(console().deck_a, QStringLiteral("#38bdf8"), 16, &seen),
                 qPrintable(seen));
    }

    // An edited skin.json with a key outside the table: the console stays unstyled and the
    // file is left as it is until the operator picks a skin.
    void an_unknown_saved_skin_leaves_the_console_unstyled() {
        _window.reset();
        // Written between closing one console and opening the next, so the file is what the new
        // start finds. The text is valid JSON; only the key is unknown.
        QVERIFY(write_text(skin_file(), "{\"skin\": \"sepia\"}\n"));
        // Must begin before the console opens, since the line looked for would be printed during
        // the start.
        StdoutCapture out;
        QString error;
        _window = open_console(QStringLiteral("mpv"), &error);
        QVERIFY2(_window, qPrintable(error));
        const QString log = out.finish();
        QVERIFY2(!log.contains(QStringLiteral("[SKIN] Applied")), qPrintable(log));
        QVERIFY(console().styleSheet().isEmpty());
        QVERIFY(console().right_tabs->styleSheet().isEmpty());
        // The deck names do not depend on a skin: deck 1 is in control after a start and is marked
        // as such even with no sheet.
        QCOMPARE(console().deck_a->objectName(), QStringLiteral("deck_box_active"));
        QCOMPARE(read_all(skin_file()), QByteArray("{\"skin\": \"sepia\"}\n"));

        QVERIFY(pick(QStringLiteral("Arctic Frost")));
        QCOMPARE(saved_skin(), QJsonObject({{QStringLiteral("skin"), QStringLiteral("arctic")}}));
    }

    // An unreadable skin.json is kept aside, named in the log, and the console comes up dark.
    void an_unreadable_skin_file_is_kept_and_dark_applies() {
        _window.reset();
        // The closing brace is missing, so the text does not parse. It names "neon" and not
        // "dark", so a start that used the value anyway would differ from the dark sheet expected
        // below.
        const QByteArray broken = "{\"skin\": \"neon\"";
        QVERIFY(write_text(skin_file(), broken));
        StdoutCapture out;
        QString error;
        _window = open_console(QStringLiteral("mpv"), &error);
        QVERIFY2(_window, qPrintable(error));
        const QString log = out.finish();
        // Only the fixed start of the copy's name is compared, as the rest varies.
        QVERIFY2(log.contains(QStringLiteral("skin.json.corrupt-")), qPrintable(log));
        QCOMPARE(console().styleSheet(), skin_sheet(QStringLiteral("dark")));
        const QStringList copies =
            QDir(QFileInfo(skin_file()).path()).entryList({QStringLiteral("skin.json.corrupt-*")});
        // Exactly one copy: the file with the unknown key in the slot before was readable and left
        // none. The check also guards first(), which needs a list that is not empty.
        QCOMPARE(copies.size(), 1);
        QCOMPARE(read_all(QFileInfo(skin_file()).path() + QLatin1Char('/') + copies.first()),
                 broken);
    }
};

MORVELIN_TEST_MAIN(TestSkins)
#include "tst_skins.moc"
