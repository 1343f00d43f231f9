/*
 * Locates mpv, yt-dlp and libvlc and records the outcome in one process-wide ToolState.
 * run_program_load takes a DiscoveryContext snapshot of folders and PATH entries and passes it to
 * the searches, which take the first match in an ordered folder list, so the order of those lists
 * decides which installation wins. mpv is resolved before yt-dlp because its folder is the first
 * place yt-dlp is looked for. The libvlc step differs from the searches: it changes the process
 * environment, and must do so before load_libvlc runs.
 */
#include "core/discovery.h"

#include "core/crash_guard.h"
#include "core/libvlc_api.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/resources.h"
#include "core/ytdlp.h"

#include <QDir>
#include <QFileInfo>
#include <csignal>

namespace morvelin {

// The state is built on the first call, so it exists whenever a caller asks for it. Callers get a
// mutable reference to the same object, not a copy.
ToolState& tools() {
    static ToolState state;
    return state;
}

// The two *_system_dirs lists are left empty here, which makes the libvlc and plugin searches use
// their built-in platform folders.
DiscoveryContext DiscoveryContext::current() {
    DiscoveryContext ctx;
    ctx.platform = platform_id();
    ctx.packaged = is_packaged();
    ctx.executable_dir = morvelin::executable_dir();
    ctx.resource_dir = morvelin::resource_dir();
    ctx.program_dir = morvelin::program_dir();
    ctx.working_dir = morvelin::working_dir();
    ctx.home_dir = morvelin::home_dir();
    const QChar sep = ctx.platform == QLatin1String("win32") ? QLatin1Char(';') : QLatin1Char(':');
    // Empty parts are kept, so "/a::/b" gives "/a", "" and "/b"; which() is the place that skips
    // them.
    ctx.search_path = qEnvironmentVariable("PATH").split(sep, Qt::KeepEmptyParts);
    // The fallbacks apply when the variables are unset. Both fields are filled on every platform
    // but read only in the win32 branches.
    ctx.program_files = qEnvironmentVariable("PROGRAMFILES", QStringLiteral("C:\\Program Files"));
    ctx.program_files_x86 =
        qEnvironmentVariable("PROGRAMFILES(X86)", QStringLiteral("C:\\Program Files (x86)"));
    return ctx;
}

// An empty folder must stay empty: QDir("") means the working folder, so joining onto it would
// produce a path that resolves there. The searches drop the empty result.
static QString join(const QString& dir, const QString& name) {
    return dir.isEmpty() ? QString() : QDir(dir).filePath(name);
}

// Gives the containing folder, for example "/X.app/Contents/MacOS" becomes "/X.app/Contents". The
// input must not end in a slash, or the same folder comes back.
static QString parent_of(const QString& dir) {
    return dir.isEmpty() ? QString() : QFileInfo(dir).dir().absolutePath();
}

QString first_existing_file(const QStringList& folders, const QStringList& names) {
    for (const QString& folder : folders) {
        // Callers may pass empty folders for places that are not known; without this skip QDir
        // would look in the working folder.
        if (folder.isEmpty())
            continue;
        for (const QString& name : names) {
            const QFileInfo info(QDir(folder).filePath(name));
            if (info.isFile())
                return info.absoluteFilePath();
        }
    }
    return {};
}

// Walks the PATH snapshot in order and, inside each entry, the candidate names in order, so an
// earlier entry wins even when a later one holds a preferred extension.
QString which(const QString& name, const DiscoveryContext& ctx) {
    const bool windows = ctx.platform == QLatin1String("win32");
    QStringList names{name};
    // A name that already has a dot is looked up as given: "mpv.exe" stays one candidate, while
    // "yt-dlp" becomes "yt-dlp.com", "yt-dlp.exe" and "yt-dlp".
    if (windows && !name.contains(QLatin1Char('.')))
        names = {name + QStringLiteral(".com"), name + QStringLiteral(".exe"), name};
    for (const QString& entry : ctx.search_path) {
        if (entry.isEmpty() || QDir::isRelativePath(entry))
            continue;
        for (const QString& candidate : names) {
            const QFileInfo info(QDir(entry).filePath(candidate));
            // Outside Windows a file without execute permission is passed over and the walk goes
            // on to the next entry.
            if (info.isFile() && (windows || info.isExecutable()))
                return info.absoluteFilePath();
        }
    }
    return {};
}

// Copies shipped with the program come first, then its own folder, then the usual macOS install
// folders, and PATH last. Returns "" when nothing matches.
QString _find_mpv_executable(const DiscoveryContext& ctx) {
    const bool windows = ctx.platform == QLatin1String("win32");
    const bool mac = ctx.platform == QLatin1String("darwin");
    const QStringList names = windows ? QStringList{QStringLiteral("mpv.exe"), QStringLiteral("mpv")}
                                      : QStringList{QStringLiteral("mpv")};
    QStringList folders;
    if (ctx.packaged) {
        folders << ctx.executable_dir;
        // In a macOS bundle the executable sits in Contents/MacOS, so its parent is Contents and
        // the sibling folders are reached from there. On other layouts these paths usually do not
        // exist and are skipped.
        const QString contents = parent_of(ctx.executable_dir);
        folders << join(contents, QStringLiteral("Resources"))
                << join(contents, QStringLiteral("Resources/mpv"))
                << join(contents, QStringLiteral("Frameworks"))
                << join(contents, QStringLiteral("MacOS")) << ctx.resource_dir;
    }
    folders << ctx.program_dir;
    if (mac) {
        // A program opened from the Finder normally does not get the shell's PATH, so the package
        // managers' folders are named outright.
        folders << QStringLiteral("/opt/homebrew/bin") << QStringLiteral("/usr/local/bin")
                << QStringLiteral("/opt/local/bin") << join(ctx.home_dir, QStringLiteral("homebrew/bin"))
                << QStringLiteral("/Applications/mpv.app/Contents/MacOS");
    }
    QString found = first_existing_file(folders, names);
    if (!found.isEmpty())
        return found;
    if (windows) {
        // Asking for the .exe by its full name first keeps the bare-name lookup below from
        // choosing "mpv.com", which it tries before "mpv.exe".
        found = which(QStringLiteral("mpv.exe"), ctx);
        if (!found.isEmpty())
            return found;
    }
    found = which(QStringLiteral("mpv"), ctx);
    // A console wrapper is exchanged for the .exe beside it: "C:/mpv/mpv.com" loses its last 4
    // characters and becomes "C:/mpv/mpv.exe". Without such a neighbour the .com path itself is
    // returned.
    if (!found.isEmpty() && found.endsWith(QStringLiteral(".com"), Qt::CaseInsensitive)) {
        const QString exe = found.left(found.size() - 4) + QStringLiteral(".exe");
        if (QFileInfo(exe).isFile())
            return exe;
    }
    return found;
}

// A yt-dlp lying beside the chosen mpv wins over the one shipped with the program, and both win
// over PATH. An empty mpv_executable just leaves out the first folder.
QString _find_ytdlp_executable(const DiscoveryContext& ctx, const QString& mpv_executable) {
    const bool windows = ctx.platform == QLatin1String("win32");
    const QStringList names = windows
                                  ? QStringList{QStringLiteral("yt-dlp.exe"), QStringLiteral("yt-dlp")}
                                  : QStringList{QStringLiteral("yt-dlp")};
    QStringList folders;
    if (!mpv_executable.isEmpty())
        folders << QFileInfo(mpv_executable).absolutePath();
    if (ctx.packaged)
        folders << ctx.executable_dir << ctx.resource_dir;
    folders << ctx.program_dir;
    QString found = first_existing_file(folders, names);
    if (!found.isEmpty())
        return found;
    // On Windows the exact .exe name is tried over the whole PATH first; the bare-name lookup that
    // follows also accepts "yt-dlp.com" and a file without extension.
    found = which(windows ? QStringLiteral("yt-dlp.exe") : QStringLiteral("yt-dlp"), ctx);
    if (found.isEmpty())
        found = which(QStringLiteral("yt-dlp"), ctx);
    return found;
}

// Lists the folders where a bundled VLC may lie, most specific to the package first. An unpackaged
// run gets only the program folder and its "vlc" subfolder.
QStringList _frozen_base_dirs(const DiscoveryContext& ctx) {
    QStringList dirs;
    if (ctx.packaged) {
        const QString contents = parent_of(ctx.executable_dir);
        dirs << ctx.executable_dir << ctx.resource_dir << contents
             << join(contents, QStringLiteral("Frameworks")) << join(contents, QStringLiteral("Resources"))
             << join(contents, QStringLiteral("Resources/vlc")) << join(contents, QStringLiteral("MacOS"))
             << join(contents, QStringLiteral("MacOS/vlc")) << join(ctx.executable_dir, QStringLiteral("vlc"))
             << join(ctx.resource_dir, QStringLiteral("vlc"));
    }
    dirs << ctx.program_dir << join(ctx.program_dir, QStringLiteral("vlc"));
    QStringList out;
    for (const QString& dir : dirs) {
        if (dir.isEmpty())
            continue;
        // Paths are normalised before the comparison so that "/app/" and "/app" count as one. The
        // first occurrence keeps its place, which preserves the search order.
        const QString clean = QDir::cleanPath(dir);
        if (!out.contains(clean))
            out << clean;
    }
    return out;
}

// Finding any one of these names is enough for _find_libvlc_dir to accept a folder.
static QStringList libvlc_names(const QString& platform) {
    if (platform == QLatin1String("darwin"))
        return {QStringLiteral("libvlc.dylib"), QStringLiteral("libvlccore.dylib")};
    if (platform == QLatin1String("win32"))
        return {QStringLiteral("libvlc.dll"), QStringLiteral("libvlccore.dll")};
    // The versioned name matters on systems with only the runtime package, where the plain
    // "libvlc.so" link is often absent.
    return {QStringLiteral("libvlc.so"), QStringLiteral("libvlc.so.5")};
}

static QString windows_vlc_dir(const QString& program_files) {
    return program_files.isEmpty() ? QString()
                                   : QDir(program_files).filePath(QStringLiteral("VideoLAN/VLC"));
}

// Bundled folders are searched before system ones, so a shipped VLC beats an installed one. The
// folder is returned as spelled in the list, or "" when no folder holds a library.
QString _find_libvlc_dir(const DiscoveryContext& ctx) {
    QStringList folders;
    for (const QString& base : _frozen_base_dirs(ctx))
        folders << base << join(base, QStringLiteral("lib")) << join(base, QStringLiteral("vlc"))
                << join(base, QStringLiteral("vlc/lib"));
    // A list supplied in the context replaces the platform's folders instead of adding to them;
    // the bundled folders above still come first.
    if (!ctx.libvlc_system_dirs.isEmpty()) {
        folders << ctx.libvlc_system_dirs;
    } else if (ctx.platform == QLatin1String("darwin")) {
        folders << QStringLiteral("/Applications/VLC.app/Contents/MacOS/lib")
                << QStringLiteral("/Applications/VLC.app/Contents/MacOS")
                << QStringLiteral("/usr/local/opt/vlc/lib") << QStringLiteral("/opt/homebrew/opt/vlc/lib");
    } else if (ctx.platform == QLatin1String("win32")) {
        folders << windows_vlc_dir(ctx.program_files) << windows_vlc_dir(ctx.program_files_x86);
    } else {
        folders << QStringLiteral("/usr/lib") << QStringLiteral("/usr/lib/x86_64-linux-gnu")
                << QStringLiteral("/usr/local/lib");
    }
    const QStringList names = libvlc_names(ctx.platform);
    for (const QString& folder : folders) {
        if (folder.isEmpty() || !QFileInfo(folder).isDir())
            continue;
        for (const QString& name : names)
            if (QFileInfo(QDir(folder).filePath(name)).exists())
                return folder;
    }
    return {};
}

// Runs independently of _find_libvlc_dir, with the same precedence of bundled, then supplied or
// platform folders.
QString _find_vlc_plugin_dir(const DiscoveryContext& ctx) {
    QStringList folders;
    for (const QString& base : _frozen_base_dirs(ctx))
        folders << join(base, QStringLiteral("plugins")) << join(base, QStringLiteral("vlc/plugins"))
                << join(base, QStringLiteral("lib/vlc/plugins"));
    if (!ctx.plugin_system_dirs.isEmpty()) {
        folders << ctx.plugin_system_dirs;
    } else if (ctx.platform == QLatin1String("darwin")) {
        folders << QStringLiteral("/Applications/VLC.app/Contents/MacOS/plugins")
                << QStringLiteral("/Applications/VLC.app/Contents/MacOS/lib")
                << QStringLiteral("/usr/local/opt/vlc/lib/vlc/plugins")
                << QStringLiteral("/opt/homebrew/opt/vlc/lib/vlc/plugins");
    } else if (ctx.platform == QLatin1String("win32")) {
        folders << join(windows_vlc_dir(ctx.program_files), QStringLiteral("plugins"))
                << join(windows_vlc_dir(ctx.program_files_x86), QStringLiteral("plugins"));
    } else {
        folders << QStringLiteral("/usr/lib/x86_64-linux-gnu/vlc/plugins")
                << QStringLiteral("/usr/lib/vlc/plugins");
    }
    // The first folder that exists is taken; its contents are not examined, so the order of the
    // list alone decides.
    for (const QString& folder : folders)
        if (!folder.isEmpty() && QFileInfo(folder).isDir())
            return folder;
    return {};
}

QString prepend_path_list(const QString& folder, const QString& value, const QString& platform) {
    const QString sep = platform == QLatin1String("win32") ? QStringLiteral(";") : QStringLiteral(":");
    // With an empty value no separator is added: "/opt/vlc:" would end in an empty entry, which
    // Unix systems read as the working folder.
    return value.isEmpty() ? folder : folder + sep + value;
}

// The two searches can succeed separately, and each half of the environment is set only for the
// folder that was found. Either part of the answer may be empty.
std::pair<QString, QString> _prepare_vlc_environment(const DiscoveryContext& ctx) {
    const QString lib_dir = _find_libvlc_dir(ctx);
    const QString plugin_dir = _find_vlc_plugin_dir(ctx);
    if (!lib_dir.isEmpty()) {
        // Changes PATH for this process and for children that inherit its environment. The
        // context's search_path was copied earlier and does not change. Each call puts the folder
        // in front again.
        qputenv("PATH", prepend_path_list(lib_dir, qEnvironmentVariable("PATH"), ctx.platform).toLocal8Bit());
        if (ctx.platform == QLatin1String("darwin"))
            qputenv("DYLD_LIBRARY_PATH",
                    prepend_path_list(lib_dir, qEnvironmentVariable("DYLD_LIBRARY_PATH"), ctx.platform)
                        .toLocal8Bit());
        console_log(QStringLiteral("[VLC] lib dir: ") + lib_dir);
        // libvlc depends on libvlccore, so the core library comes first in each list. Windows gets
        // an empty list and skips the loop.
        QStringList preload;
        if (ctx.platform == QLatin1String("darwin"))
            preload = {QStringLiteral("libvlccore.dylib"), QStringLiteral("libvlc.dylib")};
        else if (ctx.platform != QLatin1String("win32"))
            preload = {QStringLiteral("libvlccore.so.9"), QStringLiteral("libvlccore.so.5"),
                       QStringLiteral("libvlccore.so"), QStringLiteral("libvlc.so.5"),
                       QStringLiteral("libvlc.so")};
        for (const QString& name : preload) {
            const QString path = QDir(lib_dir).filePath(name);
            if (!QFileInfo(path).exists())
                continue;
            // A failed preload is not fatal: its error text stays local and the next name is
            // tried. The final verdict comes from load_libvlc.
            QString error;
            if (preload_global(path, &error))
                console_log(QStringLiteral("[VLC] preloaded ") + path);
        }
        if (ctx.platform == QLatin1String("win32") && ctx.packaged &&
            QFileInfo(QDir(lib_dir).filePath(QStringLiteral("libvlc.dll"))).exists())
            console_log(QStringLiteral("[VLC] win module path=") + lib_dir);
    }
    if (!plugin_dir.isEmpty()) {
        // libvlc reads this variable when an instance is created, so it has to be set before then.
        qputenv("VLC_PLUGIN_PATH", plugin_dir.toLocal8Bit());
        console_log(QStringLiteral("[VLC] plugins: ") + plugin_dir);
    }
    return {lib_dir, plugin_dir};
}

// Separates three cases: unset gives overridden=false and no value; blank or "none" gives
// overridden=true and no value; anything else gives overridden=true and the trimmed text. The path
// is not checked for existence.
static std::optional<QString> env_tool_override(const char* variable, bool* overridden) {
    *overridden = qEnvironmentVariableIsSet(variable);
    const QString value = qEnvironmentVariable(variable).trimmed();
    if (!*overridden || value.isEmpty() || value == QLatin1String("none"))
        return std::nullopt;
    return value;
}

void run_program_load() {
    ToolState& t = tools();
    // Taken before the libvlc step alters PATH, so both tool searches see the PATH the program was
    // started with.
    const DiscoveryContext ctx = DiscoveryContext::current();

#ifndef Q_OS_WIN
    // A write to a dead mpv's socket must not end the console.
    std::signal(SIGPIPE, SIG_IGN);
#endif

#ifdef MORVELIN_HAVE_OPENCV
    // Support is fixed when the program is built, as with MIDI below; no camera is opened here.
    t.OPENCV_AVAILABLE = true;
#else
    t.OPENCV_AVAILABLE = false;
    console_log(QStringLiteral("[CAMERA] WARNING: OpenCV not available. Camera will not work."));
#endif

    bool forced = false;
    std::optional<QString> mpv = env_tool_override("MORVELIN_MPV_EXECUTABLE", &forced);
    // The test is on forced, not on mpv being empty; otherwise "none" would fall through to the
    // search and find an installed mpv.
    if (!forced) {
        const QString found = _find_mpv_executable(ctx);
        if (!found.isEmpty())
            mpv = found;
    }
    t.MPV_EXECUTABLE = mpv;
    if (mpv)
        console_log(QStringLiteral("[MPV] Using executable: ") + *mpv);
    else
        console_log(QStringLiteral("[MPV] WARNING: mpv executable not found. Playback will not work."));

    std::optional<QString> ytdlp = env_tool_override("MORVELIN_YTDLP_EXECUTABLE", &forced);
    if (!forced) {
        // An mpv named by the override counts here too, so yt-dlp is looked for beside it. With no
        // mpv the empty string drops that folder.
        const QString found = _find_ytdlp_executable(ctx, mpv.value_or(QString()));
        if (!found.isEmpty())
            ytdlp = found;
    }
    t.YTDLP_EXECUTABLE = ytdlp;
    if (ytdlp)
        console_log(QStringLiteral("[YTDLP] For MPV ytdl-path: ") + *ytdlp);
    else
        console_log(QString::fromUtf8(
            "[YTDLP] WARNING: yt-dlp executable not found next to mpv — YouTube via MPV may fail. "
            "Install yt-dlp and ensure yt-dlp.exe is on PATH or in the app folder."));
    // The extraction adapter is the yt-dlp program: it is there when it answers --version.
    t.YTDLP_AVAILABLE = ytdlp && YtDlp::probe_version(*ytdlp);
    // For mpv, availability means that a path is known; the program is not run, unlike yt-dlp
    // above.
    t.MPV_AVAILABLE = mpv.has_value();

    // Stays false unless load_libvlc succeeds, so a disabled, absent or failing libvlc all leave
    // the same state.
    t.VLC_AVAILABLE = false;
    if (qEnvironmentVariable("MORVELIN_DISABLE_VLC") == QLatin1String("1")) {
        console_log(QStringLiteral("[VLC] libVLC not ready: disabled by MORVELIN_DISABLE_VLC"));
        console_log(QString::fromUtf8("[VLC] libVLC missing — install the VLC app"));
    } else {
        QString error;
        // A standard exception during preparation or loading becomes the text of the "not ready"
        // message, and start-up continues without VLC.
        try {
            const auto dirs = _prepare_vlc_environment(ctx);
            if (load_libvlc(dirs.first, &error)) {
                t.VLC_AVAILABLE = true;
                console_log(QString::fromUtf8("[VLC] libVLC OK — playback backend = VLC"));
            }
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
        if (!t.VLC_AVAILABLE) {
            console_log(QStringLiteral("[VLC] libVLC not ready: ") + error);
            console_log(QString::fromUtf8("[VLC] libVLC missing — install the VLC app"));
        }
    }

    install_global_exception_handler();
    install_fatal_stack_dump();

    t.DEFAULT_BACKGROUND_IMAGE = get_default_background();

#ifdef MORVELIN_HAVE_RTMIDI
    t.MIDI_AVAILABLE = true;
#else
    t.MIDI_AVAILABLE = false;
#endif
}

} // namespace morvelin
