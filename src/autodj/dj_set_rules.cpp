/*
 * Turns folders of MP3 files into a random set of songs. A folder map, filled by a disk scan or
 * from a song list's paths, is the common input. DjSetQueue copies it, walks its folders in
 * lower-case path order and makes songs only as they are asked for; build_dj_set_pool drains such
 * a queue in one go. DjSetFolderCache keeps a map between builds and remembers the paths it holds
 * or has turned down, so a repeated path costs a set lookup. There _begin must run before _add,
 * which writes through the map that _begin creates.
 */
#include "autodj/dj_set_rules.h"

#include "autodj/auto_dj_refill_rules.h"
#include "core/config_manager.h"
#include "library/library_rules.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <algorithm>
#include <deque>

namespace morvelin {

namespace {
// The map's key for a song: its folder, normalised.
QString folder_key(const QString& path) {
    return normalize_path(QFileInfo(path).path());
}

// Where a path's folder part ends as the path is written: only this system's separators count,
// as they do for the folder key.
qsizetype last_separator(const QString& path) {
#ifdef Q_OS_WIN
    return std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
#else
    return path.lastIndexOf(u'/');
#endif
}

void add_once(QStringList& paths, const QString& path) {
    if (!paths.contains(path)) paths.append(path);
}
} // namespace

void add_to_folder_map(DjSetFolderMap& map, const QString& path) {
    if (!path.endsWith(QStringLiteral(".mp3"), Qt::CaseInsensitive)) return;
    add_once(map[folder_key(path)], path);
}

DjSetFolderMap scan_dj_set_roots(const QStringList& roots, int max_folders,
                                 const std::function<void(const QString&)>& log) {
    DjSetFolderMap map;
    for (const QString& root : roots) {
        // The queue, the seen set and the limit start afresh for each root. Where one root lies
        // inside another, a folder can be listed twice, and the check before the append keeps its
        // songs single.
        std::deque<QString> todo{root};
        QSet<QString> seen{root};
        int listed = 0;
        while (!todo.empty() && listed < max_folders) {
            const QString folder = todo.front();
            todo.pop_front();
            // Counted before the folder is opened, so one that cannot be read uses up the limit
            // too: with a limit of 2 and one unreadable folder, only one other is listed.
            ++listed;
            QDir dir(folder);
            if (!dir.exists() || !dir.isReadable()) {
                if (log) log(QStringLiteral("[DJ SET] scan %1: cannot open").arg(folder));
                continue;
            }
            const auto entries = dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot |
                                                   QDir::NoSymLinks);
            for (const QFileInfo& info : entries) {
                // QDir leaves out what the system marks as hidden, which on Windows does not cover
                // names that merely begin with a dot.
                if (info.fileName().startsWith('.')) continue;
                const QString p = normalize_path(info.filePath());
                if (info.isDir()) {
                    if (!seen.contains(p)) {
                        seen.insert(p);
                        todo.push_back(p);
                    }
                } else if (info.fileName().endsWith(QStringLiteral(".mp3"), Qt::CaseInsensitive)) {
                    // The map entry is created at a folder's first MP3, so folders without one do
                    // not appear in the result.
                    QStringList& paths = map[normalize_path(folder)];
                    if (!paths.contains(p)) paths.append(p);
                }
            }
        }
    }
    return map;
}

int folder_map_path_count(const DjSetFolderMap& map) {
    int n = 0;
    for (const QStringList& paths : map)
        n += int(paths.size());
    return n;
}

QString dj_set_folder_name(const QString& folder) {
    const QString name = QFileInfo(folder).fileName();
    return name.isEmpty() ? folder : name;
}

SongPtr dj_set_song(const QString& path, const QString& folder) {
    const QString name = QFileInfo(folder).fileName();
    return Song::make(file_stem(QFileInfo(path).fileName()),
                      name.isEmpty() ? QStringLiteral("DJ SET") : name, path);
}

