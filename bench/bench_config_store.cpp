// Load and save of a 50,000-song list through the store, against writing the same bytes; and
// the GUI thread's small store calls while a worker saves that list over and over.

#include "core/config_manager.h"
#include "core/json_file.h"

#include "bench_stats.h"
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

using namespace morvelin;

using morvelin::bench::median;
using morvelin::bench::percentile;

namespace {

constexpr int k_songs = 50000;
constexpr int k_rounds = 9;

std::vector<SongPtr> make_songs() {
    std::vector<SongPtr> list;
    list.reserve(k_songs);
    for (int i = 0; i < k_songs; ++i) {
        auto song = Song::make(
            QStringLiteral("Canción número %1 (Extended Mix)").arg(i),
            QStringLiteral("Artista %1 & The Band").arg(i % 700),
            QStringLiteral("/home/dj/Música/Colección %1/pista_%2.mp3").arg(i % 120).arg(i));
        song->duration = 180.0 + (i % 240) + 0.25;
        song->bpm = 90.0 + (i % 60);
        song->key = (i % 3 == 0) ? QStringLiteral("Am") : QStringLiteral("C#");
        song->is_karaoke = (i % 10 == 0);
        song->has_cdg = (i % 20 == 0);
        list.push_back(std::move(song));
    }
    return list;
}

struct CallTimes {
    std::vector<double> all;
    std::vector<double> by_kind[4]; // window size, recent file, DJ history, skin
    int worker_saves = 0;
};

// Hands the worker a snapshot of the song list taken on the GUI thread, one per save.
struct SnapshotHandOff {
    std::mutex lock;
    std::condition_variable ready;
    std::optional<SongListSnapshot> next;
    bool busy = false; // the worker is saving one
    bool stop = false;
    std::vector<double> taking_ms; // the GUI thread's time to take each snapshot

    // A new snapshot once the worker is done with the last one.
    void offer(ConfigManager& config) {
        {
            std::lock_guard<std::mutex> guard(lock);
            if (next || busy) return;
        }
        QElapsedTimer timer;
        timer.start();
        SongListSnapshot snapshot = config.song_list_snapshot();
        taking_ms.push_back(timer.nsecsElapsed() / 1e6);
        std::lock_guard<std::mutex> guard(lock);
        next = std::move(snapshot);
        ready.notify_one();
    }
    std::optional<SongListSnapshot> take() {
        std::unique_lock<std::mutex> guard(lock);
        busy = false;
        ready.wait(guard, [&] { return next || stop; });
        busy = next.has_value();
        return std::exchange(next, std::nullopt);
    }
    void finish() {
        std::lock_guard<std::mutex> guard(lock);
        stop = true;
        ready.notify_one();
    }
};

// The small saves the GUI thread makes during a show: the window size, the recent-file cache,
// a DJ history entry and the skin, one every few milliseconds.
CallTimes time_small_calls(ConfigManager& config, int calls, const std::atomic<int>* saves,
                           SnapshotHandOff* hand_off) {
    CallTimes out;
    const int saves_before = saves ? saves->load() : 0;
    for (int i = 0; i < calls; ++i) {
        if (hand_off) hand_off->offer(config);
        QElapsedTimer timer;
        timer.start();
        switch (i % 4) {
        case 0:
            config.save_window_state(ordered_json{{"width", 1200 + i}, {"height", 700}});
            break;
        case 1:
            config.add_to_cache(QStringLiteral("/music/recent/%1.mp3").arg(i));
            break;
        case 2:
            config.add_to_dj_history(Song::make(QStringLiteral("Played %1").arg(i),
                                                QStringLiteral("DJ"),
                                                QStringLiteral("/music/played/%1.mp3").arg(i)));
            break;
        default:
            config.save_skin(i % 8 == 3 ? QStringLiteral("dark") : QStringLiteral("neon"));
            break;
        }
        out.all.push_back(timer.nsecsElapsed() / 1e6);
        out.by_kind[i % 4].push_back(out.all.back());
        QThread::msleep(4);
    }
    out.worker_saves = saves ? saves->load() - saves_before : 0;
    return out;
}

void print_calls(const char* what, const CallTimes& times) {
    std::printf("%s: median %.2f ms, 90th %.2f ms, 99th %.2f ms, worst %.2f ms", what,
                median(times.all), percentile(times.all, 0.9), percentile(times.all, 0.99),
                *std::max_element(times.all.begin(), times.all.end()));
    const char* kinds[] = {"window size", "recent file", "DJ history", "skin"};
    std::printf(" (99th by call:");
    for (int kind = 0; kind < 4; ++kind)
        std::printf(" %s %.2f ms", kinds[kind], percentile(times.by_kind[kind], 0.99));
    std::printf(")");
}

// A worker saves the 50,000-song list again and again while the GUI thread makes its small
// saves; each of those must not wait for the worker's save.
void bench_calls_during_a_worker_save(const QString& store_dir) {
    ConfigManager config(store_dir);
    config.set_songs(make_songs());
    config.save_songs();
    constexpr int k_calls = 400;
    const CallTimes alone = time_small_calls(config, k_calls, nullptr, nullptr);
    std::vector<double> snapshot_alone;
    for (int i = 0; i < 20; ++i) {
        QElapsedTimer timer;
        timer.start();
        SongListSnapshot snapshot = config.song_list_snapshot();
        snapshot_alone.push_back(timer.nsecsElapsed() / 1e6);
    }

    SnapshotHandOff hand_off;
    std::atomic<int> saves{0};
    std::vector<double> worker_ms;
    std::thread worker([&] {
        for (;;) {
            std::optional<SongListSnapshot> snapshot = hand_off.take();
            if (!snapshot) break;
            QElapsedTimer timer;
            timer.start();
            config.save_songs(*snapshot);
            worker_ms.push_back(timer.nsecsElapsed() / 1e6);
            snapshot.reset();
            ++saves;
        }
    });
    hand_off.offer(config);
    while (saves.load() == 0)
        QThread::msleep(1);
    const CallTimes during = time_small_calls(config, k_calls, &saves, &hand_off);
    hand_off.finish();
    worker.join();

    print_calls("GUI-thread store calls, no worker", alone);
    std::printf("\n");
    print_calls("GUI-thread store calls while a worker saves 50,000 songs", during);
    std::printf(" (%d worker saves meanwhile, median %.0f ms each; target: 99th < 16 ms)\n",
                during.worker_saves, median(worker_ms));
    std::printf("GUI thread's snapshot of 50,000 songs for a worker save: alone median %.2f ms, "
                "worst %.2f ms; during the run median %.2f ms, 99th %.2f ms\n",
                median(snapshot_alone),
                *std::max_element(snapshot_alone.begin(), snapshot_alone.end()),
                median(hand_off.taking_ms), percentile(hand_off.taking_ms, 0.99));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The store lives on the same disk as the reference write: a folder beside the build.
    QTemporaryDir dir(QDir::currentPath() + QStringLiteral("/bench-store-XXXXXX"));
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }
    const QString store_dir = dir.filePath(QStringLiteral("store"));

