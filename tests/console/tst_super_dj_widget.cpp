// ctest-labels: engine gui
// The FX Zone panel on its own, with a real effect player (an mpv process): the layout and its
// signals, the sound-effect settings with OK and Cancel and the file they write, the effect
// volume on the player, and a dead player made anew.
#include "console/sound_effects_dialog.h"
#include "console/super_dj_widget.h"
#include "core/config_manager.h"
#include "core/json_file.h"
#include "core/playback/mpv_player.h"
#include "support/dual_screen_probe.h"
#include "support/media_fixtures.h"
#include "support/stdout_capture.h"
#include "support/test_env.h"

#include <QApplication>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTableWidget>
#include <QTimer>
#include <QMessageBox>
#include <QtTest/QtTest>

using namespace morvelin;
using namespace morvelin::test;

namespace {

// The dialog with its file chooser and warning box answered in advance.
class ScriptedDialog : public SoundEffectSettingsDialog {
public:
    using SoundEffectSettingsDialog::SoundEffectSettingsDialog;
    // Returned for each request until the test sets another path.
    QString answer;
    // Counts the notices given instead of showing them.
    int warnings = 0;

protected:
    // These two overrides stand where the real dialog would open a modal window. Without them
    // _select_file() would wait for a user, and the test with it.
    QString _ask_effect_file() override { return answer; }
    void _warn_no_row() override { ++warnings; }
};

// Runs `act` on the settings dialog once the panel has opened it.
void when_dialog_opens(std::function<void(SoundEffectSettingsDialog*)> act) {
    // Must be called before the click that opens the dialog: that click does not return until the
    // dialog closes, so the action has to come from a timer running in the dialog's own event
    // loop.
    auto* poll = new QTimer();
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, act] {
        auto* dialog = qobject_cast<SoundEffectSettingsDialog*>(QApplication::activeModalWidget());
        // With no modal window, or one of another type, the cast gives null and the timer tries
        // again 20 ms later.
        if (!dialog) return;
        // Stopped before `act` runs, because `act` may wait for events itself and the timer would
        // then fire a second time. It is deleted later and not at once, as its own slot is still
        // running and holds `act`.
        poll->stop();
        poll->deleteLater();
        act(dialog);
    });
    poll->start();
}

void set_cell(QTableWidget* table, int row, int column, const QString& text) {
    // Changes the item directly, without an editor, so the cell must already have an item.
    table->item(row, column)->setText(text);
}

ordered_json stored_effects(const QString& dir) {
    // Reads from disk and not from the ConfigManager, so it shows what was really saved.
    return read_json_file(dir + QStringLiteral("/sound_effects.json")).value;
}

} // namespace

// Qt Test calls init() and cleanup() around each slot and each data row, so every one has a panel,
// a config and an effect player of its own. Only the tone file and the engine choice are shared,
// and they are set once.
class TestSuperDjWidget : public QObject {
    Q_OBJECT

    QString _store_dir;
    // Handed to the panel as a bare pointer, so it has to outlive the panel. The order of these
    // two members gives that on destruction, and cleanup() keeps to it.
    std::unique_ptr<ConfigManager> _config;
    std::unique_ptr<SuperDJWidget> _panel;
    QString _tone;

    SuperDJWidget& panel() { return *_panel; }

private Q_SLOTS:
    void initTestCase() {
        QString error;
        // Comes before the first panel is built, since the panel starts its effect player on
        // construction.
        QVERIFY2(use_engine(QStringLiteral("mpv"), &error), qPrintable(error));
        _tone =
            sine_audio(env().make_dir(QStringLiteral("media")) + QStringLiteral("/horn.mp3"), 3);
        QVERIFY(!_tone.isEmpty());
    }

    void init() {
        _store_dir = env().make_dir(QStringLiteral("store"));
        _config = std::make_unique<ConfigManager>(_store_dir);
        _panel = std::make_unique<SuperDJWidget>(nullptr, _config.get());
        _panel->show();
        // The tests click with the mouse, which needs a window that is on screen.
        QVERIFY(QTest::qWaitForWindowExposed(_panel.get()));
    }

    void cleanup() {
        // The panel goes before the config it points to.
        _panel.reset();
        _config.reset();
    }