DjSetQueue::DjSetQueue(const DjSetFolderMap& map, const QSet<QString>& exclude, Blocked blocked,
                       std::mt19937 rng)
    : _map(map), _exclude(exclude), _blocked(std::move(blocked)), _rng(rng) {
    std::vector<std::pair<QString, QString>> order; // lower-case folder, folder
    order.reserve(size_t(map.size()));
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        order.emplace_back(it.key().toLower(), it.key());
    // The map's own order is case-sensitive, with "B" before "a"; this puts "a" first. Folders
    // that differ only in case keep the map's order, so the same map gives the same folder order.
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    _folders.reserve(order.size());
    for (auto& [lower, folder] : order)
        _folders.push_back(std::move(folder));
}

// Call only while fully_built() is false, as the index is not checked here. Each call adds one
// stats entry but may add no song at all.
void DjSetQueue::_build_next() {
    const QString& folder = _folders[_next++];
    QStringList candidates;
    for (const QString& path : _map.value(folder)) {
        // The exclusion set has to hold trimmed lower-case paths to match. The song itself gets
        // the path as the map spells it.
        const QString key = path.trimmed().toLower();
        if (!key.isEmpty() && !_exclude.contains(key)) candidates.append(path);
    }
    // Shuffled first, then tested one by one: the play-history test is the costly part,
    // and only as many songs as are taken need it.
    std::shuffle(candidates.begin(), candidates.end(), _rng);
    int take = 0;
    for (const QString& path : candidates) {
        // Tested before _blocked, so the history is not asked once three songs are taken. With ten
        // candidates and only the first blocked, four are tested.
        if (take >= kDjSetSongsPerFolder) break;
        if (_blocked && _blocked(path)) continue;
        _ready.push_back(dj_set_song(path, folder));
        ++take;
    }
    _built += take;
    const QString name = dj_set_folder_name(folder);
    // A folder that gives nothing gets the same text whether its songs were excluded or blocked.
    _stats.append(take == 0 ? name + QStringLiteral(":0(4h)") : name + ':' + QString::number(take));
}

bool DjSetQueue::empty() {
    // A folder may give no song, so building goes on until one does or no folder is left.
    while (_ready.empty() && !fully_built())
        _build_next();
    return _ready.empty();
}

SongPtr DjSetQueue::take_front() {
    if (empty()) return nullptr;
    SongPtr song = std::move(_ready.front());
    _ready.pop_front();
    return song;
}

// Songs made on the way wait in _ready, so asking for stats early does not change what take_front
// gives.
void DjSetQueue::build_stats(int n) {
    while (_stats.size() < n && !fully_built())
        _build_next();
}

DjSetPool build_dj_set_pool(const DjSetFolderMap& map, const QSet<QString>& exclude,
                            const std::function<bool(const QString& path)>& blocked,
                            std::mt19937& rng) {
    // One number is drawn from the caller's generator to seed the queue's own, so the caller's
    // generator advances by one step however many folders are shuffled.
    DjSetQueue queue(map, exclude, blocked, std::mt19937(rng()));
    DjSetPool pool;
    while (SongPtr song = queue.take_front())
        pool.songs.push_back(std::move(song));
    pool.stats = queue.stats();
    return pool;
}

const DjSetFolderMap& DjSetFolderCache::map() const {
    static const DjSetFolderMap none;
    return _map ? *_map : none;
}

void DjSetFolderCache::reset() {
    *this = DjSetFolderCache();
}

// The set of held paths is only marked stale and is rebuilt by the next _begin. The paths passed
// over stay, because they depend on the roots and not on the map.
void DjSetFolderCache::set(DjSetFolderMap map) {
    _map = std::move(map);
    _paths.clear();
    _paths_known = false;
}

// One pass of paths into the cache, under one set of roots.
struct DjSetFolderCache::Pass {
    explicit Pass(const QStringList& roots) : roots(roots) {}
    // A reference, so a pass must end before the caller's list does.
    const QStringList& roots;
    // Made at the first path that needs the root test; a pass over known paths does not build it.
    std::optional<RootMatcher> under;
    // The root test and the folder key depend on a file's folder only, and a library holds
    // many files per folder: each folder, as the path writes it, is worked out once.
    QHash<QString, std::optional<QString>> folder_of; // none: not under the roots
    // A song list holds a folder's songs one after another: the last folder's list is kept at
    // hand rather than looked up again in the path-ordered map.
    QString last_folder;
    // Points into the map. It stays valid because a pass only adds folders, and adding to a QMap
    // does not move the values already there.
    QStringList* last_paths = nullptr;
};

