#pragma once
// ServerMessageStore: which web-service notices the operator put aside, for good or for a few
// hours, kept in "server_messages.json". Used by the checker's worker and the GUI thread.

#include "core/json_file.h"

#include <QString>
#include <mutex>

namespace morvelin {

class ServerMessageStore {
public:
    static constexpr int dismissed_limit = 200;
    static constexpr double default_snooze_hours = 4.0;

    // Reads "<dir>/server_messages.json"; a file holding a JSON object replaces the defaults
    // {"dismissed": [], "snooze": {}} whole.
    explicit ServerMessageStore(const QString& dir);

    QString path() const { return _path; }

    // True while the id is dismissed or snoozed until a later time. An expired snooze entry is
    // removed (and the file saved); an empty id is never blocked.
    bool is_blocked(const QString& id);
    // Puts the id aside for good (the 200 newest are kept) and drops its snooze entry.
    void dismiss(const QString& id);
    // Blocks the id until now + hours on the wall clock.
    void snooze(const QString& id, double hours = default_snooze_hours);

    // A copy of what the store holds, as it is written.
    ordered_json data() const;

private:
    void _save();
    mutable std::mutex _lock;
    QString _path;
    ordered_json _data;
};

} // namespace morvelin
