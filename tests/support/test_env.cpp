#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace morvelin::test {

TestEnv::TestEnv() : _home(std::make_unique<QTemporaryDir>(QDir::tempPath() + "/morvelin-home-XXXXXX")) {
    const QString home = _home->path();
    qputenv("HOME", QFile::encodeName(home));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home + "/.config"));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home + "/.cache"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home + "/.local/share"));
    const QString mpv = home + "/.mpv-test";
    QDir().mkpath(mpv);
    write_text(mpv + "/mpv.conf", "ao=null\ngpu-context=x11egl\n");
    qputenv("MPV_HOME", QFile::encodeName(mpv));
    // The tests choose their tools; nothing found in the build machine's folders leaks in.
    qputenv("MORVELIN_TEST_RUN", "1");
    // No test reaches the maker's web service; the console's checks there meet a closed port,
    // and a test that plays the service points this at its own stand-in.
    qputenv("MORVELIN_WEB_SERVICE_BASE", "http://127.0.0.1:9");
}

TestEnv::~TestEnv() = default;

QString TestEnv::home() const { return _home->path(); }
QString TestEnv::mpv_home() const { return _home->path() + "/.mpv-test"; }

QString TestEnv::make_dir(const QString& name) const {
    QString path = _home->path() + "/" + name;
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = _home->path() + "/" + name + "-" + QString::number(n);
    QDir().mkpath(path);
    return path;
}

TestEnv& env() {
    static TestEnv instance;
    return instance;
}

QString test_program(const QString& name) { return QStringLiteral(MORVELIN_TEST_PROGRAMS_DIR) + "/" + name; }
QString console_executable() { return QStringLiteral(MORVELIN_CONSOLE_EXE); }
QString source_dir() { return QStringLiteral(MORVELIN_SOURCE_DIR); }

bool write_text(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(text) == text.size();
}

QByteArray read_all(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

} // namespace morvelin::test
