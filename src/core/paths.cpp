/*
 * Works out where the program and the user's data live from compile-time platform checks,
 * environment variables and the running process. Nothing is cached, so a changed variable shows in
 * the next call. The resource folder falls back to the program folder, and the data paths build on
 * the home folder.
 */
#include "core/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace morvelin {

QString platform_id() {
#if defined(Q_OS_WIN)
    return QStringLiteral("win32");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("darwin");
#else
    return QStringLiteral("linux");
#endif
}

bool is_packaged() {
    // A bundle is marked by the packager with this variable or by a "Contents" parent on macOS.
    if (qEnvironmentVariableIsSet("MORVELIN_PACKAGED"))
        return qEnvironmentVariable("MORVELIN_PACKAGED") == QLatin1String("1");
#if defined(Q_OS_MACOS)
    return QFileInfo(executable_dir()).dir().dirName() == QLatin1String("Contents");
#else
    return false;
#endif
}

QString executable_dir() {
    // Qt knows the folder only once the application object exists; before that the /proc link is
    // resolved, and without one the current folder stands in.
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    QFileInfo self(QStringLiteral("/proc/self/exe"));
    if (self.exists())
        return QFileInfo(self.canonicalFilePath()).absolutePath();
    return QDir::currentPath();
}

QString program_dir() { return executable_dir(); }

QString resource_dir() {
    const QString unpack = qEnvironmentVariable("MORVELIN_UNPACK_DIR");
    // The unpack variable counts only in a packaged run; a build tree ignores it.
    if (is_packaged() && !unpack.isEmpty())
        return unpack;
    return program_dir();
}

QString working_dir() { return QDir::currentPath(); }

QString home_dir() {
    // An empty HOME is treated like an unset one.
    const QString home = qEnvironmentVariable("HOME");
    return home.isEmpty() ? QDir::homePath() : home;
}

QString data_dir() { return QDir(home_dir()).filePath(QStringLiteral(".morvelin_dj")); }

QString data_file(const QString& name) { return QDir(data_dir()).filePath(name); }

bool ensure_dir(const QString& path) { return QDir().mkpath(path) && QFileInfo(path).isDir(); }

} // namespace morvelin
