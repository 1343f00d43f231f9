/*
 * Builds a priority list of possible background picture paths and returns the first one that is a
 * regular file. The search lists are flattened into absolute paths first, so the disk probing and
 * the failure log work from the same sequence. Reordering folders or names changes which picture
 * wins when several exist.
 */
#include "core/resources.h"

#include "core/log.h"
#include "core/paths.h"

#include <QDir>
#include <QFileInfo>

namespace morvelin {

QString resource_path(const QString& name) { return QDir(resource_dir()).filePath(name); }

BackgroundSearch default_background_search() {
    BackgroundSearch search;
    // Within a folder the GIF names come before PNG and JPG; the upper-case spellings matter on
    // case-sensitive file systems.
    search.names = {QStringLiteral("imagen.gif"), QStringLiteral("image.gif"),
                    QStringLiteral("imagen.GIF"), QStringLiteral("image.GIF"),
                    QStringLiteral("imagen.png"), QStringLiteral("image.png"),
                    QStringLiteral("imagen.jpg"), QStringLiteral("image.jpg")};
    search.folders << program_dir() << working_dir();
    if (is_packaged()) {
        // For a program in X/Contents/MacOS the last entry is X/Contents/Resources, the macOS
        // bundle layout.
        search.folders << executable_dir() << resource_dir()
                       << QDir(QFileInfo(executable_dir()).dir().absolutePath())
                              .filePath(QStringLiteral("Resources"));
    }
    search.folders << resource_dir() << QDir(resource_dir()).filePath(QStringLiteral("assets"))
                   << QDir(home_dir()).filePath(QStringLiteral("Desktop/player"));
    return search;
}

QStringList background_candidates(const BackgroundSearch& search) {
    QStringList out;
    for (const QString& folder : search.folders) {
        // QDir takes an empty path as the current directory, so an empty folder would add that
        // directory to the search.
        if (folder.isEmpty())
            continue;
        for (const QString& name : search.names) {
            const QString path = QDir::cleanPath(QDir(folder).absoluteFilePath(name));
            // The first occurrence keeps its rank; a packaged program lists resource_dir() twice.
            if (!out.contains(path))
                out << path;
        }
    }
    return out;
}

QString get_default_background(const BackgroundSearch& search) {
    const QStringList candidates = background_candidates(search);
    for (const QString& path : candidates) {
        if (QFileInfo(path).isFile()) {
            console_log(QStringLiteral("[DEFAULT BG] Found at: ") + path);
            return path;
        }
    }
    console_log(QStringLiteral("[DEFAULT BG] WARNING: imagen.gif / image.gif not found"));
    console_log(QStringLiteral("[DEFAULT BG] searched:"));
    for (int i = 0; i < candidates.size() && i < 12; ++i)
        console_log(QStringLiteral("   - ") + candidates.at(i));
    return {};
}

QString get_default_background() { return get_default_background(default_background_search()); }

} // namespace morvelin
