#pragma once
// The rules of the karaoke singer queue that need no window: the key shift and its texts, the
// row label, the entry each selection source makes, what a queue load plays, and which saved
// entries still need their video-site media fetched.

#include "core/json_file.h"
#include "core/singer.h"
#include "core/song.h"

#include <QString>
#include <functional>
#include <optional>

namespace morvelin {

constexpr double kKaraokePitchMin = -3.0;
constexpr double kKaraokePitchMax = 3.0;

// A text, number or flag of an entry; a missing key or another type reads as "", 0 or false.
QString entry_text(const ordered_json& entry, const char* key);
double entry_number(const ordered_json& entry, const char* key);
bool entry_flag(const ordered_json& entry, const char* key);

// The stored key shift moved by `delta` half tones, to the nearest multiple of 0.5 (midway goes
// to the whole number), kept within -3..+3.
double shifted_karaoke_pitch(double stored, int delta);
// "Tono: 0", "Tono: +2", "Tono: -0.5".
QString format_pitch_label(double pitch);
// The row's key text: "" for no shift, else " [+1]", " [-1.5]".
QString karaoke_key_text(double pitch);
// "1. ANA - My Song [CD+G] [+1] (+2)"; guest text without control characters.
QString karaoke_row_label(int number, const Singer& singer);

// The speed ratio of a key shift in tones: 2^(2 x tones / 12).
double karaoke_pitch_ratio(double tones);
// The deck slider's mirror of a ratio: the speed change in percent, toward zero, -100..100.
int karaoke_pitch_slider_percent(double ratio);
// The deck panel's tones text: "+1.0", "-0.5", "0".
QString karaoke_pitch_value_text(double tones);
// "[PITCH] Deck 1: +1.0 tonos (+2 st, speed=1.122)".
QString karaoke_pitch_log(int deck_num, double tones);

// The entries each selection source makes.
ordered_json karaoke_entry_from_dj_song(const Song& song);
ordered_json karaoke_entry_from_library_song(const Song& song);
// A video-search result row (its keys as the search gives them).
ordered_json karaoke_entry_from_search_row(const ordered_json& row);
// The link of a search row: its path, else webpage_url, else url.
QString search_row_link(const ordered_json& row);
// Whether a search row is a local file.
bool search_row_is_local(const ordered_json& row);
// The cache-only prefetch song of a video-site search row (none for a local row or no link).
SongPtr karaoke_search_row_prefetch(const ordered_json& row);
// A karaoke history entry queued again: the library song of that title, or an empty path.
ordered_json karaoke_entry_from_history(const QString& song_text, const Song* found);

using FileExists = std::function<bool(const QString&)>;

// What a queue load puts on the deck.
struct KaraokeLoad {
    SongPtr song;
    QString file; // what _load_track gets
    bool is_youtube = false;
    bool cached = false; // a cached file of the item exists
    QString cached_file;
};
KaraokeLoad plan_karaoke_load(const ordered_json& entry, const QString& singer_name,
                              const FileExists& exists);

// The link to prefetch for a restored entry, or none when it is no video-site item or its
// cached file is still there.
std::optional<QString> karaoke_prefetch_link(const ordered_json& entry, const FileExists& exists);
// The prefetch item of a restored entry: carries a copy of the entry.
SongPtr karaoke_prefetch_item(const ordered_json& entry, const QString& singer_name,
                              const QString& link);
// Writes a finished prefetch into its entry: direct_url and _yt_prepared, and for a file
// _yt_local_path and path.
void stamp_karaoke_entry(ordered_json& entry, const QString& result, bool is_file);

} // namespace morvelin
