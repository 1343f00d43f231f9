/*
 * Looks mpv up on the first call and gives that same answer to later ones, even an empty one, and
 * on request writes it into the shared tools() settings.
 */
#include "support/installed_mpv.h"

#include "core/discovery.h"

namespace morvelin::test {

QString installed_mpv() {
    static const QString found = _find_mpv_executable(DiscoveryContext::current());
    return found;
}

bool use_installed_mpv(QString* error) {
    const QString mpv = installed_mpv();
    if (mpv.isEmpty()) {
        if (error) *error = QStringLiteral("mpv not found where the console looks for it");
        return false;
    }
    tools().MPV_EXECUTABLE = mpv;
    tools().MPV_AVAILABLE = true;
    return true;
}

} // namespace morvelin::test
