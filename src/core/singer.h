#pragma once
// Singer: one entry of the karaoke queue, with the karaoke songs queued for that singer.

#include "core/json_file.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

namespace morvelin {

struct Singer;
using SingerPtr = std::shared_ptr<Singer>;

struct Singer {
    QString id; // a random UUID
    QString name;
    // Karaoke song entries are open maps: whatever keys an entry holds are kept and saved.
    std::vector<ordered_json> songs;

    // A singer with a fresh id, the given name and no songs.
    static SingerPtr make(const QString& name);

    // {"id", "name", "songs"}, each song entry with every key it holds.
    ordered_json to_dict() const;

    // Makes the record from exactly the map's keys. Returns nullptr and sets `error` for a
    // non-map, a map with a key other than id, name and songs, a map without id or name, or a
    // "songs" that is not a list. Song elements that are not maps are left out and described
    // in `problems` when given. An absent "songs" gives an empty list. Never throws.
    static SingerPtr from_dict(const ordered_json& map, QString* error = nullptr,
                               QStringList* problems = nullptr);
};

} // namespace morvelin
