// ctest-labels: unit
// The real yt-dlp, run by the extraction adapter, reads no yt-dlp.conf planted where it would
// look: the console's working folder, the media cache folder and the user's configuration folder.
// The planted files run a command after each download (--exec); the ones in the two folders also
// hold an option yt-dlp refuses, so a run that reads them fails.
#include "core/discovery.h"
#include "core/media_cache.h"
#include "core/ytdlp.h"
#include "support/installed_mpv.h"
#include "support/media_fixtures.h"
#include "support/stub_http_server.h"
#include "support/test_env.h"

#include <QDir>
#include <QFileInfo>
#include <QtTest/QtTest>

using namespace morvelin;
using namespace morvelin::test;

class TestYtDlpConfig : public QObject {
    Q_OBJECT

    QString _program;
    QString _marker; // what the planted --exec would create
    QString _work;   // the console's working folder
    std::unique_ptr<StubHttpServer> _server;

    bool plant(const QString& path, bool with_refused_option) {
        QByteArray text = "--exec \"touch " + QFile::encodeName(_marker) + "\"\n";
        if (with_refused_option) text += "--no-such-option-of-this-console\n";
        return write_text(path, text);
    }

private Q_SLOTS:
    void initTestCase() {
        _program = _find_ytdlp_executable(DiscoveryContext::current(), installed_mpv());
        QVERIFY2(!_program.isEmpty(), "yt-dlp is not installed");
        tools().YTDLP_EXECUTABLE = _program;
        tools().YTDLP_AVAILABLE = true;

        const QString media = env().make_dir(QStringLiteral("media"));
        const QString clip = solid_video(media + QStringLiteral("/clip.mp4"), 2.0, Qt::red);
        QVERIFY(!clip.isEmpty());
        const QByteArray bytes = read_all(clip);
        _server = std::make_unique<StubHttpServer>([bytes](const HttpRequest&) {
            HttpResponse r;
            r.content_type = "video/mp4";
            r.body = bytes;
            return r;
        });

        _marker = env().make_dir(QStringLiteral("exec")) + QStringLiteral("/ran");
        _work = env().make_dir(QStringLiteral("work"));
        QVERIFY(QDir::setCurrent(_work));
        const QString cache = _yt_cache_dir();
        QVERIFY(!cache.isEmpty());
        QVERIFY(plant(_work + QStringLiteral("/yt-dlp.conf"), true));
        QVERIFY(plant(cache + QStringLiteral("/yt-dlp.conf"), true));
        QVERIFY(plant(QDir::homePath() + QStringLiteral("/.config/yt-dlp/config"), false));
    }

    void cleanupTestCase() { _server.reset(); }

    void a_description_reads_no_planted_file() {
        QString error;
        const auto description = YtDlp::describe(_server->base_url() + QStringLiteral("/clip.mp4"),
                                                 QString(), 60000, &error);
        QVERIFY2(description && description->is_object(), qPrintable(error));
    }

    void a_download_runs_no_planted_command() {
        const QString out = env().make_dir(QStringLiteral("download"));
        const YtDlp::Result run =
            YtDlp::download(_server->base_url() + QStringLiteral("/clip.mp4"),
                            {QStringLiteral("--no-playlist"), QStringLiteral("-o"),
                             out + QStringLiteral("/clip.%(ext)s")},
                            60000);
        QVERIFY2(run.ok(), qPrintable(run.error_text()));
        QVERIFY(QFileInfo(out + QStringLiteral("/clip.mp4")).size() > 0);
        QVERIFY(!QFileInfo::exists(_marker));
    }
};

MORVELIN_TEST_MAIN_CORE(TestYtDlpConfig)
#include "tst_ytdlp_config.moc"
