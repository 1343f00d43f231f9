#include "autodj/dj_set_rules.h"

#include "core/config_manager.h"
#include "library/library_rules.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <deque>

namespace morvelin {

void add_to_folder_map(DjSetFolderMap& map, const QString& path) {
    if (!path.endsWith(QStringLiteral(".mp3"), Qt::CaseInsensitive)) return;
    const QString folder = normalize_path(QFileInfo(path).path());
    QStringList& paths = map[folder];
    if (!paths.contains(path)) paths.append(path);
}

DjSetFolderMap scan_dj_set_roots(const QStringList& roots, int max_folders,
                                 const std::function<void(const QString&)>& log) {
    DjSetFolderMap map;
    for (const QString& root : roots) {
        std::deque<QString> todo{root};
        QSet<QString> seen{root};
        int listed = 0;
        while (!todo.empty() && listed < max_folders) {
            const QString folder = todo.front();
            todo.pop_front();
            ++listed;
            QDir dir(folder);
            if (!dir.exists() || !dir.isReadable()) {
                if (log) log(QStringLiteral("[DJ SET] scan %1: cannot open").arg(folder));
                continue;
            }
            const auto entries = dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot |
                                                   QDir::NoSymLinks);
            for (const QFileInfo& info : entries) {
                if (info.fileName().startsWith('.')) continue;
                const QString p = normalize_path(info.filePath());
                if (info.isDir()) {
                    if (!seen.contains(p)) {
                        seen.insert(p);
                        todo.push_back(p);
                    }
                } else if (info.fileName().endsWith(QStringLiteral(".mp3"), Qt::CaseInsensitive)) {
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

DjSetPool build_dj_set_pool(const DjSetFolderMap& map, const QSet<QString>& exclude,
                            const std::function<bool(const QString& path)>& blocked,
                            std::mt19937& rng) {
    QStringList folders = map.keys();
    std::stable_sort(folders.begin(), folders.end(),
                     [](const QString& a, const QString& b) { return a.toLower() < b.toLower(); });
    DjSetPool pool;
    for (const QString& folder : folders) {
        QStringList candidates;
        for (const QString& path : map.value(folder)) {
            const QString key = path.trimmed().toLower();
            if (!key.isEmpty() && !exclude.contains(key)) candidates.append(path);
        }
        // Shuffled first, then tested one by one: the play-history test is the costly part,
        // and only as many songs as are taken need it.
        std::shuffle(candidates.begin(), candidates.end(), rng);
        int take = 0;
        for (const QString& path : candidates) {
            if (take >= kDjSetSongsPerFolder) break;
            if (blocked && blocked(path)) continue;
            pool.songs.push_back(dj_set_song(path, folder));
            ++take;
        }
        const QString name = dj_set_folder_name(folder);
        pool.stats.append(take == 0 ? name + QStringLiteral(":0(4h)")
                                    : name + ':' + QString::number(take));
    }
    return pool;
}

QString dj_set_stats_text(const QStringList& stats, int n) {
    return stats.mid(0, n).join(QString::fromUtf8(" → "));
}

} // namespace morvelin
