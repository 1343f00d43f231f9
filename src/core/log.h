#pragma once
// The console log: one line per event, with a bracketed feature tag ("[MPV] ...").

#include <QString>

namespace morvelin {

// Prints one line on standard output and flushes it; safe from any thread.
void console_log(const QString& line);

} // namespace morvelin
