#pragma once
// DJ SET's rules that need no window: the folder map of set folders and their MP3s, and the pool
// of up to 3 random songs per set folder in path order.
#include "core/song.h"

#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <random>
#include <vector>

namespace morvelin {

inline constexpr int kDjSetSongsPerFolder = 3;
inline constexpr double kDjSetBlockHours = 4.0;

// Normalised folder -> normalised ".mp3" paths of that folder, without repeats, in order found.
using DjSetFolderMap = QMap<QString, QStringList>;

// Enters a path under its folder when it ends with ".mp3" (any case); once.
void add_to_folder_map(DjSetFolderMap& map, const QString& path);
// Breadth first from each root, each folder once, at most `max_folders` per root; hidden names
// and symbolic links left out. `log` (may be empty) hears each folder that cannot be listed.
DjSetFolderMap scan_dj_set_roots(const QStringList& roots, int max_folders,
                                 const std::function<void(const QString&)>& log = {});
int folder_map_path_count(const DjSetFolderMap& map);
// The folder's last component, else the whole folder path.
QString dj_set_folder_name(const QString& folder);
// A new song of a set folder: title the file name without extension, artist the folder's name
// ("DJ SET" when empty).
SongPtr dj_set_song(const QString& path, const QString& folder);

struct DjSetPool {
    std::vector<SongPtr> songs; // folder by folder, in lower-case folder path order
    QStringList stats;          // "<folder name>:<taken>" or "<folder name>:0(4h)"
};
// Up to 3 random candidates per folder; a candidate's trimmed lower-case path is not empty, not
// in `exclude` and not `blocked`.
DjSetPool build_dj_set_pool(const DjSetFolderMap& map, const QSet<QString>& exclude,
                            const std::function<bool(const QString& path)>& blocked,
                            std::mt19937& rng);
// The first `n` stats joined by " → ".
QString dj_set_stats_text(const QStringList& stats, int n);

} // namespace morvelin
