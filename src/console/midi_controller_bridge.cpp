/*
 * Polls a MIDI input port and turns its messages into Qt signals. start picks a port through
 * find_ports and launches _listen_loop on a std::thread; a message read there goes through
 * _handle_msg, midi_command and _dispatch, which emits the matching signal. The two threads share
 * the atomic _stop and enabled flags, and _listener_done under _end_mutex. An earlier listener
 * must be joined before a new one starts, because start resets _stop and assigns _thread. Without
 * MORVELIN_HAVE_RTMIDI, start returns false while the mapping functions still work.
 */
#include "console/midi_controller_bridge.h"

#include "core/log.h"

#include <chrono>
#include <exception>
#include <memory>

#ifdef MORVELIN_HAVE_RTMIDI
#include <RtMidi.h>
#endif

namespace morvelin {

// Several keys may share one action: controllers 8, 9 and 21 all move the crossfader, and 1 and 19
// both set the level of deck 1.
const MidiMap DEFAULT_MAP = {
    {{MidiKind::NoteOn, 0}, {MidiAction::Play, 1}},
    {{MidiKind::NoteOn, 1}, {MidiAction::Play, 2}},
    {{MidiKind::NoteOn, 2}, {MidiAction::Cue, 1}},
    {{MidiKind::NoteOn, 3}, {MidiAction::Cue, 2}},
    {{MidiKind::NoteOn, 4}, {MidiAction::Load, 1}},
    {{MidiKind::NoteOn, 5}, {MidiAction::Load, 2}},
    {{MidiKind::NoteOn, 6}, {MidiAction::Stop, 1}},
    {{MidiKind::NoteOn, 7}, {MidiAction::Stop, 2}},
    {{MidiKind::NoteOn, 8}, {MidiAction::AutoDj, 0}},
    {{MidiKind::NoteOn, 9}, {MidiAction::Next, 0}},
    {{MidiKind::ControlChange, 1}, {MidiAction::DeckLevel, 1}},
    {{MidiKind::ControlChange, 2}, {MidiAction::DeckLevel, 2}},
    {{MidiKind::ControlChange, 7}, {MidiAction::Master, 0}},
    {{MidiKind::ControlChange, 8}, {MidiAction::Crossfader, 0}},
    {{MidiKind::ControlChange, 9}, {MidiAction::Crossfader, 0}},
    {{MidiKind::ControlChange, 10}, {MidiAction::Pitch, 1}},
    {{MidiKind::ControlChange, 11}, {MidiAction::Pitch, 2}},
    {{MidiKind::ControlChange, 19}, {MidiAction::DeckLevel, 1}},
    {{MidiKind::ControlChange, 20}, {MidiAction::DeckLevel, 2}},
    {{MidiKind::ControlChange, 21}, {MidiAction::Crossfader, 0}},
};

int midi_scaled_value(MidiAction action, int value) {
    switch (action) {
    case MidiAction::DeckLevel:
        // Multiplying before the integer division keeps the result useful: 64 gives 6400 / 127 =
        // 50 and 127 gives exactly 100, while 64 / 127 on its own would be 0.
        return value * 100 / 127;
    case MidiAction::Master:
        return value * 150 / 127;
    // C++ division truncates toward zero, as the controller's centre needs (63 and 64 give 0).
    case MidiAction::Crossfader:
    case MidiAction::Pitch:
        // 0 gives -100, 127 gives 100, and 100 gives 157.48 - 100, cut to 57.
        return static_cast<int>(value * 200.0 / 127.0 - 100.0);
    default:
        return value;
    }
}

std::optional<MidiCommand> midi_command(const MidiMap& map, const std::vector<unsigned char>& msg) {
    if (msg.size() < 3) return std::nullopt;
    // Masks off the channel: the bytes 0x93, 2, 100 count as 0x90, find {NoteOn, 2} and give Cue
    // for deck 1 with value 100.
    const int status = msg[0] & 0xF0;
    const int number = msg[1] & 0x7F;
    const int value = msg[2] & 0x7F;
    MidiKind kind;
    if (status == 0x90 && value > 0)
        kind = MidiKind::NoteOn;
    else if (status == 0xB0)
        kind = MidiKind::ControlChange;
    else
        return std::nullopt;
    const auto hit = map.find({kind, number});
    if (hit == map.end()) return std::nullopt;
    return MidiCommand{hit->second.action, hit->second.deck,
                       midi_scaled_value(hit->second.action, value)};
}

MidiControllerBridge::MidiControllerBridge(QObject* parent) : QObject(parent) {}

MidiControllerBridge::~MidiControllerBridge() {
    _stop = true;
    enabled = false;
    // No time limit here, because destroying a std::thread that is still joinable calls
    // std::terminate.
    _join_listener(false);
}

#ifdef MORVELIN_HAVE_RTMIDI
namespace {

// The systems to try in order: the default one fails outright on a machine without an ALSA
// sequencer, so each compiled system gets its turn.
std::vector<RtMidi::Api> midi_systems() {
    std::vector<RtMidi::Api> compiled;
    RtMidi::getCompiledApi(compiled);
    std::vector<RtMidi::Api> order;
    // The outer loop runs over the wanted order, so a compiled list of JACK then ALSA still comes
    // out with ALSA first.
    for (RtMidi::Api wanted : {RtMidi::LINUX_ALSA, RtMidi::UNIX_JACK})
        for (RtMidi::Api api : compiled)
            if (api == wanted) order.push_back(api);
    for (RtMidi::Api api : compiled)
        if (api != RtMidi::LINUX_ALSA && api != RtMidi::UNIX_JACK && api != RtMidi::RTMIDI_DUMMY)
            order.push_back(api);
    return order;
}

// The first system with input ports and their names; none when no system has any.
std::optional<std::pair<RtMidi::Api, QStringList>> find_ports() {
    for (RtMidi::Api api : midi_systems()) {
        // The probe only counts and names ports, and it is destroyed before the next system is
        // tried.
        try {
            RtMidiIn probe(api, "Morvelin probe");
            QStringList names;
            const unsigned count = probe.getPortCount();
            for (unsigned i = 0; i < count; ++i)
                names << QString::fromStdString(probe.getPortName(i));
            if (!names.isEmpty()) return std::make_pair(api, names);
        } catch (const std::exception&) {
            // This system is not there: the next one.
        }
    }
    return std::nullopt;
}

} // namespace
#endif

QStringList MidiControllerBridge::list_ports() {
#ifdef MORVELIN_HAVE_RTMIDI
    try {
        const auto found = find_ports();
        return found ? found->second : QStringList();
    } catch (const std::exception& e) {
        console_log(QStringLiteral("[MIDI] list ports: ") + QString::fromUtf8(e.what()));
    }
#endif
    return {};
}

bool MidiControllerBridge::start(const QString& port_name) {
    stop();
    // stop may give up after its time limit, so this join waits without one. Clearing _stop while
    // the old listener still ran would let it carry on, and assigning to a joinable std::thread
    // calls std::terminate.
    _join_listener(false);
#ifdef MORVELIN_HAVE_RTMIDI
    std::optional<std::pair<RtMidi::Api, QStringList>> found;
    try {
        found = find_ports();
    } catch (const std::exception& e) {
        console_log(QStringLiteral("[MIDI] list ports: ") + QString::fromUtf8(e.what()));
    }
    if (!found) {
        Q_EMIT status_msg(QStringLiteral("MIDI: no hay controladores conectados"));
        return false;
    }
    const QStringList& ports = found->second;
    // first() is valid because find_ports never returns an empty list of names.
    _port_name = ports.contains(port_name) ? port_name : ports.first();
    _stop = false;
    {
        std::lock_guard lock(_end_mutex);
        _listener_done = false;
    }
    // Set before the thread starts: a listener that fails at once clears the flag on its way out,
    // and setting it afterwards would leave it true with nobody listening.
    enabled = true;
    // The API travels as an int, so the header needs no RtMidi include, and the listener gets its
    // own copy of the port name.
    _thread = std::thread(&MidiControllerBridge::_listen_loop, this, static_cast<int>(found->first),
                          _port_name);
    Q_EMIT status_msg(QStringLiteral("MIDI conectado: ") + _port_name);
    console_log(QStringLiteral("[MIDI] Listening on: ") + _port_name);
    return true;
#else
    Q_UNUSED(port_name);
    Q_EMIT status_msg(QStringLiteral("MIDI: no hay controladores conectados"));
    return false;
#endif
}

void MidiControllerBridge::stop() {
    _stop = true;
    enabled = false;
    _join_listener(true);
}

bool MidiControllerBridge::listener_done() const {
    std::lock_guard lock(_end_mutex);
    return _listener_done;
}

void MidiControllerBridge::_join_listener(bool bounded) {
    if (!_thread.joinable()) return;
    if (bounded) {
        std::unique_lock lock(_end_mutex);
        // The predicate is also tested before the first wait, so a listener that has already
        // finished costs no delay. After a time-out the thread stays joinable for a later call.
        if (!_end_cv.wait_for(lock, std::chrono::seconds(1), [this] { return _listener_done; }))
            return; // still closing its port: the destructor waits for the rest
    }
    _thread.join();
}

void MidiControllerBridge::_listen_loop(int api, QString port) {
#ifdef MORVELIN_HAVE_RTMIDI
    // Only this thread opens, reads and closes the port.
    try {
        auto input = std::make_unique<RtMidiIn>(static_cast<RtMidi::Api>(api), "Morvelin");
        const unsigned count = input->getPortCount();
        // count stands for "not found". The port is looked up again by name because its index can
        // have changed since find_ports; of two ports with the same name the last one wins.
        unsigned index = count;
        for (unsigned i = 0; i < count; ++i)
            if (QString::fromStdString(input->getPortName(i)) == port) index = i;
        if (index == count) throw RtMidiError("port " + port.toStdString() + " is gone");
        input->openPort(index, "Morvelin in");
        std::vector<unsigned char> message;
        while (!_stop) {
            // getMessage does not block and leaves the vector empty once the queue is drained, so
            // a burst is handled whole before the pause.
            for (;;) {
                message.clear();
                input->getMessage(&message);
                if (message.empty()) break;
                _handle_msg(message);
            }
            // Keeps the polling from using a whole core, and sets how soon an idle loop notices
            // _stop.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        input->closePort();
    } catch (const std::exception& e) {
        const QString error = QString::fromUtf8(e.what());
        console_log(QStringLiteral("[MIDI] listen error: ") + error);
        Q_EMIT status_msg(QStringLiteral("MIDI error: ") + error);
    }
#else
    Q_UNUSED(api);
    Q_UNUSED(port);
#endif
    // Reached after a normal end and after a caught exception alike. By then input has been
    // destroyed, so _listener_done also means that the port has been released.
    enabled = false;
    std::lock_guard lock(_end_mutex);
    _listener_done = true;
    _end_cv.notify_all();
}

// Catching here keeps one failing message from ending _listen_loop, whose own catch lies outside
// its reading loop.
void MidiControllerBridge::_handle_msg(const std::vector<unsigned char>& message) {
    try {
        const std::optional<MidiCommand> command = midi_command(map, message);
        if (command) _dispatch(command->action, command->deck, command->value);
    } catch (const std::exception& e) {
        console_log(QStringLiteral("[MIDI] handle: ") + QString::fromUtf8(e.what()));
    }
}

void MidiControllerBridge::_dispatch(MidiAction action, int deck, int value) {
    switch (action) {
    case MidiAction::Play:
        Q_EMIT play_deck(deck);
        break;
    case MidiAction::Cue:
        Q_EMIT cue_deck(deck);
        break;
    case MidiAction::Load:
        Q_EMIT load_deck(deck);
        break;
    case MidiAction::Stop:
        Q_EMIT stop_deck(deck);
        break;
    case MidiAction::AutoDj:
        Q_EMIT auto_dj_toggle();
        break;
    case MidiAction::Next:
        Q_EMIT next_playlist();
        break;
    case MidiAction::DeckLevel:
        Q_EMIT volume_deck(deck, value);
        break;
    case MidiAction::Master:
        Q_EMIT master_volume(value);
        break;
    case MidiAction::Crossfader:
        Q_EMIT crossfader(value);
        break;
    case MidiAction::Pitch:
        Q_EMIT pitch_deck(deck, value);
        break;
    }
}

} // namespace morvelin
