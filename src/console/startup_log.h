#pragma once
// The start-up log ("startup.log" in the data directory) and the fatal-error hook that writes
// to it.

#include <QString>

namespace morvelin {

// "startup.log" in the data directory (created on each use); "morvelin_startup.log" in the
// home folder when the data directory cannot be created.
QString _morvelin_log_path();

// Appends "<local ISO time> <message>" and prints the message; never fails.
void _morvelin_log(const QString& message);

// Writes "[FATAL] <trace>" to the start-up log, then prints the failure on the error stream.
void _morvelin_excepthook(const QString& trace);

} // namespace morvelin
