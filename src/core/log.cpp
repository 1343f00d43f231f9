/*
 * Prints lines as UTF-8 under one mutex, so those from different threads do not mix.
 */
#include "core/log.h"

#include <cstdio>
#include <mutex>

namespace morvelin {

void console_log(const QString& line) {
    static std::mutex m;
    const QByteArray bytes = line.toUtf8() + '\n';
    std::lock_guard<std::mutex> guard(m);
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

} // namespace morvelin
