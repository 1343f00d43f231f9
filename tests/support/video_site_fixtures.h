#pragma once
// Video-site items for window tests: watch links, songs of the site, and the stand-in yt-dlp
// rules that download such an item or fail it.

#include "core/json_file.h"
#include "core/song.h"

#include <QString>

namespace morvelin::test {

// "https://www.youtube.com/watch?v=<id>".
QString video_site_watch(const QString& id);
// A song of source "youtube" whose path and page link are the item's watch link.
SongPtr video_site_song(const QString& id, const QString& title);
// Writes a file of the item big enough to count in the media cache, after `sleep_ms`.
ordered_json ytdlp_download_rule(const QString& id, int sleep_ms = 0);
// Fails every run for the item ("ERROR: Private video"), after `sleep_ms`.
ordered_json ytdlp_failing_rule(const QString& id, int sleep_ms = 0);

} // namespace morvelin::test
