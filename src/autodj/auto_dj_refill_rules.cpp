/*
 * Finds MP3 files under the root folders and judges which songs and paths are fit for a refill.
 * Both walks go breadth first through `list_folder`, noting each folder's modification time, and
 * can leave their result in a `FolderWalkMemo` owned by the caller. A later call with the same
 * roots answers from that memo as long as no noted time has changed, which costs one time lookup
 * per folder instead of a listing. A walk that stopped early leaves a memo that `holds` refuses.
 */
#include "autodj/auto_dj_refill_rules.h"

#include "core/config_manager.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <atomic>
#include <deque>

namespace morvelin {

namespace {

bool ends_mp3(const QString& name) {
    return name.endsWith(QStringLiteral(".mp3"), Qt::CaseInsensitive);
}

// Counts every attempt to list a folder, failed ones too; atomic so that walks on different
// threads can share it.
std::atomic<int> g_folder_reads{0};

// A missing folder gives -1, so one that is still missing compares as unchanged and one that
// appears later does not.
qint64 modified_ms(const QString& folder) {
    const QDateTime time = QFileInfo(folder).fileTime(QFileDevice::FileModificationTime);
    return time.isValid() ? time.toMSecsSinceEpoch() : -1;
}

// Lists one folder: files and subfolders without hidden names or symbolic links.
bool list_folder(const QString& folder, QStringList* files, QStringList* dirs, QString* failure) {
    g_folder_reads.fetch_add(1);
    QDir dir(folder);
    if (!dir.exists() || !dir.isReadable()) {
        *failure = QStringLiteral("cannot open %1").arg(folder);
        return false;
    }
    const auto entries =
        dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QFileInfo& info : entries) {
        if (info.fileName().startsWith('.')) continue;
        (info.isDir() ? dirs : files)->append(info.filePath());
    }
    return true;
}

} // namespace

// A folder's modification time moves when entries are added, removed or renamed in it, and the
// walks depend on names alone. The roots must match in order as well, because the order decides
// that of the files.
bool FolderWalkMemo::holds(const QStringList& wanted) const {
    if (!complete || wanted != roots) return false;
    for (const auto& [folder, time] : folders)
        if (modified_ms(folder) != time) return false;
    return true;
}

int refill_folder_reads() {
    return g_folder_reads.load();
}

QString refill_key(const QString& path) {
    return path.trimmed().toLower();
}

bool is_auto_refill_mp3(const Song& song) {
    if (song.has_cdg || song.is_karaoke) return false;
    const QString source = song.source.toLower();
    if (source == "youtube" || source == "yt" || source == "karaoke") return false;
    if (song.path.isEmpty() || song.path.startsWith(QStringLiteral("http"))) return false;
    QString p = song.path.toLower();
    // With one kind of separator, the file name and folder tests below work for Windows paths too.
    p.replace('\\', '/');
    if (!p.endsWith(QStringLiteral(".mp3"))) return false;
    if (p.section('/', -1).contains(QStringLiteral(".cdg."))) return false;
    // The second test catches a relative path that begins with the folder, such as
    // "Karaoke/a.mp3", which has no slash before it.
    return !p.contains(QStringLiteral("/karaoke/")) && !p.startsWith(QStringLiteral("karaoke/"));
}

QStringList refill_roots(const QStringList& roots) {
    QStringList out;
    for (const QString& root : roots) {
        if (root.trimmed().isEmpty()) continue;
        const QString n = normalize_path(root.trimmed());
        if (!n.isEmpty() && !out.contains(n)) out.append(n);
    }
    return out;
}

// Normalizes all roots on each call; for many paths against the same roots, keep one `RootMatcher`
// instead.
bool path_under_any_root(const QString& path, const QStringList& roots) {
    return RootMatcher(roots).contains(path);
}

RootMatcher::RootMatcher(const QStringList& roots) {
    for (const QString& root : roots) {
        if (root.trimmed().isEmpty()) continue;
        const QString r = normalize_path(root).toLower();
        if (!r.isEmpty()) _roots.append(r);
    }
}

bool RootMatcher::contains(const QString& path) const {
    if (_roots.isEmpty()) return false;
    const QString p = normalize_path(path).toLower();
    for (const QString& r : _roots) {
        if (!p.startsWith(r)) continue;
        if (p.size() == r.size()) return true;
        // The prefix must end at a folder boundary: root "/music" takes "/music/a.mp3", but in
        // "/music2/a.mp3" the character at index 6 is "2". The size test above ensures that this
        // character exists.
        const QChar next = p.at(r.size());
        if (next == QDir::separator() || next == '/') return true;
    }
    return false;
}

