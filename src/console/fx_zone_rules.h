#pragma once
// The FX Zone's rules that need no widget: the text a pad shows for its slot's name, which slot
// files are video effects, and the console line of a trigger.

#include "core/sound_effects.h"

#include <QString>
#include <vector>

namespace morvelin {

// A slot name as a button shows it: control characters dropped, and "&" doubled so that Qt
// shows it instead of taking it as a shortcut mark.
QString pad_text(const QString& name);

// Files that play as a picture-in-picture video effect (by lower-cased extension).
bool is_video_effect_path(const QString& path);

// "[SUPER DJ] Efecto <n>: <name> | <first 80 characters of the path, or "(sin archivo)">".
QString effect_trigger_log_line(int index, const QString& name, const QString& path);

// The slot's name, "FX <n>" when it has none.
QString effect_slot_name(const std::vector<SoundEffectSlot>& slots, int index);

} // namespace morvelin
