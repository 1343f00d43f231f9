// Keyboard control mode: while it is on, every key of the application runs one entry of the key
// map; the disc sounds of the two deck panels.
#include "console/deck_widget.h"
#include "console/keyboard_map.h"
#include "console/mainwindow.h"
#include "console/mixer_widget.h"
#include "console/super_dj_widget.h"
#include "core/crash_guard.h"
#include "core/log.h"

#include <QApplication>
#include <QFileInfo>
#include <QKeyEvent>
#include <QPushButton>
#include <QSlider>
#include <QStatusBar>

namespace morvelin {

namespace {

// ShortcutOverride is the event Qt sends ahead of a press to ask whether a widget wants the key
// for itself. Counting it here lets the handlers claim the key before a menu or button shortcut
// gets it. They act on KeyPress alone, so one stroke, which sends all three types, runs its
// command once.
bool is_key_event(const QEvent* event) {
    const QEvent::Type type = event->type();
    return type == QEvent::KeyPress || type == QEvent::KeyRelease ||
           type == QEvent::ShortcutOverride;
}

QString exception_text(const std::exception& e) {
    return QString::fromUtf8(e.what());
}

} // namespace

// Turning the mode on puts this window as an event filter on the whole application, so a key
// reaches eventFilter before the widget that has the focus. If the filter could not be installed,
// event() takes the keys that reach the window itself. Both routes end in _keyboard_handle_key.
void MainWindow::_on_keyboard_toggled(bool on) {
    crash_protect(this, "_on_keyboard_toggled", [&] {
        if (on) {
            // Set before the filter is installed: if that step throws, the mode stays on with
            // _kb_filter_installed false, which is the state event() looks for.
            keyboard_control = true;
            try {
                if (!_kb_filter_installed) {
                    qApp->installEventFilter(this);
                    _kb_filter_installed = true;
                }
                setFocusPolicy(Qt::StrongFocus);
                // Takes the focus off the field or button that had it, so no text cursor is left
                // in a field that can no longer be typed into.
                if (QWidget* had = QApplication::focusWidget(); had && had != this)
                    had->clearFocus();
                setFocus(Qt::OtherFocusReason);
            } catch (const std::exception& e) {
                console_log(QStringLiteral("[KEYBOARD] install filter: ") + exception_text(e));
            }
            if (status) status->showMessage(QStringLiteral("KEYBOARD ON"));
        } else {
            // Cleared before the filter is removed. From here eventFilter passes each key on, even
            // if the removal fails.
            keyboard_control = false;
            try {
                if (_kb_filter_installed) {
                    qApp->removeEventFilter(this);
                    _kb_filter_installed = false;
                }
            } catch (const std::exception& e) {
                console_log(QStringLiteral("[KEYBOARD] remove filter: ") + exception_text(e));
            }
            if (status) status->showMessage(QStringLiteral("KEYBOARD OFF"));
        }
    });
}

// Qt calls this for the events of all the application's objects, so the test must let through
// whatever is not a key. Returning true ends the delivery there; other events go on to
// QMainWindow.
bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    try {
        // A modal dialog (the sound-effect settings, a file chooser, a message box) is being
        // typed into: its keys are the operator's words, not commands.
        if (keyboard_control && is_key_event(event) && !QApplication::activeModalWidget()) {
            // For a ShortcutOverride, accepting is the answer that matters: it tells Qt to deliver
            // the key as an ordinary press and not to fire a shortcut. Releases are swallowed too,
            // so no widget sees a release without its press.
            event->accept();
            if (event->type() == QEvent::KeyPress)
                _keyboard_handle_key(static_cast<QKeyEvent*>(event)->key());
            return true;
        }
    } catch (const std::exception& e) {
        console_log(QStringLiteral("[KEYBOARD] eventFilter: ") + exception_text(e));
    }
    return QMainWindow::eventFilter(watched, event);
}

bool MainWindow::event(QEvent* event) {
    try {
        // With the filter installed it has already taken every key before it gets here.
        if (keyboard_control && !_kb_filter_installed && is_key_event(event)) {
            event->accept();
            if (event->type() == QEvent::KeyPress)
                _keyboard_handle_key(static_cast<QKeyEvent*>(event)->key());
            return true;
        }
    } catch (const std::exception& e) {
        console_log(QStringLiteral("[KEYBOARD] event: ") + exception_text(e));
    }
    return QMainWindow::event(event);
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
    try {
        if (keyboard_control && !_kb_filter_installed) {
            event->accept();
            _keyboard_handle_key(event->key());
            return;
        }
    } catch (const std::exception& e) {
        console_log(QStringLiteral("[KEYBOARD] ") + exception_text(e));
    }
    QMainWindow::keyPressEvent(event);
}

