/*
 * Appends timestamped messages to the start-up log and reports fatal errors through the same path.
 * The log path is worked out again for each message, so when the data directory cannot be created
 * the next line goes to the home folder instead.
 */
#include "console/startup_log.h"

#include "core/clock.h"
#include "core/log.h"
#include "core/paths.h"

#include <QDir>
#include <QFile>
#include <cstdio>

namespace morvelin {

QString _morvelin_log_path() {
    if (ensure_dir(data_dir()))
        return data_file(QStringLiteral("startup.log"));
    return QDir(home_dir()).filePath(QStringLiteral("morvelin_startup.log"));
}

void _morvelin_log(const QString& message) {
    try {
        console_log(message);
        const QString stamp = app_clock().now_local().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
        // An empty stamp drops the separating space too, so the line then starts with the message
        // itself.
        const QString line = (stamp.isEmpty() ? message : stamp + QLatin1Char(' ') + message) +
                             QLatin1Char('\n');
        QFile file(_morvelin_log_path());
        if (file.open(QIODevice::Append | QIODevice::WriteOnly))
            file.write(line.toUtf8());
    } catch (...) {
    }
}

void _morvelin_excepthook(const QString& trace) {
    try {
        _morvelin_log(QStringLiteral("[FATAL] ") + trace);
        // _morvelin_log swallows its own failures, so the trace still reaches stderr when the file
        // cannot be written.
        const QByteArray bytes = trace.toUtf8() + '\n';
        std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
        std::fflush(stderr);
    } catch (...) {
    }
}

} // namespace morvelin
