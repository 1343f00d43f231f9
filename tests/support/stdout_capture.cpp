#include "support/stdout_capture.h"

#include "support/test_env.h"

#include <QFile>
#include <QTemporaryFile>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace morvelin::test {

StdoutCapture::StdoutCapture() {
    static int counter = 0;
    _path = env().home() + QStringLiteral("/stdout-capture-%1.txt").arg(++counter);
    std::fflush(stdout);
    _saved_fd = ::dup(STDOUT_FILENO);
    const int fd = ::open(QFile::encodeName(_path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
}

StdoutCapture::~StdoutCapture() { finish(); }

QString StdoutCapture::finish() {
    if (_done)
        return _text;
    _done = true;
    std::fflush(stdout);
    ::dup2(_saved_fd, STDOUT_FILENO);
    ::close(_saved_fd);
    _text = QString::fromUtf8(read_all(_path));
    QFile::remove(_path);
    return _text;
}

QStringList StdoutCapture::lines() { return finish().split(QLatin1Char('\n'), Qt::SkipEmptyParts); }

} // namespace morvelin::test
