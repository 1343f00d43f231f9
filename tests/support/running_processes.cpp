#include "support/running_processes.h"

#include <QDir>
#include <QFile>

namespace morvelin::test {

int processes_with_argument(const QByteArray& argument) {
    int found = 0;
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile cmdline("/proc/" + pid + "/cmdline");
        if (!cmdline.open(QIODevice::ReadOnly)) continue;
        if (cmdline.readAll().split('\0').contains(argument)) ++found;
    }
    return found;
}

} // namespace morvelin::test