    void layout_and_names() {
        QCOMPARE(panel().objectName(), QStringLiteral("super_dj_panel"));
        QCOMPARE(panel().fx_buttons.size(), size_t(20));
        for (int n = 1; n <= 20; ++n) {
            // Pads are numbered from 1 in texts and tooltips and from 0 in the vector and in
            // _trigger_effect().
            QPushButton* pad = panel().fx_buttons[size_t(n - 1)];
            QCOMPARE(pad->text(), QStringLiteral("FX %1").arg(n));
            QCOMPARE(pad->toolTip(), QStringLiteral("Effect %1").arg(n));
            // The object names change after pad 10, while the theme colours change after pad 4, as
            // theme_restyles_the_pads() shows. The two groupings are independent.
            QCOMPARE(pad->objectName(),
                     n <= 10 ? QStringLiteral("fx_btn_a") : QStringLiteral("fx_btn_b"));
        }
        auto* grid = qobject_cast<QGridLayout*>(panel().fx_panel->layout());
        QVERIFY(grid);
        int row = -1, column = -1, rows = 0, columns = 0;
        // The grid is four pads wide, filled row by row: index 6 is row 6 / 4 = 1, column 6 % 4 =
        // 2, and index 19 is row 4, column 3. QPoint only packs the two numbers into one
        // comparison, column first.
        grid->getItemPosition(grid->indexOf(panel().fx_buttons[6]), &row, &column, &rows, &columns);
        QCOMPARE(QPoint(column, row), QPoint(2, 1)); // pad 7
        grid->getItemPosition(grid->indexOf(panel().fx_buttons[19]), &row, &column, &rows, &columns);
        QCOMPARE(QPoint(column, row), QPoint(3, 4)); // pad 20
        QCOMPARE(panel().fx_panel->objectName(), QStringLiteral("fx_panel"));
        QCOMPARE(panel().btn_sample_rec->objectName(), QStringLiteral("sample_rec_btn"));
        QCOMPARE(panel().btn_talk->objectName(), QStringLiteral("talk_btn"));
        QCOMPARE(panel().sample_status->text(), QString::fromUtf8("—"));
        QCOMPARE(panel().master_slider->maximum(), 150);
        QCOMPARE(panel().master_slider->value(), 100);
        QCOMPARE(panel().fx_volume_slider->value(), 100);
        QCOMPARE(panel().master_label->text(), QStringLiteral("100%"));
        QCOMPARE(panel().cam_status->text(), QStringLiteral("Camera: OFF"));
        QVERIFY(panel().btn_cam_off->isChecked());
        QCOMPARE(panel().btn_screen->text(), QStringLiteral("SCREEN"));
        QCOMPARE(panel().btn_screen->toolTip(),
                 QStringLiteral("Mostrar / ocultar pantalla externa"));
        QCOMPARE(panel().btn_settings->toolTip(), QStringLiteral("Sound effect settings"));
        QCOMPARE(panel().btn_keyboard->size(), QSize(28, 24));
        // The player process is running as soon as the panel exists, before any pad is pressed.
        QVERIFY(panel().effect_player && panel().effect_player->alive());
    }

