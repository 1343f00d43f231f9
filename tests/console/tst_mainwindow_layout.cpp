// ctest-labels: engine gui
// The console window as built: the layout at its minimum size, the sizes, names and menus the
// skins and the other parts rely on, the FX Zone tab, the video-search fields, a screenshot,
// and every control wired to its handler on real players.
#include "autodj/dj_list_view.h"
#include "console/deck_widget.h"
#include "console/mainwindow.h"
#include "console/mini_waveform.h"
#include "console/mixer_widget.h"
#include "console/super_dj_widget.h"
#include "core/playback/player_backend.h"
#include "screen/screen_window.h"
#include "support/console_fixture.h"
#include "support/media_fixtures.h"
#include "support/test_env.h"

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QFont>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>
#include <QSplitter>
#include <QStatusBar>
#include <QStyleFactory>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidget>
#include <QtTest/QtTest>

using namespace morvelin;
using namespace morvelin::test;

namespace {

// A widget's rectangle in the window's coordinates.
QRect in_window(const QWidget* widget) {
    // mapTo carries the widget's own origin up to its top-level window, so rectangles of widgets
    // with different parents share one origin and can be intersected or ordered directly.
    return QRect(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
}

// The entries of a menu, a separator written as "—".
QStringList entries(const QMenu* menu) {
    // The separator keeps its place in the list, so a comparison checks the grouping as well as
    // the texts: the Help menu gives its update entry, then "—", then "About".
    QStringList out;
    for (const QAction* action : menu->actions())
        out << (action->isSeparator() ? QString::fromUtf8("—") : action->text());
    return out;
}

// Text for messages only: QRect(10, 20, 300, 40) becomes "10,20 300x40".
QString describe(const QRect& r) {
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

} // namespace

// Drives one real console window through all its test functions. Qt Test runs the private slots in
// the order they are declared, and the window built in initTestCase is shared until
// cleanupTestCase, so whatever one function changes, the next one sees. The functions that read
// start-up texts therefore stand before controls_reach_their_handlers, which clicks things. There
// each table row passes through reset_decks, perform and effect_missing, in that order. Only
// video_search_fields opens a second window of its own.
class TestMainWindowLayout : public QObject {
    Q_OBJECT

    std::unique_ptr<MainWindow> _window;

    // Valid only once initTestCase has filled _window. If that function fails, Qt Test skips the
    // test functions, so none of them dereferences a null pointer.
    MainWindow& console() { return *_window; }

    // Empty until the first row of controls_reach_their_handlers creates the media. That emptiness
    // is also the flag telling later rows that files and loaded decks are already there.
    QString _tone;
    QString _picture;
    // Where each deck stood just before the action.
    double _before[3] = {0, 0, 0};

    // Decks are numbered 1 for A and 2 for B. That is why _before has three slots and leaves index
    // 0 unused.
    PlayerBackend* player(int deck) { return console().dual_screen->deck_player(deck); }
    // A player that has no position yet reads as -1, which is outside the window round 10 s that
    // reset_decks waits for, so the wait goes on instead of accepting it.
    double position(int deck) { return player(deck)->time_pos().value_or(-1.0); }

    // PREVIEW and AF off, centred crossfader, control deck A, both decks paused at 10 s without
    // CUE or pitch; answers what did not settle.
    QString reset_decks() {
        // Each row must start from the same state whatever the row before it left behind, so
        // everything perform can change and a later row depends on is put back here.
        MainWindow& w = console();
        // Button and mode are put back separately: setChecked does not emit clicked, so the
        // handler is called directly with false after the button has been released.
        if (w.mixer_preview_mode) {
            w.btn_vs_preview->setChecked(false);
            w._video_search_toggle_preview(false);
        }
        {
            // The fader moves without telling its listeners. The blocker ends with this scope, so
            // signals work again by the time perform moves the fader for a crossfader row.
            const QSignalBlocker block(w.mixer->cross);
            w.mixer->cross->setValue(0);
        }
        // Has to follow the move to 0, because the blocked signal applied nothing. Without it the
        // deck silenced by a crossfader row would stay at volume 0, and the TALK and MASTER rows,
        // which expect equal volumes, would fail.
        w._apply_crossfader_volumes(false);
        // The pending and the current state go back together, so that a single click in the AF row
        // starts from Off and arrives at MED.
        w.mixer->pending_audio_filter_state = AudioFilterState::Off;
        w.mixer->audio_filter_state = AudioFilterState::Off;
        // Drops the A mark and the recording state that the LOOP START row leaves set.
        w._sample_clear(true);
        // TALK is released by a real click so that its handler runs and lifts the 60 % music
        // level. The check matters because a click on a released button would switch TALK on.
        if (w.super_dj->btn_talk->isChecked())
            QTest::mouseClick(w.super_dj->btn_talk, Qt::LeftButton);
        // Signals are left on here, so after the MASTER row the change from 50 to 100 reaches the
        // slider's listeners. When it already stands at 100, setValue emits nothing.
        w.super_dj->master_slider->setValue(100);
        // The call is a toggle, so it may run only while the output is shown; without the test it
        // would open a hidden one.
        if (w.dual_screen->is_visible) w._toggle_screen_visibility();
        // Deck A takes control again, which the LOOP START row relies on: its status text must
        // name Deck 1.
        w._switch_deck_control(1);
        for (int deck : {1, 2}) {
            DeckWidget* panel = w.deck_panel(deck);
            // The cue is cleared field by field, without going through the button's handler. The
            // effect "A cue where it stood" reads cue_active, cue_point and the text, so a
            // leftover in them could let that row pass on old data.
            panel->btn_cue->setChecked(false);
            panel->btn_cue->setText(QStringLiteral("CUE"));
            panel->cue_active = false;
            panel->cue_point = 0.0;
            // Goes through the slider's signal, so the speed of 1.25 left by the pitch row is
            // undone by the same route that set it.
            panel->pitch_slider->setValue(0);
            // Pausing comes before the seek. A deck still playing would run on from 10 s and could
            // leave the 0.3 s window before the other deck gets there.
            player(deck)->set_pause(true);
            player(deck)->set_time_pos(10.0);
            // The player was paused behind the panel's back, so the flag and the button are set to
            // agree with it. Clicking STOP would not do, since that sends the deck to 0:00 and not
            // to 10 s.
            panel->is_playing = false;
            panel->btn_play->setChecked(false);
        }
        // Cleared after the steps above, because handlers run by them may write a message. A text
        // left standing could satisfy the next row's pattern before its own click has done
        // anything.
        w.status->clearMessage();
        // The players seek in their own time, so the positions are polled every 50 ms for up to 5
        // s. qWait keeps the event loop turning meanwhile.
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 5000) {
            // Both decks must be inside the window in the same pass: 9.8 and 10.2 are accepted,
            // while 10.0 and 10.4 mean another round.
            if (std::abs(position(1) - 10.0) < 0.3 && std::abs(position(2) - 10.0) < 0.3)
                return QString();
            QTest::qWait(50);
        }
        // Any text returned counts as failure for the caller, which stops the row before its
        // action is performed.
        return QStringLiteral("the decks did not settle at 10 s: A at %1, B at %2")
            .arg(position(1))
            .arg(position(2));
    }

    // Turns the action name of a table row into what an operator would do: a mouse click, a press
    // and release, or a slider value. The background picture and the dropped file are the
    // exceptions; there the widget's signal is emitted directly, so no file dialog or drag is
    // needed.
    void perform(const QString& action) {
        MainWindow& w = console();
        const auto click = [](QAbstractButton* b) { QTest::mouseClick(b, Qt::LeftButton); };
        // Taken before the action, since the REW, FORW and CUE effects are measured from where the
        // deck really stood. A deck that settled at 9.9 s is expected at 4.9 s after REW, not at
        // 5.0.
        for (int deck : {1, 2})
            _before[deck] = position(deck);
        if (action == "A play")
            click(w.deck_a->btn_play);
        else if (action == "B play")
            click(w.deck_b->btn_play);
        else if (action == "A stop")
            click(w.deck_a->btn_stop);
        else if (action == "A rew")
            click(w.deck_a->btn_rew);
        else if (action == "B forw")
            click(w.deck_b->btn_forw);
        else if (action == "A cue")
            click(w.deck_a->btn_cue);
        else if (action == "B wave 75%") {
            // The point is computed from the strip's present width, so it follows the layout: a
            // strip 200 px wide is pressed at x = 150. Press and release share that point, so
            // there is no drag between them.
            MiniWaveform* strip = w.deck_b->wave;
            const QPoint at(strip->width() * 3 / 4, strip->height() / 2);
            QTest::mousePress(strip, Qt::LeftButton, {}, at);
            QTest::mouseRelease(strip, Qt::LeftButton, {}, at);
        } else if (action == "A pitch +50")
            w.deck_a->pitch_slider->setValue(50);
        else if (action == "crossfader -100")
            w.mixer->cross->setValue(-100);
        else if (action == "crossfader +100")
            w.mixer->cross->setValue(100);
        else if (action == "preview")
            click(w.btn_vs_preview);
        else if (action == "AF")
            click(w.mixer->btn_audio_filter);
        else if (action == "background")
            Q_EMIT w.mixer->background_changed(_picture);
        else if (action == "drop on B")
            Q_EMIT w.deck_b->file_dropped(_tone);
        else if (action == "TALK")
            click(w.super_dj->btn_talk);
        else if (action == "MASTER 50")
            w.super_dj->master_slider->setValue(50);
        else if (action == "SCREEN")
            click(w.super_dj->btn_screen);
        else if (action == "LOOP START")
            click(w.super_dj->btn_sample_rec);
        else if (action == "AUTO MIX")
            click(w.btn_auto_mix);
        else
            QFAIL(qPrintable("unknown action " + action));
    }

    // Empty when the effect holds, else what was seen.
    QString effect_missing(const QString& effect) {
        // Reads state and changes none, which lets the caller's retry macro evaluate it again and
        // again until it returns an empty string, and once more to build the failure text.
        MainWindow& w = console();
        // Formats one reading for the failure message, such as "A pos = 9.98".
        const auto seen = [](const QString& what, double value) {
            return QStringLiteral("%1 = %2").arg(what).arg(value);
        };
        // Being unpaused is not enough: the position must also have passed 10.05 s, which shows
        // that time is moving on from the 10 s start.
        if (effect == "A plays")
            return !player(1)->pause() && position(1) > 10.05 ? QString()
                                                              : seen("A pos", position(1));
        if (effect == "B plays")
            return !player(2)->pause() && position(2) > 10.05 ? QString()
                                                              : seen("B pos", position(2));
        // Needs the pause as well as the position, so a deck that jumped to the start and went on
        // playing does not count as stopped.
        if (effect == "A at start")
            return player(1)->pause() && position(1) < 0.5 ? QString() : seen("A pos", position(1));
        // From 10.0 s anything between 4.6 and 5.4 is accepted. The deck is paused by reset_decks,
        // so the position does not drift while this is polled.
        if (effect == "A 5 s back")
            return std::abs(position(1) - (_before[1] - 5.0)) < 0.4 ? QString()
                                                                    : seen("A pos", position(1));
        if (effect == "B 5 s on")
            return std::abs(position(2) - (_before[2] + 5.0)) < 0.4 ? QString()
                                                                    : seen("B pos", position(2));
        // Three things must agree: the active flag, a cue point within 0.3 s of the position noted
        // before the click, and the button's text.
        if (effect == "A cue where it stood")
            return w.deck_a->cue_active && std::abs(w.deck_a->cue_point - _before[1]) < 0.3 &&
                           w.deck_a->btn_cue->text() == "CUE ON"
                       ? QString()
                       : seen("A cue point", w.deck_a->cue_point);
        // For the 30 s tone the target is 22.5 s, and the 1 s tolerance leaves room for rounding
        // to whole pixels. An unknown duration becomes 0 and is refused; otherwise a deck near its
        // start would pass as being at 75 % of nothing.
        if (effect == "B at 75%") {
            const double length = player(2)->duration().value_or(0.0);
            return length > 0 && std::abs(position(2) - 0.75 * length) < 1.0
                       ? QString()
                       : seen("B pos", position(2));
        }
        if (effect == "A speed 1.25")
            return std::abs(player(1)->speed() - 1.25) < 0.01 ? QString()
                                                              : seen("A speed", player(1)->speed());
        // Volumes are rounded to whole numbers before they are compared, so 99.7 counts as 100.
        // Both decks are checked, because one being loud does not show that the other is silent.
        if (effect == "A only")
            return qRound(player(1)->volume()) == 100 && qRound(player(2)->volume()) == 0
                       ? QString()
                       : seen("B volume", player(2)->volume());
        if (effect == "B only")
            return qRound(player(1)->volume()) == 0 && qRound(player(2)->volume()) == 100
                       ? QString()
                       : seen("A volume", player(1)->volume());
        // Mode and button are held separately, so both have to be on.
        if (effect == "preview on")
            return w.mixer_preview_mode && w.btn_vs_preview->isChecked() ? QString()
                                                                         : "preview off";
        if (effect == "AF MED")
            return w.mixer->btn_audio_filter->text() == "AF: MED"
                       ? QString()
                       : w.mixer->btn_audio_filter->text();
        // Compares the full path stored in the configuration, whereas the status text of the same
        // row shows only the file name.
        if (effect == "background saved")
            return w.config->background_image == _picture ? QString() : w.config->background_image;
        // One branch serves TALK and MASTER; the last two characters of the name choose the
        // volume. Equal values on both decks depend on the centred crossfader from reset_decks.
        if (effect == "both decks at 60" || effect == "both decks at 50") {
            const int wanted = effect.endsWith("60") ? 60 : 50;
            return qRound(player(1)->volume()) == wanted && qRound(player(2)->volume()) == wanted
                       ? QString()
                       : seen("A volume", player(1)->volume());
        }
        // The flag, the actual window, the button's checked state and its text have to tell the
        // same story, so a window opened without its button following fails.
        if (effect == "output shown")
            return w.dual_screen->is_visible && w.dual_screen->main_screen->isVisible() &&
                           w.btn_screen->isChecked() && w.btn_screen->text() == "HIDE"
                       ? QString()
                       : QStringLiteral("output hidden, button ") + w.btn_screen->text();
        // An A point alone is not enough: recording must be under way and the button must stay
        // checked, since the next PLAY is what sets B.
        if (effect == "A marked")
            return w._sample_recording && w._sample_point_a &&
                           w.super_dj->btn_sample_rec->isChecked()
                       ? QString()
                       : QStringLiteral("no A");
        // This can hold even if the click never lands, so in that row it is the status pattern
        // that shows the handler ran and declined.
        if (effect == "no mix")
            return w._auto_mix_running ? QStringLiteral("mix running") : QString();
        // The song pointer is tested before its path is read, because a deck may hold no song at
        // the time of an early poll.
        if (effect == "B holds the tone") {
            const SongPtr song = w.deck_b->current_song;
            return song && song->path == _tone ? QString() : QStringLiteral("no song on B");
        }
        // Never empty, so a misspelt effect in the table fails with its name once the wait is over
        // instead of passing unnoticed.
        return "unknown effect " + effect;
    }

private Q_SLOTS:
    void initTestCase() {
        // The program's own look, so sizes are measured as the operator sees them.
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        // Family and point size are fixed because text widths follow from them, among them the
        // width that "ADD FOLDER" needs.
        QApplication::setFont(QFont(QStringLiteral("Segoe UI"), 10));
        QString error;
        // A null pointer means the window could not be opened, and error then carries the reason
        // into the failure message.
        _window = open_console(QStringLiteral("mpv"), &error);
        QVERIFY2(_window, qPrintable(error));
        // The pixel checks further down assume this size, and the screenshot carries it in its
        // file name, so a different size stops the run here.
        QCOMPARE(console().size(), QSize(1200, 700));
    }

    // Destroys the window while the application object is still alive, which widgets need for
    // their destruction. If initTestCase failed, the pointer is null and reset does nothing.
    void cleanupTestCase() { _window.reset(); }

    void top_row_is_capped_and_sizes_applied() {
        // The height in use and the limit are checked separately: the first shows what the layout
        // did at this window size, the second that the cap itself is set.
        QVERIFY2(console().top_widget->height() <= 275,
                 qPrintable(QString::number(console().top_widget->height())));
        QCOMPARE(console().top_widget->maximumHeight(), 275);
        QVERIFY(console().bottom_widget->height() > console().top_widget->height());

        for (QPushButton* b : {console().btn_vs_add_folder, console().btn_vs_local,
                               console().btn_vs_karaoke, console().btn_vs_preview}) {
            // "ADD FOLDER" is as wide as its text needs.
            if (b == console().btn_vs_add_folder) {
                // Only the height is fixed here. The width is tested against the measured text
                // plus 6 px, so it holds for whatever width the font gives.
                QCOMPARE(b->height(), 28);
                QVERIFY(b->width() >= b->fontMetrics().horizontalAdvance(b->text()) + 6);
            } else {
                QCOMPARE(b->size(), QSize(56, 28));
            }
            QVERIFY(b->styleSheet().contains(QStringLiteral("#00a8cc")));
        }
        // ADD FOLDER triggers an action, while the other three are modes that stay on, so only
        // those can hold a checked state.
        QVERIFY(!console().btn_vs_add_folder->isCheckable());
        QVERIFY(console().btn_vs_local->isCheckable() && console().btn_vs_karaoke->isCheckable() &&
                console().btn_vs_preview->isCheckable());
        QCOMPARE(console().btn_local_back->width(), 32);
        QCOMPARE(console().btn_local_fwd->width(), 32);
        QCOMPARE(console().btn_pitch_minus->width(), 36);
        QCOMPARE(console().btn_pitch_plus->width(), 36);
        QVERIFY(console().lbl_karaoke_pitch->width() >= 56);
        QCOMPARE(console().lbl_karaoke_pitch->text(), QStringLiteral("Tone: 0"));
        QVERIFY(console().karaoke_list->width() >= 250);
        QCOMPARE(console().karaoke_list->spacing(), 2);
        QCOMPARE(console().dj_history_list->minimumHeight(), 40);
        QCOMPARE(console().karaoke_history_list->minimumHeight(), 40);

        DjListView* dj = console().dj_list;
        QCOMPARE(dj->model()->columnCount(), 3);
        QCOMPARE(dj->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("D1"));
        QCOMPARE(dj->columnWidth(0), 200);
        QCOMPARE(dj->columnWidth(1), 42);
        QCOMPARE(dj->columnWidth(2), 42);
        // With no branch decoration and no indentation the tree view looks like a flat list, and
        // the first column's text gets the whole 200 px.
        QVERIFY(!dj->rootIsDecorated());
        QCOMPARE(dj->indentation(), 0);
        QVERIFY(dj->uniformRowHeights());
        QCOMPARE(dj->selectionMode(), QAbstractItemView::SingleSelection);
        QVERIFY(!dj->header()->stretchLastSection());
        QVERIFY(!dj->header()->sectionsMovable());
        // Only the first column can be dragged wider; the two narrow ones keep their 42 px.
        QCOMPARE(dj->header()->sectionResizeMode(0), QHeaderView::Interactive);
        QCOMPARE(dj->header()->sectionResizeMode(1), QHeaderView::Fixed);
        QCOMPARE(dj->header()->sectionResizeMode(2), QHeaderView::Fixed);
        // Must stay at or below 42, since a header does not let a section be narrower than its
        // minimum and the two fixed columns would be widened.
        QCOMPARE(dj->header()->minimumSectionSize(), 36);

        QTreeWidget* lib = console().local_tree;
        QCOMPARE(lib->columnCount(), 5);
        QCOMPARE(lib->headerItem()->text(4), QStringLiteral("Time"));
        const int widths[] = {220, 90, 55, 55, 55};
        for (int c = 0; c < 4; ++c) // the last section stretches to the tree's width
            QCOMPARE(lib->columnWidth(c), widths[c]);
        QCOMPARE(lib->indentation(), 20);

        QTableWidget* yt = console().yt_table;
        QCOMPARE(yt->columnCount(), 2);
        QCOMPARE(yt->horizontalHeaderItem(0)->text(), QStringLiteral("Thumb"));
        // The numbers belong together: a 50x37 icon fits the 60 px column and the 45 px row with
        // 10 and 8 px to spare.
        QCOMPARE(yt->columnWidth(0), 60);
        QCOMPARE(yt->columnWidth(1), 400);
        QCOMPARE(yt->iconSize(), QSize(50, 37));
        QCOMPARE(yt->verticalHeader()->defaultSectionSize(), 45);
        QCOMPARE(yt->selectionBehavior(), QAbstractItemView::SelectRows);
        QCOMPARE(yt->selectionMode(), QAbstractItemView::SingleSelection);

        QCOMPARE(console().dj_search->placeholderText(), QStringLiteral("Search playlist..."));
        QVERIFY(console().dj_search->isClearButtonEnabled());
        QCOMPARE(console().local_search_box->placeholderText(),
                 QStringLiteral("Search local files..."));
        QCOMPARE(console().yt_search_box->placeholderText(), QStringLiteral("Search videos..."));
        QCOMPARE(console().btn_add_dj->text(), QStringLiteral("DJ SET: OFF"));
        QVERIFY(console().btn_add_dj->isCheckable() && !console().btn_add_dj->isChecked());
        QCOMPARE(console().auto_dj_btn->text(), QStringLiteral("AUTO DJ: OFF"));
        QVERIFY(console().auto_dj_btn->isCheckable());
        // One line break means the tooltip has exactly two lines.
        QCOMPARE(console().btn_vs_preview->toolTip().count('\n'), 1);
        // Holds only while nothing has written to the status bar, so this function has to run
        // before the ones that click controls.
        QCOMPARE(console().status->currentMessage(), QStringLiteral("Ready"));
        // The two decks carry different object names: the one in control at start-up is deck A,
        // and a style rule can tell it from the other by that name.
        QCOMPARE(console().deck_a->objectName(), QStringLiteral("deck_box_active"));
        QCOMPARE(console().deck_b->objectName(), QStringLiteral("deck_box"));
    }

    // The mixer's own minimum height is above the top row's cap: measured, not asserted.
    void mixer_preview_under_the_cap() {
        MixerWidget* m = console().mixer;
        // All rectangles are in window coordinates, so intersecting one with the top row gives the
        // part of it that the row leaves visible.
        const QRect top = in_window(console().top_widget);
        const QRect mixer = in_window(m);
        const QRect mirror = in_window(m->mirror_frame);
        const QRect preview = in_window(m->get_video_preview_widget());
        const QRect af = in_window(m->btn_audio_filter);
        // bottom() is y + height - 1 for both, so the difference is a plain pixel count: a row
        // ending at 300 and a mixer ending at 330 give 30 px cut off. A mixer that fits gives a
        // negative number, shown as 0.
        qInfo("top row %d px high; mixer %d px (minimum %d), %d px of it cut off by the row",
              top.height(), mixer.height(), m->minimumSizeHint().height(),
              std::max(0, mixer.bottom() - top.bottom()));
        qInfo("mixer preview: mirror frame %d px, preview surface %dx%d px, %d px of it visible",
              mirror.height(), preview.width(), preview.height(),
              preview.intersected(top).height());
        qInfo("AF button %s, %d of %d px visible", qPrintable(describe(af)),
              af.intersected(top).height(), af.height());
        const QRect info = in_window(m->track_info);
        qInfo("mixer rows: mixer %s, mirror %s, info line %s (%d px over the mirror), "
              "crossfader %s",
              qPrintable(describe(mixer)), qPrintable(describe(mirror)), qPrintable(describe(info)),
              info.intersected(mirror).height(), qPrintable(describe(in_window(m->cross))));
        // The only demands made here: the preview has a height, and at least one pixel row of it
        // lies inside the top row.
        QVERIFY(preview.height() > 0);
        QVERIFY(preview.intersected(top).height() > 0);
    }

    void sibling_panels_do_not_overlap() {
        QList<QPair<QString, QRect>> panels = {
            {"deck_a", in_window(console().deck_a)},
            {"mixer", in_window(console().mixer)},
            {"deck_b", in_window(console().deck_b)},
        };
        QLayout* bottom = console().bottom_widget->layout();
        // The count is asserted before the loop indexes the layout, because itemAt returns null
        // past the end. Taking the columns from the layout also gives their order, which their
        // shared object name could not.
        QCOMPARE(bottom->count(), 3);
        QList<QPair<QString, QRect>> columns;
        for (int i = 0; i < 3; ++i)
            columns.append({QStringLiteral("bottom column %1").arg(i),
                            in_window(bottom->itemAt(i)->widget())});
        QList<QPair<QString, QRect>> rows = {
            {"top row", in_window(console().top_widget)},
            {"bottom row", in_window(console().bottom_widget)},
            {"status bar", in_window(console().status)},
            {"menu bar", in_window(console().menu_bar)},
        };
        // Overlap is tested within a group only. Groups contain one another, as the decks and the
        // mixer lie inside the top row, so comparing across them would report overlaps that are
        // intended.
        for (const auto& group : {panels, columns, rows}) {
            for (int i = 0; i < group.size(); ++i) {
                // A collapsed panel has to be caught first: a null rectangle intersects nothing,
                // so it would pass the overlap test below.
                QVERIFY2(group[i].second.width() > 0 && group[i].second.height() > 0,
                         qPrintable(group[i].first));
                // Starting at i + 1 visits each pair once: 3 pairs for three panels, 6 for the
                // four rows.
                for (int j = i + 1; j < group.size(); ++j)
                    QVERIFY2(!group[i].second.intersects(group[j].second),
                             qPrintable(group[i].first + " " + describe(group[i].second) + " / " +
                                        group[j].first + " " + describe(group[j].second)));
            }
        }
        // Left to right in the order of the layout.
        QVERIFY(panels[0].second.right() < panels[1].second.left());
        // right() is x + width - 1, so neighbours may touch: a panel at x = 0 that is 400 px wide
        // ends at 399, and the next one may begin at 400.
        QVERIFY(panels[1].second.right() < panels[2].second.left());
        QVERIFY(columns[0].second.right() < columns[1].second.left());
        QVERIFY(columns[1].second.right() < columns[2].second.left());
        // The centre column has twice the stretch of the outer ones.
        QVERIFY(columns[1].second.width() > columns[0].second.width());
        for (DeckWidget* deck : {console().deck_a, console().deck_b})
            QVERIFY(deck->width() >= 350 && deck->width() <= 450);
    }

    // Exact counts work in both directions: a lost name leaves a skin rule without a target, and
    // an extra widget with the same name would be styled along with the intended ones.
    void object_names_present_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("count");
        QTest::newRow("dj_set_btn") << "dj_set_btn" << 1;
        QTest::newRow("auto_dj_btn") << "auto_dj_btn" << 1;
        QTest::newRow("auto_mix_btn") << "auto_mix_btn" << 1;
        QTest::newRow("bottom_panel") << "bottom_panel" << 3;
        QTest::newRow("history_box") << "history_box" << 2;
        QTest::newRow("history_list") << "history_list" << 2;
        QTest::newRow("arrow_btn") << "arrow_btn" << 6;
        QTest::newRow("delete_btn") << "delete_btn" << 2;
        QTest::newRow("karaoke_next") << "karaoke_next" << 1;
        QTest::newRow("youtube_btn") << "youtube_btn" << 1;
        QTest::newRow("right_tabs") << "right_tabs" << 1;
        QTest::newRow("karaoke_tab") << "karaoke_tab" << 1;
        QTest::newRow("karaoke_panel") << "karaoke_panel" << 1;
        QTest::newRow("add_singer_btn") << "add_singer_btn" << 1;
        QTest::newRow("mixer_box") << "mixer_box" << 1;
        QTest::newRow("crossfader") << "crossfader" << 1;
    }
    void object_names_present() {
        QFETCH(QString, name);
        QFETCH(int, count);
        // findChildren searches the whole tree below the window, so the nesting of the widgets
        // does not matter.
        QCOMPARE(console().findChildren<QWidget*>(name).size(), count);
    }

