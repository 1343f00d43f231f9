// Load and save of a 50,000-song list through the store, against writing the same bytes.

#include "core/config_manager.h"
#include "core/json_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>
#include "bench_stats.h"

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
    const double save = median(saves), write = median(writes), load = median(loads);
    std::printf("load (whole store, 50,000 songs): %.1f ms (target < 300 ms)\n", load);
    std::printf(
        "save_songs: %.1f ms; writing the same bytes: %.1f ms; ratio %.2f (target <= 1.5)\n", save,
        write, save / write);
    return 0;
}
