/*
 * Builds the console window, starts its periodic work and takes it down again. _construct loads
 * the configuration first, then the size, the widgets, the output screen and the background, since
 * each later step uses what earlier ones made. From then on timers drive the work: the deck tick,
 * the preview sync and the player watch. Window size changes wait in _pending_window_size until a
 * delayed save, a close or the destructor writes them. closeEvent saves state before it ends
 * workers and players, and the destructor repeats the worker stops.
 */
#include "console/mainwindow.h"

#include "console/midi_controller_bridge.h"
#include "console/mixer_widget.h"
#include "console/panel_rules.h"
#include "console/super_dj_widget.h"
#include "console/window_fit.h"
#include "core/crash_guard.h"
#include "core/discovery.h"
#include "core/log.h"
#include "core/media_cache.h"
#include "core/resources.h"
#include "core/scheduler.h"
#include "library/video_search_jobs.h"
#include "screen/dual_screen_manager.h"
#include "screen/media_rules.h"
#include "screen/screen_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QScreen>
#include <QStatusBar>
#include <QWidget>

namespace morvelin {

namespace {
constexpr int kWindowSizeSaveDelayMs = 300;
} // namespace

// The callback gives the extraction owner a deck's current load counter. The counters are declared
// after _extractions, so they do not exist yet while this initialiser runs: the callback may be
// called only later.
MainWindow::MainWindow()
    : QMainWindow(nullptr), _extractions(std::make_unique<BackgroundExtractions>(
                                [this](int deck_num) { return _deck_loads(deck_num).value(); })) {
    crash_protect(this, "__init__", [&] { _construct(); });
}

MainWindow::~MainWindow() {
    // The MIDI listener ends before the handlers it posts to lose their window.
    delete midi.data();
    // The workers report into the window's state, which goes from here on.
    _extractions->stop_all();
    // closeEvent makes these stops too. They are repeated because a window can be destroyed
    // without ever receiving a close event.
    _stop_url_imports();
    _stop_video_search_jobs();
    try {
        // Writes a resize whose 300 ms wait has not run out. An exception must not leave a
        // destructor, since that would end the process, so a failed save is dropped.
        _save_pending_window_size();
    } catch (...) {
    }
}

void MainWindow::_construct() {
    setWindowTitle(QStringLiteral("Morvelin Dadaziv UZ v1.0"));
    try {
        const QString icon_path = resource_path(QStringLiteral("icon.ico"));
        if (QFileInfo(icon_path).isFile())
            setWindowIcon(QIcon(icon_path));
    } catch (...) {
    }

    // Must come before _adjust_to_screen, which reads the saved window size from it.
    config = std::make_unique<ConfigManager>();

    _adjust_to_screen();

    // Both decks start with an entry that holds no song, so readers test the pointer for null.
    deck_songs = {{1, nullptr}, {2, nullptr}};

    _playlist_refill_timer = new QTimer(this);
    _auto_dj_safety_timer = new QTimer(this);
    connect(_auto_dj_safety_timer, &QTimer::timeout, this, &MainWindow::_check_auto_dj_stuck);
    _auto_dj_safety_timer->start(1000);

    // Comes before _create_dual_screen, which takes the preview widget from the mixer.
    _setup_ui();
    if (config) _apply_skin(config->current_skin);

    // The background and the camera set-up both hand things to dual_screen, so it is created
    // before them.
    _create_dual_screen();
    _choose_background();
    _setup_super_dj_camera();
    if (super_dj) {
        console_log(QStringLiteral("[SUPER DJ] Conexiones establecidas correctamente"));
        super_dj->set_current_deck(current_deck);
    }

    timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &MainWindow::_update);
    timer->start(100);
    mixer_sync_timer = new QTimer(this);
    connect(mixer_sync_timer, &QTimer::timeout, this, &MainWindow::_sync_mixer_preview);
    mixer_sync_timer->start(50);
    _player_watch = std::make_unique<PlayerWatch>();
    _player_watch_timer = new QTimer(this);
    connect(_player_watch_timer, &QTimer::timeout, this, &MainWindow::_watch_players);
    _player_watch_timer->start(500);

    thumbnail_threadpool = new QThreadPool(this);
    thumbnail_threadpool->setMaxThreadCount(3);

    try {
        _yt_cache_cleanup(36000);
        console_log(QStringLiteral("[YT CACHE] startup cleanup done"));
    } catch (const std::exception& e) {
        console_log(QStringLiteral("[YT CACHE] startup: ") + QString::fromUtf8(e.what()));
    }

