#pragma once
// Finding the outside programs the console drives (mpv, yt-dlp) and preparing and loading
// libvlc. The results are process-wide and fixed for the run once the program has loaded.

#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

namespace morvelin {

// What the program found when it loaded. Tests may overwrite fields before building players.
struct ToolState {
    bool OPENCV_AVAILABLE = false;
    bool YTDLP_AVAILABLE = false;
    bool MIDI_AVAILABLE = false;
    bool MPV_AVAILABLE = false;
    bool VLC_AVAILABLE = false;
    std::optional<QString> MPV_EXECUTABLE;
    std::optional<QString> YTDLP_EXECUTABLE;
    QString DEFAULT_BACKGROUND_IMAGE;
};

ToolState& tools();

// The places and settings the searches look at; one value per run, or a table row in tests.
struct DiscoveryContext {
    QString platform;          // "linux", "win32" or "darwin"
    bool packaged = false;
    QString executable_dir;
    QString resource_dir;
    QString program_dir;
    QString working_dir;       // never searched: a planted tool there must not run
    QString home_dir;
    QStringList search_path;   // the PATH entries, in order
    QString program_files;     // Windows only
    QString program_files_x86; // Windows only
    QStringList libvlc_system_dirs;  // empty: the platform's usual places
    QStringList plugin_system_dirs;  // empty: the platform's usual places

    // The running program's context.
    static DiscoveryContext current();
};

// First existing regular file among folders x names (folders first); "" when none.
QString first_existing_file(const QStringList& folders, const QStringList& names);

// Looks a name up on the search path (absolute entries only; relative and empty entries name the
// working folder and are skipped). On Windows a bare name is tried with ".com" then ".exe".
QString which(const QString& name, const DiscoveryContext& ctx);

QString _find_mpv_executable(const DiscoveryContext& ctx);
QString _find_ytdlp_executable(const DiscoveryContext& ctx, const QString& mpv_executable);
QStringList _frozen_base_dirs(const DiscoveryContext& ctx);
QString _find_libvlc_dir(const DiscoveryContext& ctx);
QString _find_vlc_plugin_dir(const DiscoveryContext& ctx);

// Points PATH (and DYLD_LIBRARY_PATH on macOS) at the libvlc folder, preloads libvlccore and
// libvlc globally and sets VLC_PLUGIN_PATH. Answers (library folder, plugin folder).
std::pair<QString, QString> _prepare_vlc_environment(const DiscoveryContext& ctx);

// `value` with `folder` in front, joined by the platform's separator; the folder alone when
// `value` is empty.
QString prepend_path_list(const QString& folder, const QString& value, const QString& platform);

// Everything the program does when it loads, in order: the optional-library probes, mpv and
// yt-dlp, libvlc, the crash hooks, the default background picture and the MIDI probe.
// Environment overrides (tests): MORVELIN_MPV_EXECUTABLE and MORVELIN_YTDLP_EXECUTABLE name
// the tool to use ("none" for none); MORVELIN_DISABLE_VLC=1 leaves libvlc unloaded.
void run_program_load();

} // namespace morvelin
