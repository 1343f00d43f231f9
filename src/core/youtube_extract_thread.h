#pragma once
// YouTubeExtractThread: makes one video-site item playable off the GUI thread, from the media
// cache, by a download into it or, when every download fails, by a stream link.

#include "core/json_file.h"
#include "core/song.h"

#include <QString>
#include <QThread>
#include <optional>

namespace morvelin {

// One worker per request, started once; it reports exactly one of `ready` or `failed`, both
// emitted on the thread that made it (the GUI thread). The owner keeps it until `finished` and
// then deletes it with deleteLater; destroying it earlier stops the work and waits for it.
class YouTubeExtractThread : public QThread {
    Q_OBJECT
public:
    // `video_info` holds "webpage_url" or "url"; `deck_num` is "1", "2" or "prep" (a background
    // prefetch); `song_data` is the song to stamp, or none.
    YouTubeExtractThread(const ordered_json& video_info, const QString& deck_num, SongPtr song_data,
                         QObject* parent = nullptr);
    YouTubeExtractThread(const ordered_json& video_info, int deck_num, SongPtr song_data,
                         QObject* parent = nullptr);
    ~YouTubeExtractThread() override;

    const ordered_json video_info;
    const QString deck_num;
    const SongPtr song_data;

Q_SIGNALS:
    // The local file (or the stream link), the deck argument as text, the song or none. The
    // song's duration, _yt_local_path, _yt_prepared and _yt_ready_ts are already written.
    void ready(const QString& result, const QString& deck_num, morvelin::SongPtr song);
    void failed(const QString& message);

protected:
    void run() override;

private:
    void _prepare();
    // Hand the outcome to the GUI thread, where the song is stamped and the signal emitted.
    void _post_ready(const QString& result, std::optional<double> duration);
    void _post_failed(const QString& message);
    void _deliver_ready(const QString& result, std::optional<double> duration);
    void _deliver_failed(const QString& message);

    bool _reported = false; // GUI thread only
};

} // namespace morvelin