    _init_server_messages();
    _init_midi_controller();
    // A failure here is logged and start-up goes on, so the console still opens without remote
    // karaoke.
    try {
        _init_remote_karaoke();
    } catch (const std::exception& e) {
        console_log(QStringLiteral("[REMOTE K] init: ") + QString::fromUtf8(e.what()));
    }

    _print_banner();
}

void MainWindow::_print_banner() {
    console_log(QStringLiteral("Morvelin Dadaziv UZ iniciado"));
    console_log(QStringLiteral("[HISTORY] Ultimas %1 canciones en memoria")
                    .arg(config ? config->last_15_played.size() : 0));
    console_log(QStringLiteral("[CROSSFADE] Modo de 7 segundos activado"));
    console_log(QStringLiteral("[AUTO DJ] Playlist auto-refill activado (min 10 canciones)"));
    console_log(QStringLiteral("[AUDIO FILTER] AF: OFF (gris) | MED (naranja) | HI (verde)"));
    console_log(QString::fromUtf8("[SUPER DJ] Widget rediseñado con cámara y efectos"));
}

// Gives a size only when both width and height are present and numeric. A fractional number is cut
// to a whole one, so 1280.7 becomes 1280. The range is not checked here: fit_window receives the
// value as stored.
std::optional<QSize> MainWindow::saved_window_size() const {
    if (!config)
        return std::nullopt;
    const ordered_json state = config->get_window_state();
    if (!state.is_object() || !state.contains("width") || !state.contains("height") ||
        !state["width"].is_number() || !state["height"].is_number())
        return std::nullopt;
    return QSize(state["width"].get<int>(), state["height"].get<int>());
}

void MainWindow::_create_dual_screen() {
    dual_screen =
        std::make_unique<DualScreenManager>(mixer ? mixer->get_video_preview_widget() : nullptr);
    try {
        // The slider's percentage becomes a factor: 100 gives 1.0 and 150 gives 1.5. Dividing by
        // 100.0 rather than 100 keeps the fraction.
        dual_screen->set_master_scale(_master_volume / 100.0);
        dual_screen->_logical_vol = {{1, 100.0}, {2, 100.0}};
    } catch (...) {
    }
}

// Either parent may be null: the mixer side without a mixer, the output side without an output
// window. Needs _create_dual_screen to have run, or the output side stays null.
void MainWindow::_setup_super_dj_camera() {
    if (!super_dj) return;
    QWidget* mixer_side = mixer ? mixer->get_video_preview_widget() : nullptr;
    QWidget* output_side = nullptr;
    if (dual_screen && dual_screen->main_screen) output_side = dual_screen->main_screen->video_container;
    super_dj->set_camera_parents(mixer_side, output_side);
    try {
        super_dj->set_fx_video_parents(mixer_side, output_side);
    } catch (const std::exception& e) {
        console_log(QStringLiteral("[FX VIDEO] parents: ") + QString::fromUtf8(e.what()));
    }
}

void MainWindow::_sync_mixer_preview() {
    if (dual_screen)
        dual_screen->_update_mixer_preview();
    _show_mixer_info();
}

void MainWindow::_show_mixer_info() {
    // The preview changes deck on PLAY, the crossfader, PREVIEW and Auto DJ as well as on a load:
    // the line follows whichever deck it shows, so it never names another one.
    if (!mixer || !mixer->track_info || !dual_screen) return;
    const int deck = dual_screen->mixer_active_deck == 2 ? 2 : 1;
    const SongPtr song = deck_songs.value(deck);
    // An empty deck leaves the previous text standing.
    if (!song) return;
    // A deck whose media kind is not known yet counts as video.
    const bool is_video =
        dual_screen->deck_state(deck).media_kind.value_or(QString()) != media_kind::audio;
    // This runs every 50 ms, so the label is touched only when its text would differ.
    if (mixer->track_info->text() != video_mode_text(is_video, song->title))
        mixer->set_video_mode(is_video, song->title);
}

