#pragma once
// The worker threads one object owns: each is deleted once it has finished, and those still
// running when the owner goes are waited for.
#include <QObject>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <vector>

namespace morvelin {

class OwnedThreads {
public:
    OwnedThreads() = default;
    OwnedThreads(const OwnedThreads&) = delete;
    OwnedThreads& operator=(const OwnedThreads&) = delete;
    ~OwnedThreads() { wait_all(); }

    // Starts `worker` as a child of `owner`.
    void start(QObject* owner, QThread* worker) {
        worker->setParent(owner);
        QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
        _workers.erase(std::remove_if(_workers.begin(), _workers.end(),
                                      [](const QPointer<QThread>& t) { return t.isNull(); }),
                       _workers.end());
        _workers.emplace_back(worker);
        worker->start();
    }

    void wait_all() {
        for (const QPointer<QThread>& worker : _workers)
            if (worker) {
                worker->wait();
                delete worker.data();
            }
        _workers.clear();
    }

private:
    std::vector<QPointer<QThread>> _workers;
};

} // namespace morvelin
