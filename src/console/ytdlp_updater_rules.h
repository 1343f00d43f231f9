#pragma once
// Window-free rules of the yt-dlp updater: the release file, where it goes, the checksum list
// and the one-step replacement of the old tool.

#include "core/discovery.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace morvelin {

// "yt-dlp.exe" on Windows, "yt-dlp" elsewhere.
QString ytdlp_release_file_name(const QString& platform);

// The file the update replaces: beside the executable when packaged, else in the program's folder.
QString ytdlp_update_target(const DiscoveryContext& ctx);

// The lower-case SHA-256 hex digest listed for `file_name` in a checksum list ("<hex>  <name>"
// lines, "*<name>" for binary mode); none when the list has no well-formed entry for it.
std::optional<QByteArray> find_sha256_entry(const QByteArray& list, const QString& file_name);

// Megabytes (bytes / 1048576) with `decimals` decimals: 1258291 bytes give "1.20" or "1.2".
QString size_in_mb(qint64 bytes, int decimals);

// Renames `from` over `to` in one step, replacing an existing file (the old tool stays whole
// until the new one takes its name).
bool replace_file(const QString& from, const QString& to, QString* error = nullptr);

// The dialog's failure text: the reason cut to its first 100 characters.
QString update_failure_text(const QString& reason);

} // namespace morvelin
