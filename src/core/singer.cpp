/*
 * Converts queue singers to and from JSON, with song entries carried through unparsed. from_dict
 * checks in stages: map type, unknown keys, id, name, then songs, and the first failure ends it
 * with a null pointer. A bad song entry is milder: it is skipped and the singer still loads.
 */
#include "core/singer.h"

#include "core/song.h"

namespace morvelin {

namespace {

// Numbers are accepted as their JSON text, so an id of 7 becomes "7"; null, booleans and
// containers return false and leave the output untouched.
bool read_text(const ordered_json& value, QString* out) {
    if (value.is_string()) {
        *out = QString::fromStdString(value.get<std::string>());
        return true;
    }
    if (value.is_number()) {
        *out = QString::fromStdString(value.dump());
        return true;
    }
    return false;
}

} // namespace

SingerPtr Singer::make(const QString& name) {
    auto singer = std::make_shared<Singer>();
    singer->id = Song::new_id();
    singer->name = name;
    return singer;
}

ordered_json Singer::to_dict() const {
    ordered_json out = ordered_json::object();
    out["id"] = id.toStdString();
    out["name"] = name.toStdString();
    ordered_json list = ordered_json::array();
    for (const ordered_json& entry : songs)
        list.push_back(entry);
    out["songs"] = std::move(list);
    return out;
}

SingerPtr Singer::from_dict(const ordered_json& map, QString* error, QStringList* problems) {
    auto fail = [error](const QString& text) -> SingerPtr {
        if (error) *error = text;
        return nullptr;
    };
    if (!map.is_object())
        return fail(QStringLiteral("expected a map, got ") + QString::fromUtf8(map.type_name()));
    // One unknown key rejects the whole singer, even when id and name are fine, so a new saved
    // field must be added here too.
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (it.key() != "id" && it.key() != "name" && it.key() != "songs")
            return fail(
                QStringLiteral("unexpected key '%1'").arg(QString::fromStdString(it.key())));
    }
    auto singer = std::make_shared<Singer>();
    const auto id = map.find("id");
    if (id == map.end()) return fail(QStringLiteral("missing key 'id'"));
    if (!read_text(*id, &singer->id)) return fail(QStringLiteral("'id' is not a text"));
    const auto name = map.find("name");
    if (name == map.end()) return fail(QStringLiteral("missing key 'name'"));
    if (!read_text(*name, &singer->name)) return fail(QStringLiteral("'name' is not a text"));
    const auto songs = map.find("songs");
    // A null songs value is treated like an absent one.
    if (songs != map.end() && !songs->is_null()) {
        if (!songs->is_array()) return fail(QStringLiteral("'songs' is not a list"));
        int index = 0;
        for (const ordered_json& entry : *songs) {
            if (entry.is_object())
                singer->songs.push_back(entry);
            else if (problems)
                problems->append(
                    QStringLiteral("song %1 of '%2' is not a map").arg(index).arg(singer->name));
            // Skipped entries count too, so a reported number is the zero-based position in the
            // stored list.
            ++index;
        }
    }
    return singer;
}

} // namespace morvelin