// `limit` is checked between folders, so the result can exceed it: with a limit of 10, a first
// folder of 50 MP3s gives all 50. A memo that holds is returned whole, whatever the limit.
QStringList shallow_scan_mp3s(const QStringList& roots, int limit, const RefillLog& log,
                              FolderWalkMemo* memo) {
    if (memo && memo->holds(roots)) return memo->mp3s;
    FolderWalkMemo walked;
    walked.roots = roots;
    QStringList found;
    int listed = 0;
    bool cut_short = false;
    for (const QString& root : roots) {
        std::deque<std::pair<QString, int>> todo{{root, 0}};
        while (!todo.empty() && found.size() < limit && listed < kShallowScanFolders) {
            ++listed;
            const auto [folder, depth] = todo.front();
            todo.pop_front();
            // Taken before the read: a change during it shows at the next look.
            walked.folders.emplace_back(folder, modified_ms(folder));
            QStringList files, dirs;
            QString failure;
            if (!list_folder(folder, &files, &dirs, &failure)) {
                if (log) log(QStringLiteral("[AUTO DJ] shallow scan %1: %2").arg(folder, failure));
                continue;
            }
            for (const QString& file : files)
                if (ends_mp3(file)) found.append(normalize_path(file));
            // The root has depth 0, so files up to three folder levels below it are found.
            if (depth < 3)
                for (const QString& sub : dirs)
                    todo.emplace_back(sub, depth + 1);
        }
        if (!todo.empty()) cut_short = true;
        if (found.size() >= limit || listed >= kShallowScanFolders) {
            // Folders may be left even with an empty queue: if the first of two roots reaches the
            // limit in its last folder, the second was never walked. Comparing addresses rather
            // than texts finds the last root even if the same path is listed twice.
            cut_short = cut_short || &root != &roots.back();
            break;
        }
    }
    if (memo) {
        // Only a walk that ran to its end can stand for the next one.
        if (cut_short) walked = FolderWalkMemo{};
        walked.mp3s = found;
        walked.complete = !cut_short;
        *memo = std::move(walked);
    }
    return found;
}

// `listed` must hold normalized paths in lower case, as the lookups use that form. Do not share a
// memo with `shallow_scan_mp3s`: its memo knows nothing below the third level, yet would pass
// `holds` for the same roots.
QStringList walk_roots_for_mp3s(const QStringList& roots, const QSet<QString>& listed, int stop_at,
                                const RefillLog& log, FolderWalkMemo* memo) {
    QStringList found;
    if (memo && memo->holds(roots)) {
        for (const QString& path : memo->mp3s) {
            // Here `stop_at` is exact, while the walk below checks it between folders and can
            // return more.
            if (found.size() >= stop_at) break;
            if (!listed.contains(path.toLower())) found.append(path);
        }
        return found;
    }
    FolderWalkMemo walked;
    walked.roots = roots;
    bool cut_short = false;
    for (const QString& root : roots) {
        // No depth limit is needed for the walk to end, because `list_folder` leaves out symbolic
        // links and so cannot be led in a circle.
        std::deque<QString> todo{root};
        while (!todo.empty() && found.size() < stop_at) {
            const QString folder = todo.front();
            todo.pop_front();
            walked.folders.emplace_back(folder, modified_ms(folder));
            QStringList files, dirs;
            QString failure;
            if (!list_folder(folder, &files, &dirs, &failure)) {
                // Only a root that cannot be read is logged; a subfolder is passed over silently.
                if (log && folder == root)
                    log(QStringLiteral("[AUTO DJ REFILL] bg walk %1: %2").arg(root, failure));
                continue;
            }
            for (const QString& file : files) {
                if (!ends_mp3(file)) continue;
                const QString n = normalize_path(file);
                // The memo takes every MP3, those in `listed` too, so it stays usable when a later
                // call brings a different `listed`.
                walked.mp3s.append(n);
                if (!listed.contains(n.toLower())) found.append(n);
            }
            for (const QString& sub : dirs)
                todo.push_back(sub);
        }
        if (!todo.empty()) cut_short = true;
        if (found.size() >= stop_at) {
            cut_short = cut_short || &root != &roots.back();
            break;
        }
    }
    if (memo) {
        // A partial walk must not keep its folders and files; the empty memo makes the next call
        // walk again.
        if (cut_short) walked = FolderWalkMemo{};
        walked.complete = !cut_short;
        *memo = std::move(walked);
    }
    return found;
}

} // namespace morvelin
