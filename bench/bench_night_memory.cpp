// A compressed night on each engine, for the console's memory: Auto DJ plays short songs (audio
// and video in turn) while the FX Zone fires sound pads and video-effect clips, the background
// picture changes and the output screen is shown and hidden. The resident memory of the console
// and of its mpv children is printed at the start and every 10 songs, and the growth after the
// first 20 songs (warm-up) is scaled to an hour of show. The goal: under 10 MB per hour.
// Run under a display: xvfb-run -a build/bench/bench_night_memory [songs [vlc|mpv]]
#include "console/deck_widget.h"
#include "console/mainwindow.h"
#include "console/super_dj_widget.h"
#include "core/libvlc_counts.h"
#include "support/console_fixture.h"
#include "support/media_fixtures.h"
#include "support/process_memory.h"
#include "support/test_env.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <cstdio>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

using namespace morvelin;
using namespace morvelin::test;

namespace {

// A show's song lasts about 3.5 minutes: this many songs make an hour, and the pads, clips,
// loads and toggles of the compressed night come in the same ratio to its songs.
constexpr double kSongsPerHour = 17.0;
// The engines' heaps and players settle over the first songs: growth counts from here.
constexpr int kWarmUpSongs = 20;

struct Media {
    QStringList songs; // audio and video in turn
    QStringList pictures;
    QString pad_sound;
    QString pad_clip;
};

Media make_media() {
    Media media;
    const QString dir = env().make_dir(QStringLiteral("night"));
    const int tones[5] = {330, 440, 550, 660, 770};
    const QColor colours[5] = {Qt::red, Qt::green, Qt::blue, Qt::yellow, Qt::magenta};
    for (int i = 0; i < 5; ++i) {
        media.songs << sine_audio(dir + QStringLiteral("/song%1.mp3").arg(i), 5.0, tones[i]);
        media.songs << solid_video(dir + QStringLiteral("/video%1.mp4").arg(i), 5.0, colours[i]);
        QImage picture(1280, 720, QImage::Format_RGB32);
        picture.fill(colours[i]);
        const QString path = dir + QStringLiteral("/picture%1.png").arg(i);
        if (picture.save(path)) media.pictures << path;
    }
    media.pad_sound = sine_audio(dir + QStringLiteral("/pad.mp3"), 0.5, 990);
    media.pad_clip = solid_video(dir + QStringLiteral("/clip.mp4"), 1.0, Qt::cyan);
    return media;
}

struct Sample {
    int songs = 0;
    long console_kb = 0;
    long mpv_kb = 0;
    long trimmed_kb = 0; // the console's after the heap gave back its free pages
};

// A sample; the console is read again after the heap gave back what it holds free, which tells
// held memory from freed memory the heap keeps.
Sample sample(int songs, const QString& self) {
    Sample s{songs, resident_kb(self), mpv_children_kb(), 0};
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
    s.trimmed_kb = resident_kb(self);
    return s;
}

void print_sample(const QString& engine, const Sample& s) {
    const LibVlcCounts held = libvlc_live_counts();
    std::printf("%s: %3d songs  console %7ld KB (%7ld KB trimmed)  mpv children %7ld KB  libvlc "
                "players %d media %d\n",
                qPrintable(engine), s.songs, s.console_kb, s.trimmed_kb, s.mpv_kb,
                held.media_players, held.media);
    std::fflush(stdout);
}

void run_night(const QString& engine, const Media& media, int songs) {
    QString error;
    std::unique_ptr<MainWindow> w = open_console(engine, &error);
    if (!w) {
        std::printf("%s: skipped (%s)\n", qPrintable(engine), qPrintable(error));
        return;
    }
    SuperDJWidget* fx = w->super_dj;
    if (fx && fx->sound_effects.size() >= 2) {
        fx->sound_effects[0].path = media.pad_sound;
        fx->sound_effects[1].path = media.pad_clip;
    }
    std::vector<SongPtr> list;
    for (int i = 0; i < songs; ++i) {
        const QString& path = media.songs.at(i % media.songs.size());
        list.push_back(Song::make(QStringLiteral("Song %1").arg(i), QStringLiteral("Night"), path));
    }
    const QString self = QString::number(QCoreApplication::applicationPid());
    std::vector<Sample> samples{sample(0, self)};
    print_sample(engine, samples.back());
    start_auto_dj(*w, std::move(list));

    // A song counts as played when a deck takes a new song.
    SongPtr last[3];
    int played = 0, pads = 0, clips = 0, pictures = 0, toggles = 0;
    QElapsedTimer clock;
    clock.start();
    qint64 next_event = 0;
    int event = 0;
    while (played < songs && clock.elapsed() < qint64(songs) * 30000) {
        QTest::qWait(50);
        for (int deck : {1, 2}) {
            const SongPtr now = w->deck_panel(deck) ? w->deck_panel(deck)->current_song : nullptr;
            if (now && now != last[deck]) {
                ++played;
                if (played % 10 == 0) {
                    samples.push_back(sample(played, self));
                    print_sample(engine, samples.back());
                }
                // One picture change per song, the screen shown and hidden every 10 songs.
                if (w->dual_screen && !media.pictures.isEmpty() && pictures < songs) {
                    w->dual_screen->set_background(
                        media.pictures.at(pictures++ % media.pictures.size()));
                }
                if (played % 10 == 5) {
                    w->_toggle_screen_visibility();
                    QTest::qWait(300);
                    w->_toggle_screen_visibility();
                    toggles += 2;
                }
            }
            last[deck] = now;
        }
        // Two pads and two clips a song, spread over it.
        if (fx && clock.elapsed() >= next_event) {
            if (event++ % 2 == 0) {
                fx->_trigger_effect(0);
                ++pads;
            } else {
                fx->_trigger_effect(1);
                ++clips;
            }
            next_event = clock.elapsed() + 1250;
        }
    }
    w->auto_dj_btn->click();
    const double minutes = clock.elapsed() / 60000.0;
    std::printf("%s: %d songs, %d pads, %d clips, %d pictures, %d screen toggles in %.1f min\n",
                qPrintable(engine), played, pads, clips, pictures, toggles, minutes);
    const auto warm = std::find_if(samples.begin(), samples.end(),
                                   [](const Sample& s) { return s.songs >= kWarmUpSongs; });
    if (warm != samples.end() && samples.back().songs > warm->songs) {
        const Sample& end = samples.back();
        const double per_song_console =
            double(end.console_kb - warm->console_kb) / double(end.songs - warm->songs) / 1024.0;
        const double per_song_mpv =
            double(end.mpv_kb - warm->mpv_kb) / double(end.songs - warm->songs) / 1024.0;
        const double per_song_held =
            double(end.trimmed_kb - warm->trimmed_kb) / double(end.songs - warm->songs) / 1024.0;
        std::printf("%s: growth after warm-up: console %.2f MB/h (%.2f MB/h held after trims), "
                    "mpv children %.2f MB/h (%.0f songs an hour; goal under 10 MB/h) ratio to "
                    "goal %.2f\n",
                    qPrintable(engine), per_song_console * kSongsPerHour,
                    per_song_held * kSongsPerHour, per_song_mpv * kSongsPerHour, kSongsPerHour,
                    (per_song_console + per_song_mpv) * kSongsPerHour / 10.0);
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    env();
    QApplication app(argc, argv);
    const int songs = argc > 1 ? std::max(20, atoi(argv[1])) : 50;
    // Each engine's night runs in a program of its own, so neither starts from the other's heap.
    if (argc < 3) {
        for (const QString& engine : {QStringLiteral("vlc"), QStringLiteral("mpv")}) {
            QProcess night;
            night.setProcessChannelMode(QProcess::ForwardedChannels);
            night.start(QCoreApplication::applicationFilePath(), {QString::number(songs), engine});
            night.waitForFinished(-1);
        }
        return 0;
    }
    const Media media = make_media();
    if (media.songs.size() < 10 || media.pad_clip.isEmpty() || media.pad_sound.isEmpty()) {
        std::fprintf(stderr, "ffmpeg could not make the night's media\n");
        return 1;
    }
    run_night(QString::fromLocal8Bit(argv[2]), media, songs);
    return 0;
}
