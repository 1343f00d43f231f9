#pragma once
// ExtractionQueue: runs item extraction workers one fetch per item and a few at a time, so that
// however many ask for an item it is downloaded once, and a burst of requests from outside never
// starts more than a few yt-dlp runs at once.

#include <QObject>
#include <QPointer>
#include <QString>
#include <map>
#include <vector>

namespace morvelin {

class YouTubeExtractThread;

// A worker asked for an item that is already being fetched (running or waiting its turn) never
// runs: it joins that fetch and reports the same outcome, after the worker that fetched it.
// Fetches without a deck wait in the order asked while kMaxRunning run; a deck load starts at
// once, and so does a waiting fetch a deck load joins. Nothing asked is ever dropped.
class ExtractionQueue : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxRunning = 3;

    explicit ExtractionQueue(QObject* parent = nullptr);

    // Takes a made and connected worker that was not started; its owner keeps it.
    void submit(YouTubeExtractThread* worker, bool deck_load);
    // Running, waiting its turn, or waiting on another worker's fetch.
    bool is_busy(const QObject* worker) const;
    // Fetches running now.
    int running() const { return _running; }
    // Forgets every fetch, for an owner that stops all its workers.
    void clear();

private:
    struct Fetch {
        QPointer<YouTubeExtractThread> leader;
        std::vector<QPointer<YouTubeExtractThread>> followers;
        bool started = false;
        bool deck_load = false;
        quint64 order = 0;
    };
    void _start(Fetch& fetch);
    void _start_waiting();
    void _on_reported(const QString& key, YouTubeExtractThread* leader);
    void _on_finished(const QString& key, YouTubeExtractThread* leader);

    std::map<QString, Fetch> _fetches;
    int _running = 0;
    quint64 _next_order = 0;
};

} // namespace morvelin
