/*
 * Takes the console from process start to the end of its event loop. morvelin_main runs the load
 * step and the start-up log first, then points Qt at a plugin folder in packaged builds, and only
 * then creates the application object, because Qt reads those variables while it is being
 * constructed. Style, font and icon follow, and the window comes last in a block of its own. The
 * folder helpers fix the search orders; finding no plugin folder or no icon does not stop the
 * start.
 */
#include "console/app_main.h"

#include "console/mainwindow.h"
#include "console/quit_signals.h"
#include "console/startup_log.h"
#include "core/crash_guard.h"
#include "core/discovery.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/playback/ipc_folders.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QFontInfo>
#include <QIcon>
#include <QStyleFactory>
#include <csignal>
#include <memory>

#if defined(Q_OS_WIN)
#include <shobjidl.h>
#include <windows.h>
#endif

namespace morvelin {

// "Qt6" and "qt6" are both listed because a case-sensitive file system tells them apart.
QStringList qt_plugin_candidates(const QString& base) {
    QDir dir(base);
    return {dir.filePath(QStringLiteral("Qt/plugins")), dir.filePath(QStringLiteral("Qt6/plugins")),
            dir.filePath(QStringLiteral("qt6/plugins")), dir.filePath(QStringLiteral("plugins"))};
}

void setup_packaged_qt_plugins(const QStringList& bases) {
    try {
        for (const QString& base : bases) {
            // An unset MORVELIN_UNPACK_DIR arrives as an empty string, which QDir would take as
            // the current directory.
            if (base.isEmpty())
                continue;
            for (const QString& folder : qt_plugin_candidates(base)) {
                if (!QFileInfo(folder).isDir())
                    continue;
                // Each variable is tested by itself, so one that is already set stays while the
                // other is still filled in. The same tests keep the first base's folder when a
                // later base has one too, as the break below leaves only the inner loop.
                if (!qEnvironmentVariableIsSet("QT_PLUGIN_PATH"))
                    qputenv("QT_PLUGIN_PATH", QFile::encodeName(folder));
                if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM_PLUGIN_PATH"))
                    qputenv("QT_QPA_PLATFORM_PLUGIN_PATH",
                            QFile::encodeName(QDir(folder).filePath(QStringLiteral("platforms"))));
                _morvelin_log(QStringLiteral("[QT] plugin path=") + folder);
                break;
            }
        }
    } catch (const std::exception& e) {
        _morvelin_log(QStringLiteral("[QT] plugin path setup: ") + QString::fromUtf8(e.what()));
    }
}

QStringList icon_search_folders() {
    QStringList folders;
    if (is_packaged()) {
        folders << executable_dir();
        const QString unpack = qEnvironmentVariable("MORVELIN_UNPACK_DIR");
        if (!unpack.isEmpty())
            folders << unpack;
    }
    folders << program_dir() << working_dir();
    return folders;
}

static QIcon find_window_icon() {
    try {
        const QStringList names{QStringLiteral("icon.ico"), QStringLiteral("icon.png"),
                                QStringLiteral("app.ico")};
        // Folder order beats name order: an icon.png in the first folder is taken before an
        // icon.ico in the second.
        for (const QString& folder : icon_search_folders()) {
            for (const QString& name : names) {
                const QString path = QDir(folder).filePath(name);
                if (!QFileInfo(path).isFile())
                    continue;
                QIcon icon(path);
                // A QIcon made from a file that cannot be decoded need not be null, so its sizes
                // are asked for as well; without any, the search goes on.
                if (!icon.isNull() && !icon.availableSizes().isEmpty()) {
                    console_log(QStringLiteral("[ICON] Loaded: ") + path);
                    return icon;
                }
            }
        }
        console_log(QStringLiteral("[ICON] icon.ico not found next to the app"));
    } catch (const std::exception& e) {
        console_log(QStringLiteral("[ICON] ") + QString::fromUtf8(e.what()));
    }
    return {};
}

int morvelin_main(int argc, char** argv) {
    run_program_load();

    set_fatal_hook(_morvelin_excepthook);
    // An exception from these log lines is swallowed, so it cannot stop the start.
    try {
        _morvelin_log(QStringLiteral("Morvelin starting frozen=%1 platform=%2")
                          .arg(is_packaged() ? QStringLiteral("True") : QStringLiteral("False"),
                               platform_id()));
        _morvelin_log(QStringLiteral("executable=") + QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath());
        _morvelin_log(QStringLiteral("log=") + _morvelin_log_path());
    } catch (...) {
    }

#if defined(Q_OS_WIN)
    SetCurrentProcessExplicitAppUserModelID(L"Morvelin.DadazivUZ.1.2");
#endif

    if (is_packaged())
        setup_packaged_qt_plugins({qEnvironmentVariable("MORVELIN_UNPACK_DIR"), executable_dir()});

    std::unique_ptr<QApplication> app;
    try {
        app = std::make_unique<SafeApplication>(argc, argv);
    } catch (...) {
        app = std::make_unique<QApplication>(argc, argv);
    }
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
#if defined(Q_OS_MACOS)
    QFont font(QStringLiteral(".AppleSystemUIFont"), 12);
    if (!QFontInfo(font).exactMatch())
        font = QFont(QStringLiteral("Helvetica Neue"), 12);
#else
    QFont font(QStringLiteral("Segoe UI"), 10);
#endif
    QApplication::setFont(font);

    const QIcon icon = find_window_icon();
    if (!icon.isNull())
        QApplication::setWindowIcon(icon);

    // Players of a console that was killed or crashed left their socket folders behind.
    if (const int stale = remove_stale_ipc_folders(QDir::tempPath()); stale > 0)
        console_log(QStringLiteral("[MPV] removed %1 socket folder(s) of consoles that are gone")
                        .arg(stale));

    int code = 0;
    {
        // The block destroys the window before app, as no widget may outlive the QApplication.
        // quit_signals is declared after window and so goes first, while the window its handler
        // refers to still exists.
        MainWindow window;
        if (!icon.isNull())
            window.setWindowIcon(icon);
        QuitSignals quit_signals([&window](int number) {
            console_log(
                QStringLiteral("[SIGNAL] %1: closing the console")
                    .arg(number == SIGINT ? QStringLiteral("SIGINT") : QStringLiteral("SIGTERM")));
            // Closing the window, rather than quitting the application, sends it a close event
            // first.
            window.close();
        });
        window.show();
        code = app->exec();
    }
    return code;
}

} // namespace morvelin
