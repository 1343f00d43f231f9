#pragma once
// Tells, once per player, when one of the console's players has stopped on its own (its engine
// exited, could not start, or stopped answering), so the operator hears of it.

#include <QString>
#include <map>
#include <vector>

namespace morvelin {

class PlayerBackend;

class PlayerWatch {
public:
    struct Look {
        QString role;          // which player: "deck 1", "sound effects", ...
        PlayerBackend* player; // none: not there now
        bool up;               // its engine answers (`alive`)
        // A player made once for the whole run: its absence counts as stopped. Players that are
        // made again on demand count only when one that was up is no longer.
        bool made_once;
    };

    // The roles, in the order given, whose player has stopped since the last look.
    std::vector<QString> stopped(const std::vector<Look>& looks);

private:
    struct Seen {
        PlayerBackend* player = nullptr;
        bool was_up = false;
        bool told = false;
    };
    std::map<QString, Seen> _seen;
};

} // namespace morvelin
