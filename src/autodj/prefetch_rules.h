#pragma once
// Which DJ playlist entries the background prefetch downloads, in what order, and when an entry
// counts as prepared. A prepared entry plays from its cache file or, when the download fell back
// to one, from its stream link; either way it is never fetched again before it expires.

#include "core/song.h"

#include <QString>
#include <functional>
#include <vector>

namespace morvelin {

using PrefetchFileTest = std::function<bool(const QString&)>;

// Seconds a prepared entry stays prepared after its ready time.
constexpr double kPrefetchPreparedFor = 36000.0;

// Source "youtube", or a video-site link in the path or the page link.
bool prefetch_is_video_site_item(const Song& song);
// The narrower test of the sequential step: source "youtube" or a video-site link in the path.
bool prefetch_is_listed_video_site_item(const Song& song);
// Prepared less than the expiry ago, with a cache file that exists or a stream link.
bool prefetch_is_prepared(const Song& song, double now, const PrefetchFileTest& exists);
// A download of this entry started and has not reported.
bool prefetch_is_downloading(const Song& song);
// An entry other than `except` downloads (karaoke items are in no list and never count).
bool prefetch_other_download_running(const std::vector<SongPtr>& list, const Song* except);
// The index of the entry the sequential step downloads next, or -1: the first video-site item
// (narrower test) that is not broken, not prepared, not downloading and has not failed.
int prefetch_next_index(const std::vector<SongPtr>& list,
                        const std::function<bool(const SongPtr&)>& broken);
// The last path component of a file or link, for the log lines.
QString prefetch_file_name(const QString& path);

} // namespace morvelin
