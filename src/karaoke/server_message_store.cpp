/*
 * Keeps the put-aside notices as one JSON object in memory and rewrites the whole file after a
 * change. "dismissed" is an array of ids, oldest first; "snooze" maps an id to the wall-clock
 * second at which it ends. Calls from outside take _lock before touching _data, and those that
 * change it call _save before letting go.
 */
#include "karaoke/server_message_store.h"

#include "core/clock.h"
#include "core/log.h"

#include <QDir>

namespace morvelin {

namespace {

// Ids are compared as text; a stored number still matches its digits.
QString id_text(const ordered_json& value) {
    return value.is_string() ? QString::fromStdString(value.get<std::string>())
                             : QString::fromStdString(value.dump());
}

} // namespace

ServerMessageStore::ServerMessageStore(const QString& dir)
    : _path(QDir(dir).filePath(QStringLiteral("server_messages.json"))) {
    _data = ordered_json::object();
    _data["dismissed"] = ordered_json::array();
    _data["snooze"] = ordered_json::object();
    const JsonReadResult read = read_json_file(_path);
    if (read.status == JsonReadStatus::Corrupt)
        console_log(QStringLiteral("[MSG] load: ") + read.error);
    else if (read.status == JsonReadStatus::Ok && read.value.is_object())
        _data = read.value;
}

// The caller holds _lock, which is not recursive. A failed write is logged and the change stays in
// memory.
void ServerMessageStore::_save() {
    QString error;
    if (!write_json_atomic(_path, _data, 2, true, &error))
        console_log(QStringLiteral("[MSG] save: ") + error);
}

bool ServerMessageStore::is_blocked(const QString& id) {
    if (id.isEmpty()) return false;
    std::lock_guard<std::mutex> guard(_lock);
    // The file's object was taken over whole, so either key may be absent or of another type;
    // contains comes first because [] on a missing key would add it.
    if (_data.contains("dismissed") && _data["dismissed"].is_array())
        for (const ordered_json& entry : _data["dismissed"])
            if (id_text(entry) == id) return true;
    if (!_data.contains("snooze") || !_data["snooze"].is_object()) return false;
    ordered_json& snooze = _data["snooze"];
    const std::string key = id.toStdString();
    const auto it = snooze.find(key);
    if (it == snooze.end() || !it->is_number()) return false;
    if (it->get<double>() > wall_now()) return true;
    snooze.erase(it);
    _save();
    return false;
}

void ServerMessageStore::dismiss(const QString& id) {
    std::lock_guard<std::mutex> guard(_lock);
    if (!_data.contains("dismissed") || !_data["dismissed"].is_array())
        _data["dismissed"] = ordered_json::array();
    ordered_json& dismissed = _data["dismissed"];
    bool present = false;
    for (const ordered_json& entry : dismissed)
        present = present || id_text(entry) == id;
    // An id already listed keeps its place instead of becoming the newest.
    if (!present) dismissed.push_back(id.toStdString());
    // New ids go to the end, so the front is the oldest: with 201 entries the first one goes. The
    // loop also shortens a longer list read from the file.
    while (dismissed.size() > size_t(dismissed_limit))
        dismissed.erase(dismissed.begin());
    if (_data.contains("snooze") && _data["snooze"].is_object())
        _data["snooze"].erase(id.toStdString());
    _save();
}

void ServerMessageStore::snooze(const QString& id, double hours) {
    std::lock_guard<std::mutex> guard(_lock);
    if (!_data.contains("snooze") || !_data["snooze"].is_object())
        _data["snooze"] = ordered_json::object();
    // With 4 hours the end is now + 14400 seconds; snoozing again replaces the earlier end.
    _data["snooze"][id.toStdString()] = wall_now() + hours * 3600.0;
    _save();
}

ordered_json ServerMessageStore::data() const {
    std::lock_guard<std::mutex> guard(_lock);
    return _data;
}

} // namespace morvelin
