#include "support/media_cache_fixtures.h"

#include "support/media_fixtures.h"

#include <QDir>
#include <QFileInfo>

namespace morvelin::test {

QString cacheable_video(const QString& path, double seconds) {
    if (QFileInfo(path).size() > 50000) return path;
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QString length = QString::number(seconds);
    // A moving pattern at a fixed bit rate: a solid colour would compress below the size floor.
    const bool made =
        run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=" + length, "-f",
                    "lavfi", "-i", "sine=frequency=440:duration=" + length, "-c:v", "libx264",
                    "-pix_fmt", "yuv420p", "-b:v", "400k", "-c:a", "aac", "-shortest", path});
    return made && QFileInfo(path).size() > 50000 ? path : QString();
}

} // namespace morvelin::test
