#include "core/background_writer.h"

#include "core/crash_guard.h"

#include <algorithm>
#include <utility>

namespace morvelin {

BackgroundWriter::BackgroundWriter(int threads) {
    _pool.setMaxThreadCount(std::max(1, threads));
    // The workers stay for the next save instead of being started again for each one.
    _pool.setExpiryTimeout(-1);
}

BackgroundWriter::~BackgroundWriter() {
    finish();
}

void BackgroundWriter::submit(const QString& lane, std::function<void()> write) {
    if (!write) return;
    {
        std::lock_guard<std::mutex> guard(_lock);
        Lane& slot = _lanes[lane];
        slot.next = std::move(write);
        if (slot.running) return; // the worker on this lane takes it after its current write
        slot.running = true;
    }
    _pool.start([this, lane] { _drain(lane); });
}

void BackgroundWriter::_drain(const QString& lane) {
    for (;;) {
        std::function<void()> write;
        {
            std::lock_guard<std::mutex> guard(_lock);
            Lane& slot = _lanes[lane];
            if (!slot.next) {
                slot.running = false;
                return;
            }
            write = std::move(slot.next);
            slot.next = nullptr;
        }
        run_worker_guarded(write);
    }
}

void BackgroundWriter::finish() {
    _pool.waitForDone();
}

bool BackgroundWriter::busy(const QString& lane) const {
    std::lock_guard<std::mutex> guard(_lock);
    const auto it = _lanes.find(lane);
    return it != _lanes.end() && it->second.running;
}

} // namespace morvelin