    void named_fields_are_the_named_widgets() {
        // findChild returns one match, which is conclusive for names that occur once. Comparing
        // pointers shows that the field and the name lead to the same object, not merely to a
        // similar one.
        QCOMPARE(console().findChild<QPushButton*>("dj_set_btn"), console().btn_add_dj);
        QCOMPARE(console().findChild<QPushButton*>("auto_dj_btn"), console().auto_dj_btn);
        QCOMPARE(console().findChild<QPushButton*>("auto_mix_btn"), console().btn_auto_mix);
        QCOMPARE(console().findChild<QPushButton*>("karaoke_next"), console().btn_add_url);
        QCOMPARE(console().findChild<QPushButton*>("youtube_btn"), console().btn_yt_search);
        QCOMPARE(console().findChild<QTabWidget*>("right_tabs"), console().right_tabs);
        QCOMPARE(console().findChild<QGroupBox*>("karaoke_panel"), console().karaoke_panel);
        QCOMPARE(console().findChild<QPushButton*>("add_singer_btn"), console().btn_add_singer);
        // This name belongs to two lists, and the search makes no promise about which comes first,
        // so membership is tested instead of position.
        const auto histories = console().findChildren<QListWidget*>("history_list");
        QVERIFY(histories.contains(console().dj_history_list));
        QVERIFY(histories.contains(console().karaoke_history_list));
        const auto deletes = console().findChildren<QPushButton*>("delete_btn");
        QVERIFY(deletes.contains(console().btn_dj_delete) &&
                deletes.contains(console().btn_k_delete));
        QStringList titles;
        for (QGroupBox* box : console().findChildren<QGroupBox*>("bottom_panel"))
            titles << box->title();
        // Sorted because the search follows the object tree and not the columns on screen; the
        // expected list is alphabetical for the same reason.
        titles.sort();
        QCOMPARE(titles, QStringList({"DJ PLAYLIST", "LOCAL LIBRARY", "VIDEO SEARCH"}));
    }

