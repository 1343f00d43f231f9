#pragma once
// DjPlaylist: the DJ playlist in play order with the operator's selection, which follows the
// selected entry through every change; and the rules its panel draws, filters, drops and loads by.

#include "core/json_file.h"
#include "core/song.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

class QUrl;

namespace morvelin {

using FileExists = std::function<bool(const QString&)>;

class DjPlaylist {
public:
    // --- reading ---
    const std::vector<SongPtr>& entries() const { return _entries; }
    int size() const { return static_cast<int>(_entries.size()); }
    bool empty() const { return _entries.empty(); }
    // The entry at `index`, or none outside the list.
    SongPtr at(int index) const;
    // Where the song itself is listed: `hint` when that entry is the song (the same song may be
    // listed twice), else its first place; -1 when it is not listed.
    int index_of(const SongPtr& song, int hint = -1) const;
    // An entry has exactly this path (folder drops, extraction handlers).
    bool contains_path(const QString& path) const;
    // An entry's trimmed lower-case path equals the trimmed lower-case `path` (refill, DJ SET).
    bool contains_folded_path(const QString& path) const;
    // The exact paths of every entry, for a walk on a worker that must not touch the list.
    QSet<QString> paths() const;

    // --- adding (missing songs are dropped) ---
    // A single add at the head: the next song Auto DJ takes.
    void push_front(const SongPtr& song);
    void append(const SongPtr& song);
    // Puts the song before the entry at `index` (clamped to the list).
    void insert(int index, const SongPtr& song);
    // The songs in their order before all entries (`front`), else after them. Answers how many
    // went in.
    int insert_many(const std::vector<SongPtr>& songs, bool front = true);
    // Replaces the whole list; the selection is cleared.
    void assign(std::vector<SongPtr> songs);

    // --- removing (each answers the index the entry had, or -1 when nothing went) ---
    // Auto DJ takes the head.
    SongPtr take_head();
    SongPtr remove_at(int index);
    // The song itself (at `hint` when listed there twice); nothing when it is not listed.
    int remove_song(const SongPtr& song, int hint = -1);
    // After a finished list extraction: the song itself; only when it is not listed, the first
    // entry whose path is `link`, else the first whose title is the song's (non-empty) title.
    int remove_after_extraction(const SongPtr& song, const QString& link, int hint = -1);
    // After a failed list extraction: the song itself; only when it is not listed, the first
    // entry with both the song's path and its title.
    int remove_after_failure(const SongPtr& song, int hint = -1);
    // Removes every entry `drop` answers true for; answers how many went.
    int remove_if(const std::function<bool(const SongPtr&)>& drop);
    void clear();

    // --- reordering (the neighbours are those of the whole list, whatever a filter hides) ---
    // Swaps the entry with the one before (after) it; false at the list's edge or outside it.
    bool move_up(int index);
    bool move_down(int index);
    // The head goes to the end (the MIDI "next" control).
    bool move_head_to_end();

    // --- selection: the selected entry itself, not a row number ---
    // Selects the entry at `index`; an index outside the list clears the selection.
    void select(int index);
    void clear_selection() { _selected = -1; }
    // Where the selected entry is now, or -1 when none is selected (or it left the list).
    int selected_index() const { return _selected; }
    SongPtr selected_song() const { return at(_selected); }
    // Up, Down and Delete on the selected entry; the selection stays on the moved entry and is
    // cleared by the delete, which answers the removed song (none without a selection).
    bool move_selected_up();
    bool move_selected_down();
    SongPtr remove_selected();

    // --- rows ---
    // Whole-list indexes of the entries the search text leaves shown, in list order.
    std::vector<int> visible_indexes(const QString& query) const;

private:
    void _inserted(int index, int count);
    void _erase(int index);
    void _swap(int a, int b);

