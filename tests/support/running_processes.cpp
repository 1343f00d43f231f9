#include "support/running_processes.h"

#include <QDir>
#include <QFile>

namespace morvelin::test {

int processes_with_argument(const QByteArray& argument) {
    // Other suites may run the same test on this machine at the same time, with the same
    // arguments: a program counts only when it runs with this test's own home folder, which its
    // children inherit (and keep when their parent is gone).
    const QByteArray home = "HOME=" + qgetenv("HOME");
    int found = 0;
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile cmdline("/proc/" + pid + "/cmdline");
        if (!cmdline.open(QIODevice::ReadOnly)) continue;
        if (!cmdline.readAll().split('\0').contains(argument)) continue;
        QFile environment("/proc/" + pid + "/environ");
        if (!environment.open(QIODevice::ReadOnly)) continue;
        if (environment.readAll().split('\0').contains(home)) ++found;
    }
    return found;
}

} // namespace morvelin::test
