/*
 * Plain functions without shared state that settle where an update goes, which digest is listed
 * for it and how the new file takes the old one's place. The target path is built from the release
 * name, so both follow the same platform value.
 */
#include "console/ytdlp_updater_rules.h"

#include "core/text_utils.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace morvelin {

QString ytdlp_release_file_name(const QString& platform) {
    return platform == QLatin1String("win32") ? QStringLiteral("yt-dlp.exe")
                                              : QStringLiteral("yt-dlp");
}

QString ytdlp_update_target(const DiscoveryContext& ctx) {
    const QString folder = ctx.packaged ? ctx.executable_dir : ctx.program_dir;
    return QDir(folder).filePath(ytdlp_release_file_name(ctx.platform));
}

std::optional<QByteArray> find_sha256_entry(const QByteArray& list, const QString& file_name) {
    // The name is the whole rest of the line, so a name with spaces still matches.
    static const QRegularExpression line_form(QStringLiteral("^([0-9A-Fa-f]{64})\\s+\\*?(.+)$"));
    for (const QByteArray& raw : list.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        const QRegularExpressionMatch m = line_form.match(line);
        // The name must match exactly, letter case included, and the first matching line wins.
        if (m.hasMatch() && m.captured(2).trimmed() == file_name)
            return m.captured(1).toLower().toLatin1();
    }
    return std::nullopt;
}

QString size_in_mb(qint64 bytes, int decimals) {
    return QString::number(double(bytes) / 1048576.0, 'f', decimals);
}

// Both names must lie on one volume. MOVEFILE_COPY_ALLOWED is not given and rename(2) does not
// cross file systems, so such a move fails instead of becoming a copy that could leave a
// half-written target.
bool replace_file(const QString& from, const QString& to, QString* error) {
#ifdef Q_OS_WIN
    if (MoveFileExW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(from).utf16()),
                    reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(to).utf16()),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    if (error) *error = QStringLiteral("error %1").arg(GetLastError());
    return false;
#else
    // rename(2) replaces the target in one step; Qt's own rename refuses an existing target.
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    if (error) *error = QString::fromLocal8Bit(std::strerror(errno));
    return false;
#endif
}

QString update_failure_text(const QString& reason) {
    return truncate_code_points(reason, 100);
}

} // namespace morvelin
