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

    // What a worker reported: its result and the duration when known, or a failure message.
    struct Outcome {
        bool ok = false;
        QString text;
        std::optional<double> duration;
    };

    // The item this worker fetches, by its media-cache name; "" for a link that is never
    // handed to yt-dlp.
    QString item_key() const;
    // What it reported, once it did (GUI thread).
    const std::optional<Outcome>& outcome() const { return _outcome; }
    // Reports the outcome of another worker's fetch of the same item as its own, without
    // running: stamps its own song and emits ready or failed, as a run would have.
    void report_shared(const Outcome& outcome);

Q_SIGNALS:
    // The local file (or the stream link), the deck argument as text, the song or none. The
    // song's duration, _yt_local_path, _yt_prepared and _yt_ready_ts are already written.
    void ready(const QString& result, const QString& deck_num, morvelin::SongPtr song);
    void failed(const QString& message);
    // Right after ready or failed.
    void reported();

protected:
    void run() override;

private:
    QString _url() const;
    void _prepare();
    // Hand the outcome to the GUI thread, where the song is stamped and the signal emitted.
    void _post_ready(const QString& result, std::optional<double> duration);
    void _post_failed(const QString& message);
    void _deliver_ready(const QString& result, std::optional<double> duration);
    void _deliver_failed(const QString& message);

    std::optional<Outcome> _outcome; // GUI thread only
};

} // namespace morvelin
