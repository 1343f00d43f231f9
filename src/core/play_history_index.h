#pragma once
// The DJ history read once: which paths and titles were played since when.
#include "core/json_file.h"

#include <QHash>
#include <QString>
#include <vector>

namespace morvelin {

// The DJ history's plays by path and by title, over the newest `lookback` entries. The store's
// "played within hours" test reads the history through it; a refill keeps one for all the
// songs it tests, so each entry's date is parsed once per refill instead of once per song.
class PlayHistoryIndex {
public:
    PlayHistoryIndex(const std::vector<ordered_json>& history, int lookback);
    // An entry at or after `cutoff` (epoch seconds) has the path (normalised, any case) or the
    // title (trimmed, any case); an empty one, or a link, matches nothing.
    bool played_since(const QString& path, const QString& title, double cutoff) const;

private:
    QHash<QString, double> _paths;  // normalised lower-case path -> newest play
    QHash<QString, double> _titles; // trimmed lower-case title -> newest play
};

} // namespace morvelin
