#pragma once
// mpv's JSON IPC framing: one request object per line out; reply and event lines in.

#include "core/json_file.h"

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <optional>

namespace morvelin {

// The request line {"command": [...], "request_id": n} (with "async": true when no reply is
// awaited), UTF-8 with non-ASCII characters as they are, ended by "\n". Every value goes through
// the JSON writer, so quotes and newlines in a file name stay inside its string.
QByteArray mpv_request_line(const QVariantList& words, qint64 request_id, bool async);

ordered_json variant_to_json(const QVariant& value);
// null gives an invalid QVariant (none); integers give qlonglong.
QVariant json_to_variant(const ordered_json& value);

// What one received line means to the request waiting for `request_id`.
struct MpvLineVerdict {
    bool is_reply = false; // false: blank, not JSON, an event, or another request's reply
    QVariant data;         // the reply's "data"; none for an error reply or when absent
};
MpvLineVerdict judge_mpv_line(const QByteArray& line, qint64 request_id);

// Takes the first complete line (without its "\n") off the front of `buffer`.
std::optional<QByteArray> take_line(QByteArray& buffer);

// True for what "loadfile" may be handed: a local path (plain or file://), an http(s) link, or
// "ytdl://" before an http(s) link.
// mpv also opens av://, lavfi://, fd:// and other protocols that reach far beyond a media file.
bool mpv_loadable_target(const QString& target);

} // namespace morvelin
