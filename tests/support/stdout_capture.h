#pragma once
// Captures what the process writes to standard output while it is alive.

#include <QString>
#include <QStringList>

namespace morvelin::test {

class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    // Stops capturing (once) and returns everything written meanwhile.
    QString finish();
    QStringList lines();

private:
    int _saved_fd = -1;
    QString _path;
    QString _text;
    bool _done = false;
};

} // namespace morvelin::test
