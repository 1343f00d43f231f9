#pragma once
// JSON state files: ordered keys, atomic replacement, and a kept copy of a file that cannot be read.

#include "core/json_reader.h"

#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

namespace morvelin {

using ordered_json = nlohmann::ordered_json;

// Serialises with the given indent (negative: one line); non-ASCII as \uXXXX escapes when asked.
QByteArray dump_json(const ordered_json& value, int indent = 2, bool ensure_ascii = true);

// Writes the bytes to a temporary file beside `path`, then renames it over `path`, so a crash
// mid-save leaves either the old file or the new one. Creates the folder when missing.
bool write_file_atomic(const QString& path, const QByteArray& bytes, QString* error = nullptr);

bool write_json_atomic(const QString& path, const ordered_json& value, int indent = 2,
                       bool ensure_ascii = true, QString* error = nullptr);

enum class JsonReadStatus { Ok, Missing, Corrupt };

struct JsonReadResult {
    JsonReadStatus status = JsonReadStatus::Missing;
    ordered_json value;
    QString error;       // parse or read error text, for Corrupt
    QString kept_copy;   // where the unreadable file was copied, for Corrupt
};

// Reads and parses a JSON file within the bounds of a state file (core/json_reader.h). A file
// that exists but cannot be parsed is kept beside itself (keep_corrupt_copy) before the caller
// falls back to defaults.
JsonReadResult read_json_file(const QString& path);

// Copies the file to "<name>.corrupt-<yyyyMMdd-HHmmss>" beside itself, unless a copy of the same
// bytes is there already; returns the copy's path ("" when none could be made).
QString keep_corrupt_copy(const QString& path);

// The text held at `key` of a map; "" when the value is not a map, the key is absent or its
// value is not a text.
QString json_text_at(const ordered_json& map, const char* key);

} // namespace morvelin
