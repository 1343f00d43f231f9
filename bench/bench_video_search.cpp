// VIDEO SEARCH off the GUI thread: the walk of a local tree of 20,000 files (a narrow query and
// one that stops at 800 rows), and how long a stop takes while a site search hangs and three
// picture downloads wait for a server that answers after 30 s.

#include "library/video_search_jobs.h"
#include "library/video_search_local.h"
#include "support/fake_ytdlp.h"
#include "support/stub_http_server.h"
#include "support/test_env.h"

#include "bench_stats.h"
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <cstdio>
#include <vector>

using namespace morvelin;
using namespace morvelin::test;

namespace {

constexpr int k_folders = 200;
constexpr int k_files_per_folder = 100;
constexpr int k_rounds = 5;

// Makes 200 album folders of 100 empty files, ten albums to each of 20 artists. The song number is
// the folder's times 1000 plus the file's, so it is unique in the tree.
QString make_tree() {
    const QString root = env().make_dir(QStringLiteral("bench-videos"));
    for (int f = 0; f < k_folders; ++f) {
        const QString folder = QStringLiteral("%1/Artist %2/Album %3").arg(root).arg(f % 20).arg(f);
        QDir().mkpath(folder);
        for (int i = 0; i < k_files_per_folder; ++i) {
            QFile file(
                QStringLiteral("%1/Track %2 - Song %3.mp4").arg(folder).arg(i).arg(f * 1000 + i));
            file.open(QIODevice::WriteOnly);
        }
    }
    // A link back to the root must not make the walk endless.
    QFile::link(root, root + QStringLiteral("/Artist 0/back to root"));
    return root;
}

// Every round walks the tree anew and splits the query again, both inside the timed stretch;
// `rows` is that of the last round.
void walk_timings(const QString& root, const QString& query) {
    std::vector<double> ms;
    int rows = 0;
    for (int round = 0; round < k_rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        const LocalSearch search = search_video_folders({root}, local_search_words(query));
        ms.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        rows = static_cast<int>(search.rows.size());
    }
    std::printf("local walk, query '%s': %d rows, median %.1f ms, max %.1f ms\n", qPrintable(query),
                rows, bench::median(ms), bench::percentile(ms, 1.0));
}

void stop_timings() {
    FakeYtDlp fake(env().make_dir(QStringLiteral("bench-ytdlp")));
    fake.set_default({{"wait_for", (env().home() + "/never").toStdString()}, {"exit", 1}});
    // Each picture answer is held back 30 s, well beyond the waits below, so the downloads are
    // still open when the stop comes.
    StubHttpServer pictures([](const HttpRequest&) {
        HttpResponse reply;
        reply.body = QByteArray(1000, 'x');
        reply.delay_ms = 30000;
        return reply;
    });
    std::vector<double> ms;
    for (int round = 0; round < k_rounds; ++round) {
        // `context` and `pool` are declared before `jobs`, which gets pointers to both, so they
        // are destroyed after it.
        QObject context;
        QThreadPool pool;
        pool.setMaxThreadCount(3);
        auto jobs = std::make_unique<VideoSearchJobs>(&context, &pool);
        jobs->start_search(QStringLiteral("hangs"), [](const SiteSearchOutcome&) {});
        // The server serves all rounds and its request count keeps growing, so a round waits for
        // three more than it found: with 3 counted at the start, it waits for 6.
        const int asked = static_cast<int>(pictures.requests().size());
        for (int i = 0; i < 3; ++i)
            jobs->queue_thumbnail(pictures.base_url() +
                                      QStringLiteral("/vi/abcdef%1/mqdefault.jpg").arg(i),
                                  i, [](int, const QByteArray&) {});
        QElapsedTimer waiting;
        waiting.start();
        // The stop should meet downloads that have reached the server; after 10 s the round goes
        // on regardless.
        while (pictures.requests().size() < asked + 3 && waiting.elapsed() < 10000)
            QThread::msleep(5);
        QThread::msleep(200); // the stand-in yt-dlp is up by now
        // Only `stop_all` is timed; `jobs` and the pool are destroyed after the reading is taken.
        QElapsedTimer timer;
        timer.start();
        jobs->stop_all();
        ms.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }
    std::printf("stop with a hanging search and 3 waiting downloads: median %.1f ms, max %.1f ms\n",
                bench::median(ms), bench::percentile(ms, 1.0));
}

} // namespace

int main(int argc, char** argv) {
    env();
    QCoreApplication app(argc, argv);
    const QString root = make_tree();
    // The narrow query names the file of folder 123 and index 45 (123 * 1000 + 45); the word of
    // the second query is in every file name, so that walk meets the row limit.
    walk_timings(root, QStringLiteral("song 123045"));
    walk_timings(root, QStringLiteral("track"));
    stop_timings();
    return 0;
}
