// The MIDI controller: the bridge made at start-up with its signals on the window's handlers.
#include "autodj/dj_list_view.h"
#include "console/deck_widget.h"
#include "console/mainwindow.h"
#include "console/midi_controller_bridge.h"
#include "console/mixer_widget.h"
#include "core/crash_guard.h"
#include "core/discovery.h"
#include "core/log.h"
#include "core/text_utils.h"
#include "library/library_item_data.h"

#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QStatusBar>
#include <QTreeWidget>
#include <algorithm>

namespace morvelin {

namespace {

// Control characters go before the cut, so they don't use up any of the 30 places. Counting code
// points rather than QChars keeps a character such as an emoji from being split in half. A null
// song gives an empty title.
QString short_title(const SongPtr& song) {
    return truncate_code_points(strip_control_characters(song ? song->title : QString()), 30);
}

// Runs a handler, logging its failure with its tag ("[MIDI] play: ...").
template <typename F> void midi_guard(const char* tag, F&& work) {
    // The handlers run from Qt's event loop, which an exception must not cross, so a
    // std::exception ends here as a log line.
    try {
        work();
    } catch (const std::exception& e) {
        console_log(
            QStringLiteral("[MIDI] %1: %2").arg(QLatin1String(tag), QString::fromUtf8(e.what())));
    }
}

} // namespace

// Builds the bridge, connects its signals, then opens a port, in that order, so that no message
// arrives before its handler is connected. Afterwards midi is null if the library is missing or
// set-up failed.
void MainWindow::_init_midi_controller() {
    midi = nullptr;
    if (!tools().MIDI_AVAILABLE) {
        console_log(QStringLiteral(
            "[MIDI] The MIDI input library (RtMidi) is not installed: MIDI control is off"));
        return;
    }
    try {
        // The window is the parent, so Qt deletes the bridge along with it.
        auto* bridge = new MidiControllerBridge(this);
        // The listener emits from its own thread: every handler runs here, on the GUI thread.
        constexpr auto queued = Qt::QueuedConnection;
        connect(bridge, &MidiControllerBridge::play_deck, this, &MainWindow::_midi_play_deck,
                queued);
        connect(bridge, &MidiControllerBridge::cue_deck, this, &MainWindow::_midi_cue_deck, queued);
        connect(bridge, &MidiControllerBridge::stop_deck, this, &MainWindow::_stop_deck, queued);
        connect(bridge, &MidiControllerBridge::load_deck, this, &MainWindow::_midi_load_deck,
                queued);
        connect(bridge, &MidiControllerBridge::crossfader, this, &MainWindow::_midi_crossfader,
                queued);
        connect(bridge, &MidiControllerBridge::volume_deck, this, &MainWindow::_midi_volume_deck,
                queued);
        connect(bridge, &MidiControllerBridge::pitch_deck, this, &MainWindow::_midi_pitch_deck,
                queued);
        // Passing the window as the context object places the queued lambda on its thread, and
        // drops the connection when the window is destroyed.
        connect(
            bridge, &MidiControllerBridge::master_volume, this,
            [this](int level) { _on_master_volume(level); }, queued);
        connect(bridge, &MidiControllerBridge::auto_dj_toggle, this,
                &MainWindow::_midi_toggle_auto_dj, queued);
        connect(bridge, &MidiControllerBridge::next_playlist, this,
                &MainWindow::_midi_next_playlist, queued);
        connect(
            bridge, &MidiControllerBridge::status_msg, this,
            [this](const QString& text) {
                if (status) status->showMessage(text);
            },
            queued);
        // Stored before start(), so that the catch below can dispose of the bridge if opening the
        // port throws.
        midi = bridge;
        // Only the first port listed is opened. With none, the bridge stays connected but not
        // started, and midi is still not null.
        const QStringList ports = MidiControllerBridge::list_ports();
        if (!ports.isEmpty())
            bridge->start(ports.first());
        else
            console_log(QString::fromUtf8(
                "[MIDI] Ningún puerto MIDI detectado (conecta el controlador y reinicia)"));
    } catch (const std::exception& e) {
        console_log(QStringLiteral("[MIDI] init error: ") + QString::fromUtf8(e.what()));
        if (midi) midi->deleteLater();
        midi = nullptr;
    }
}

void MainWindow::_midi_play_deck(int deck_num) {
    // Unlike the keyboard's P, this does not ask is_deck_playing first, so _manual_play is also
    // called for a deck that is already playing.
    midi_guard("play", [&] { _manual_play(deck_num); });
}

void MainWindow::_midi_cue_deck(int deck_num) {
    midi_guard("cue", [&] {
        DeckWidget* panel = deck_panel(deck_num);
        if (!panel || !panel->btn_cue) return;
        panel->btn_cue->setChecked(!panel->btn_cue->isChecked());
        _cue(deck_num);
    });
}

// Looks for a song in three places, in order: the row selected in the DJ list,
// selected_dj_song_index(), then the current row of the local library tree. The first song found
// is loaded and the search ends.
void MainWindow::_midi_load_deck(int deck_num) {
    midi_guard("load", [&] {
        int index = -1;
        if (dj_list) index = dj_list->row_index(dj_list->selected_row());
        if (index < 0) index = selected_dj_song_index();
        const QString loaded = QString::fromUtf8("MIDI Load → Deck %1: %2");
        if (index >= 0 && index < dj_playlist.size()) {
            const SongPtr song = dj_playlist.at(index);
            if (song) {
                // A direct URL is preferred to the path when the song has both.
                const QString source = !song->direct_url.isEmpty() ? song->direct_url : song->path;
                _load_track(deck_num, source, song, false, false);
                // The title is filled in last, so a "%1" inside it is shown as written and not
                // taken for a placeholder.
                if (status) status->showMessage(loaded.arg(deck_num).arg(short_title(song)));
                return;
            }
        }
        QTreeWidgetItem* row = local_tree ? local_tree->currentItem() : nullptr;
        // A top-level row has no parent and is passed over.
        if (row && row->parent() && config) {
            const LibraryItemData data = LibraryItemData::of(row);
            if (data.kind == LibraryItemData::Kind::song_id && !data.value.isEmpty()) {
                // The row carries only the song's id, so the song itself is looked up in config.
                // An id no longer in the list gives a null SongPtr, and the operator is asked to
                // select a song.
                const SongPtr song = config->with_songs([&](std::vector<SongPtr>& songs) {
                    for (const SongPtr& s : songs)
                        if (s && s->id == data.value) return s;
                    return SongPtr();
                });
                if (song) {
                    _load_track(deck_num, song->path, song, false, false);
                    if (status) status->showMessage(loaded.arg(deck_num).arg(short_title(song)));
                    return;
                }
            }
        }
        if (status) status->showMessage(QStringLiteral("MIDI Load: select a song first"));
    });
}

void MainWindow::_midi_crossfader(int value) {
    midi_guard("xf", [&] {
        const int clamped = std::clamp(value, -100, 100);
        if (mixer && mixer->cross) {
            // With its signals blocked the slider moves without running its own handler, and
            // _on_crossfade is called once below. That call is also made when there is no mixer or
            // the value is unchanged. A value of 130 becomes 100 for both.
            const QSignalBlocker quiet(mixer->cross);
            mixer->cross->setValue(clamped);
        }
        _on_crossfade(clamped);
    });
}

void MainWindow::_midi_volume_deck(int deck_num, int level) {
    midi_guard("vol", [&] {
        if (dual_screen) dual_screen->set_deck_volume(deck_num, level);
    });
}

void MainWindow::_midi_pitch_deck(int deck_num, int value) {
    midi_guard("pitch", [&] {
        // The panel's own handler changes the deck's speed and its BPM label.
        DeckWidget* panel = deck_panel(deck_num);
        // QSlider limits the value to its range and emits valueChanged only on a change, so
        // repeating the same position does nothing.
        if (panel && panel->pitch_slider) panel->pitch_slider->setValue(value);
    });
}

void MainWindow::_midi_toggle_auto_dj() {
    midi_guard("autodj", [&] {
        if (!auto_dj_btn) return;
        // The button holds the on/off state, so it is flipped first and its new state handed to
        // _toggle_auto_dj.
        auto_dj_btn->setChecked(!auto_dj_btn->isChecked());
        _toggle_auto_dj(auto_dj_btn->isChecked());
    });
}

void MainWindow::_midi_next_playlist() {
    midi_guard("next", [&] {
        if (dj_playlist.empty()) return;
        // Songs A, B, C become B, C, A, and the message names B. No deck is loaded here. The empty
        // list is turned away above because at(0) needs a song.
        dj_playlist.move_head_to_end();
        _refresh_dj_list();
        if (status)
            status->showMessage(QStringLiteral("MIDI Next: ") + short_title(dj_playlist.at(0)));
    });
}

} // namespace morvelin
