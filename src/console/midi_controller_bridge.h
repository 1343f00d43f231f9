#pragma once
// A USB DJ controller through RtMidi: the first input port, read on a thread of its own, mapped
// through a fixed note-on and control-change map to signals the window gets on its own thread.

#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace morvelin {

enum class MidiAction { Play, Cue, Load, Stop, AutoDj, Next, DeckLevel, Master, Crossfader, Pitch };

struct MidiMapEntry {
    MidiAction action;
    int deck = 0; // 0: none
};

enum class MidiKind { NoteOn, ControlChange };

// (message kind, note or controller number) -> entry. The channel is ignored.
using MidiMap = std::map<std::pair<MidiKind, int>, MidiMapEntry>;
extern const MidiMap DEFAULT_MAP;

struct MidiCommand {
    MidiAction action;
    int deck = 0;
    int value = 0; // scaled: 0..100 deck level, 0..150 master, -100..100 crossfader and pitch
};

// The scaled value of a control-change value 0..127 for an action (whole parts, truncated
// toward zero); note actions keep the value as it is.
int midi_scaled_value(MidiAction action, int value);

// What a raw message asks for: a note-on with velocity above 0 or a control change that the
// map holds; none for everything else (note-off, velocity 0, other messages, short messages).
std::optional<MidiCommand> midi_command(const MidiMap& map, const std::vector<unsigned char>& msg);

class MidiControllerBridge : public QObject {
    Q_OBJECT
public:
    explicit MidiControllerBridge(QObject* parent = nullptr);
    // Stops the listener and waits for it, so it never runs over a freed bridge.
    ~MidiControllerBridge() override;

    // The input port names of the first MIDI system that answers with ports (ALSA, then JACK);
    // empty on failure.
    static QStringList list_ports();
    // Stops a running listener, then listens on `port_name` when listed, else on the first port.
    bool start(const QString& port_name = QString());
    // Asks the listener to end and waits up to 1 s for it; the destructor waits for the rest.
    void stop();

    // One raw message as the listener read it (also the entry point of the tests).
    void _handle_msg(const std::vector<unsigned char>& message);
    void _dispatch(MidiAction action, int deck, int value);

    bool is_enabled() const { return enabled.load(); }
    // No listener runs, or the running one has ended (closed its port and let go of the bridge).
    bool listener_done() const;
    QString port_name() const { return _port_name; }

    std::atomic<bool> enabled{false};
    MidiMap map = DEFAULT_MAP;

Q_SIGNALS:
    void play_deck(int deck);
    void cue_deck(int deck);
    void stop_deck(int deck);
    void load_deck(int deck);
    void crossfader(int value);
    void volume_deck(int deck, int level);
    void pitch_deck(int deck, int value);
    void master_volume(int level);
    void auto_dj_toggle();
    void next_playlist();
    void status_msg(const QString& text);

private:
    void _listen_loop(int api, QString port);
    void _join_listener(bool bounded);

    std::thread _thread;
    std::atomic<bool> _stop{false};
    QString _port_name;
    // The listener's end, so stop can wait for it with a time limit.
    mutable std::mutex _end_mutex;
    std::condition_variable _end_cv;
    bool _listener_done = true;
};

} // namespace morvelin