    std::vector<SongPtr> _entries;
    int _selected = -1;
};

// --- search filter and rows ---

// The search words: the query trimmed and case-folded, split at white space.
QStringList dj_search_words(const QString& query);
// Every word occurs in "<title> <artist>" (case-folded). No words: every entry matches.
bool dj_entry_matches(const Song& song, const QStringList& words);
// "<position>. <title>" with " [CD+G]" for a CD+G song and " [YT]" for source "youtube";
// position = whole-list index + 1. Control characters are left out of the title.
QString dj_row_text(const Song& song, int index);
// The row's tooltip: the title, without control characters.
QString dj_row_tooltip(const Song& song);

// --- drops and folder scans ---

// The lower-case extensions a drop or a folder scan lists (".cdg" is only ever a partner).
const QStringList& dj_media_extensions();
// The song a dropped media file becomes: a new id, the file name without its extension as
// title, artist "Unknown", source "local", CD+G (has_cdg and is_karaoke) when the same base
// name with ".cdg" or ".CDG" exists. None for a ".cdg" file or any other kind of file.
SongPtr dj_dropped_file_song(const QString& path, const FileExists& exists);

struct DjFolderScan {
    std::vector<SongPtr> songs; // in the order the file system gave the files
    QString error;              // "" unless the folder could not be walked
};
// Every media file under `folder`, at any depth (symbolic links to folders are not followed),
// except those whose exact path is in `listed`; a file is CD+G when a ".cdg" file of its base
// (any letter case) was met or exists beside it. `found` is told the count after every 50
// songs. Runs on any thread: it reads the disk only.
DjFolderScan dj_scan_folder(const QString& folder, const QSet<QString>& listed,
                            const std::function<void(int found)>& found = {});

struct DjDrop {
    std::vector<SongPtr> songs; // to append, in order
    QStringList errors;         // one text per folder that could not be walked
};
// The songs a drop of local paths appends: a folder's media files (as dj_scan_folder, against
// `listed` and everything this drop added before), a media file itself (never compared with
// the list, so a file dropped twice is listed twice). `folder_started` is told each folder's
// name before its walk.
DjDrop dj_drop_songs(const QStringList& local_paths, QSet<QString> listed,
                     const std::function<void(const QString& folder_name)>& folder_started = {},
                     const std::function<void(int found)>& found = {});
// A drag may enter when one of its links is a local file or folder that exists.
bool dj_drag_has_local_target(const QList<QUrl>& urls);
// "Added <n> items to DJ playlist", or "No media files found" for 0.
QString dj_drop_status(int added);

// --- D1/D2 loads ---

// The entry's path, else its direct link, trimmed.
QString dj_entry_location(const Song& song);
// The location begins with "http" or names an existing file.
bool dj_entry_location_works(const Song& song, const FileExists& exists);

enum class DjPathRepair { none, library, history };
// Repairs the location of an entry that does not work: first a library song (never the entry
// itself) with the same title and artist whose path works, else one with the same title; it
// gives its path, and its CD+G flags and direct link when it has them. Else the newest DJ
// history entry (maps, oldest first) with the same title and a path; that path makes the entry
// a video-site entry (source "youtube", webpage_url) only when it is an http(s) link that
// mentions the video site or the history entry's source is "youtube". Answers where the path
// came from; the entry is unchanged for none.
DjPathRepair repair_dj_entry_path(Song& entry, const std::vector<SongPtr>& library,
                                  const std::vector<ordered_json>& dj_history,
                                  const FileExists& exists);

// D1/D2 sends the entry through the list extraction first: it has no direct link and is a
// link entry (an http(s) path, or source "youtube" with a path that is no existing file).
bool dj_entry_needs_extraction(const Song& song, const FileExists& exists);
// A finished list extraction: the cached file (or stream link) becomes the direct link; the
// path keeps the page link, which also becomes webpage_url when that is empty. An entry
// without a path takes the link as its path.
void apply_extraction_result(Song& song, const QString& link);
// "YouTube unavailable — removed from playlist. <message>": the message, else "Video not
// available", cut to 80 characters followed by "…" when longer.
QString dj_extract_failure_status(const QString& message);

} // namespace morvelin
