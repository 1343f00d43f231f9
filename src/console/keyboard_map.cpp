/*
 * Maps Qt key codes to console commands and computes the clamped slider values for keyboard steps.
 * It keeps no state: the caller passes in the current value and applies the result.
 */
#include "console/keyboard_map.h"

#include <Qt>
#include <algorithm>

namespace morvelin {

namespace {
// "/" and "*" play the two deck discs' sounds, as the keyboard button's tooltip tells.
constexpr int kVinylSlotDeck1 = 20;
constexpr int kVinylSlotDeck2 = 21;
} // namespace

KeyCommand keyboard_command(int qt_key) {
    // Qt numbers the digit keys in sequence, so key 7 gives effect index 6. Key 0 follows 9 on the
    // keyboard and takes index 9 below.
    if (qt_key >= Qt::Key_1 && qt_key <= Qt::Key_9) return {KeyAction::Effect, qt_key - Qt::Key_1};
    switch (qt_key) {
    case Qt::Key_0:
        return {KeyAction::Effect, 9};
    case Qt::Key_Minus:
        return {KeyAction::Effect, 10};
    // Plus and equals share one key on many layouts, so the effect plays with or without Shift.
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        return {KeyAction::Effect, 11};
    case Qt::Key_Slash:
        return {KeyAction::Effect, kVinylSlotDeck1};
    case Qt::Key_Asterisk:
        return {KeyAction::Effect, kVinylSlotDeck2};
    case Qt::Key_A:
        return {KeyAction::AutoMix};
    case Qt::Key_T:
        return {KeyAction::Talk};
    case Qt::Key_P:
        return {KeyAction::Play};
    case Qt::Key_S:
        return {KeyAction::Stop};
    case Qt::Key_C:
        return {KeyAction::Cue};
    case Qt::Key_F:
        return {KeyAction::Forward};
    case Qt::Key_R:
        return {KeyAction::Rewind};
    case Qt::Key_Left:
        return {KeyAction::CrossLeft};
    case Qt::Key_Right:
        return {KeyAction::CrossRight};
    case Qt::Key_Up:
        return {KeyAction::MasterUp};
    case Qt::Key_Down:
        return {KeyAction::MasterDown};
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return {KeyAction::SwitchDeck};
    default:
        return {};
    }
}

int keyboard_crossfader_after(int value, int step) {
    return std::clamp(value + step, -100, 100);
}

int keyboard_master_after(int value, int step, int slider_maximum) {
    // The top is 100 or 150, nothing between: from 98, a step of 5 gives 100 with a slider maximum
    // of 120, but 103 with 150.
    const int top = slider_maximum < 150 ? 100 : 150;
    return std::clamp(value + step, 0, top);
}

} // namespace morvelin