void DjSetFolderCache::_begin(const QStringList& roots) {
    // From here on has_value() is true, even if no path is entered.
    if (!_map) _map.emplace();
    if (!_paths_known) {
        _paths.clear();
        for (const QStringList& paths : std::as_const(*_map))
            for (const QString& path : paths)
                _paths.insert(path);
        _paths_known = true;
    }
    // A path turned down under the old roots may lie under the new ones. The comparison includes
    // the order, so the same roots in another order are tested again too.
    if (_passed_roots != roots) {
        _passed_over.clear();
        _passed_roots = roots;
    }
}

void DjSetFolderCache::_add(const QString& path, Pass& pass) {
    if (path.isEmpty() || path.startsWith(QStringLiteral("http"))) return;
    if (_paths.contains(path) || _passed_over.contains(path)) return;
    if (!path.endsWith(QStringLiteral(".mp3"), Qt::CaseInsensitive)) {
        _passed_over.insert(path);
        return;
    }
    if (!pass.under) pass.under.emplace(pass.roots);
    const auto folder_under_roots = [&]() -> std::optional<QString> {
        if (!pass.under->contains(path)) return std::nullopt;
        return folder_key(path);
    };
    std::optional<QString> folder;
    if (const qsizetype cut = last_separator(path); cut >= 0) {
        // For "/m/a/1.mp3" and "/m/a/2.mp3" this is "/m/a" both times, so the second file needs
        // neither the root test nor a new key.
        const QString written = path.left(cut);
        auto it = pass.folder_of.constFind(written);
        // A folder outside the roots is stored as well, as an empty optional, so its other files
        // are turned down without a new test.
        if (it == pass.folder_of.constEnd())
            it = pass.folder_of.insert(written, folder_under_roots());
        folder = *it;
    } else {
        // Without a separator there is no folder text to look up, so the answer is worked out for
        // this path alone.
        folder = folder_under_roots();
    }
    if (!folder) {
        _passed_over.insert(path);
        return;
    }
    if (!pass.last_paths || *folder != pass.last_folder) {
        pass.last_paths = &(*_map)[*folder];
        pass.last_folder = *folder;
    }
    pass.last_paths->append(path); // new to the map: `_paths` holds every path it has
    _paths.insert(path);
}

void DjSetFolderCache::add_songs(const std::vector<SongPtr>& songs, const QStringList& roots) {
    _begin(roots);
    Pass pass(roots);
    for (const SongPtr& song : songs)
        if (song) _add(song->path, pass);
}

void DjSetFolderCache::add_paths(const QStringList& paths, const QStringList& roots) {
    _begin(roots);
    Pass pass(roots);
    for (const QString& path : paths)
        _add(path, pass);
}

QStringList dj_set_song_paths(const std::vector<SongPtr>& songs) {
    QStringList paths;
    paths.reserve(static_cast<qsizetype>(songs.size()));
    for (const SongPtr& song : songs)
        if (song && !song->path.isEmpty() && !song->path.startsWith(QStringLiteral("http")))
            paths.append(song->path);
    return paths;
}

DjSetFolderCache make_dj_set_folder_cache(DjSetFolderMap disk, const QStringList& song_paths,
                                          const QStringList& roots) {
    DjSetFolderCache cache;
    cache.set(std::move(disk));
    // After set, so that _begin reads the disk paths first and a song already found by the scan is
    // not appended again.
    cache.add_paths(song_paths, roots);
    cache.drop_empty_folders();
    return cache;
}

void DjSetFolderCache::drop_empty_folders() {
    if (!_map) return;
    const auto any_empty = std::any_of(_map->cbegin(), _map->cend(),
                                       [](const QStringList& paths) { return paths.isEmpty(); });
    if (!any_empty) return; // a pass with non-const iterators would copy a shared map
    for (auto it = _map->begin(); it != _map->end();)
        it = it.value().isEmpty() ? _map->erase(it) : std::next(it);
}

QString dj_set_stats_text(const QStringList& stats, int n) {
    // mid stops at the end of the list, so n may be larger than the number of stats.
    return stats.mid(0, n).join(QString::fromUtf8(" → "));
}

} // namespace morvelin