    void menus_in_order() {
        QStringList titles;
        for (const QAction* action : console().menu_bar->actions())
            titles << action->text();
        QCOMPARE(titles, QStringList({"MENU", "Help", "Skin"}));
        // Indexing with at() is in range because the comparison of the three titles above has
        // already ended the function if an entry were absent.
        const auto menu_of = [&](int i) { return console().menu_bar->actions().at(i)->menu(); };
        const QString sep = QString::fromUtf8("—");
        QCOMPARE(entries(menu_of(0)), QStringList({"Login...", "Tablet link...",
                                                   "QR on external screen", sep, "Log out"}));
        QCOMPARE(entries(menu_of(1)),
                 QStringList({QString::fromUtf8("🔄 Update YouTube"), sep, "About"}));
        QCOMPARE(entries(menu_of(2)),
                 QStringList({"Dark Theme", "Light Theme", "Blue Skin", "RBB Skin", sep, "Pro DJ",
                              "Glass Neon", "Minimal Dark", "Hybrid Vinyl", sep, "Neon Cyber",
                              "Midnight Purple", "Sunset Gold", "Arctic Frost"}));
        // These fields keep their own handle on entries of the first menu, so their texts are
        // checked through the fields as well as through the menu.
        QCOMPARE(console()._menu_login_action->text(), QStringLiteral("Login..."));
        QCOMPARE(console()._menu_session_action->text(), QStringLiteral("Tablet link..."));
        QVERIFY(console()._menu_qr_action->isCheckable());
        QCOMPARE(console()._menu_logout_action->text(), QStringLiteral("Log out"));
    }

