/*
 * Lets workers that ask for the same item share one fetch, and limits how many fetches run at
 * once. The first worker for a key becomes the leader and is the one that runs; later ones wait as
 * followers and receive its outcome. A leader's report removes the entry and serves the followers,
 * while the end of its thread gives back the running slot and starts the oldest waiting fetch.
 * Deck loads start without regard to the limit.
 */
#include "core/extraction_queue.h"

#include "core/log.h"
#include "core/youtube_extract_thread.h"

namespace morvelin {

ExtractionQueue::ExtractionQueue(QObject* parent) : QObject(parent) {}

void ExtractionQueue::submit(YouTubeExtractThread* worker, bool deck_load) {
    if (!worker) return;
    const QString key = worker->item_key();
    // A link yt-dlp is never given fails at once: nothing to share or to wait for.
    if (key.isEmpty()) {
        // Started outside the bookkeeping: it has no entry, takes no slot and is not connected to
        // this queue.
        worker->start();
        return;
    }
    if (const auto it = _fetches.find(key); it != _fetches.end()) {
        Fetch& fetch = it->second;
        fetch.followers.emplace_back(worker);
        console_log(QStringLiteral("[YT CACHE] Joins the running download: ") + key);
        // A deck load joining a fetch that still waits pulls it forward at once, even with every
        // slot taken. The original leader does the work, and the new worker stays a follower.
        if (deck_load && !fetch.started) {
            fetch.deck_load = true;
            _start(fetch);
        }
        return;
    }
    Fetch& fetch = _fetches[key];
    fetch.leader = worker;
    fetch.deck_load = deck_load;
    // The growing number records age, which the map's own ordering by key does not show.
    fetch.order = ++_next_order;
    connect(worker, &YouTubeExtractThread::reported, this,
            [this, key, worker] { _on_reported(key, worker); });
    // Queued: the worker's own report, posted before the thread ended, is handled first.
    connect(
        worker, &QThread::finished, this, [this, key, worker] { _on_finished(key, worker); },
        Qt::QueuedConnection);
    // With _running already at kMaxRunning a deck load still starts, bringing the count to
    // kMaxRunning + 1; ordinary fetches then wait until it falls below the limit.
    if (deck_load || _running < kMaxRunning)
        _start(fetch);
    else
        console_log(QStringLiteral("[YT CACHE] Waits its turn (%1 downloads running): %2")
                        .arg(_running)
                        .arg(key));
}

void ExtractionQueue::_start(Fetch& fetch) {
    // The started flag keeps a fetch from being counted twice. A leader deleted in the meantime
    // reads as null and takes no slot.
    if (fetch.started || !fetch.leader) return;
    fetch.started = true;
    ++_running;
    fetch.leader->start();
}

// Each pass picks the unstarted fetch with the lowest order: with 4 and 7 waiting, 4 goes first.
// _start marks it as started, so the next pass moves on.
void ExtractionQueue::_start_waiting() {
    while (_running < kMaxRunning) {
        Fetch* next = nullptr;
        for (auto& [key, fetch] : _fetches)
            if (!fetch.started && fetch.leader && (!next || fetch.order < next->order))
                next = &fetch;
        if (!next) return;
        _start(*next);
    }
}

void ExtractionQueue::_on_reported(const QString& key, YouTubeExtractThread* leader) {
    const auto it = _fetches.find(key);
    // A report counts only while its sender still leads the entry, since the key may by now belong
    // to a newer fetch.
    if (it == _fetches.end() || it->second.leader.data() != leader) return;
    const auto outcome = leader->outcome();
    // The item is free from here on: an ask while the followers hear starts a fetch of its own.
    const std::vector<QPointer<YouTubeExtractThread>> followers = std::move(it->second.followers);
    _fetches.erase(it);
    if (!outcome) return;
    for (const QPointer<YouTubeExtractThread>& follower : followers) {
        // A handler run for an earlier follower may have deleted this one, so each pointer is
        // tested just before use.
        if (!follower) continue;
        follower->report_shared(*outcome);
        // It never ran, so no `finished` will let it go.
        if (follower) follower->deleteLater();
    }
}

void ExtractionQueue::_on_finished(const QString& key, YouTubeExtractThread* leader) {
    // The slot is freed here and not at the report, because the thread is still running then. The
    // test keeps the count at zero when clear() has reset it before a leader that had already
    // reported ends.
    if (_running > 0) --_running;
    const auto it = _fetches.find(key);
    if (it != _fetches.end() && it->second.leader.data() == leader) {
        // Ended without a report (stopped): the first one still waiting fetches in its place.
        Fetch fetch = std::move(it->second);
        _fetches.erase(it);
        for (QPointer<YouTubeExtractThread>& follower : fetch.followers) {
            if (!follower) continue;
            YouTubeExtractThread* next = follower.data();
            // Emptied so that the loop below does not also list the new leader among its own
            // followers.
            follower.clear();
            Fetch& again = _fetches[key];
            again.leader = next;
            again.deck_load = fetch.deck_load;
            // Keeping the old number preserves the fetch's place ahead of those submitted later.
            again.order = fetch.order;
            for (QPointer<YouTubeExtractThread>& rest : fetch.followers)
                if (rest) again.followers.push_back(rest);
            connect(next, &YouTubeExtractThread::reported, this,
                    [this, key, next] { _on_reported(key, next); });
            connect(
                next, &QThread::finished, this, [this, key, next] { _on_finished(key, next); },
                Qt::QueuedConnection);
            // Only a deck load restarts immediately; any other waits for _start_waiting below,
            // which respects the limit.
            if (again.deck_load) _start(again);
            break;
        }
    }
    _start_waiting();
}

bool ExtractionQueue::is_busy(const QObject* worker) const {
    // A deleted worker's QPointer also yields null, so a null argument would otherwise match it.
    if (!worker) return false;
    for (const auto& [key, fetch] : _fetches) {
        if (fetch.leader.data() == worker) return true;
        for (const QPointer<YouTubeExtractThread>& follower : fetch.followers)
            if (follower.data() == worker) return true;
    }
    return false;
}

void ExtractionQueue::clear() {
    // Disconnecting first keeps these leaders' later signals from reaching the emptied queue. The
    // threads themselves are neither stopped nor deleted here.
    for (auto& [key, fetch] : _fetches)
        if (fetch.leader) disconnect(fetch.leader.data(), nullptr, this, nullptr);
    _fetches.clear();
    _running = 0;
}

} // namespace morvelin
