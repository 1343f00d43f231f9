#pragma once
// Which DJ playlist entry Auto DJ takes next and what path it hands to the load pipeline: the
// link tests, the play path, the broken test and the repair of local names that differ only in
// Unicode form or apostrophes.

#include "core/song.h"

#include <QString>
#include <functional>

namespace morvelin {

using FileTest = std::function<bool(const QString&)>;

// The text holds the video site's domain or its short-link host (any case).
bool auto_dj_is_video_site_link(const QString& text);
// The text holds one of the site's media-stream hosts: a direct stream that goes stale.
bool auto_dj_is_stream_host_link(const QString& text);
// Source "youtube", or a video-site link in the path, page links or direct link.
bool song_is_youtube_item(const Song& song);
// The path the load pipeline gets for the song.
QString resolve_song_play_path(const Song& song);
// The page link a cache lookup uses: webpage_url, else youtube_url, else the path.
QString song_watch_link(const Song& song);
// A cached file the song already names (`_yt_local_path`, then `direct_url`): not a link and an
// existing file; else "".
QString song_named_local_file(const Song& song, const FileTest& exists);
// Makes the song a prepared song playing `file` (`ready_ts` in seconds since the epoch).
void make_prepared_song(Song& song, const QString& file, double ready_ts);
// The existing file a local path names, trying its NFC and NFD forms and each of them with
// straight and curly apostrophes swapped; "" when none exists (or for a link).
QString resolve_local_media_path(const QString& path, const FileTest& exists);
// A song that cannot play: none, flagged broken or failed, an empty path, or a local path that
// no repair finds. A repaired path replaces the song's path.
bool song_is_broken(Song* song, const FileTest& exists);
// Local files ending in ".mp3" (any case) serve as the spare while a video-site item downloads.
bool is_spare_mp3_path(const QString& path);
// "YouTube downloading — playing <title, 28 characters, else MP3> meanwhile".
QString emergency_mp3_status(const QString& title);
// "CDG" for CD+G or karaoke songs, else "MP3/other".
QString auto_dj_playlist_kind(const Song& song);

} // namespace morvelin
