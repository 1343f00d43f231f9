/*
 * Answers, from a song's fields alone, which playlist entry to download next and whether a
 * finished download can still be played. Nothing is modified here; the clock, the file test and
 * the broken test come from the caller. Whoever downloads sets the flags these answers rest on.
 */
#include "autodj/prefetch_rules.h"

#include "autodj/auto_dj_next_song.h"

#include <QFileInfo>
#include <QUrl>

namespace morvelin {

namespace {

bool is_link(const QString& text) {
    return text.startsWith(QLatin1String("http"), Qt::CaseInsensitive);
}

} // namespace

bool prefetch_is_video_site_item(const Song& song) {
    return prefetch_is_listed_video_site_item(song) || auto_dj_is_video_site_link(song.webpage_url);
}

bool prefetch_is_listed_video_site_item(const Song& song) {
    return song.source.toLower() == QLatin1String("youtube") ||
           auto_dj_is_video_site_link(song.path);
}

bool prefetch_is_prepared(const Song& song, double now, const PrefetchFileTest& exists) {
    if (!song._yt_prepared) return false;
    const QString target = song.direct_url.trimmed();
    if (target.isEmpty()) return false;
    // An entry ready at 1000 counts as prepared until just before 37000.
    if (now - song._yt_ready_ts >= kPrefetchPreparedFor) return false;
    // A stream link is what the download could give; fetching it again would give the same.
    return is_link(target) || exists(target);
}

bool prefetch_is_downloading(const Song& song) {
    return song._prep_started && !song._yt_prepared;
}

// With a null `except`, every entry of the list is looked at.
bool prefetch_other_download_running(const std::vector<SongPtr>& list, const Song* except) {
    for (const SongPtr& song : list)
        if (song && song.get() != except && prefetch_is_downloading(*song)) return true;
    return false;
}

int prefetch_next_index(const std::vector<SongPtr>& list,
                        const std::function<bool(const SongPtr&)>& broken) {
    for (int i = 0; i < static_cast<int>(list.size()); ++i) {
        const SongPtr& song = list[static_cast<size_t>(i)];
        if (!song || !prefetch_is_listed_video_site_item(*song)) continue;
        if (song->_yt_failed || song->_prep_started) continue;
        // The prepared flag without a direct_url does not count as done, so such an entry can be
        // picked again.
        if (song->_yt_prepared && !song->direct_url.isEmpty()) continue;
        // Asked last, after the plain field tests; `broken` must hold a function, as calling an
        // empty one throws.
        if (broken(song)) continue;
        return i;
    }
    return -1;
}

QString prefetch_file_name(const QString& path) {
    // A stream link's query would otherwise read as part of the name.
    if (is_link(path)) return QFileInfo(QUrl(path).path()).fileName();
    return QFileInfo(path).fileName();
}

} // namespace morvelin
