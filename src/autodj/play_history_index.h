#pragma once
// The DJ history read once for the refill: which paths and titles were played since when.
#include "core/json_file.h"

#include <QHash>
#include <QString>
#include <vector>

namespace morvelin {

// The DJ history's plays by path and by title, read once: each entry's date is parsed once
// for a refill instead of once for every song it tests. It answers as the history part of the
// store's "played within hours" test does, over the newest `lookback` entries.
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