    // The mode buttons' shared look: checked LOCAL/KARAOKE/PREVIEW and a held-down ADD FOLDER
    // turn cyan; a held-down checkable button does not until it is checked.
    void mode_buttons_show_the_checked_look_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("checked");
        QTest::addColumn<bool>("held");
        QTest::addColumn<bool>("cyan");
        QTest::newRow("ADD FOLDER at rest") << "ADD FOLDER" << false << false << false;
        QTest::newRow("ADD FOLDER held down") << "ADD FOLDER" << false << true << true;
        QTest::newRow("LOCAL checked") << "LOCAL" << true << false << true;
        QTest::newRow("LOCAL held down unchecked") << "LOCAL" << false << true << false;
        QTest::newRow("KARAOKE checked") << "KARAOKE" << true << false << true;
        QTest::newRow("KARAOKE at rest") << "KARAOKE" << false << false << false;
    }
    void mode_buttons_show_the_checked_look() {
        QFETCH(QString, button);
        QFETCH(bool, checked);
        QFETCH(bool, held);
        QFETCH(bool, cyan);
        QPushButton* b = button == "ADD FOLDER" ? console().btn_vs_add_folder
                         : button == "LOCAL"    ? console().btn_vs_local
                                                : console().btn_vs_karaoke;
        const QSignalBlocker block(b); // the look only, no handler
        // On ADD FOLDER this has no effect, as the button is not checkable; its cyan look can come
        // only from being held down.
        b->setChecked(checked);
        // setDown changes the drawn state without any mouse event, so the pressed look can be
        // captured while nothing is really held.
        b->setDown(held);
        const QImage image = b->grab().toImage();
        // Put back before the verdict, because a failing QVERIFY2 leaves the function at once and
        // the shared window would keep a pressed or checked button.
        b->setDown(false);
        b->setChecked(false);
        // Left edge strip inside the border, clear of the centred text.
        const QColor shown = average_color(image, QRect(3, 4, 4, image.height() - 8));
        // The style's #00a8cc is red 0, green 168, blue 204, which meets all three limits. They
        // are loose enough for an averaged strip that is not the exact colour.
        const bool looks_cyan = shown.blue() > 150 && shown.green() > 120 && shown.red() < 80;
        QVERIFY2(looks_cyan == cyan, qPrintable(shown.name()));
    }

    void fx_zone_tab_holds_the_panel() {
        QTabWidget* tabs = console().right_tabs;
        QCOMPARE(tabs->count(), 2);
        QCOMPARE(tabs->tabText(0), QString::fromUtf8("🎤 Karaoke"));
        QCOMPARE(tabs->widget(0)->objectName(), QStringLiteral("karaoke_tab"));
        QCOMPARE(tabs->tabText(1), QString::fromUtf8("🎛️ FX Zone"));
        // Checked before the lines below read through the pointer.
        QVERIFY(console().super_dj);
        QCOMPARE(tabs->widget(1), static_cast<QWidget*>(console().super_dj));
        QCOMPARE(console().super_dj->objectName(), QStringLiteral("super_dj_panel"));
        // The window's own field and the panel's field must be the same button, as the SCREEN row
        // clicks one and reads the other.
        QCOMPARE(console().btn_screen, console().super_dj->btn_screen);
        // Its overlay hosts: the mixer preview surface and the output window's container.
        QCOMPARE(console().super_dj->_camera_mixer_host.data(),
                 static_cast<QWidget*>(console().mixer->get_video_preview_widget()));
        QCOMPARE(console().super_dj->_fx_video_external_host.data(),
                 static_cast<QWidget*>(console().dual_screen->main_screen->video_container));
    }

    void video_search_fields_data() {
        QTest::addColumn<int>("folders");
        QTest::newRow("no saved folders") << 0;
        QTest::newRow("two saved folders") << 2;
    }
    void video_search_fields() {
        QFETCH(int, folders);
        const QString store =
            env().home() + QStringLiteral("/.morvelin_dj/video_search_folders.json");
        QStringList saved;
        for (int i = 0; i < folders; ++i)
            saved << env().make_dir(QStringLiteral("videos-%1").arg(i));
        // A store left from earlier would give the row without folders something to load, so each
        // row starts with none.
        QFile::remove(store);
        if (folders > 0) {
            // For two folders this builds a JSON array of two quoted paths, the comma going before
            // each entry except the first.
            QByteArray json = "[";
            for (int i = 0; i < saved.size(); ++i)
                json += (i ? ", \"" : "\"") + saved[i].toUtf8() + "\"";
            QVERIFY(write_text(store, json + "]"));
        }
        QString error;
        // The store has to be written before this call, since the window is expected to come up
        // with the folders already loaded. The window is local to the row and is destroyed at its
        // end.
        std::unique_ptr<MainWindow> fresh = open_console(QStringLiteral("vlc"), &error);
        QVERIFY2(fresh, qPrintable(error));
        // Removed as soon as the window has read it, so windows opened later do not start with
        // these folders.
        QFile::remove(store);
        QCOMPARE(fresh->video_search_folders.size(), folders);
        // The first saved folder becomes the current one; with none saved the current directory
        // stays empty.
        QCOMPARE(fresh->_vs_local_current_dir, folders ? saved.first() : QString());
        QVERIFY(!fresh->video_search_local_mode);
        QVERIFY(!fresh->video_search_karaoke_mode);
        QVERIFY(!fresh->mixer_preview_mode);
    }

    void screenshot() {
        // The variable lets a run choose where the picture goes; unset or empty, it lands in a
        // directory made by the test environment.
        QString dir = qEnvironmentVariable("MORVELIN_SCREENSHOT_DIR");
        if (dir.isEmpty()) dir = env().make_dir(QStringLiteral("screenshots"));
        QVERIFY(QDir().mkpath(dir));
        const QPixmap shot = console().grab();
        // Pixmap sizes are in device pixels, so this equality presumes a scale of 1; at a scale of
        // 2 the same window would give 2400x1400.
        QCOMPARE(shot.size(), console().size());
        const QString path = dir + QStringLiteral("/console-1200x700.png");
        QVERIFY(shot.save(path));
        qInfo("console screenshot: %s", qPrintable(path));
    }

    // Every control reaches its handler: the handler's status text and what the players do.
    void controls_reach_their_handlers_data() {
        // Each row names an action for perform, a pattern for the status bar and an effect for
        // effect_missing. An empty pattern means that the status bar is not checked and the effect
        // alone decides.
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("status_pattern");
        QTest::addColumn<QString>("effect");
        QTest::newRow("deck A PLAY") << "A play"
                                     << "^Deck 1: Playing$"
                                     << "A plays";
        QTest::newRow("deck B PLAY") << "B play"
                                     << "^Deck 2: Playing$"
                                     << "B plays";
        QTest::newRow("deck A STOP") << "A stop"
                                     << "^Deck 1: Stopped at start \\(0:00\\)$"
                                     << "A at start";
        // Two leading digits are allowed because the start is only near 10 s: from 9.9 the text
        // shows 4.9, from 10.1 it shows 5.1. The FORW, CUE and LOOP START patterns allow for the
        // same spread.
        QTest::newRow("deck A REW") << "A rew"
                                    << "^Deck 1: REW → [45]\\.\\ds$"
                                    << "A 5 s back";
        QTest::newRow("deck B FORW") << "B forw"
                                     << "^Deck 2: FORW → 1[45]\\.\\ds$"
                                     << "B 5 s on";
        QTest::newRow("deck A CUE") << "A cue"
                                    << "^Deck 1: CUE set at (9|10)\\.\\ds \\(PLAY starts here\\)$"
                                    << "A cue where it stood";
        QTest::newRow("deck B seek strip release") << "B wave 75%"
                                                   << ""
                                                   << "B at 75%";
        QTest::newRow("deck A pitch slider") << "A pitch +50"
                                             << ""
                                             << "A speed 1.25";
        QTest::newRow("crossfader left") << "crossfader -100"
                                         << ""
                                         << "A only";
        QTest::newRow("crossfader right") << "crossfader +100"
                                          << ""
                                          << "B only";
        // Anchored at the start only, so the wording after the dash is left open.
        QTest::newRow("PREVIEW") << "preview"
                                 << "^PREVIEW ON — "
                                 << "preview on";
        QTest::newRow("AF") << "AF"
                            << "^Audio Filter: MED$"
                            << "AF MED";
        QTest::newRow("FX Zone TALK") << "TALK"
                                      << "^TALK ON — music 60%$"
                                      << "both decks at 60";
        QTest::newRow("FX Zone MASTER") << "MASTER 50"
                                        << ""
                                        << "both decks at 50";
        QTest::newRow("FX Zone SCREEN") << "SCREEN"
                                        << ""
                                        << "output shown";
        QTest::newRow("FX Zone LOOP START")
            << "LOOP START"
            << "^LOOP START A @ (9|10)\\.\\d\\ds \\(Deck 1\\) — PLAY sets B$"
            << "A marked";
        QTest::newRow("AUTO MIX with both decks paused")
            << "AUTO MIX"
            << "^AUTO MIX: play one deck and load a track on the other$"
            << "no mix";
        QTest::newRow("background picture") << "background"
                                            << "^Fondo actualizado: picked\\.png$"
                                            << "background saved";
        QTest::newRow("file dropped on deck B") << "drop on B"
                                                << ""
                                                << "B holds the tone";
    }
    void controls_reach_their_handlers() {
        QFETCH(QString, action);
        QFETCH(QString, status_pattern);
        QFETCH(QString, effect);
        // Runs for the first row only. The earlier functions need no media, and the later rows
        // reuse the files and the loaded decks.
        if (_tone.isEmpty()) {
            // Thirty seconds leave room for the farthest moves in the table, to about 15 s with
            // FORW and to 22.5 s on the seek strip.
            _tone = sine_audio(env().make_dir(QStringLiteral("media")) + "/tone.mp3", 30);
            QVERIFY(!_tone.isEmpty());
            _picture = env().make_dir(QStringLiteral("pictures")) + "/picked.png";
            QImage picture(64, 36, QImage::Format_RGB32);
            picture.fill(Qt::darkGreen);
            QVERIFY(picture.save(_picture));
            for (int deck : {1, 2})
                QVERIFY(console().dual_screen->load_to_deck(deck, _tone, true, 30.0, false, true,
                                                            false));
            // mpv refuses a seek while it knows the duration but not yet a position.
            QTRY_VERIFY_WITH_TIMEOUT(player(1)->duration().value_or(0) > 1 &&
                                         player(2)->duration().value_or(0) > 1 &&
                                         player(1)->time_pos() && player(2)->time_pos(),
                                     8000);
        }
        // Done for every row, including the first, so any row can also be run alone.
        const QString unsettled = reset_decks();
        QVERIFY2(unsettled.isEmpty(), qPrintable(unsettled));
        perform(action);
        // Status and effect are polled because a handler or a player may answer only after the
        // event loop has turned. The status comes first, while the message of this action is still
        // on show.
        if (!status_pattern.isEmpty())
            QTRY_VERIFY2_WITH_TIMEOUT(QRegularExpression(status_pattern)
                                          .match(console().status->currentMessage())
                                          .hasMatch(),
                                      qPrintable(console().status->currentMessage()), 3000);
        QTRY_VERIFY2_WITH_TIMEOUT(effect_missing(effect).isEmpty(),
                                  qPrintable(effect_missing(effect)), 5000);
    }
};

MORVELIN_TEST_MAIN(TestMainWindowLayout)
#include "tst_mainwindow_layout.moc"
