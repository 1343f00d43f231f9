#pragma once
// The Auto DJ refill's rules that need no window: which songs it may add, which folders count
// as roots, and the disk walks of the shallow scan (GUI thread) and the root scan (worker).
#include "autodj/folder_walk_memo.h"
#include "core/song.h"
#include "library/video_search_local.h" // has_cdg_partner

#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>

namespace morvelin {

inline constexpr int kRefillTarget = 10;
// The shallow scan runs on the GUI thread: it lists at most this many folders in all, and stops
// as soon as it found enough, so a library of thousands of folders never holds the tick.
inline constexpr int kShallowScanFolders = 120;

using RefillLog = std::function<void(const QString&)>;

// The key an entry is recognised by in the playlist: the path trimmed, in lower case.
QString refill_key(const QString& path);
// A plain local MP3: no CD+G or karaoke song, no video-site item, no link, a ".mp3" file that is
// neither a ".cdg." pair member nor under a "karaoke" folder.
bool is_auto_refill_mp3(const Song& song);
// Normalised, without empty entries or repeats, in the given order.
QStringList refill_roots(const QStringList& roots);
// The path (normalised, any case) is a root or lies under one.
bool path_under_any_root(const QString& path, const QStringList& roots);
// The same test with the roots prepared once, for a pass over the whole song list.
class RootMatcher {
public:
    explicit RootMatcher(const QStringList& roots);
    bool contains(const QString& path) const;

private:
    QStringList _roots; // normalised, lower case
};
// Folders the walks below have listed since the program started.
int refill_folder_reads();

// The ".mp3" files (any case) under the roots down to depth 3, hidden names and symbolic links
// left out; stops once `limit` paths were found or kShallowScanFolders were listed. With a memo,
// a tree that has not changed since it was walked to its end is not read again.
QStringList shallow_scan_mp3s(const QStringList& roots, int limit, const RefillLog& log,
                              FolderWalkMemo* memo = nullptr);
// The ".mp3" files under the roots, walked completely (hidden folders left out), whose key is
// not in `listed`; stops once `stop_at` were found (tested after each folder and each root).
// With a memo, as above.
QStringList walk_roots_for_mp3s(const QStringList& roots, const QSet<QString>& listed, int stop_at,
                                const RefillLog& log, FolderWalkMemo* memo = nullptr);

} // namespace morvelin
