#pragma once
// The private folders that hold the mpv players' IPC sockets: their names, and the clean-up of
// those whose console has gone without removing them (killed, crashed).

#include <QString>

namespace morvelin {

// The folder template for a player of the console with process id `pid` (for QTemporaryDir).
QString ipc_folder_template(const QString& temp_dir, qint64 pid);

// Removes the socket folders in `temp_dir` that belong to this user and whose console process
// is gone; folders of running consoles stay. Returns how many were removed.
int remove_stale_ipc_folders(const QString& temp_dir);

} // namespace morvelin
