#pragma once
// The fixed key map of keyboard control mode and the bounds of the keys that move a slider.

namespace morvelin {

enum class KeyAction {
    None,
    Effect, // a sound-effect slot
    AutoMix,
    Talk, // turn TALK over, then talk-over
    Play, // PLAY on the control deck unless it plays (never pauses)
    Stop,
    Cue,     // turn CUE over, then CUE
    Forward, // +5 s
    Rewind,  // -5 s
    CrossLeft,
    CrossRight,
    MasterUp,
    MasterDown,
    SwitchDeck, // the other deck becomes the control deck
};

struct KeyCommand {
    KeyAction action = KeyAction::None;
    int slot = -1; // the sound-effect slot for Effect
};

inline constexpr int kKeyCrossfaderStep = 10;
inline constexpr int kKeyMasterStep = 5;
inline constexpr double kKeySeekSeconds = 5.0;

// The entry of a Qt key code (the keypad's keys give the same codes); None for every other key.
KeyCommand keyboard_command(int qt_key);

// The crossfader after a Left (-10) or Right (+10), kept within -100..100.
int keyboard_crossfader_after(int value, int step);

// The MASTER slider after an Up (+5) or Down (-5): not below 0 and not above 150, or 100 when the
// slider cannot reach 150.
int keyboard_master_after(int value, int step, int slider_maximum);

} // namespace morvelin