// The deck is read once, before the switch, so one key works on one deck throughout. A key outside
// the map gives KeyAction::None and does nothing here, though its event has already been consumed
// by the caller.
void MainWindow::_keyboard_handle_key(int key) {
    crash_protect(this, "_keyboard_handle_key", [&] {
        const KeyCommand command = keyboard_command(key);
        const int deck = current_deck;
        switch (command.action) {
        case KeyAction::None:
            return;
        case KeyAction::Effect:
            if (super_dj) super_dj->_trigger_effect(command.slot);
            return;
        case KeyAction::AutoMix:
            _auto_mix();
            return;
        case KeyAction::Talk:
            if (super_dj && super_dj->btn_talk) {
                // The button is flipped first because _on_talk_over is given the new state, read
                // back from it. Without the button neither step runs.
                super_dj->btn_talk->setChecked(!super_dj->btn_talk->isChecked());
                _on_talk_over(super_dj->btn_talk->isChecked());
            }
            return;
        case KeyAction::Play:
            // P starts a deck and never pauses it.
            if (dual_screen && !dual_screen->is_deck_playing(deck)) _manual_play(deck);
            return;
        case KeyAction::Stop:
            _stop_deck(deck);
            return;
        case KeyAction::Cue:
            if (DeckWidget* panel = deck_panel(deck); panel && panel->btn_cue) {
                // _cue gets the deck number but not the new state, so the button has to be flipped
                // before the call. _midi_cue_deck keeps the same order.
                panel->btn_cue->setChecked(!panel->btn_cue->isChecked());
                _cue(deck);
            }
            return;
        case KeyAction::Forward:
            // Forward and rewind share one step length; the sign gives the direction.
            _seek_deck(deck, kKeySeekSeconds);
            return;
        case KeyAction::Rewind:
            _seek_deck(deck, -kKeySeekSeconds);
            return;
        case KeyAction::CrossLeft:
        case KeyAction::CrossRight:
            // With its signal: the crossfader handler sets the levels and may switch the deck.
            if (mixer && mixer->cross) {
                const int step = command.action == KeyAction::CrossLeft ? -kKeyCrossfaderStep
                                                                        : kKeyCrossfaderStep;
                // QSlider emits valueChanged only when the value differs, so a press at the end of
                // the travel runs no handler.
                mixer->cross->setValue(keyboard_crossfader_after(mixer->cross->value(), step));
            }
            return;
        case KeyAction::MasterUp:
        case KeyAction::MasterDown:
            if (super_dj && super_dj->master_slider) {
                QSlider* slider = super_dj->master_slider;
                const int step =
                    command.action == KeyAction::MasterUp ? kKeyMasterStep : -kKeyMasterStep;
                // The slider's own maximum is passed as the limit, so the step follows the range
                // set on the widget. _on_master_volume then gets the same number as the slider,
                // even when the limit left it unchanged.
                const int value = keyboard_master_after(slider->value(), step, slider->maximum());
                slider->setValue(value);
                _on_master_volume(value);
            }
            return;
        case KeyAction::SwitchDeck:
            _keyboard_focus_deck(deck == 1 ? 2 : 1);
            return;
        }
    });
}

// Makes one deck the target of the deck keys. Any number other than 2 means deck 1, so 0 or 7
// selects deck 1. current_deck is set first, and both panels are updated so that one at most is
// shown as active.
void MainWindow::_keyboard_focus_deck(int deck_num) {
    crash_protect(this, "_keyboard_focus_deck", [&] {
        const int deck = deck_num == 2 ? 2 : 1;
        current_deck = deck;
        if (deck_a) deck_a->set_active(deck == 1);
        if (deck_b) deck_b->set_active(deck == 2);
        if (super_dj) super_dj->set_current_deck(deck);
        if (status) status->showMessage(QString::fromUtf8("KEYBOARD control → Deck %1").arg(deck));
        console_log(QStringLiteral("[KEYBOARD] Control deck = %1").arg(deck));
    });
}

// Each deck has a fixed row in the sound-effect list, counted from zero: deck 1 uses row 20 and
// deck 2 row 21. With the FX panel present the sound is triggered there; without it this only
// reports in the status bar which file is set.
void MainWindow::_on_vinyl_sound(int deck_num) {
    try {
        const int deck = deck_num == 2 ? 2 : 1;
        const int slot = deck == 2 ? 21 : 20;
        if (super_dj) {
            const std::vector<SoundEffectSlot> own = super_dj->sound_effects;
            // The panel's own list wins when it has entries. The saved one from config is used
            // only when the panel's is empty and config exists. The normalized result is stored
            // back before the trigger, since _trigger_effect receives just a row number.
            super_dj->sound_effects = ConfigManager::_normalize_sound_effects(
                !own.empty() || !config ? own : config->sound_effects);
            super_dj->_trigger_effect(slot);
            return;
        }
        const std::vector<SoundEffectSlot> slots = ConfigManager::_normalize_sound_effects(
            config ? config->sound_effects : std::vector<SoundEffectSlot>());
        // The size is checked before indexing, so a list too short for the row counts as having no
        // file set.
        const QString file = slot < static_cast<int>(slots.size()) ? slots[slot].path : QString();
        if (!status) return;
        // A path whose file has since been moved or deleted gets the same "set audio" message as
        // an empty one.
        if (!file.isEmpty() && QFileInfo(file).isFile())
            status->showMessage(
                QStringLiteral("Deck %1 vinyl FX: %2").arg(deck).arg(QFileInfo(file).fileName()));
        else
            status->showMessage(
                QStringLiteral("Deck %1 vinyl: set audio in Sound Effects (row Deck %1)")
                    .arg(deck));
    } catch (const std::exception& e) {
        console_log(QStringLiteral("[VINYL] sound: ") + exception_text(e));
    }
}

} // namespace morvelin
