#pragma once
// The rules of the DJ and karaoke history lists that need no window: the rows shown, the
// duration a recorded song is stamped with, and which song a DJ history entry restores.
// The entries are the stored maps of ConfigManager (oldest first); the rule that two loads of
// one song within 8 s make one entry belongs to ConfigManager::add_to_dj_history.

#include "core/json_file.h"
#include "core/song.h"

#include <QMap>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

namespace morvelin {

using FileExists = std::function<bool(const QString&)>;

// Each list shows this many of the newest entries.
inline constexpr int kHistoryRowsShown = 50;

struct HistoryRow {
    QString text;
    int index = -1; // of the entry in the whole history, stored as the row's user-role data
};

// "HH:MM:SS" (24-hour clock) of an ISO date and time as written; the first 19 characters of a
// date that cannot be read; "--:--:--" for an empty one.
QString history_time_stamp(const QString& date);
// "[<stamp>] <title>", then " - <artist>" unless the artist is empty, "Unknown" or "unknown";
// a missing or empty title reads "Unknown". Control characters are left out.
QString dj_history_row_text(const ordered_json& entry);
// "[<stamp>] <singer>: <song>", a missing or empty singer or song reading "Unknown".
QString karaoke_history_row_text(const ordered_json& entry);
// The newest kHistoryRowsShown entries, newest first.
std::vector<HistoryRow> dj_history_rows(const std::vector<ordered_json>& history);
std::vector<HistoryRow> karaoke_history_rows(const std::vector<ordered_json>& history);

// A song without a duration takes the known duration (above 0) of the first deck that holds
// this very song object. True when it was stamped.
bool stamp_known_duration(const SongPtr& song, const QMap<int, double>& known_durations,
                          const QMap<int, SongPtr>& deck_songs);

// An entry's path: its "path", else "file", else "filepath", trimmed.
QString history_entry_path(const ordered_json& entry);

enum class HistoryMatch { library_path, library_title_artist, new_song };

struct HistoryRestore {
    SongPtr song; // to insert at the head of the DJ playlist
    HistoryMatch match = HistoryMatch::new_song;
    bool path_replaced = false; // the library song now points at the entry's path
};

// The song a double-click on the DJ history row of `index` restores; none for an index outside
// the history. First the library song with exactly the entry's path; else the first with
// exactly its title and artist, which takes the entry's path when its own file is gone (never
// a path another library song holds); else a new song from the entry (a video-site link
// becomes source "youtube" with that page link; a CD+G pair is marked). A library song is
// changed in place: call it inside ConfigManager::with_songs.
std::optional<HistoryRestore> restore_history_entry(const std::vector<ordered_json>& history,
                                                    int index, std::vector<SongPtr>& library,
                                                    const FileExists& exists);
// "Restored from history: <title, first 30 characters>".
QString history_restore_status(const Song& song);

} // namespace morvelin