    std::vector<double> saves, writes, loads;
    {
        ConfigManager config(store_dir);
        config.set_songs(make_songs());
        config.save_songs(); // warm-up
        // A save writes the song list and the three folder lists: the reference writes the same
        // four files' bytes, atomically, beside them.
        const QStringList names = {"songs.json", "library_roots.json", "dj_set_roots.json",
                                   "video_search_folders.json"};
        std::vector<QByteArray> files;
        for (const QString& name : names) {
            QFile file(config.file_path(name));
            file.open(QIODevice::ReadOnly);
            files.push_back(file.readAll());
        }
        const QByteArray& bytes = files.front();
        for (int round = 0; round < k_rounds; ++round) {
            QElapsedTimer timer;
            timer.start();
            config.save_songs();
            saves.push_back(timer.nsecsElapsed() / 1e6);

            timer.restart();
            for (size_t i = 0; i < files.size(); ++i)
                write_file_atomic(dir.filePath(QStringLiteral("reference-") + names[int(i)]),
                                  files[i]);
            writes.push_back(timer.nsecsElapsed() / 1e6);

        }
        std::printf("songs.json: %d songs, %.1f MB\n", k_songs, bytes.size() / 1e6);
    }
    for (int round = 0; round < k_rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        ConfigManager config(store_dir);
        loads.push_back(timer.nsecsElapsed() / 1e6);
        if (config.song_count() != static_cast<size_t>(k_songs)) {
            std::fprintf(stderr, "loaded %zu songs\n", config.song_count());
            return 1;
        }
    }
    bench_calls_during_a_worker_save(dir.filePath(QStringLiteral("store-concurrent")));
    const double save = median(saves), write = median(writes), load = median(loads);
    std::printf("load (whole store, 50,000 songs): %.1f ms (target < 300 ms)\n", load);
    std::printf(
        "save_songs: %.1f ms; writing the same bytes: %.1f ms; ratio %.2f (target <= 1.5)\n", save,
        write, save / write);
    return 0;
}
