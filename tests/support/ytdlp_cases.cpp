#include "support/ytdlp_cases.h"

#include "console/mainwindow.h"
#include "core/media_cache.h"
#include "support/test_env.h"

#include <QDir>
#include <QFileInfo>
#include <QtTest/QtTest>

namespace morvelin::test {

bool extractions_done(MainWindow& w) {
    return QTest::qWaitFor([&] { return w._extractions->running().empty(); }, 30000);
}

void YtDlpCases::open() {
    _dir = env().make_dir(QStringLiteral("media"));
}

bool YtDlpCases::start_case(MainWindow& w, const std::function<void()>& settle) {
    if (!extractions_done(w)) return false;
    settle();
    QDir(_yt_cache_dir()).removeRecursively();
    _fake = std::make_unique<FakeYtDlp>(env().make_dir(QStringLiteral("fake%1").arg(++_count)));
    return true;
}

QString YtDlpCases::media(const QString& name) const {
    const QString path = _dir + "/" + name;
    // An existing file is kept, so repeated calls share it.
    if (!QFileInfo::exists(path)) write_text(path, QByteArray(4096, 'x'));
    return path;
}

SongPtr YtDlpCases::local_song(const QString& title) const {
    return Song::make(title, QStringLiteral("Artist"), media(title + ".mp3"));
}

} // namespace morvelin::test
