#include "support/video_site_fixtures.h"

namespace morvelin::test {

QString video_site_watch(const QString& id) {
    return QStringLiteral("https://www.youtube.com/watch?v=") + id;
}

SongPtr video_site_song(const QString& id, const QString& title) {
    auto song = Song::make(title, QStringLiteral("Artist"), video_site_watch(id),
                           QStringLiteral("youtube"));
    song->webpage_url = video_site_watch(id);
    return song;
}

ordered_json ytdlp_download_rule(const QString& id, int sleep_ms) {
    // The "-o" narrows this rule to runs that name an output; the failing rule lists the id alone.
    ordered_json rule{{"when", {id.toStdString(), "-o"}},
                      {"write", {{"bytes", 60000}, {"ext", "mp4"}}}};
    // A delay of 0 leaves the key out.
    if (sleep_ms) rule["sleep_ms"] = sleep_ms;
    return rule;
}

ordered_json ytdlp_failing_rule(const QString& id, int sleep_ms) {
    ordered_json rule{
        {"when", {id.toStdString()}}, {"exit", 1}, {"stderr", "ERROR: Private video"}};
    if (sleep_ms) rule["sleep_ms"] = sleep_ms;
    return rule;
}

} // namespace morvelin::test
