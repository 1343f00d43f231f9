// A LOCAL LIBRARY search that matches nothing over a tree of 100,000 media files, against
// `find ROOT -iname '*term*'` on the same tree in the same run (target: at most 1.5 times its
// time), and the GUI thread's longest stall while the console searches (target: under 16 ms).
// Run under a virtual display:
//   scripts/with-display.sh build/bench/bench_library_search [files] [rounds]
#include "console/mainwindow.h"
#include "core/config_manager.h"
#include "library/library_search.h"
#include "support/scripted_console.h"
#include "support/test_env.h"

#include "bench_stats.h"
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QStatusBar>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace morvelin;
using namespace morvelin::test;
using morvelin::bench::median;

namespace {

const QString kTerm = QStringLiteral("zqxjv");

// 100 files a folder, folders two levels deep, names like a real library's.
bool make_tree(const QString& root, int files) {
    for (int i = 0; i < files; ++i) {
        const QString folder =
            QStringLiteral("%1/Artist %2/Album %3").arg(root).arg(i / 1000).arg(i / 100 % 10);
        if (i % 100 == 0 && !QDir().mkpath(folder)) return false;
        QFile file(QStringLiteral("%1/%2 - Track number %3.mp3").arg(folder).arg(i % 100).arg(i));
        if (!file.open(QIODevice::WriteOnly)) return false;
    }
    return true;
}

double find_ms(const QString& root) {
    QElapsedTimer clock;
    clock.start();
    QProcess find;
    find.start(QStringLiteral("find"), {root, QStringLiteral("-iname"), "*" + kTerm + "*"});
    find.waitForFinished(-1);
    return clock.nsecsElapsed() / 1e6;
}

struct ConsoleRun {
    double total_ms = 0.0;
    double longest_pass_ms = 0.0;
};

// From Enter to the result on the screen, with the longest single pass of the event loop.
ConsoleRun console_search(MainWindow& w) {
    ConsoleRun run;
    w.status->showMessage(QString());
    QElapsedTimer clock;
    clock.start();
    QElapsedTimer pass;
    pass.start();
    w._search_local();
    run.longest_pass_ms = pass.nsecsElapsed() / 1e6;
    while (!w.status->currentMessage().startsWith(QStringLiteral("Local search: "))) {
        pass.start();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        run.longest_pass_ms = std::max(run.longest_pass_ms, pass.nsecsElapsed() / 1e6);
    }
    run.total_ms = clock.nsecsElapsed() / 1e6;
    return run;
}

} // namespace

int main(int argc, char** argv) {
    env();
    QApplication app(argc, argv);
    const int files = argc > 1 ? QString(argv[1]).toInt() : 100000;
    const int rounds = argc > 2 ? QString(argv[2]).toInt() : 7;

    const QString root = env().make_dir(QStringLiteral("library"));
    if (!make_tree(root, files)) {
        std::fprintf(stderr, "could not make the tree under %s\n", qPrintable(root));
        return 1;
    }

    ScriptedConsole console;
    QString error;
    if (!console.open(&error)) {
        std::fprintf(stderr, "console: %s\n", qPrintable(error));
        return 1;
    }
    MainWindow& w = console.window();
    w.config->set_library_roots({root});
    w._load_library();
    w.local_search_box->setText(kTerm);

    // One warm-up of each, so both read a tree already in the page cache.
    find_ms(root);
    walk_library_search({root}, library_search_words(kTerm), 800);

    std::vector<double> find_times, walk_times, console_times, stalls;
    for (int round = 0; round < rounds; ++round) {
        find_times.push_back(find_ms(root));
        QElapsedTimer clock;
        clock.start();
        const LibrarySearchResult result =
            walk_library_search({root}, library_search_words(kTerm), 800);
        walk_times.push_back(clock.nsecsElapsed() / 1e6);
        if (!result.paths.isEmpty()) {
            std::fprintf(stderr, "the term matched %lld files\n",
                         static_cast<long long>(result.paths.size()));
            return 1;
        }
        const ConsoleRun run = console_search(w);
        console_times.push_back(run.total_ms);
        stalls.push_back(run.longest_pass_ms);
    }
    console.close();

    const double find_median = median(find_times);
    std::printf("no-match search over %d files, %d rounds (medians)\n", files, rounds);
    std::printf("  find -iname            %8.1f ms\n", find_median);
    std::printf("  walk on its own        %8.1f ms  (%.2f x find)\n", median(walk_times),
                median(walk_times) / find_median);
    std::printf("  console, Enter to view %8.1f ms  (%.2f x find, target <= 1.5 x)\n",
                median(console_times), median(console_times) / find_median);
    std::printf("  GUI thread longest stall: median %.2f ms, max %.2f ms  (target < 16 ms)\n",
                median(stalls), *std::max_element(stalls.begin(), stalls.end()));
    return 0;
}
