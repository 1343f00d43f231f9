#include "support/stdout_capture.h"

#include "support/test_env.h"

#include <QFile>
#include <QTemporaryFile>
#include <QtTest/QtTest>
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

StdoutCapture::~StdoutCapture() {
    finish();
    // A check that failed while the capture held standard output wrote its message into the
    // capture: it goes to the real output, with what the program logged around it.
    if (QTest::currentTestFailed()) {
        const QByteArray text = _text.toUtf8();
        std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
        std::fflush(stdout);
    }
}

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
