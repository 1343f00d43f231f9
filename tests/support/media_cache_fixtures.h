#pragma once
// Media for the video-site flows: a generated video large enough to count in the media cache,
// for the stand-in yt-dlp to copy into it.

#include <QString>

namespace morvelin::test {

// A short MP4 (moving test picture, H.264, with a sine AAC track) of more than 50000 bytes;
// made once per path. Returns the path, or "" when ffmpeg failed.
QString cacheable_video(const QString& path, double seconds = 3.0);

} // namespace morvelin::test
