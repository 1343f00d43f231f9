/*
 * Ties each extraction request to the worker that serves it and decides whether its result may
 * still be used. `start` and `keep` file a request under a new id, stamped with its deck's load
 * counter; `take` removes it and hands it out only if that counter and the request's guard still
 * hold. Requests and workers are kept in separate containers, so a superseded request is forgotten
 * while its thread runs to its end. Item extractions pass through the queue, other workers start
 * at once.
 */
#include "core/background_extractions.h"

#include "core/youtube_extract_thread.h"

#include <algorithm>

namespace morvelin {

BackgroundExtractions::BackgroundExtractions(LoadGeneration load_generation, QObject* parent)
    : QObject(parent), _load_generation(std::move(load_generation)) {}

BackgroundExtractions::~BackgroundExtractions() {
    stop_all();
}

quint64 BackgroundExtractions::_add(QThread* worker, ExtractRequest request) {
    _prune();
    // The stamp is read before older requests of the deck are erased, so at most one request per
    // deck remains. Work with deck 0 supersedes nothing.
    if (request.deck_num > 0) {
        request.load_generation = _load_generation ? _load_generation(request.deck_num) : 0;
        for (auto it = _requests.begin(); it != _requests.end();) {
            if (it->second.request.deck_num == request.deck_num)
                it = _requests.erase(it);
            else
                ++it;
        }
    }
    const quint64 id = ++_next_id;
    // `had_worker` tells a kept request, which has no worker by design, from one whose worker has
    // been deleted; `_prune` removes only the latter.
    _requests[id] = Entry{std::move(request), QPointer<QThread>(worker), worker != nullptr};
    return id;
}

quint64 BackgroundExtractions::start(QThread* worker, ExtractRequest request) {
    const bool deck_load = request.deck_num > 0;
    const quint64 id = _add(worker, std::move(request));
    if (!worker) return id;
    worker->setParent(this);
    _workers.erase(std::remove_if(_workers.begin(), _workers.end(),
                                  [](const QPointer<QThread>& t) { return t.isNull(); }),
                   _workers.end());
    _workers.emplace_back(worker);
    // Deletion on finish sets the QPointers to null, which is how `_prune` and the sweep above
    // notice that a worker is gone.
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    if (auto* item = qobject_cast<YouTubeExtractThread*>(worker))
        _queue.submit(item, deck_load);
    else
        worker->start();
    return id;
}

quint64 BackgroundExtractions::keep(ExtractRequest request) {
    return _add(nullptr, std::move(request));
}

bool BackgroundExtractions::_holds(const Entry& entry) const {
    const ExtractRequest& r = entry.request;
    if (r.deck_num > 0 && _load_generation && _load_generation(r.deck_num) != r.load_generation)
        return false;
    return !r.guard || r.guard();
}

bool BackgroundExtractions::holds(quint64 id) const {
    const auto it = _requests.find(id);
    return it != _requests.end() && _holds(it->second);
}

std::optional<ExtractRequest> BackgroundExtractions::take(const QObject* worker) {
    if (!worker) return std::nullopt;
    for (auto it = _requests.begin(); it != _requests.end(); ++it) {
        if (it->second.worker.data() != worker) continue;
        return take(it->first);
    }
    return std::nullopt;
}

std::optional<ExtractRequest> BackgroundExtractions::take(quint64 id) {
    const auto it = _requests.find(id);
    if (it == _requests.end()) return std::nullopt;
    // Judged before the move below, which empties the entry of its guard.
    const bool holding = _holds(it->second);
    ExtractRequest request = std::move(it->second.request);
    _requests.erase(it);
    if (!holding) return std::nullopt;
    return request;
}

// Requests filed under the old counter would fail `_holds`, so they are stamped with the current
// one.
void BackgroundExtractions::deck_cleared(int deck_num) {
    if (!_load_generation) return;
    for (auto& [id, entry] : _requests)
        if (entry.request.deck_num == deck_num)
            entry.request.load_generation = _load_generation(deck_num);
}

void BackgroundExtractions::drop_deck(int deck_num) {
    for (auto it = _requests.begin(); it != _requests.end();) {
        if (it->second.request.deck_num == deck_num)
            it = _requests.erase(it);
        else
            ++it;
    }
}

void BackgroundExtractions::_prune() {
    for (auto it = _requests.begin(); it != _requests.end();) {
        if (it->second.had_worker && it->second.worker.isNull())
            it = _requests.erase(it);
        else
            ++it;
    }
}

int BackgroundExtractions::waiting() const {
    int count = 0;
    for (const auto& [id, entry] : _requests)
        if (!entry.had_worker || !entry.worker.isNull()) ++count;
    return count;
}

std::vector<QThread*> BackgroundExtractions::running() const {
    std::vector<QThread*> out;
    for (const QPointer<QThread>& worker : _workers)
        if (worker && is_busy(worker.data())) out.push_back(worker.data());
    return out;
}

bool BackgroundExtractions::is_busy(const QThread* worker) const {
    return worker && (worker->isRunning() || _queue.is_busy(worker));
}

void BackgroundExtractions::stop_all() {
    std::vector<QPointer<QThread>> workers;
    // The members are emptied first, so nothing below works on a list that a finishing worker's
    // request could still be looked up in.
    workers.swap(_workers);
    _requests.clear();
    _queue.clear();
    for (const QPointer<QThread>& worker : workers) {
        if (!worker) continue;
        // Nothing the worker still says may reach its listeners, whose state may be going.
        QObject::disconnect(worker.data(), nullptr, nullptr, nullptr);
        worker->requestInterruption();
    }
    // Waiting starts after the loop above has asked each worker to stop, so they wind down side by
    // side rather than one after another.
    for (const QPointer<QThread>& worker : workers) {
        if (!worker) continue;
        worker->wait();
        delete worker.data();
    }
}

} // namespace morvelin
