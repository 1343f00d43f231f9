#pragma once
// The one reader of JSON that comes from outside the program (state files, web-service replies,
// yt-dlp output, mpv replies): it measures the text's size, nesting depth and object sizes on the
// bytes, before the JSON library builds a single value, and refuses anything past its bounds.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <nlohmann/json.hpp>

namespace morvelin {

// Nesting no document of ours comes near; the JSON library copies, compares and prints values
// recursively, so a deeper one would end the program on its first copy.
constexpr int kJsonMaxDepth = 64;
// Members of one object: the library's ordered maps look keys up one by one, so each member
// costs as much as the members before it.
constexpr int kJsonMaxMembers = 10000;

struct JsonBounds {
    qsizetype max_bytes = 0;
    int max_depth = kJsonMaxDepth;
    int max_members = kJsonMaxMembers;

    static JsonBounds state_file() { return {256 * 1024 * 1024}; }
    static JsonBounds web_reply() { return {4 * 1024 * 1024}; }
    static JsonBounds tool_output() { return {64 * 1024 * 1024}; }
    static JsonBounds player_reply() { return {4 * 1024 * 1024}; }
};

struct JsonParse {
    bool ok = false;
    nlohmann::ordered_json value; // null unless ok
    QString error;                // why the text was refused, unless ok
};

// Why `bytes` are past `bounds`, or "" when they are within them. Looks only at the structure
// (brackets outside strings); whether the text is valid JSON is the parser's to say.
QString json_bounds_error(QByteArrayView bytes, const JsonBounds& bounds);

// Parses `bytes` when they are within `bounds`; otherwise, or when they are not valid JSON
// (invalid UTF-8 included), gives the reason and no value.
JsonParse parse_json(QByteArrayView bytes, const JsonBounds& bounds);

} // namespace morvelin
