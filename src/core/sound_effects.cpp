/*
 * Turns a stored sound-effect list of uncertain shape into a full row of sound_effect_slot_count
 * slots. normalize_sound_effects first widens older layouts, then lays the usable entries over the
 * defaults. Slots are matched by position, not by name, so the widening must come before the copy.
 */
#include "core/sound_effects.h"

namespace morvelin {

namespace {

QString element_name(const ordered_json& element) {
    if (!element.is_object()) return QString();
    const auto name = element.find("name");
    if (name == element.end()) return QString();
    if (name->is_string()) return QString::fromStdString(name->get<std::string>());
    if (name->is_number()) return QString::fromStdString(name->dump());
    return QString();
}

QString element_path(const ordered_json& element) {
    const auto path = element.find("path");
    if (path == element.end()) return QString();
    // Unlike a name, a numeric path is not converted and counts as empty.
    if (path->is_string()) return QString::fromStdString(path->get<std::string>());
    return QString();
}

// Reads two elements, so first + 1 must lie inside the list; the callers test the size beforehand.
// One matching name is enough, so a pair with one renamed deck is still recognised.
bool names_deck_pair(const ordered_json& list, size_t first) {
    const QString a = element_name(list[first]);
    const QString b = element_name(list[first + 1]);
    return a.contains(QLatin1String("Deck")) || b.contains(QLatin1String("Deck")) ||
           a == QLatin1String("D1") || b == QLatin1String("D2");
}

// Inserts empty pads "FX <from>".."FX <to>" before index `at`.
void insert_pads(ordered_json& list, size_t at, int from, int to) {
    ordered_json pads = ordered_json::array();
    for (int n = from; n <= to; ++n)
        pads.push_back(
            ordered_json{{"name", QStringLiteral("FX %1").arg(n).toStdString()}, {"path", ""}});
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), pads.begin(), pads.end());
}

} // namespace

ordered_json SoundEffectSlot::to_dict() const {
    return ordered_json{{"name", name.toStdString()}, {"path", path.toStdString()}};
}

QString default_sound_effect_name(int index) {
    if (index == sound_effect_deck1_slot) return QStringLiteral("Deck 1");
    if (index == sound_effect_deck2_slot) return QStringLiteral("Deck 2");
    // Indexes are zero-based and labels one-based: index 0 is "FX 1".
    return QStringLiteral("FX %1").arg(index + 1);
}

std::vector<SoundEffectSlot> default_sound_effects() {
    std::vector<SoundEffectSlot> slots;
    for (int i = 0; i < sound_effect_slot_count; ++i)
        slots.push_back({default_sound_effect_name(i), QString()});
    return slots;
}

std::vector<SoundEffectSlot> normalize_sound_effects(const ordered_json& stored) {
    // A non-array counts as empty and yields all defaults; the list is a copy because pads are
    // inserted into it.
    ordered_json list = stored.is_array() ? stored : ordered_json::array();
    // The 8-pad layout kept its two deck sounds in slots 8 and 9, the 12-pad one in 12 and 13.
    if (list.size() == 10 && names_deck_pair(list, 8)) insert_pads(list, 8, 9, 12);
    // Not an else: a 10-entry deck list has grown to 14 above with its decks at 12 and 13, passes
    // this test too, and ends with 22 entries and the decks at 20 and 21.
    if (list.size() == 14 && names_deck_pair(list, 12)) insert_pads(list, 12, 13, 20);

    std::vector<SoundEffectSlot> slots = default_sound_effects();
    // A short list leaves the remaining slots at their defaults, and extra entries are ignored.
    for (int i = 0; i < sound_effect_slot_count && static_cast<size_t>(i) < list.size(); ++i) {
        const ordered_json& element = list[static_cast<size_t>(i)];
        if (!element.is_object()) continue;
        QString name = element_name(element);
        if (name.isEmpty()) name = default_sound_effect_name(i);
        name = name.trimmed();
        // Deck slots don't keep a generic pad name: "FX 3" or a blank turns back into the deck's
        // own name, while the path is kept.
        if ((i == sound_effect_deck1_slot || i == sound_effect_deck2_slot) &&
            (name.isEmpty() || name.startsWith(QLatin1String("FX "))))
            name = default_sound_effect_name(i);
        slots[static_cast<size_t>(i)] = {name, element_path(element)};
    }
    return slots;
}

std::vector<SoundEffectSlot> normalize_sound_effects(const std::vector<SoundEffectSlot>& slots) {
    // Going through JSON puts in-memory slots under the same rules as stored ones.
    return normalize_sound_effects(sound_effects_to_json(slots));
}

ordered_json sound_effects_to_json(const std::vector<SoundEffectSlot>& slots) {
    ordered_json list = ordered_json::array();
    for (const SoundEffectSlot& slot : slots)
        list.push_back(slot.to_dict());
    return list;
}

} // namespace morvelin
