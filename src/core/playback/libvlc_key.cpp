/*
 * Shifts the key by setting variables on libvlccore objects through functions looked up at run
 * time. A call writes the semitones and, for a real shift, the filter name on the player, then
 * repeats this on its current audio outputs. The player's values serve outputs opened later; the
 * children's values change what is playing now. Without the complete function table nothing is
 * touched.
 */
#include "core/playback/libvlc_key.h"

#include "core/libvlc_api.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

namespace morvelin {

namespace {

// libvlccore's variable interface of VLC 3 (vlc_common.h and vlc_variables.h).
union VlcValue {
    std::int64_t i_int;
    bool b_bool;
    float f_float;
    char* psz_string;
    void* p_address;
};
// Read directly from memory that libvlccore fills, so the order and types of the fields must match
// its own.
struct VlcList {
    int i_type;
    int i_count;
    VlcValue* p_values;
};
constexpr int kVarString = 0x0040;
constexpr int kVarFloat = 0x0050;
constexpr char kPitchFilter[] = "scaletempo_pitch";
constexpr char kPitchVar[] = "pitch-shift";

struct Core {
    int (*var_Create)(void*, const char*, int) = nullptr;
    int (*var_Type)(void*, const char*) = nullptr;
    int (*var_SetChecked)(void*, const char*, int, VlcValue) = nullptr;
    int (*var_GetChecked)(void*, const char*, int, VlcValue*) = nullptr;
    VlcList* (*vlc_list_children)(void*) = nullptr;
    void (*vlc_list_release)(VlcList*) = nullptr;
    bool ok() const {
        return var_Create && var_Type && var_SetChecked && var_GetChecked && vlc_list_children &&
               vlc_list_release;
    }
};

const Core* core() {
    // Filled once, on the first call, and the outcome holds for the rest of the process, a failed
    // lookup included.
    static const Core table = [] {
        Core c;
        const LibVlcApi* vlc = libvlc_api();
        // libvlccore is loaded with libvlc, whose handle finds its symbols too.
        void* handle = vlc ? vlc->handle : nullptr;
        if (!handle) return c;
        c.var_Create = reinterpret_cast<decltype(c.var_Create)>(::dlsym(handle, "var_Create"));
        c.var_Type = reinterpret_cast<decltype(c.var_Type)>(::dlsym(handle, "var_Type"));
        c.var_SetChecked =
            reinterpret_cast<decltype(c.var_SetChecked)>(::dlsym(handle, "var_SetChecked"));
        c.var_GetChecked =
            reinterpret_cast<decltype(c.var_GetChecked)>(::dlsym(handle, "var_GetChecked"));
        c.vlc_list_children =
            reinterpret_cast<decltype(c.vlc_list_children)>(::dlsym(handle, "vlc_list_children"));
        c.vlc_list_release =
            reinterpret_cast<decltype(c.vlc_list_release)>(::dlsym(handle, "vlc_list_release"));
        return c;
    }();
    // One missing symbol disables the whole table, so callers needn't test single pointers.
    return table.ok() ? &table : nullptr;
}

void set_semitones(const Core& c, void* object, float semitones) {
    // A type of 0 means the object has no such variable yet; it must be created before a value can
    // be set.
    if (c.var_Type(object, kPitchVar) == 0) c.var_Create(object, kPitchVar, kVarFloat);
    VlcValue value{};
    value.f_float = semitones;
    c.var_SetChecked(object, kPitchVar, kVarFloat, value);
}

bool has_pitch_filter(const Core& c, void* object) {
    VlcValue value{};
    // The string handed back is a copy owned by the caller, hence the free below, after the search
    // has finished with it.
    if (c.var_GetChecked(object, "audio-filter", kVarString, &value) != 0) return false;
    // A substring test, so the filter is also found within a chain such as
    // "equalizer:scaletempo_pitch".
    const bool has = value.psz_string && std::strstr(value.psz_string, kPitchFilter);
    std::free(value.psz_string);
    return has;
}

void set_pitch_filter(const Core& c, void* object) {
    if (c.var_Type(object, "audio-filter") == 0) c.var_Create(object, "audio-filter", kVarString);
    VlcValue value{};
    // The cast only satisfies the union's field type; libvlccore stores its own copy of the string
    // and doesn't write to this one. The value replaces the whole filter list.
    value.psz_string = const_cast<char*>(kPitchFilter);
    c.var_SetChecked(object, "audio-filter", kVarString, value);
}

} // namespace

bool vlc_key_shift_available() {
    return core() != nullptr;
}

bool vlc_set_key_shift(libvlc_media_player_t* player, double semitones) {
    const Core* c = core();
    // NaN and infinities are refused before they can reach the audio filter.
    if (!c || !player || !std::isfinite(semitones)) return false;
    const auto shift = static_cast<float>(semitones);
    // Shifts within 0.0001 semitones of zero count as none: the value is still written, which
    // brings an already loaded filter back to the recorded key, but no filter is added for it.
    const bool shifted = std::fabs(shift) > 1e-4f;
    // A media player is a libvlccore object: an audio output it opens takes its filters and the
    // shift from it.
    set_semitones(*c, player, shift);
    if (shifted && !has_pitch_filter(*c, player)) set_pitch_filter(*c, player);
    VlcList* children = c->vlc_list_children(player);
    // Without a child list the player's own variables are already set, so the shift still applies
    // to the next output.
    if (!children) return true;
    for (int i = 0; i < children->i_count; ++i) {
        void* child = children->p_values[i].p_address;
        // Every object begins with its type name.
        const char* type = child ? *static_cast<const char* const*>(child) : nullptr;
        // The list holds children of other kinds too; only audio outputs take these variables.
        if (!type || std::strcmp(type, "audio output") != 0) continue;
        set_semitones(*c, child, shift);
        // A new filter list restarts the output's filters, which then read the shift.
        if (shifted && !has_pitch_filter(*c, child)) set_pitch_filter(*c, child);
    }
    // Releasing the list also drops its hold on the children, so it must come after their last
    // use.
    c->vlc_list_release(children);
    return true;
}

} // namespace morvelin
