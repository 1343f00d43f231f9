// Start of the console program to its window on screen, over several runs (run under Xvfb:
// xvfb-run -a build/bench/bench_startup [runs]).
#include "support/test_env.h"
#include "support/x11_windows.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <algorithm>
#include <cstdio>

int main(int argc, char** argv) {
    morvelin::test::env();
    QCoreApplication app(argc, argv);
    // At least one run, since the summary indexes the sorted times.
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const QString title = "Morvelin Dadaziv UZ v1.0";
    QVector<double> times;
    for (int i = 0; i < runs; ++i) {
        QProcess console;
        console.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QElapsedTimer clock;
        // Started before the process is, so creating it counts as well.
        clock.start();
        console.start(morvelin::test::console_executable(), {});
        console.waitForStarted();
        // Polled every 2 ms, which bounds the resolution; a window that has not shown after 30 s
        // is entered as a run of about that length.
        while (!morvelin::test::x11_window_visible(title) && clock.elapsed() < 30000)
            QThread::msleep(2);
        times << clock.nsecsElapsed() / 1e6;
        morvelin::test::x11_request_close(title);
        // The old console must be gone before the next run, which looks for a window of the same
        // title and could take this one for its own.
        if (!console.waitForFinished(15000))
            console.kill();
    }
    std::sort(times.begin(), times.end());
    std::printf("start to window shown: median %.1f ms, min %.1f ms, max %.1f ms over %d runs\n",
                times[times.size() / 2], times.first(), times.last(), runs);
    return 0;
}
