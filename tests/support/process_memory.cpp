/*
 * Reads memory figures from the kernel's text files under /proc. The children's total covers
 * direct children only, and one that ends during the walk adds nothing.
 */
#include "support/process_memory.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

namespace morvelin::test {

long resident_kb(const QString& pid) {
    QFile status(
        QStringLiteral("/proc/%1/status").arg(pid.isEmpty() ? QStringLiteral("self") : pid));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    // A line such as "VmRSS:   12345 kB" loses its 6-character label and padding, and the first
    // word left is 12345.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

long mpv_children_kb() {
    long total = 0;
    const QByteArray self = QByteArray::number(QCoreApplication::applicationPid());
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly)) continue;
        // "pid (command) state ppid ...": the command may hold spaces and parentheses.
        const QByteArray text = stat.readAll();
        const int open = text.indexOf('(');
        const int close = text.lastIndexOf(')');
        // The listing includes ".", and /proc/./stat is the system-wide file, which has no
        // parentheses and drops out here.
        if (open < 0 || close < open) continue;
        // In "42 (mpv) S 17 ..." the text two past the last parenthesis is "S 17 ...", so field 1
        // is the parent, 17.
        if (text.mid(close + 2).split(' ').value(1) != self) continue;
        if (!text.mid(open + 1, close - open - 1).startsWith("mpv")) continue;
        total += resident_kb(pid);
    }
    return total;
}

} // namespace morvelin::test
