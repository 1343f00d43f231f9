/*
 * Builds song records and converts them to and from their saved JSON map. Loading is lenient: the
 * reader helpers replace an unusable value and can append a remark to the problem list, so one odd
 * field doesn't lose the song. from_dict walks the map once, then fills in id and title, whose
 * fallbacks depend on what the walk found. A field saved by to_dict needs a matching branch in
 * from_dict to survive a reload.
 */
#include "core/song.h"

#include <QUuid>
#include <cmath>
#include <string_view>

namespace morvelin {

namespace {

// The explicit length keeps text after an embedded null character, which a bare C string would cut
// off.
QString to_qstring(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string to_std(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

void note(QStringList* problems, std::string_view field, const char* what) {
    if (problems)
        problems->append(QString::fromUtf8(field.data(), static_cast<qsizetype>(field.size())) +
                         QStringLiteral(": ") + QString::fromUtf8(what));
}

// Text fields: a number or a boolean is kept as its text, anything else but null is unreadable.
QString read_text(const ordered_json& value, std::string_view field, QStringList* problems) {
    if (value.is_string()) return to_qstring(value.get_ref<const std::string&>());
    if (value.is_null()) return QString();
    // dump() gives the JSON spelling, so 5 becomes "5" and true becomes "true".
    if (value.is_number() || value.is_boolean()) {
        note(problems, field, "expected a text, kept the value as text");
        return to_qstring(value.dump());
    }
    note(problems, field, "expected a text");
    return QString();
}

double read_number(const ordered_json& value, double fallback, std::string_view field,
                   QStringList* problems) {
    if (value.is_number()) {
        const double number = value.get<double>();
        // NaN and infinity are refused because JSON has no form for them and the library would
        // save them as null.
        return std::isfinite(number) ? number : fallback;
    }
    if (value.is_null()) return fallback;
    if (value.is_string()) {
        bool ok = false;
        const double number =
            QString::fromStdString(value.get_ref<const std::string&>()).trimmed().toDouble(&ok);
        if (ok && std::isfinite(number)) {
            note(problems, field, "expected a number, read it from its text");
            return number;
        }
    }
    note(problems, field, "expected a number");
    return fallback;
}

bool read_bool(const ordered_json& value, std::string_view field, QStringList* problems) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_null()) return false;
    if (value.is_number()) {
        note(problems, field, "expected a boolean, read it from its number");
        return value.get<double>() != 0.0;
    }
    if (value.is_string()) {
        // Case and outer spaces don't matter, so " TRUE " is true; other words such as "yes" are
        // noted and read as false.
        const QString text = QString::fromStdString(value.get<std::string>()).trimmed().toLower();
        if (text == QLatin1String("true") || text == QLatin1String("false")) {
            note(problems, field, "expected a boolean, read it from its text");
            return text == QLatin1String("true");
        }
    }
    note(problems, field, "expected a boolean");
    return false;
}

} // namespace

QString Song::new_id() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

SongPtr Song::make(const QString& title, const QString& artist, const QString& path,
                   const QString& source) {
    auto song = std::make_shared<Song>();
    song->id = new_id();
    song->title = title;
    song->artist = artist;
    song->path = path;
    song->source = source;
    return song;
}

ordered_json Song::to_dict() const {
    // ordered_json keeps insertion order, so the order of these assignments is the order of keys
    // in the saved record.
    ordered_json out = ordered_json::object();
    out["id"] = to_std(id);
    out["title"] = to_std(title);
    out["artist"] = to_std(artist);
    out["path"] = to_std(path);
    out["duration"] = duration;
    out["bpm"] = bpm;
    out["key"] = to_std(key);
    out["source"] = to_std(source);
    out["is_karaoke"] = is_karaoke;
    out["direct_url"] = to_std(direct_url);
    out["has_cdg"] = has_cdg;
    return out;
}

SongPtr Song::from_dict(const ordered_json& map, QStringList* problems) {
    auto song = std::make_shared<Song>();
    // Presence is tracked apart from the value: an id or title that is present but null or empty
    // stays empty and gets no replacement.
    bool has_id = false, has_title = false;
    const ordered_json* path_value = nullptr;
    if (map.is_object()) {
        for (auto it = map.begin(); it != map.end(); ++it) {
            const std::string& k = it.key();
            const ordered_json& v = it.value();
            if (k == "id") {
                song->id = read_text(v, k, problems);
                has_id = true;
            } else if (k == "title") {
                song->title = read_text(v, k, problems);
                has_title = true;
            } else if (k == "artist") {
                song->artist = read_text(v, k, problems);
            } else if (k == "path") {
                song->path = read_text(v, k, problems);
                // Serves as a presence mark; the title can come before the path in the map, so its
                // fallback waits until the loop is done.
                path_value = &v;
            } else if (k == "duration") {
                song->duration = read_number(v, 0.0, k, problems);
            } else if (k == "bpm") {
                song->bpm = read_number(v, 0.0, k, problems);
            } else if (k == "key") {
                song->key = read_text(v, k, problems);
            } else if (k == "source") {
                song->source = read_text(v, k, problems);
            } else if (k == "is_karaoke") {
                song->is_karaoke = read_bool(v, k, problems);
            } else if (k == "direct_url") {
                song->direct_url = read_text(v, k, problems);
            } else if (k == "has_cdg") {
                song->has_cdg = read_bool(v, k, problems);
            }
        }
    } else if (!map.is_null() && problems) {
        problems->append(QStringLiteral("expected a map, got ") +
                         QString::fromUtf8(map.type_name()));
    }
    if (!has_id) song->id = new_id();
    // A map with just the path "/a.mp3" gets the title "/a.mp3"; an empty map gets "Unknown".
    if (!has_title) song->title = path_value ? song->path : QStringLiteral("Unknown");
    return song;
}

} // namespace morvelin