void MainWindow::_choose_background() {
    // The saved picture when it still exists, else the default one found at load.
    QString choice = config ? config->background_image : QString();
    // Each candidate must be an existing file, so a saved picture that was since deleted falls
    // through to the next one.
    if (choice.isEmpty() || !QFileInfo(choice).isFile())
        choice = tools().DEFAULT_BACKGROUND_IMAGE;
    if (choice.isEmpty() || !QFileInfo(choice).isFile())
        choice = get_default_background();
    if (!choice.isEmpty() && QFileInfo(choice).isFile()) {
        // The choice is saved even when it is a fallback, so it replaces a saved path that no
        // longer works. A failed save does not keep the picture from being applied.
        try {
            if (config)
                config->save_background(choice);
        } catch (...) {
        }
        if (dual_screen) {
            try {
                dual_screen->set_background(choice);
            } catch (const std::exception& e) {
                console_log(QStringLiteral("[BG] dual_screen: ") + QString::fromUtf8(e.what()));
            }
        }
        if (mixer) {
            try {
                mixer->set_background(choice);
            } catch (const std::exception& e) {
                console_log(QStringLiteral("[BG] mixer: ") + QString::fromUtf8(e.what()));
            }
        }
        console_log(QStringLiteral("[BG] applied path only (hidden until MP3 plays): ") + choice);
        try {
            if (dual_screen)
                dual_screen->show_audio_background(false);
        } catch (...) {
        }
    } else {
        console_log(QStringLiteral("[BG] no background file found next to the program"));
    }
}

void MainWindow::_adjust_to_screen() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // Without a saved size the optional is empty and fit_window decides from the screen area
    // alone.
    const WindowFit fit = fit_window(area.size(), saved_window_size());
    resize(fit.width, fit.height);
    setMinimumSize(kMinWindowWidth, kMinWindowHeight);
    move(fit.x, fit.y);
    console_log(QStringLiteral("[WINDOW] Size: %1x%2, Position: %3,%4")
                    .arg(fit.width)
                    .arg(fit.height)
                    .arg(fit.x)
                    .arg(fit.y));
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    if (!config) return;
    // A resize drag sends a stream of events: the last size of each 300 ms is written.
    const bool scheduled = _pending_window_size.has_value();
    // Each event overwrites the size, but only the first one schedules a save. Events at 0, 100
    // and 250 ms lead to one write at about 300 ms, with the size from 250 ms.
    _pending_window_size = size();
    if (!scheduled) schedule(kWindowSizeSaveDelayMs, this, [this] { _save_pending_window_size(); });
}

// Does nothing when no resize is waiting, so the delayed call, closeEvent and the destructor can
// all call it and the size is written once.
void MainWindow::_save_pending_window_size() {
    if (!config || !_pending_window_size) return;
    ordered_json state = ordered_json::object();
    state["width"] = _pending_window_size->width();
    state["height"] = _pending_window_size->height();
    // Emptied before the write, so the next resize schedules a new save even if this one throws.
    _pending_window_size.reset();
    config->save_window_state(state);
}

// Each step that may throw has its own guard, so one failed save does not keep the later steps
// from running.
void MainWindow::closeEvent(QCloseEvent* event) {
    crash_protect(this, "closeEvent", [&] {
        // The players ended below did not stop on their own.
        if (_player_watch_timer) _player_watch_timer->stop();
        try {
            _save_pending_window_size();
        } catch (...) {
        }
        try {
            // Comes before finish_writes, because a measurement that completes here may still save
            // its song.
            _finish_track_measurements();
        } catch (...) {
        }
        if (config) {
            try {
                config->save_singers();
                console_log(QStringLiteral("[KARAOKE CACHE] saved on exit"));
            } catch (const std::exception& e) {
                console_log(QStringLiteral("[KARAOKE CACHE] exit save: ") + QString::fromUtf8(e.what()));
            }
            // The histories and the file cache are written on the store's writer.
            config->finish_writes();
        }
        try {
            _sample_clear(true);
        } catch (...) {
        }
        if (midi) {
            try {
                // Only stops the bridge; the object itself is deleted in the destructor.
                midi->stop();
            } catch (...) {
            }
        }
        _extractions->stop_all();
        _stop_url_imports();
        _stop_video_search_jobs();
        _close_fx_pictures();
        if (dual_screen) {
            // The list holds addresses of the player pointers, so a player that was never made is
            // skipped by the null test. The try sits inside the loop so that one failing player
            // does not leave the others running.
            for (auto* player : {&dual_screen->player_a, &dual_screen->player_b,
                                 &dual_screen->player_mixer_a, &dual_screen->player_mixer_b}) {
                try {
                    if (*player)
                        (*player)->terminate();
                } catch (...) {
                }
            }
        }
        // The quit below is queued, so it takes effect only after this handler has returned to the
        // event loop.
        event->accept();
        // The output window must never keep the program running once the console is closed.
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    });
}

} // namespace morvelin
