#pragma once
// The LOCAL LIBRARY's file rules: which files it lists, how a path is normalised, the listing of
// one folder by entry type, and the grouping and texts of the saved-songs view.

#include "core/song.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

namespace morvelin {

// The 17 library media extensions with their dots, in lower case.
const QStringList& library_media_extensions();
// `ext` with or without its dot, any case.
bool is_library_media_extension(const QString& ext);
// The 9 of them that count as audio.
bool is_library_audio_extension(const QString& ext);

// Trimmed, separators and "." / ".." parts collapsed. Where the file system hands out names in
// decomposed form (macOS) the result is in NFC; elsewhere the name stays as it is on disk, since
// its NFC form may name no file there.
QString normalize_fs_path(const QString& path);
// The folder holds more than `count` entries (hidden ones too); reads no more names than that.
bool folder_has_more_entries_than(const QString& folder, int count);

// The library roots to show or search: normalised, existing folders, first of each kept.
QStringList existing_library_roots(const QStringList& roots);

struct LibraryEntry {
    QString name;
    QString path; // normalised full path
    bool is_dir = false;
    bool operator==(const LibraryEntry& other) const = default;
};

// Runs `visit` (name, is a folder) for each folder and regular file of `folder` in the order the
// system gives them, from one enumeration with entry types: hidden names and symbolic links are
// left out. `visit` answers false to stop. False with the failure's text when the folder cannot
// be opened.
bool for_each_typed_entry(const QString& folder,
                          const std::function<bool(const QString& name, bool is_dir)>& visit,
                          QString* failure);

// One folder's folders and regular files in the order the system gives them, without hidden
// names and without symbolic links. None when the folder cannot be listed at all; `failure`
// then holds the console line's text "scandir=<first> | listdir=<second>".
std::optional<std::vector<LibraryEntry>> list_dir_entries(const QString& folder,
                                                          QString* failure = nullptr);

// The file name without its last extension ("a.b.mp3" gives "a.b"); the whole name without one.
QString file_stem(const QString& name);
// The extension in capitals without its dot, or "FILE".
QString type_column_text(const QString& path);

// Minutes and two-digit seconds ("3:07"), or `none_text` for 0 or less.
QString minutes_seconds_text(double seconds, const QString& none_text);

// The saved-songs view: loose songs (whose folder is the resource folder) and the folder groups
// sorted by lower-case name, each keeping library order; built from the last song to the first.
struct SavedSongsView {
    std::vector<SongPtr> loose;
    std::vector<std::pair<QString, std::vector<SongPtr>>> groups;
};
SavedSongsView saved_songs_view(const std::vector<SongPtr>& songs, const QString& resource_dir);

// Column texts (0 to 4) of a saved-songs row for a song whose file exists or not.
QStringList saved_song_row_texts(const Song& song, bool exists);

} // namespace morvelin
