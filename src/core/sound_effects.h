#pragma once
// The sound-effect slots: 20 pads and the two deck vinyl-click sounds, and the normaliser that
// brings any stored list (older 10- and 14-slot layouts included) to exactly 22 slots.

#include "core/json_file.h"

#include <QString>
#include <vector>

namespace morvelin {

inline constexpr int sound_effect_pad_count = 20;
inline constexpr int sound_effect_slot_count = 22;
inline constexpr int sound_effect_deck1_slot = 20;
inline constexpr int sound_effect_deck2_slot = 21;

struct SoundEffectSlot {
    QString name;
    QString path; // empty when the slot holds no sound

    ordered_json to_dict() const;
    bool operator==(const SoundEffectSlot&) const = default;
};

// "FX <n>" for the pads (index 0 is "FX 1"), "Deck 1" and "Deck 2" for slots 20 and 21.
QString default_sound_effect_name(int index);

// The 22 default slots, all without sound.
std::vector<SoundEffectSlot> default_sound_effects();

// Any stored value (a list of {"name", "path"} maps, or anything else, counted as no list)
// to 22 slots. Never throws.
std::vector<SoundEffectSlot> normalize_sound_effects(const ordered_json& stored);
std::vector<SoundEffectSlot> normalize_sound_effects(const std::vector<SoundEffectSlot>& list);

ordered_json sound_effects_to_json(const std::vector<SoundEffectSlot>& list);

} // namespace morvelin
