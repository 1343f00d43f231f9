#pragma once
// SIGTERM and SIGINT (a logout, a system shutdown, Ctrl+C) close the console the way closing
// its window does, instead of ending the process where it stands.

#include <QObject>
#include <functional>

class QSocketNotifier;

namespace morvelin {

class QuitSignals : public QObject {
public:
    // From now until destruction, each SIGTERM or SIGINT runs `on_signal` with the signal's
    // number on this object's thread (the handler only writes to a pipe that Qt watches).
    explicit QuitSignals(std::function<void(int)> on_signal, QObject* parent = nullptr);
    ~QuitSignals() override;
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

private:
    void _read_signals();
    std::function<void(int)> _on_signal;
    QSocketNotifier* _notifier = nullptr;
};

} // namespace morvelin
