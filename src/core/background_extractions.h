#pragma once
// BackgroundExtractions: the one owner of a window's background extraction workers (deck loads,
// and later the playlist and karaoke prefetches and list imports). Each request records its deck
// or purpose and the deck's load counter it was made under, and its result is applied only while
// that still holds.

#include "core/extraction_queue.h"
#include "core/song.h"
#include "core/step_guards.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace morvelin {

// What one background extraction was asked for.
struct ExtractRequest {
    // The deck a deck load is for (1 or 2); 0 for work that belongs to no deck.
    int deck_num = 0;
    // What the work is for: "load" for a deck load; work without a deck names its own.
    QString purpose = QStringLiteral("load");
    // The deck's load counter when the request was made; taken by the owner.
    quint64 load_generation = 0;
    SongPtr song;
    bool autoplay = false;
    bool from_karaoke = false;
    // Retries of this item that came before this request.
    int retries = 0;
    // A further condition of the caller's, asked with the load counter; empty holds.
    StepGuard guard;
};

class BackgroundExtractions : public QObject {
    Q_OBJECT
public:
    // Answers a deck's load counter as it stands.
    using LoadGeneration = std::function<quint64(int deck_num)>;

    explicit BackgroundExtractions(LoadGeneration load_generation, QObject* parent = nullptr);
    ~BackgroundExtractions() override;
    BackgroundExtractions(const BackgroundExtractions&) = delete;
    BackgroundExtractions& operator=(const BackgroundExtractions&) = delete;

    // Takes `worker` (made and connected, not started), starts it for `request` and keeps it
    // until it finished, then deletes it. A deck request supersedes every earlier request of its
    // deck, whose worker runs out unheard. An item extraction goes through the queue: it joins a
    // fetch of the same item, or waits its turn (see ExtractionQueue). Answers the request's id.
    quint64 start(QThread* worker, ExtractRequest request);
    // Keeps a request that waits without a worker (a retry due later), under the same rules.
    quint64 keep(ExtractRequest request);

    // Whether request `id` may still act: neither taken nor superseded, its deck neither loaded
    // nor cleared since (see deck_cleared), and its own guard holding.
    bool holds(quint64 id) const;
    // Hands out and forgets the request of a reporting worker, or of an id; none when there is
    // none or it no longer holds.
    std::optional<ExtractRequest> take(const QObject* worker);
    std::optional<ExtractRequest> take(quint64 id);

    // A clear empties a deck but does not supersede what was asked of it since: the deck's
    // requests go on under its new load counter. Call after the counter moved on.
    void deck_cleared(int deck_num);
    // Forgets every request of a deck; their workers run out and their reports are dropped.
    void drop_deck(int deck_num);

    // Requests that wait for a result or a retry.
    int waiting() const;
    // The kept workers that still run, wait their turn or wait on another's fetch.
    std::vector<QThread*> running() const;
    // Whether `worker` still runs, waits its turn or waits on another's fetch.
    bool is_busy(const QThread* worker) const;

    // Stops every worker and waits for it (each ends its child processes when asked), so that
    // none reports afterwards and none outlives its owner. Called at close and on destruction.
    void stop_all();

private:
    struct Entry {
        ExtractRequest request;
        QPointer<QThread> worker;
        bool had_worker = false;
    };
    quint64 _add(QThread* worker, ExtractRequest request);
    bool _holds(const Entry& entry) const;
    // Entries whose worker went without a report.
    void _prune();

    LoadGeneration _load_generation;
    std::map<quint64, Entry> _requests;
    std::vector<QPointer<QThread>> _workers;
    ExtractionQueue _queue;
    quint64 _next_id = 0;
};

} // namespace morvelin
