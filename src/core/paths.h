#pragma once
// Where the program, its own files and the per-user data live.

#include <QString>

namespace morvelin {

// "win32", "darwin" or "linux": the platform identifier written to the start-up log.
QString platform_id();

// True when running as a packaged application (an installed bundle), false from a build tree.
bool is_packaged();

// The folder of the running executable.
QString executable_dir();

// The folder of the program's own files: the unpack folder when packaged, else the program's folder.
QString resource_dir();

// The program's own folder (where the executable was built or installed).
QString program_dir();

// The current working folder.
QString working_dir();

// The user's home folder, as the HOME variable names it.
QString home_dir();

// ".morvelin_dj" in the home folder; not created here.
QString data_dir();

// data_dir() joined with a file name.
QString data_file(const QString& name);

// Creates a folder with its parents; true when it exists afterwards.
bool ensure_dir(const QString& path);

} // namespace morvelin
