#pragma once
// DJ SET's rules that need no window: the folder map of set folders and their MP3s, and the pool
// of up to 3 random songs per set folder in path order.
#include "core/song.h"

#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <optional>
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
// The pool of one build, made folder by folder as its songs are asked for: a batch of 10 pays
// the 4-hour test and makes songs only for the few folders it reaches, and what it takes is
// what the whole pool would have given in that order. Holds value copies of the map and the
// exclusions, so later changes to either do not reach a pool already begun.
class DjSetQueue {
public:
    using Blocked = std::function<bool(const QString& path)>;
    DjSetQueue() = default;
    DjSetQueue(const DjSetFolderMap& map, const QSet<QString>& exclude, Blocked blocked,
               std::mt19937 rng);

    // No song is left (the folders not built yet are built until one gives a song).
    bool empty();
    // The next song in pool order; null when none is left.
    SongPtr take_front();
    // Builds folders until at least `n` stats are known or every folder is built.
    void build_stats(int n);
    const QStringList& stats() const { return _stats; }
    // Songs of the folders built so far, taken or not.
    int built_songs() const { return _built; }
    bool fully_built() const { return _next >= _folders.size(); }
    void clear() { *this = DjSetQueue(); }

private:
    void _build_next();

    DjSetFolderMap _map;
    std::vector<QString> _folders; // in lower-case path order
    size_t _next = 0;
    QSet<QString> _exclude;
    Blocked _blocked;
    std::mt19937 _rng;
    std::deque<SongPtr> _ready;
    QStringList _stats;
    int _built = 0;
};

// The folder map kept between builds, with what lets the next build skip the song list's
// paths it has already seen: those it holds, and those that add nothing under the roots they
// were tested against.
class DjSetFolderCache {
public:
    bool has_value() const { return _map.has_value(); }
    const DjSetFolderMap& map() const;
    void reset();
    void set(DjSetFolderMap map);
    // Enters each song's path under its folder when it lies under one of `roots` (normalised),
    // as add_to_folder_map does.
    void add_songs(const std::vector<SongPtr>& songs, const QStringList& roots);
    // The same for paths copied from the song list (see dj_set_song_paths).
    void add_paths(const QStringList& paths, const QStringList& roots);
    void drop_empty_folders();

private:
    struct Pass;
    void _begin(const QStringList& roots);
    void _add(const QString& path, Pass& pass);

    std::optional<DjSetFolderMap> _map;
    QSet<QString> _paths; // every path of the map
    bool _paths_known = false;
    QSet<QString> _passed_over; // song paths that add nothing under _passed_roots
    QStringList _passed_roots;
};

// The song list's paths that the folder map reads, as values a worker may hold.
QStringList dj_set_song_paths(const std::vector<SongPtr>& songs);
// A folder cache made off the GUI thread: the map `disk` (may be empty), then the song list's
// paths under `roots` (normalised); folders without paths dropped.
DjSetFolderCache make_dj_set_folder_cache(DjSetFolderMap disk, const QStringList& song_paths,
                                          const QStringList& roots);

// The first `n` stats joined by " → ".
QString dj_set_stats_text(const QStringList& stats, int n);

} // namespace morvelin
