/*
 * Names the socket folders after the process that makes them, and later uses that number to find
 * folders whose process has ended. The sweep lists matching folders, reads the owner from the
 * folder name or a socket inside, and deletes only when the process is shown to be gone. Any doubt
 * keeps the folder.
 */
#include "core/playback/ipc_folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <optional>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <signal.h>
#include <unistd.h>
#endif

namespace morvelin {

namespace {

const QString k_prefix = QStringLiteral("mpv-morvelin-");

// The console that made a folder: named in the folder ("mpv-morvelin-<pid>-XXXXXX"), or, for a
// folder of an older console ("mpv-morvelin-XXXXXX"), in its socket ("mpv-morvelin-<pid>.sock").
std::optional<qint64> owner_of(const QFileInfo& folder) {
    // "mpv-morvelin-4321-AbC123" yields 4321, while "mpv-morvelin-AbC123" fails here and is
    // settled by its socket.
    static const QRegularExpression named(QStringLiteral("^mpv-morvelin-(\\d+)-[^-]+$"));
    static const QRegularExpression socket(QStringLiteral("^mpv-morvelin-(\\d+)\\.sock$"));
    if (const auto m = named.match(folder.fileName()); m.hasMatch())
        return m.captured(1).toLongLong();
    // Qt lists sockets as system entries, so QDir::Files alone would miss them.
    const QStringList inside = QDir(folder.filePath()).entryList(QDir::System | QDir::Files);
    for (const QString& name : inside) {
        if (const auto m = socket.match(name); m.hasMatch()) return m.captured(1).toLongLong();
    }
    return std::nullopt;
}

bool process_gone(qint64 pid) {
#ifdef Q_OS_UNIX
    // Zero and negative numbers address process groups in kill, and zero is also what a number too
    // large for toLongLong becomes.
    if (pid <= 0) return false;
    // Signal 0 only probes. EPERM means the process exists under another user, so ESRCH alone
    // counts as gone.
    if (::kill(static_cast<pid_t>(pid), 0) != 0) return errno == ESRCH;
#ifdef Q_OS_LINUX
    // A killed console not yet reaped by whoever started it is gone too.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray text = stat.readAll();
        // The process name stands in parentheses and may contain ")" itself, so the last one is
        // sought: in "812 (a) b) Z 1" the state is two characters after it.
        const qsizetype close = text.lastIndexOf(')');
        if (close >= 0 && text.size() > close + 2 && text.at(close + 2) == 'Z') return true;
    }
#endif
    return false;
#else
    (void)pid;
    return false;
#endif
}

} // namespace

QString ipc_folder_template(const QString& temp_dir, qint64 pid) {
    return QDir(temp_dir).filePath(k_prefix + QString::number(pid) + QStringLiteral("-XXXXXX"));
}

int remove_stale_ipc_folders(const QString& temp_dir) {
    int removed = 0;
#ifdef Q_OS_UNIX
    const QFileInfoList folders = QDir(temp_dir).entryInfoList(
        {k_prefix + QLatin1Char('*')}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo& folder : folders) {
        if (folder.isSymLink() || folder.ownerId() != ::getuid()) continue;
        const std::optional<qint64> owner = owner_of(folder);
        if (!owner || *owner == ::getpid() || !process_gone(*owner)) continue;
        if (QDir(folder.filePath()).removeRecursively()) ++removed;
    }
#else
    (void)temp_dir;
#endif
    return removed;
}

} // namespace morvelin