    void buttons_reach_their_signals() {
        // Each spy has to exist before its click, as it records only what is sent after it was
        // made.
        QSignalSpy rec(&panel(), &SuperDJWidget::sample_rec_pressed);
        QSignalSpy play(&panel(), &SuperDJWidget::sample_play_pressed);
        QSignalSpy stop(&panel(), &SuperDJWidget::sample_stop_pressed);
        QSignalSpy talk(&panel(), &SuperDJWidget::talk_toggled);
        QSignalSpy keyboard(&panel(), &SuperDJWidget::keyboard_toggled);
        QSignalSpy screen(&panel(), &SuperDJWidget::screen_toggle);
        QSignalSpy qr(&panel(), &SuperDJWidget::qr_toggle);
        QSignalSpy master(&panel(), &SuperDJWidget::master_volume_changed);
        QSignalSpy camera(&panel(), &SuperDJWidget::camera_mode_changed);

        QTest::mouseClick(panel().btn_sample_rec, Qt::LeftButton);
        QCOMPARE(rec.count(), 1);
        QVERIFY(panel().btn_sample_rec->isChecked()); // toggled before the signal
        QTest::mouseClick(panel().btn_sample_play, Qt::LeftButton);
        QCOMPARE(play.count(), 1);
        QTest::mouseClick(panel().btn_sample_stop, Qt::LeftButton);
        QCOMPARE(stop.count(), 1);
        // The button is a toggle, so two clicks must send true and then false, and leave it off.
        QTest::mouseClick(panel().btn_talk, Qt::LeftButton);
        QTest::mouseClick(panel().btn_talk, Qt::LeftButton);
        QCOMPARE(talk.count(), 2);
        QCOMPARE(talk.at(0).at(0).toBool(), true);
        QCOMPARE(talk.at(1).at(0).toBool(), false);
        QTest::mouseClick(panel().btn_keyboard, Qt::LeftButton);
        QCOMPARE(keyboard.count(), 1);
        QCOMPARE(keyboard.at(0).at(0).toBool(), true);
        QTest::mouseClick(panel().btn_screen, Qt::LeftButton);
        QCOMPARE(screen.count(), 1);
        QTest::mouseClick(panel().btn_qr, Qt::LeftButton);
        QCOMPARE(qr.count(), 1);

        // A slider reports only a change of value. It stands at 100, so 120 gives exactly one
        // signal, and the label follows in the same step.
        panel().master_slider->setValue(120);
        QCOMPARE(master.count(), 1);
        QCOMPARE(master.at(0).at(0).toInt(), 120);
        QCOMPARE(panel().master_label->text(), QStringLiteral("120%"));

        QTest::mouseClick(panel().btn_cam_over, Qt::LeftButton);
        QTest::mouseClick(panel().btn_cam_over, Qt::LeftButton);
        // A second click on the mode already on is reported again, so whoever receives the signal
        // has to cope with repeats.
        QCOMPARE(camera.count(), 2);
        QCOMPARE(camera.at(1).at(0).toString(), QStringLiteral("OVER"));
        QVERIFY(panel().btn_cam_over->isChecked()); // the mode already on stays checked
        QVERIFY(!panel().btn_cam_off->isChecked() && !panel().btn_cam_full->isChecked());
        QCOMPARE(panel().current_camera_mode, QStringLiteral("OVER"));
    }

    void effect_volume_reaches_the_player_data() {
        QTest::addColumn<int>("fx");
        QTest::addColumn<double>("scale");
        QTest::addColumn<int>("volume");
        // The player's volume is the slider times the master scale, at most 150. So 50 x 1.2 gives
        // 60, 150 x 1.5 would be 225 and is held at 150, and 0 stays 0.
        QTest::newRow("FX 50 at master 120") << 50 << 1.2 << 60;
        QTest::newRow("FX 150 at master 150") << 150 << 1.5 << 150;
        QTest::newRow("FX 0") << 0 << 1.2 << 0;
    }
    void effect_volume_reaches_the_player() {
        QFETCH(int, fx);
        QFETCH(double, scale);
        QFETCH(int, volume);
        // Set before the slider moves, because the move is what sends a volume to the player,
        // worked out with the scale of that moment.
        panel()._fx_master_scale = scale;
        panel().fx_volume_slider->setValue(fx);
        QCOMPARE(panel().fx_volume_label->text(), QStringLiteral("%1%").arg(fx));
        // Rounded because the scale is a floating-point number and the product need not be exact.
        QCOMPARE(qRound(panel().effect_player->volume()), volume);
        panel().sound_effects[0].path = _tone;
        panel()._trigger_effect(0);
        // Compared again after a trigger: starting a file must not put the volume back to some
        // other value.
        QCOMPARE(qRound(panel().effect_player->volume()), volume);
    }

