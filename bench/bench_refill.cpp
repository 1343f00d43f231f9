// GUI-thread time of the Auto DJ refill and of DJ SET's batch refill on a library of a few
// thousand folders: the fast refill from a large song list, the shallow scan when the song list
// knows nothing, the DJ SET batch (without and with a full DJ history to test against) and the
// DJ SET folder map made from the song list. The disk walks of the root scan and the folder
// cache run on workers and are not counted.
// Run under a virtual display:  scripts/with-display.sh build/bench/bench_refill [folders]
#include "console/mainwindow.h"
#include "core/clock.h"
#include "core/config_manager.h"
#include "support/scripted_console.h"
#include "support/test_env.h"

#include "bench_stats.h"
#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QtTest/QtTest>
#include <cstdio>

using namespace morvelin;
using namespace morvelin::test;
using morvelin::bench::percentile;

namespace {

void report(const char* what, const std::vector<double>& ms) {
    std::printf("%-40s median %7.2f ms  p99 %7.2f ms  max %7.2f ms  (%zu runs)\n", what,
                percentile(ms, 0.5), percentile(ms, 0.99), percentile(ms, 1.0), ms.size());
}

template <typename F> double timed(F&& f) {
    QElapsedTimer t;
    t.start();
    f();
    return double(t.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    env();
    QApplication app(argc, argv);
    const int folders = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 3000;
    const QString root = env().make_dir(QStringLiteral("bench-refill"));
    std::vector<SongPtr> songs;
    for (int f = 0; f < folders; ++f) {
        const QString folder = QStringLiteral("%1/g%2/f%3").arg(root).arg(f / 50).arg(f);
        QDir().mkpath(folder);
        for (int i = 0; i < 2; ++i) {
            const QString path = QStringLiteral("%1/s%2.mp3").arg(folder).arg(i);
            QFile file(path);
            if (file.open(QIODevice::WriteOnly)) file.write("x");
            songs.push_back(Song::make(QStringLiteral("s%1").arg(i), "Band", path));
        }
    }
    ScriptedConsole console;
    QString error;
    if (!console.open(&error)) {
        std::fprintf(stderr, "console: %s\n", qPrintable(error));
        return 1;
    }
    MainWindow& w = console.window();
    console.pass(100); // the console idles a moment after it starts, as it does before a show
    w.config->set_library_roots({root});
    w.auto_dj = true;

    const int runs = 100;
    std::vector<double> fast, shallow, dj_set, dj_set_history, folder_map;
    w.config->set_songs(songs);
    for (int run = 0; run < runs; ++run) {
        w.dj_playlist.clear();
        fast.push_back(timed([&] { w._ensure_playlist_loaded(true); }));
    }
    w.config->set_songs({});
    for (int run = 0; run < runs; ++run) {
        w.dj_playlist.clear();
        w._auto_dj_root_scan_busy = true; // the walk on the worker is not what is measured
        shallow.push_back(timed([&] { w._ensure_playlist_loaded(true); }));
    }
    w.config->set_songs(songs);
    w.config->set_dj_set_roots({root});
    w._dj_set_mode = true;
    w._dj_set_cache_busy = true;
    const auto dj_set_batch = [&](std::vector<double>& into, int times) {
        for (int run = 0; run < times; ++run) {
            w.dj_playlist.clear();
            w._dj_set_queue.clear();
            w._dj_set_used.clear();
            into.push_back(timed([&] { w._ensure_playlist_loaded(true); }));
        }
    };
    dj_set_batch(dj_set, runs);
    // A full DJ history of other songs played this hour: every 4-hour test reads all of it.
    for (int i = 0; i < ConfigManager::history_file_limit; ++i)
        w.config->dj_history.push_back(ordered_json{
            {"title", QStringLiteral("Played %1").arg(i).toStdString()},
            {"artist", "Band"},
            {"path", QStringLiteral("%1/played/%2.mp3").arg(root).arg(i).toStdString()},
            {"date", format_history_date(wall_now() - 30.0 * i).toStdString()}});
    dj_set_batch(dj_set_history, 10); // few runs: a build that tests every folder is slow here
    w.config->dj_history.clear();
    for (int run = 0; run < runs; ++run) {
        w._dj_set_folder_cache.reset();
        folder_map.push_back(timed([&] { w._collect_dj_set_folder_map({root}); }));
    }
    // The redraw alone: Auto DJ takes the head and the refill appends one, so every row's number
    // changes; and a list drawn from empty (Auto DJ ON, DJ SET ON, after Clear) a moment after
    // the last one, so the idle console has made its spare buttons.
    std::vector<double> redraw_rotate, redraw_empty;
    w._dj_set_mode = false;
    w.auto_dj = false;
    w.dj_playlist.clear();
    for (int i = 0; i < 10; ++i)
        w.dj_playlist.append(songs[static_cast<size_t>(i)]);
    w._refresh_dj_list();
    for (int run = 0; run < runs; ++run) {
        w.dj_playlist.append(w.dj_playlist.take_head());
        redraw_rotate.push_back(timed([&] { w._refresh_dj_list(); }));
    }
    for (int run = 0; run < runs; ++run) {
        const std::vector<SongPtr> kept = w.dj_playlist.entries();
        w.dj_playlist.clear();
        w._refresh_dj_list();
        console.pass(100);
        w.dj_playlist.assign(kept);
        redraw_empty.push_back(timed([&] { w._refresh_dj_list(); }));
    }
    // DJ SET ON as the operator clicks it: the click, then the seed when the worker has made the
    // folder map anew from the song list (30 songs and their rows drawn from an empty list, a
    // moment after the last click). Each counts as its longest single GUI-thread pass.
    std::vector<double> dj_set_on;
    w.config->set_dj_set_roots({root});
    for (int run = 0; run < 20; ++run) {
        double longest = timed([&] { w._dj_set_from_library(); });
        while (w._dj_set_seed_busy) {
            longest = std::max(longest, timed([&] {
                                   QCoreApplication::processEvents(
                                       QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
                               }));
        }
        dj_set_on.push_back(longest);
        w.auto_dj = false; // its idle start would load the scripted decks
        w._dj_set_mode = false;
        w.dj_playlist.clear();
        w._refresh_dj_list();
        console.pass(100);
    }
    std::printf("library: %d folders, %zu MP3s\n", folders, songs.size());
    report("refill from the song list", fast);
    report("refill by the shallow scan", shallow);
    report("DJ SET batch refill", dj_set);
    report("DJ SET batch refill, full DJ history", dj_set_history);
    report("DJ SET folder map from the song list", folder_map);
    report("DJ list redraw, head taken and refilled", redraw_rotate);
    report("DJ list redraw from empty, 10 rows", redraw_empty);
    report("DJ SET ON, click and seed, 30 rows", dj_set_on);
    console.close();
    return 0;
}