    void dead_effect_player_is_made_anew() {
        panel().sound_effects[1].path = _tone;
        // The cast reaches the process behind the player. Any other kind of player gives null and
        // fails the check below.
        auto* first = dynamic_cast<MPVPlayer*>(panel().effect_player.get());
        QVERIFY(first && first->_proc);
        // The process is killed from outside, as in a crash. The wait makes sure it has ended
        // before terminate() and the check that the player no longer counts as alive.
        first->_proc->kill();
        first->_proc->waitForFinished(3000);
        first->terminate();
        QVERIFY(!panel().effect_player->alive());
        // The trigger has to notice the dead player and replace it. `first` points to the old one
        // and must not be used after this line.
        panel()._trigger_effect(1);
        QVERIFY(panel().effect_player && panel().effect_player->alive());
        // A running player alone is not enough; the advancing position shows that the sound asked
        // for is played by the new one. Until a position is known, 0.0 stands in.
        QTRY_VERIFY_WITH_TIMEOUT(panel().effect_player->time_pos().value_or(0.0) > 0.1, 5000);
    }

    void effect_player_ends_with_the_panel() {
        auto* player = dynamic_cast<MPVPlayer*>(panel().effect_player.get());
        QVERIFY(player && player->_proc);
        // Copied before the panel goes, since the player that knows it goes too.
        const qint64 pid = player->_proc->processId();
        QVERIFY(pid > 0);
        QVERIFY(QFile::exists(QStringLiteral("/proc/%1").arg(pid)));
        _panel.reset();
        // Linux lists each process under /proc until it has ended and its parent has collected it,
        // so this also finds a process that was left uncollected.
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(QStringLiteral("/proc/%1").arg(pid)), 5000);
        // Builds the panel and config anew, so the slot ends with the same fixture as the others.
        init();
    }

    void triggers_outside_the_slots_do_nothing_data() {
        QTest::addColumn<int>("index");
        // The slots are numbered 0 to 21, twenty pads and two decks, so -1 and 22 are the nearest
        // values outside.
        QTest::newRow("-1") << -1;
        QTest::newRow("22") << 22;
    }
    void triggers_outside_the_slots_do_nothing() {
        QFETCH(int, index);
        StdoutCapture capture;
        panel()._trigger_effect(index);
        // Nothing printed is the sign that the trigger returned early; a video trigger, for one,
        // leaves a line in the output.
        QCOMPARE(capture.finish(), QString());
    }

    void video_pad_plays_its_sound() {
        const QString clip =
            solid_video(env().make_dir(QStringLiteral("clips")) + "/CLIP.MP4", 3, Qt::red);
        QVERIFY(!clip.isEmpty());
        panel().sound_effects[4].path = clip;
        StdoutCapture capture;
        panel()._trigger_effect(4);
        const QString out = capture.finish();
        // The volume in the line is 100 because slider and master are untouched. Only the file's
        // name is printed, without its folder.
        QVERIFY2(
            out.contains(QStringLiteral("[FX VIDEO] AUDIO via effect_player vol=100: CLIP.MP4")),
            qPrintable(out));
        QTRY_VERIFY_WITH_TIMEOUT(panel().effect_player->time_pos().value_or(0.0) > 0.1, 5000);
    }

    void settings_ok_gives_pads_and_file_the_same_names() {
        // Arranged before the click at the end of the setup; the click returns only after accept()
        // has closed the dialog, so the checks below see the finished result.
        when_dialog_opens([](SoundEffectSettingsDialog* dialog) {
            set_cell(dialog->table, 0, 1, QStringLiteral("Rock & Roll"));
            set_cell(dialog->table, 2, 1, QString()); // emptied by hand
            set_cell(dialog->table, 3, 1, QStringLiteral("  Siren  "));
            set_cell(dialog->table, 3, 2, QStringLiteral("/fx/siren.wav"));
            dialog->accept();
        });
        QTest::mouseClick(panel().btn_settings, Qt::LeftButton);

        // A button takes a single "&" as the mark of a shortcut key, so the pad's text doubles it.
        // The file and the slot keep the name as typed.
        QCOMPARE(panel().fx_buttons[0]->text(), QStringLiteral("Rock && Roll"));
        // An empty name becomes the default for that pad, here index 2 and so "FX 3", in the pad,
        // the file and the slot alike.
        QCOMPARE(panel().fx_buttons[2]->text(), QStringLiteral("FX 3"));
        QCOMPARE(panel().fx_buttons[3]->text(), QStringLiteral("Siren"));
        const ordered_json stored = stored_effects(_store_dir);
        // The two deck slots are saved along with the twenty pads.
        QCOMPARE(stored.size(), size_t(22));
        QCOMPARE(QString::fromStdString(stored[0]["name"].get<std::string>()),
                 QStringLiteral("Rock & Roll"));
        QCOMPARE(QString::fromStdString(stored[2]["name"].get<std::string>()),
                 QStringLiteral("FX 3"));
        QCOMPARE(QString::fromStdString(stored[3]["name"].get<std::string>()),
                 QStringLiteral("Siren"));
        QCOMPARE(QString::fromStdString(stored[3]["path"].get<std::string>()),
                 QStringLiteral("/fx/siren.wav"));
        QCOMPARE(panel().sound_effects[2].name, QStringLiteral("FX 3"));
        // The config's own list must follow too, and not just the file and the panel.
        QCOMPARE(_config->sound_effects[3].path, QStringLiteral("/fx/siren.wav"));

        // The next start shows the same names.
        ConfigManager reread(_store_dir);
        SuperDJWidget again(nullptr, &reread);
        QCOMPARE(again.fx_buttons[0]->text(), QStringLiteral("Rock && Roll"));
        QCOMPARE(again.fx_buttons[2]->text(), QStringLiteral("FX 3"));
    }

    // The dialog opens with no row current: a file chosen before a row is picked asks for
    // one, and pad 1 keeps its file.
    void settings_dialog_asks_for_a_row_before_a_file() {
        // currentRow() gives -1 for no row, so -2 would show that the action below did not run at
        // all.
        int current_row = -2;
        QString asked;
        when_dialog_opens([&](SoundEffectSettingsDialog* dialog) {
            // Focus arriving in the dialog could make a row current, so the row is read only once
            // a widget of the dialog has the focus.
            QTRY_VERIFY(dialog->isActiveWindow() && QApplication::focusWidget() &&
                        dialog->isAncestorOf(QApplication::focusWidget()));
            current_row = dialog->table->currentRow();
            QPushButton* select = nullptr;
            // The dialog is searched for the button by its visible text.
            for (QPushButton* button : dialog->findChildren<QPushButton*>())
                if (button->text() == QString::fromUtf8("📁 Seleccionar Archivo")) select = button;
            QVERIFY(select);
            // Whatever opens next (the notice or a file chooser) is read and closed.
            auto* poll = new QTimer();
            // A second timer, for the same reason as the first: the click on the button does not
            // return while the notice is open, so something already running has to close it.
            poll->setInterval(20);
            QObject::connect(poll, &QTimer::timeout, poll, [poll, dialog, &asked] {
                QWidget* modal = QApplication::activeModalWidget();
                // The settings dialog itself counts as the modal window until another opens on top
                // of it.
                if (!modal || modal == dialog) return;
                poll->stop();
                poll->deleteLater();
                if (auto* box = qobject_cast<QMessageBox*>(modal))
                    asked = box->windowTitle() + QStringLiteral(": ") + box->text();
                else
                    asked = QString::fromLatin1(modal->metaObject()->className());
                modal->close();
            });
            poll->start();
            QTest::mouseClick(select, Qt::LeftButton);
            // Reached only after the notice is closed. OK is pressed on purpose, since Cancel
            // would hide a file wrongly given to pad 1.
            dialog->accept();
        });
        QTest::mouseClick(panel().btn_settings, Qt::LeftButton);
        QCOMPARE(current_row, -1);
        QCOMPARE(asked, QStringLiteral("Notice: Select a row first"));
        QCOMPARE(panel().sound_effects[0].path, QString());
        QCOMPARE(panel().fx_buttons[0]->text(), QStringLiteral("FX 1"));
    }

    void settings_cancel_changes_nothing() {
        const QByteArray before = read_all(_store_dir + QStringLiteral("/sound_effects.json"));
        // The panel's start has already written the file. Without this check two missing files
        // would compare as equal and the test would prove nothing.
        QVERIFY(!before.isEmpty());
        when_dialog_opens([](SoundEffectSettingsDialog* dialog) {
            set_cell(dialog->table, 0, 1, QStringLiteral("Changed"));
            set_cell(dialog->table, 0, 2, QStringLiteral("/fx/changed.mp3"));
            dialog->reject();
        });
        QTest::mouseClick(panel().btn_settings, Qt::LeftButton);
        QCOMPARE(panel().fx_buttons[0]->text(), QStringLiteral("FX 1"));
        QCOMPARE(panel().sound_effects[0].path, QString());
        QCOMPARE(read_all(_store_dir + QStringLiteral("/sound_effects.json")), before);
    }

    void dialog_rows() {
        std::vector<SoundEffectSlot> slots = default_sound_effects();
        slots[20].path = QStringLiteral("/fx/scratch.wav");
        // Not shown: the test calls the dialog's methods directly and reads the table.
        ScriptedDialog dialog(slots);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Sound Effects Settings"));
        QTableWidget* table = dialog.table;
        QCOMPARE(table->rowCount(), 22);
        QCOMPARE(table->item(0, 0)->text(), QStringLiteral("1"));
        QCOMPARE(table->item(20, 0)->text(), QStringLiteral("D1"));
        QCOMPARE(table->item(21, 0)->text(), QStringLiteral("D2"));
        // The number column is fixed, and so are the names of the deck rows; a pad's name and the
        // file column can be edited.
        QVERIFY(!(table->item(5, 0)->flags() & Qt::ItemIsEditable));
        QVERIFY(table->item(5, 1)->flags() & Qt::ItemIsEditable);
        QVERIFY(!(table->item(20, 1)->flags() & Qt::ItemIsEditable));
        QVERIFY(table->item(20, 2)->flags() & Qt::ItemIsEditable);

        // No row: a notice, nothing asked.
        dialog.answer = QStringLiteral("/fx/unused.wav");
        dialog._select_file();
        QCOMPARE(dialog.warnings, 1);

        // A row whose name was emptied takes the file's name without its extension.
        table->setCurrentCell(6, 1);
        table->item(6, 1)->setText(QString());
        dialog.answer = QStringLiteral("/fx/air.horn.mp3");
        dialog._select_file();
        QCOMPARE(table->item(6, 2)->text(), QStringLiteral("/fx/air.horn.mp3"));
        // Only the last ending is removed, so the first dot in "air.horn.mp3" stays.
        QCOMPARE(table->item(6, 1)->text(), QStringLiteral("air.horn"));
        // A named row keeps its name.
        table->setCurrentCell(7, 2);
        dialog._select_file();
        // The default "FX 8" counts as a name; only an empty cell is filled from the file.
        QCOMPARE(table->item(7, 1)->text(), QStringLiteral("FX 8"));

        // Clearing D1 keeps "Deck 1" and empties its file; clearing a pad gives "FX <n>".
        table->setCurrentCell(20, 2);
        dialog._clear_selection();
        QCOMPARE(table->item(20, 1)->text(), QStringLiteral("Deck 1"));
        QCOMPARE(table->item(20, 2)->text(), QString());
        table->setCurrentCell(6, 1);
        dialog._clear_selection();
        QCOMPARE(table->item(6, 1)->text(), QStringLiteral("FX 7"));

        // Reads the edits back as slots: row 7 has the file chosen above, and deck 2, which was
        // not touched, keeps its name.
        const std::vector<SoundEffectSlot> edited = dialog.get_sound_effects();
        QCOMPARE(edited.size(), size_t(22));
        QCOMPARE(edited[7].path, QStringLiteral("/fx/air.horn.mp3"));
        QCOMPARE(edited[21].name, QStringLiteral("Deck 2"));
    }

    void theme_restyles_the_pads() {
        // The theme has one colour, so the others come from the panel's defaults: #e74c3c for the
        // second pad group and #1a1a1a in the panel's own sheet. Indexes 3 and 4 are the pads on
        // either side of the change of group.
        panel().apply_theme({{QStringLiteral("fx_a"), QStringLiteral("#123456")}});
        QVERIFY(panel().fx_buttons[3]->styleSheet().contains(QStringLiteral("#123456")));
        QVERIFY(panel().fx_buttons[4]->styleSheet().contains(QStringLiteral("#e74c3c")));
        QVERIFY(panel().styleSheet().contains(QStringLiteral("#1a1a1a")));
    }
};

MORVELIN_TEST_MAIN(TestSuperDjWidget)
#include "tst_super_dj_widget.moc"
