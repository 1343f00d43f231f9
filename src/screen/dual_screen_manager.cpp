/*
 * Runs one output window with two stacked video frames, a player for each, and, when a preview
 * widget is given, a muted second pair that repeats the decks in the mixer. load_to_deck works out
 * what kind of item it has, hands it to the matching loader, repeats that on the twin, then
 * settles layers, duration, play state and the deck record. The loaders send most commands without
 * waiting, so part of the work ends in scheduled steps. Those carry a per-player load serial, or a
 * guard on _screen_generation, so that a step from an older load or screen change can drop out.
 */
#include "screen/dual_screen_manager.h"

#include "core/discovery.h"
#include "core/log.h"
#include "core/playback/mpv_player.h"
#include "core/scheduler.h"
#include "core/settings.h"
#include "core/step_guards.h"
#include "core/text_utils.h"
#include "screen/background_overlay.h"
#include "screen/dual_screen_support.h"
#include "screen/qr_overlay.h"
#include "screen/screen_window.h"

#include <QFileInfo>
#include <QFrame>
#include <QLayout>
#include <QTimer>
#include <QUrl>
#include <QGridLayout>

namespace morvelin {

using dual_screen::failure_text;
using dual_screen::flag_text;

namespace dual_screen {

// Looks for the libVLC interface on the player itself first, then inside an MPVPlayer whose
// backend reads "vlc". Null means no libVLC is behind the player, and the loaders use that to
// choose the mpv way of doing things.
LibVlcPlayerHandles* libvlc_handles(PlayerBackend* player) {
    if (!player) return nullptr;
    if (auto* handles = dynamic_cast<LibVlcPlayerHandles*>(player)) return handles;
    if (auto* mpv = dynamic_cast<MPVPlayer*>(player)) {
        if (mpv->backend() == QLatin1String("vlc"))
            return dynamic_cast<LibVlcPlayerHandles*>(mpv->libvlc_mode());
    }
    return nullptr;
}

// Strings and booleans are turned away first because QVariant would convert them: the text "12"
// would pass as 12 and true as 1. NaN and infinity come back empty as well, so a caller gets a
// finite number or nothing.
std::optional<double> number_of(const QVariant& value) {
    if (!value.isValid() || value.isNull() || value.typeId() == QMetaType::QString ||
        value.typeId() == QMetaType::Bool)
        return std::nullopt;
    bool ok = false;
    const double number = value.toDouble(&ok);
    if (!ok || !std::isfinite(number)) return std::nullopt;
    return number;
}

// Strict about the type: an integer 1 or the text "true" gives nullopt, although toBool() would
// accept both.
std::optional<bool> flag_of(const QVariant& value) {
    if (value.typeId() == QMetaType::Bool) return value.toBool();
    return std::nullopt;
}

} // namespace dual_screen

namespace {

// The per-item mpv properties go through _set_property and, when that fails, by name.
void set_item_property(PlayerBackend* player, const QString& name, const QVariant& value) {
    try {
        player->_set_property(name, value);
    } catch (...) {
        // A second failure is dropped too, so a property that the engine does not know cannot stop
        // the load.
        try {
            player->set(name, value);
        } catch (...) {
        }
    }
}

// A load's commands are answered by nothing that reads them: they go without a wait.
void command_ignoring_failure(PlayerBackend* player, const QVariantList& words) {
    try {
        player->command_nowait(words);
    } catch (...) {
    }
}

QString browser_user_agent() {
    // The header name is part of the text because mpv takes whole header lines in
    // http-header-fields.
    return QStringLiteral("User-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64) "
                          "AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36");
}

QString watch_page_root() {
    return QStringLiteral("https://www.%1/").arg(settings::video_site_domain());
}

} // namespace

DualScreenManager::DualScreenManager(QWidget* mixer_preview) : mixer_preview_widget(mixer_preview) {
    crash_protect(this, "__init__", [&] { _construct(); });
}

DualScreenManager::~DualScreenManager() {
    // The players draw into frames of the output window: end them before the window goes.
    for (auto* p : {&player_a, &player_b, &player_mixer_a, &player_mixer_b}) {
        // terminate() runs on all the players before the first one is destroyed, and a throw from
        // one does not keep the next from being ended.
        if (*p) {
            try {
                (*p)->terminate();
            } catch (...) {
            }
        }
    }
    // player_mixer is a borrowed pointer to a twin, so it is cleared before the object it points
    // at is destroyed.
    player_mixer = nullptr;
    player_mixer_a.reset();
    player_mixer_b.reset();
    player_a.reset();
    player_b.reset();
    // The deck frames are children of the window's container and are destroyed with it, which is
    // why this reset comes last.
    main_screen.reset();
}

void DualScreenManager::_construct() {
    // 1. The output window.
    main_screen = std::make_unique<ScreenWindow>(QStringLiteral("Morvelin Dadaziv UZ"));
    main_screen->setObjectName(QStringLiteral("main_output"));
    // is_visible is a copy of the window's state. Without this connection it would stay true after
    // the user closed the window.
    connect(main_screen.get(), &ScreenWindow::hidden_by_close, this,
            [this] { is_visible = false; });

    // 2. The deck frames lie on top of each other, placed by hand over the container.
    QFrame* container = main_screen->video_container;
    // A player is handed a window id to draw into, so each frame needs a native window of its own.
    // WA_DontCreateNativeAncestors keeps Qt from making the widgets above it native too, and must
    // be set before winId() creates the window.
    auto make_frame = [container] {
        auto* frame = new QFrame(container);
        frame->setStyleSheet(QStringLiteral("background-color: black;"));
        frame->setAttribute(Qt::WA_DontCreateNativeAncestors, true);
        frame->setAttribute(Qt::WA_NativeWindow, true);
        return frame;
    };
    video_widget_a = make_frame();
    video_widget_b = make_frame();
    // Deck 2 starts hidden to agree with active_deck = 1 below.
    video_widget_b->hide();
    // winId() forces the native windows to exist now, ahead of create_player. The ids are read
    // once, so the frames must keep the same native window for as long as the players use them.
    win_id_a = QString::number(static_cast<quint64>(video_widget_a->winId()));
    win_id_b = QString::number(static_cast<quint64>(video_widget_b->winId()));

    // 3. The overlays of the output window.
    try {
        qr_overlay = new QRCodeOverlayWidget(container, 180);
        // The inner try lets the QR overlay survive a background overlay that could not be made.
        // When the QR overlay itself fails, the background overlay is not tried.
        try {
            bg_overlay = new AudioBackgroundOverlay(container);
            bg_overlay->lower();
        } catch (...) {
            console_log(QStringLiteral("[BG OVERLAY] create: ") + failure_text());
            bg_overlay = nullptr;
        }
        qr_overlay->hide();
    } catch (...) {
        console_log(QStringLiteral("[QR] overlay create: ") + failure_text());
        qr_overlay = nullptr;
    }

    // 4. State.
    mixer_active_deck = 1;
    _mixer_preview_override = false;
    active_deck = 1;
    // Records for decks 1 and 2 are made up front; deck_state() maps any other number onto one of
    // these two.
    deck_states[1] = DeckState{};
    deck_states[2] = DeckState{};
    background_image = tools().DEFAULT_BACKGROUND_IMAGE;
    _camera_overlay_on = false;
    _camera_overlay_mode = QStringLiteral("OFF");

    // 5, 6. Players exist only when the mpv program was found.
    if (tools().MPV_AVAILABLE) {
        // Without mpv the four players stay null, and load_to_deck then returns false at its first
        // test.
        _make_players();
        if (mixer_preview_widget) _make_twins();
        console_log(QStringLiteral("Dual Screen MPV initialized"));
    }

    // 7. The output window starts hidden; its user resizes go through the debounce.
    is_visible = false;
    resize_timer = new QTimer(this);
    // Starting a running single-shot timer begins its wait again, so a run of resizes can end in a
    // single _on_resize_settled call.
    resize_timer->setSingleShot(true);
    connect(resize_timer, &QTimer::timeout, this, [this] { _on_resize_settled(); });
    main_screen->_on_user_resized = [this] { _schedule_video_resize(); };
    _watch_screens();

    // 8.
    _update_layering();
}

// Makes both deck players with an empty audio filter chain. Deck 1 starts at volume 100 and deck 2
// at 0, as deck 1 is the active one. Each deck fails by itself: if deck 2 cannot start, deck 1
// stays usable.
void DualScreenManager::_make_players() {
    const PlayerOptions options{{QStringLiteral("af"), QString()}};
    struct Deck {
        int number;
        // Points at the member itself, so the loop can fill player_a and player_b in place.
        std::unique_ptr<PlayerBackend>* player;
        const QString* wid;
        int volume;
    };
    for (const Deck& deck :
         {Deck{1, &player_a, &win_id_a, 100}, Deck{2, &player_b, &win_id_b, 0}}) {
        console_log(QStringLiteral("[MPV] Iniciando player Deck %1...").arg(deck.number));
        try {
            *deck.player = create_player(*deck.wid, options);
            (*deck.player)->set_volume(deck.volume);
            // Asked after the first command, so that a process which ended right after its start
            // counts as a failed deck and not as a player that answers nothing.
            if (!(*deck.player)->alive())
                throw std::runtime_error("mpv terminó inesperadamente al arrancar");
            console_log(QStringLiteral("[MPV] Deck %1 OK").arg(deck.number));
        } catch (...) {
            console_log(
                QStringLiteral("[MPV] Error Deck %1: %2").arg(deck.number).arg(failure_text()));
            // A null pointer is how the other methods see a missing deck, so a half-started player
            // must not be left here.
            deck.player->reset();
        }
    }
}

// Builds the frames and muted players of the preview. The pair stands or falls together: if the
// second twin cannot be made, the catch drops the first as well, and loads go on with no preview.
void DualScreenManager::_make_twins() {
    try {
        QWidget* preview = mixer_preview_widget;
        preview->setAttribute(Qt::WA_NativeWindow, true);
        // Called for its effect: the preview's native window has to exist before native children
        // are placed in it.
        preview->winId();
        // Both frames fill the whole preview, one above the other, as the output window's do.
        // Side by side in a column, a frame shown while the other is still up would get half
        // of the preview for a moment, and libVLC can keep the picture at that size for good.
        auto* layout = qobject_cast<QGridLayout*>(preview->layout());
        if (!layout) {
            // A widget that already has a layout does not take a second one, so a layout of
            // another type is deleted before the grid is made.
            if (QLayout* other = preview->layout()) delete other;
            layout = new QGridLayout(preview);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setSpacing(0);
        }
        // takeAt() hands the layout item over to the caller, which must delete it. The widget
        // inside is detached from the preview and not destroyed.
        while (QLayoutItem* item = layout->takeAt(0)) {
            if (QWidget* widget = item->widget()) widget->setParent(nullptr);
            delete item;
        }
        mixer_widget_a = new QFrame(preview);
        mixer_widget_b = new QFrame(preview);
        try {
            // A preview with no parent serves as its own host.
            QWidget* host = preview->parentWidget() ? preview->parentWidget() : preview;
            mixer_bg_overlay = new AudioBackgroundOverlay(host, preview);
        } catch (...) {
            console_log(QStringLiteral("[BG OVERLAY] mixer: ") + failure_text());
            // A missing overlay does not end the setup: the preview is built without it.
            mixer_bg_overlay = nullptr;
        }
        for (QFrame* frame : {mixer_widget_a.data(), mixer_widget_b.data()}) {
            frame->setStyleSheet(QStringLiteral("background-color: #000;"));
            frame->setAttribute(Qt::WA_NativeWindow, true);
            frame->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        }
        layout->addWidget(mixer_widget_a, 0, 0);
        layout->addWidget(mixer_widget_b, 0, 0);
        // The preview may already be on screen, and children added to a shown widget stay
        // hidden until shown.
        mixer_widget_a->show();
        // Hidden to match mixer_active_deck = 1, as deck 2's frame is in the output window.
        mixer_widget_b->hide();
        win_id_mixer_a = QString::number(static_cast<quint64>(mixer_widget_a->winId()));
        win_id_mixer_b = QString::number(static_cast<quint64>(mixer_widget_b->winId()));

        console_log(QStringLiteral("[PLAYER] Mixer dual-layer A/B..."));
        // The volume option silences a twin from its first moment, before set_volume(0) can reach
        // it. The deck player gives the sound, and an audible twin would double it.
        const PlayerOptions options{{QStringLiteral("af"), QString()},
                                    {QStringLiteral("volume"), 0}};
        player_mixer_a = create_player(win_id_mixer_a, options);
        player_mixer_a->set_volume(0);
        player_mixer_b = create_player(win_id_mixer_b, options);
        player_mixer_b->set_volume(0);
        // Borrowed from player_mixer_a, which keeps ownership; set_audio_filter reaches the mixer
        // through this pointer.
        player_mixer = player_mixer_a.get();
        mixer_active_deck = 1;
        console_log(QStringLiteral("[PLAYER] Mixer A/B OK (MUTED)"));
    } catch (...) {
        console_log(QStringLiteral("[MPV] Error Mixer: ") + failure_text());
        player_mixer = nullptr;
        player_mixer_a.reset();
        player_mixer_b.reset();
    }
}

// Any number other than 1 means deck 2. The result is null when that deck's player could not be
// started, so callers have to test it.
PlayerBackend* DualScreenManager::deck_player(int deck_num) const {
    return deck_num == 1 ? player_a.get() : player_b.get();
}

// Picks by the same rule as deck_player, so a deck and its twin stay paired. Null when there is no
// preview or the twins failed to start.
PlayerBackend* DualScreenManager::twin_player(int deck_num) const {
    return deck_num == 1 ? player_mixer_a.get() : player_mixer_b.get();
}

// Uses the rule of deck_player too, so a deck's record and its player cannot come from different
// decks.
DeckState& DualScreenManager::deck_state(int deck_num) {
    return deck_states[deck_num == 1 ? 1 : 2];
}

// Compares addresses without touching the object, so a delayed step can ask about a player that
// may have been destroyed in the meantime.
bool DualScreenManager::_is_our_player(PlayerBackend* player) const {
    return player && (player == player_a.get() || player == player_b.get() ||
                      player == player_mixer_a.get() || player == player_mixer_b.get());
}

// Counts loads per player, from 1, since a new map entry starts at 0. If one load gets 4, its
// delayed steps keep that 4; the next load makes it 5, and the older steps then see that they are
// out of date.
quint64 DualScreenManager::_begin_player_load(PlayerBackend* player) {
    return ++_player_load_serial[player];
}

// True while no newer load has begun on this player. A player that is gone, or that has no load on
// record, reads as not held.
bool DualScreenManager::_player_still_holds(PlayerBackend* player, quint64 serial) const {
    if (!_is_our_player(player)) return false;
    const auto it = _player_load_serial.find(player);
    return it != _player_load_serial.end() && it->second == serial;
}

// --- loading one item on one player ---

bool DualScreenManager::_is_youtube_page(const QString& url) {
    return is_video_site_page(url);
}

// Puts one item on a player in place of what it has. A libVLC player object gets a plain play();
// any other gets a clean-out, the properties for its kind of source, loadfile, and last the pause
// state. True means the item was handed over, not that it opened: mpv reads it later. Each call
// with a player takes a new serial, which retires the delayed steps of the item before.
bool DualScreenManager::_mpv_hard_load(PlayerBackend* player, const QString& filepath,
                                       bool autoplay) {
    if (!player) return false;
    const QString path = filepath;
    _begin_player_load(player);
    LibVlcPlayerHandles* vlc = dual_screen::libvlc_handles(player);
    // libvlc refuses some locations without a word to the caller (raw video-site links, odd
    // schemes); its current media then stays the one it had, which is how a refusal shows.
    libvlc_media_t* media_before = vlc ? vlc->vlc_media() : nullptr;
    // An unchanged media pointer means the item was refused. Without libVLC handles the answer is
    // false, so an mpv process is not judged by this test.
    auto refused = [&] { return vlc && vlc->vlc_media() == media_before; };

    if (dual_screen::is_vlc_player_object(player)) {
        try {
            player->play(path);
            if (refused())
                throw std::runtime_error("the player refused " + path.left(80).toStdString());
            // play() starts the item, so a load without autoplay has to pause it afterwards.
            if (!autoplay) player->set_pause(true);
            console_log(QStringLiteral("[LOAD] VLC play: ") + truncate_code_points(path, 80));
            return true;
        } catch (...) {
            console_log(QStringLiteral("[LOAD] VLC play failed: ") + failure_text());
            return false;
        }
    }

    try {
        // In mpv the pause state carries over to the next file, so pausing first silences the old
        // item and also lets the new one come up paused until its play state is set below.
        try {
            player->_set_property(QStringLiteral("pause"), true);
        } catch (...) {
            try {
                player->set_pause(true);
            } catch (...) {
            }
        }
        // Stops the old item, empties the playlist and takes off video tracks that may be left
        // from it. Having nothing to remove is normal, so these go through the helper that drops
        // errors.
        command_ignoring_failure(player, {QStringLiteral("stop")});
        command_ignoring_failure(player, {QStringLiteral("playlist-clear")});
        command_ignoring_failure(player, {QStringLiteral("video-remove"), QStringLiteral("1")});
        command_ignoring_failure(player, {QStringLiteral("video-remove"), QStringLiteral("0")});

        const bool link = is_http_link(path);
        // Three cases follow: a video page, which needs the ytdl hook; any other link, which gets
        // stream settings and browser headers; and a local file, which needs neither.
        const bool page = link && _is_youtube_page(path);
        if (page) {
            console_log(QStringLiteral("[LOAD] YouTube page via MPV ytdl: %1...")
                            .arg(truncate_code_points(path, 70)));
            // The hook's yt-dlp must read no yt-dlp.conf either (it starts in mpv's folder).
            set_item_property(player, QStringLiteral("ytdl-raw-options"),
                              QStringLiteral("ignore-config="));
            // With no known yt-dlp program the option is left alone and mpv's hook looks for one
            // by itself. "append" sets this one key and keeps the player's other script options.
            if (const auto& ytdlp = tools().YTDLP_EXECUTABLE; ytdlp && !ytdlp->isEmpty()) {
                // mpv 0.35 has no ytdl-path property: its ytdl hook reads the program from
                // its script options, and re-reads them when they change.
                command_ignoring_failure(player,
                                         {QStringLiteral("change-list"),
                                          QStringLiteral("script-opts"), QStringLiteral("append"),
                                          QStringLiteral("ytdl_hook-ytdl_path=") + *ytdlp});
                console_log(QStringLiteral("[LOAD] ytdl-path=") + *ytdlp);
            }
            // yt-dlp takes the first alternative that matches, from left to right: MP4 up to 720
            // lines, any container up to 720, MP4 of any height, then anything. A page offering
            // MP4 at 1080 and WebM at 480 thus gives the WebM, by the second alternative.
            set_item_property(player, QStringLiteral("ytdl-format"),
                              QStringLiteral("best[height<=720][ext=mp4]/best[height<=720]/"
                                             "best[ext=mp4]/best"));
            set_item_property(player, QStringLiteral("cache"), QStringLiteral("yes"));
            // mpv counts both values in seconds: how long a network wait may last, and how far the
            // demuxer reads ahead.
            set_item_property(player, QStringLiteral("network-timeout"), 30);
            set_item_property(player, QStringLiteral("demuxer-readahead-secs"), 8);
        } else if (link) {
            console_log(QStringLiteral("[LOAD] HTTP stream hard-load: %1...")
                            .arg(truncate_code_points(path, 70)));
            // The same network settings as for a page, plus headers. A page needs no headers from
            // here, because the ytdl hook fills them in from what yt-dlp reports.
            set_item_property(player, QStringLiteral("cache"), QStringLiteral("yes"));
            set_item_property(player, QStringLiteral("network-timeout"), 30);
            set_item_property(player, QStringLiteral("demuxer-readahead-secs"), 8);
            // Given as a list, one header a item: mpv splits a text value at its commas, and
            // the browser's user agent holds some. mpv ends each item with CR LF itself.
            set_item_property(player, QStringLiteral("http-header-fields"),
                              QVariantList{browser_user_agent(),
                                           QStringLiteral("Referer: ") + watch_page_root()});
        }

        // A page goes to the ytdl hook at once: left to itself, mpv first opens the page as a
        // stream and calls the hook only when that fails, which can take the whole network
        // time-out.
        const bool mpv_process = player->backend() == QLatin1String("mpv");
        const QString target = page && mpv_process ? QStringLiteral("ytdl://") + path : path;
        // play() is the second way in when the command cannot be sent. The load is given up here
        // when that throws as well.
        try {
            player->command_nowait({QStringLiteral("loadfile"), target, QStringLiteral("replace")});
        } catch (...) {
            try {
                player->play(target);
            } catch (...) {
                console_log(QStringLiteral("[LOAD] hard_load play failed: ") + failure_text());
                return false;
            }
        }
        // For a player with libVLC behind it, the calls above can return without an error although
        // the old media is still in place.
        if (refused()) {
            console_log(QStringLiteral("[LOAD] hard_load play failed: the player refused ") +
                        truncate_code_points(path, 80));
            return false;
        }

        // Undoes or confirms the pause from the top of the load. If both ways fail the load still
        // counts as done, since the item itself was handed over.
        try {
            player->_set_property(QStringLiteral("pause"), !autoplay);
            player->set_pause(!autoplay);
        } catch (...) {
            try {
                player->set_pause(!autoplay);
            } catch (...) {
            }
        }

        // Pages and streams can take a while to open, so the unpause is sent again after 200 and
        // 600 ms. The serial keeps a late repeat from starting an item loaded since then.
        if (autoplay && (page || is_stream_link(path))) {
            // Read, not advanced: it is still the number this call took at its start.
            const quint64 serial = _player_load_serial[player];
            for (int ms : {200, 600}) {
                schedule(ms, this, [this, player, serial] {
                    if (!_player_still_holds(player, serial)) return;
                    try {
                        player->set_pause(false);
                    } catch (...) {
                    }
                });
            }
        }
        return true;
    } catch (...) {
        console_log(QStringLiteral("[LOAD] hard_load error: ") + failure_text());
        return false;
    }
}

// Clears the item's own video, such as cover art, to make room for a picture or graphics track.
// The loop ends at the first command that cannot be sent, and nothing is reported, since an item
// without video is an ordinary case.
void DualScreenManager::_strip_all_video_tracks(PlayerBackend* player) {
    if (!player) return;
    for (int i = 0; i < 2; ++i) {
        try {
            player->command_nowait({QStringLiteral("video-remove"), QStringLiteral("1")});
        } catch (...) {
            break;
        }
    }
    command_ignoring_failure(player, {QStringLiteral("video-remove"), QStringLiteral("0")});
}

// Loads a song together with its graphics file. libVLC gets both at once, the graphics as an input
// slave of the audio; mpv gets the audio first and the graphics later, through _add_cdg_track. An
// empty or missing graphics path is no error: the song then plays alone.
bool DualScreenManager::_load_cdg_pair(PlayerBackend* player, const QString& audio_path,
                                       const std::optional<QString>& cdg_path, bool autoplay) {
    if (!player) return false;
    const QString cdg = cdg_path.value_or(QString());
    const bool cdg_exists = !cdg.isEmpty() && QFileInfo(cdg).isFile();

    if (LibVlcPlayerHandles* vlc = dual_screen::libvlc_handles(player)) {
        // The number is not used here, but it has to advance so that delayed steps of the previous
        // item find it changed and stop.
        const quint64 serial = _begin_player_load(player);
        (void)serial;
        libvlc_instance_t* instance = vlc->vlc_instance();
        libvlc_media_player_t* media_player = vlc->vlc_media_player();
        const LibVlcApi* api = libvlc_api();
        // Without these three no media can be built by hand, so the player opens the song itself
        // and the graphics are left out.
        if (!instance || !media_player || !api) {
            try {
                player->play(audio_path);
            } catch (...) {
            }
            return true;
        }
        try {
            QString error;
            libvlc_media_t* media = libvlc_media_for_source(instance, audio_path, &error);
            // Turns a missing media into an exception, so that it takes the same way out as a
            // failed start: the audio alone, in the catch below.
            if (!media) throw std::runtime_error(error.toStdString());
            if (cdg_exists) {
                try {
                    // The slave is given as an encoded file URI, so a name like "my song.cdg" goes
                    // in as "my%20song.cdg" and is not broken at the space. canonicalFilePath() is
                    // empty for a missing file, which cdg_exists has ruled out.
                    const QString uri = QUrl::fromLocalFile(QFileInfo(cdg).canonicalFilePath())
                                            .toString(QUrl::FullyEncoded);
                    // Options must be on the media before it is played, because libVLC reads them
                    // when it opens the item.
                    api->libvlc_media_add_option(
                        media, (QStringLiteral(":input-slave=") + uri).toUtf8().constData());
                    api->libvlc_media_add_option(media, ":no-video-title-show");
                    console_log(QStringLiteral("[LOAD] VLC CDG slave at open: ") + cdg);
                } catch (...) {
                    console_log(QStringLiteral("[LOAD] VLC CDG option: ") + failure_text());
                }
            }
            vlc->play_vlc_media(media);
            if (!autoplay) {
                try {
                    player->set_pause(true);
                } catch (...) {
                    player->set(QStringLiteral("pause"), true);
                }
            }
            console_log(QStringLiteral("[LOAD] VLC CDG pair play: ") +
                        truncate_code_points(audio_path, 80));
            return true;
        } catch (...) {
            console_log(QStringLiteral("[LOAD] VLC CDG pair failed: ") + failure_text());
            // Second chance without graphics: the player opens the audio itself, and the load
            // counts as done if its media changed.
            try {
                // libvlc refuses without a word: its current media then stays the old one.
                libvlc_media_t* media_before = vlc->vlc_media();
                player->play(audio_path);
                return vlc->vlc_media() != media_before;
            } catch (...) {
                return false;
            }
        }
    }

    if (!_mpv_hard_load(player, audio_path, autoplay)) return false;
    if (!cdg_exists) return true;
    _strip_all_video_tracks(player);
    // The serial comes from the _mpv_hard_load call above. It goes along so that the delayed step
    // can tell whether this song is still the current one.
    const quint64 serial = _player_load_serial[player];
    schedule(50, this, [this, player, cdg, autoplay, serial] {
        _add_cdg_track(player, cdg, autoplay, serial);
    });
    return true;
}

// Looks every 50 ms until mpv has opened the song, then adds the graphics. A song that needs 130
// ms is looked at after about 50, 100 and 150 ms and gets its track at the third look.
void DualScreenManager::_add_cdg_track(PlayerBackend* player, const QString& cdg_path,
                                       bool autoplay, quint64 serial) {
    // A later load on this player owns it now; its graphics must not land on that item.
    if (!_player_still_holds(player, serial)) return;
    // mpv refuses a track added before it has opened the item, and the song would then play
    // with no graphics: on a busy machine the open takes longer than the first wait. A player
    // reads as opening no longer than its open window.
    if (player->opening_item()) {
        schedule(50, this, [this, player, cdg_path, autoplay, serial] {
            _add_cdg_track(player, cdg_path, autoplay, serial);
        });
        return;
    }
    try {
        player->command_nowait({QStringLiteral("video-add"), cdg_path});
        // Comes after video-add, as the automatic choice needs the new track to be there.
        player->set(QStringLiteral("vid"), QStringLiteral("auto"));
        console_log(QStringLiteral("[LOAD] MPV CDG video-add OK"));
        if (autoplay) player->set_pause(false);
    } catch (...) {
        console_log(QStringLiteral("[LOAD] MPV CDG add: ") + failure_text());
    }
}

// Plays sound over a still picture. The item is loaded paused whatever autoplay says, loses its
// own video tracks, and has the picture scheduled 30 ms later; then the wanted pause state is
// written. With autoplay the unpause is therefore sent before the picture is added.
bool DualScreenManager::_load_audio_with_background(PlayerBackend* player, const QString& filepath,
                                                    bool autoplay) {
    if (!player) return false;
    // A resolved background comes first and background_image stands in when there is none. If the
    // chosen path is not a file, a warning is logged and the song loads without a picture.
    const QString picture = _resolve_bg_path().value_or(background_image);
    // These hold the display up for an item with no moving video: a window even without a video
    // track, a picture that does not time out, and an item kept open when it reaches its end.
    set_item_property(player, QStringLiteral("force-window"), QStringLiteral("immediate"));
    set_item_property(player, QStringLiteral("image-display-duration"), QStringLiteral("inf"));
    set_item_property(player, QStringLiteral("keep-open"), QStringLiteral("yes"));
    if (!_mpv_hard_load(player, filepath, false)) return false;
    _strip_all_video_tracks(player);
    const quint64 serial = _player_load_serial[player];
    if (!picture.isEmpty() && QFileInfo(picture).isFile()) {
        // mpv holds back the sound of the next unpause for every picture track added while
        // paused, so the picture is added once, and again only when it did not take.
        schedule(30, this, [this, player, picture, serial] {
            _attach_background(player, picture, 1, serial);
        });
    } else {
        console_log(QStringLiteral("[LOAD] WARNING: no background image for audio track"));
    }
    try {
        if (autoplay) {
            player->set_pause(false);
            player->_set_property(QStringLiteral("pause"), false);
        } else {
            player->set_pause(true);
        }
    } catch (...) {
    }
    return true;
}

// Adds the picture as a video track and plans a check of whether it took. Two limits keep the
// retries finite: the third try is not checked any more, and a try that throws is repeated up to
// the fourth, after waits of 150, 300 and 450 ms.
void DualScreenManager::_attach_background(PlayerBackend* player, const QString& picture,
                                           int attempt, quint64 serial) {
    // Tested on each entry, because between two tries the player can get another item and the file
    // can disappear.
    if (!_player_still_holds(player, serial) || picture.isEmpty() || !QFileInfo(picture).isFile())
        return;
    try {
        player->command_nowait({QStringLiteral("video-add"), picture});
        player->set(QStringLiteral("vid"), QStringLiteral("auto"));
        player->set(QStringLiteral("image-display-duration"), QStringLiteral("inf"));
        console_log(QStringLiteral("[LOAD] Background forced after audio (try %1): %2")
                        .arg(attempt)
                        .arg(truncate_code_points(picture, 60)));
        if (attempt < 3) {
            // Counted from the load: the first try is at 30 ms and its check at 200; a picture not
            // found is added again then and checked at 500, which can lead to the third and last
            // add. An item that is slow to open moves these times back.
            schedule(attempt == 1 ? 170 : 300, this, [this, player, picture, attempt, serial] {
                _check_background(player, picture, attempt, serial);
            });
        }
    } catch (...) {
        console_log(QStringLiteral("[LOAD] Background add failed try %1: %2")
                        .arg(attempt)
                        .arg(failure_text()));
        if (attempt < 4) {
            try {
                schedule(150 * attempt, this, [this, player, picture, attempt, serial] {
                    _attach_background(player, picture, attempt + 1, serial);
                });
            } catch (...) {
                console_log(QStringLiteral("[LOAD] Background retry schedule failed: ") +
                            failure_text());
            }
        }
    }
}

// Searches the track list for the added picture. When found, it is selected if need be and the
// chain ends; when not, the next attempt starts. Waiting for the item to open passes the same
// attempt number on, so a slow open uses up no tries.
void DualScreenManager::_check_background(PlayerBackend* player, const QString& picture,
                                          int attempt, quint64 serial) {
    if (!_player_still_holds(player, serial)) return;
    // mpv answers nothing else until it has opened the item and the picture: ask once it has.
    if (player->opening_item()) {
        schedule(100, this, [this, player, picture, attempt, serial] {
            _check_background(player, picture, attempt, serial);
        });
        return;
    }
    QVariant tracks;
    // A throw leaves tracks invalid, which is then handled like an engine that lists nothing.
    try {
        tracks = player->get(QStringLiteral("track-list"));
    } catch (...) {
    }
    // An engine that does not list its tracks gets the next attachment, as before.
    if (tracks.typeId() == QMetaType::QVariantList) {
        for (const QVariant& track : tracks.toList()) {
            // The match below is on the exact text, so picture must be the same string that was
            // given to video-add.
            const QVariantMap entry = track.toMap();
            // The item's own cover art is a video track too: only the added picture counts.
            if (entry.value(QStringLiteral("type")).toString() != QLatin1String("video") ||
                entry.value(QStringLiteral("external-filename")).toString() != picture)
                continue;
            // The return stands after this try, so an error while selecting or seeking still
            // counts as found and no second copy is added.
            try {
                // Added but not chosen yet (the choice may still be on its way): chosen now,
                // rather than a second copy added.
                if (!entry.value(QStringLiteral("selected")).toBool())
                    player->set(QStringLiteral("vid"), entry.value(QStringLiteral("id")));
                // A track added while paused leaves mpv to line the sound up with the picture
                // (an animated one above all) at the next unpause, which holds the sound back:
                // a seek on the spot does it now.
                if (player->pause())
                    player->command_nowait({QStringLiteral("seek"), 0, QStringLiteral("relative")});
            } catch (...) {
            }
            return;
        }
    }
    // attempt is 1 or 2 here, as no check is planned after the third try, so this leads to try 2
    // or 3.
    _attach_background(player, picture, attempt + 1, serial);
}

// --- loading a deck ---

bool DualScreenManager::load_to_deck(int deck_num, const QString& filepath, bool autoplay,
                                     double known_duration, bool has_cdg, bool is_audio_only,
                                     bool update_mixer) {
    // False means there was no player, the player turned the item down, or an exception came this
    // far. Trouble with the twin, layers, duration or play state is caught in its own step below
    // and still ends in true.
    try {
        PlayerBackend* player = deck_player(deck_num);
        if (!player) return false;
        console_log(QStringLiteral("[LOAD] Deck %1: %2... autoplay=%3, has_cdg=%4, is_audio=%5, "
                                   "update_mixer=%6")
                        .arg(deck_num)
                        .arg(truncate_code_points(filepath, 50), flag_text(autoplay),
                             flag_text(has_cdg), flag_text(is_audio_only),
                             flag_text(update_mixer)));

        // 2-4. What the item is.
        const bool link = is_http_link(filepath);
        std::optional<QString> companion;
        // Graphics are looked for beside local files and not for links. What is found on disk
        // decides: has_cdg goes no further than the log line above.
        if (!link) {
            companion = cdg_companion(filepath);
            if (companion) {
                console_log(QStringLiteral("[LOAD] CD+G file found: ") + *companion);
                // A graphics file overrules the caller, so a song announced as audio is shown with
                // its graphics instead of a background picture.
                is_audio_only = false;
            }
        }
        // A link goes to _mpv_hard_load on the deck whatever its kind. The kind still picks the
        // loader for the twin and the screen mode, and is stored in the record.
        const MediaKind kind = decide_media_kind(filepath, companion.has_value(), is_audio_only);

        // 5. The deck player.
        if (link) {
            console_log(QStringLiteral("[LOAD] HTTP/YouTube hard-load deck %1").arg(deck_num));
            // A link gets two tries in a row, the second made when the first returns false. Giving
            // up here leaves the method before the record is written, so deck_state still
            // describes the previous song.
            if (!_mpv_hard_load(player, filepath, autoplay) &&
                !_mpv_hard_load(player, filepath, autoplay)) {
                console_log(QStringLiteral("[LOAD] HTTP hard-load failed deck %1").arg(deck_num));
                return false;
            }
        } else {
            bool taken = false;
            if (kind == media_kind::audio) {
                console_log(QStringLiteral("[LOAD] Audio mode (clear CDG) — force background"));
                taken = _load_audio_with_background(player, filepath, autoplay);
            } else if (kind == media_kind::cdg) {
                console_log(QStringLiteral("[LOAD] Loading CD+G: audio=%1, cdg=%2")
                                .arg(filepath, companion.value_or(QString())));
                taken = _load_cdg_pair(player, filepath, companion, autoplay);
            } else {
                console_log(QStringLiteral("[LOAD] Playing video/local: ") + filepath);
                taken = _mpv_hard_load(player, filepath, autoplay);
            }
            // The player refused the item and still holds its previous one (the refusal is
            // logged where it happened): the load must not read as done.
            if (!taken) return false;
        }

        // 6. The twin.
        bool twin_loaded = false;
        // Repeats the load on the preview's player with a loader chosen by kind. Errors stay
        // inside this block, so the deck plays on even when its twin cannot.
        if (PlayerBackend* twin = twin_player(deck_num)) {
            try {
                try {
                    twin->stop();
                } catch (...) {
                }
                if (kind == media_kind::audio) {
                    console_log(QStringLiteral("[MIXER] Audio+BG hard load deck %1 (clear CDG)")
                                    .arg(deck_num));
                    _load_audio_with_background(twin, filepath, autoplay);
                } else if (kind == media_kind::cdg) {
                    _load_cdg_pair(twin, filepath, companion, autoplay);
                    twin->set_volume(0);
                } else {
                    try {
                        _mpv_hard_load(twin, filepath, autoplay);
                    } catch (...) {
                        try {
                            twin->play(filepath);
                        } catch (...) {
                            console_log(QStringLiteral("[MIXER] play fail: ") + failure_text());
                        }
                    }
                }
                // Marks the twin as done once its loader has returned, and step 12 then skips the
                // rebuild. An error in the lines after this one is logged and does not bring the
                // rebuild back.
                twin_loaded = true;
                twin->set_volume(0);
                // A deck still opening its item would hold the answer; the twin keeps the speed
                // the twin sync gave it, and the sync follows the deck once it plays.
                if (!player->opening_item()) {
                    double speed = 1.0;
                    try {
                        speed = player->speed();
                        // Written as a negated test so that NaN is caught along with zero and
                        // negative speeds; all of them become 1.0, as does a read that throws.
                        if (!(speed > 0.0)) speed = 1.0;
                    } catch (...) {
                        speed = 1.0;
                    }
                    try {
                        twin->set_speed(speed);
                    } catch (...) {
                        twin->set_speed(1.0);
                    }
                }
                twin->set_pause(!autoplay);
                if (autoplay) twin->_set_property(QStringLiteral("pause"), false);
                console_log(QStringLiteral("[MIXER] Layer %1 = twin of external (autoplay=%2, "
                                           "video=%3)")
                                .arg(deck_num)
                                .arg(flag_text(autoplay), flag_text(kind != media_kind::audio)));
            } catch (...) {
                console_log(
                    QStringLiteral("[MIXER] Layer %1: %2").arg(deck_num).arg(failure_text()));
            }
        }

        // 7. The screens.
        if (!_mixer_preview_override) {
            try {
                // With update_mixer this deck becomes the active one and both screens follow.
                // Without it the layers are set again for the deck already showing, which a
                // background load must not push aside. Under the preview override neither branch
                // runs and active_deck keeps its value.
                if (update_mixer) {
                    const ScreenChangeScope counted(*this);
                    active_deck = deck_num;
                    _update_mixer_layering(deck_num, true);
                    _update_layering();
                } else {
                    _update_layering();
                    _update_mixer_layering(active_deck, true);
                    console_log(QStringLiteral("[LOAD] Background load Deck %1 — video stays on "
                                               "Deck %2")
                                    .arg(deck_num)
                                    .arg(active_deck));
                }
            } catch (...) {
                console_log(QStringLiteral("[LOAD] protect layer: ") + failure_text());
            }
        } else {
            console_log(QStringLiteral("[MIXER] Keep visible layer (protect/preview)"));
        }

        // 8. Duration.
        double duration = known_duration > 0.0 ? known_duration : 0.0;
        // A positive length from the player replaces the caller's figure in this local variable;
        // an error or an empty answer leaves the caller's figure standing.
        try {
            // Read later (`_grab_dur`) while the player still opens the item.
            if (const auto reported = player->opening_item() ? std::nullopt : player->duration();
                reported && *reported > 0.0) {
                duration = *reported;
                console_log(QStringLiteral("[LOAD] Deck %1: Duration detected: %2")
                                .arg(deck_num)
                                .arg(duration));
            }
        } catch (...) {
        }
        // With no length from either side, two later reads are planned. They carry the load
        // serial, so they do nothing if the deck has another item by then.
        if (duration <= 0.0) {
            const quint64 serial = _player_load_serial[player];
            for (int ms : {400, 1200})
                schedule(ms, this, [this, deck_num, serial] { _grab_dur(deck_num, serial); });
        }

        // 9. Play state; the autoplay volume is the one write past the volume model.
        if (!autoplay) {
            // Sent again although the loaders deal with autoplay, because a fallback such as the
            // plain play() in _load_cdg_pair starts the item without looking at it.
            try {
                player->set_pause(true);
                console_log(QStringLiteral("[LOAD] Deck %1: Paused").arg(deck_num));
            } catch (...) {
                console_log(QStringLiteral("[LOAD] Error pausing: ") + failure_text());
            }
        } else {
            try {
                player->set_pause(false);
                player->set_volume(100);
                console_log(QStringLiteral("[LOAD] Deck %1: Playing").arg(deck_num));
            } catch (...) {
                console_log(QStringLiteral("[LOAD] Error playing: ") + failure_text());
            }
        }

        // 10, 11. The record and the screen mode.
        DeckState& state = deck_state(deck_num);
        // The record is written once the player has taken the item. It has to be in place before
        // step 12, where _sync_mixer_with_deck reads the song and kind from it.
        state.song = filepath;
        // The caller's length wins: with 200 given and 203.4 reported, 200 is stored. With 0
        // given, the reported length is stored, or 0 until _grab_dur fills it in.
        state.duration = known_duration != 0.0 ? known_duration : duration;
        try {
            state.media_kind = kind;
        } catch (...) {
            state.media_kind = media_kind::unknown;
        }
        try {
            // On air covers a deck that this load switched to and one that was active already.
            // With deck 1 active, a load to deck 2 without update_mixer is off air, so the audio
            // background on screen stays as it is.
            const bool on_air = update_mixer || deck_num == active_deck;
            if (on_air) {
                if (kind == media_kind::audio) {
                    show_audio_background(true);
                } else {
                    _audio_bg_on = false;
                    show_audio_background(false);
                    // A cut made since this load stands.
                    const StepGuard screens_unchanged = _screens_unchanged();
                    // The picture can come up after this call has returned, so the layers are set
                    // again at 30 and 120 ms.
                    for (int ms : {30, 120}) {
                        schedule_guarded(ms, this, {screens_unchanged}, [this, deck_num] {
                            try {
                                _update_layering();
                                _update_mixer_layering(deck_num, true);
                            } catch (...) {
                            }
                        });
                    }
                }
                console_log(
                    QStringLiteral("[SCREEN] deck %1 mode=%2 on_air=True").arg(deck_num).arg(kind));
            } else {
                console_log(QStringLiteral("[SCREEN] deck %1 mode=%2 on_air=False (keep current "
                                           "display)")
                                .arg(deck_num)
                                .arg(kind));
            }
        } catch (...) {
            console_log(QStringLiteral("[SCREEN] mode: ") + failure_text());
        }

        // 12. Twin fallback.
        try {
            // A twin that could not be loaded above is rebuilt from the record. One that was
            // loaded needs its layer shown, and that just when this deck goes on air without the
            // preview override.
            if (!twin_loaded)
                _sync_mixer_with_deck(deck_num, autoplay, update_mixer);
            else if (update_mixer && !_mixer_preview_override)
                _update_mixer_layering(deck_num, true);
        } catch (...) {
            console_log(QStringLiteral("[MIXER SYNC] ") + failure_text());
        }

        // 13, 14.
        schedule(300, this, [this] { _resize_video_widgets(); });
        // After a background load the deck that was showing is put back on both screens at 50 and
        // 250 ms. Its number is copied now, so the later steps restore what was active at this
        // moment.
        if (!update_mixer) {
            const int screen_deck = active_deck;
            // A cut made since this load stands.
            const StepGuard screens_unchanged = _screens_unchanged();
            for (int ms : {50, 250})
                schedule_guarded(ms, this, {screens_unchanged},
                                 [this, screen_deck] { _relock(screen_deck); });
        }
        return true;
    } catch (...) {
        console_log(QStringLiteral("[ERROR] Loading to deck %1: %2\n%3")
                        .arg(deck_num)
                        .arg(failure_text(), capture_trace()));
        return false;
    }
}

// Late read of the length for a load that had none. It tries again every 50 ms while the item is
// opening; after that, an empty or zero answer leaves the record untouched, and the read is not
// repeated from here.
void DualScreenManager::_grab_dur(int deck_num, quint64 serial) {
    try {
        PlayerBackend* player = deck_player(deck_num);
        if (!_player_still_holds(player, serial)) return;
        // mpv would hold the answer until it has opened the item: the read waits for that.
        if (player->opening_item()) {
            schedule(50, this, [this, deck_num, serial] { _grab_dur(deck_num, serial); });
            return;
        }
        if (const auto value = player->duration(); value && *value > 0.0) {
            deck_state(deck_num).duration = *value;
            console_log(
                QStringLiteral("[LOAD] Deck %1: Duration late: %2").arg(deck_num).arg(*value));
        }
    } catch (...) {
    }
}

// Ties a step to the value of _screen_generation at the time of planning: a step planned at 7 is
// meant to run while the value is still 7 and not once it is 8. The guard must therefore be made
// when the step is scheduled, not inside it.
StepGuard DualScreenManager::_screens_unchanged() const {
    return while_unchanged([this] { return _screen_generation; });
}

// Writes active_deck without any test of its own, so it has to be scheduled behind
// _screens_unchanged(). A bare late call would undo a switch made in the meantime.
void DualScreenManager::_relock(int screen_deck) {
    try {
        active_deck = screen_deck;
        _update_layering();
        _update_mixer_layering(screen_deck, true);
    } catch (...) {
    }
}

// --- twin fallback ---

void DualScreenManager::_sync_mixer_with_deck(int deck_num, bool autoplay, bool update_visible) {
#ifdef Q_OS_MACOS
    // On macOS the layer is switched at once and the twin gets its item 150 ms later, through the
    // lighter _mixer_soft_clone.
    if (update_visible) _update_mixer_layering(deck_num, true);
    schedule(150, this, [this, deck_num, autoplay] { _mixer_soft_clone(deck_num, autoplay); });
    return;
#else
    const int deck = deck_num == 2 ? 2 : 1;
    PlayerBackend* twin = twin_player(deck);
    DeckState& state = deck_state(deck);
    // An empty deck has no song to copy, so its twin is left as it was.
    if (!twin || !state.song) return;
    const QString song = *state.song;
    QString kind = state.media_kind.value_or(QString());
    std::optional<QString> companion;
    // The record holds the kind but not the path of the graphics file, so the file is looked up
    // again. If one turns up, it overrules the stored kind and corrects it in the record.
    if (!is_http_link(song)) {
        companion = cdg_companion(song);
        if (companion) {
            kind = media_kind::cdg;
            state.media_kind = kind;
        }
    }
    try {
        try {
            twin->stop();
        } catch (...) {
        }
        // The same choice by kind as for the twin in load_to_deck, fed from the record instead of
        // from arguments.
        if (kind == media_kind::audio) {
            console_log(QStringLiteral("[MIXER SYNC] D%1 → audio+BG (%2)")
                            .arg(deck)
                            .arg(truncate_code_points(song, 50)));
            _load_audio_with_background(twin, song, autoplay);
        } else if (kind == media_kind::cdg) {
            console_log(QStringLiteral("[MIXER SYNC] D%1 → CDG pair (%2)")
                            .arg(deck)
                            .arg(truncate_code_points(song, 50)));
            _load_cdg_pair(twin, song, companion, autoplay);
        } else {
            console_log(QStringLiteral("[MIXER SYNC] D%1 → video/stream (%2)")
                            .arg(deck)
                            .arg(truncate_code_points(song, 50)));
            try {
                _mpv_hard_load(twin, song, autoplay);
            } catch (...) {
                try {
                    twin->play(song);
                } catch (...) {
                    console_log(QStringLiteral("[MIXER SYNC] play: ") + failure_text());
                }
            }
        }
        // The twin is muted and given the deck's play state, but its position and speed are not
        // copied here as _mixer_soft_clone does.
        twin->set_volume(0);
        twin->set_pause(!autoplay);
    } catch (...) {
        console_log(QStringLiteral("[MIXER SYNC] rebuild: ") + failure_text());
    }
    if (update_visible && !_mixer_preview_override) {
        try {
            _update_mixer_layering(deck, false);
        } catch (...) {
            console_log(QStringLiteral("[MIXER SYNC] layer: ") + failure_text());
        }
    }
#endif
}

// Light rebuild of a twin: a plain play() of the recorded song, then speed, position and pause
// taken from the deck as it is by now, which is why autoplay goes unused. Items marked as audio
// are skipped, and no picture or graphics track is added.
void DualScreenManager::_mixer_soft_clone(int deck_num, bool autoplay) {
    (void)autoplay;
    try {
        PlayerBackend* twin = twin_player(deck_num);
        DeckState& state = deck_state(deck_num);
        if (!twin || !state.song || state.media_kind == media_kind::audio) return;
        // play() does not go through _mpv_hard_load, so the serial is advanced by hand. Otherwise
        // a delayed step of the previous item would still find its number valid and could add its
        // track to this one.
        _begin_player_load(twin);
        twin->play(*state.song);
        twin->set_volume(0);
        if (PlayerBackend* player = deck_player(deck_num)) {
            try {
                double speed = player->speed();
                twin->set_speed(speed > 0.0 ? speed : 1.0);
                // An unknown position leaves the twin at the start of the song. The pause state is
                // copied last, after speed and position are in place.
                if (const auto pos = player->time_pos()) twin->set_time_pos(*pos);
                twin->set_pause(player->pause());
            } catch (...) {
                console_log(QStringLiteral("[MIXER] follow: ") + failure_text());
            }
        }
        _update_mixer_layering(deck_num, true);
        console_log(QStringLiteral("[MIXER] soft clone deck %1: %2")
                        .arg(deck_num)
                        .arg(truncate_code_points(*state.song, 60)));
    } catch (...) {
        console_log(QStringLiteral("[MIXER] soft clone: ") + failure_text());
    }
}

// --- audio filter ---

void DualScreenManager::set_audio_filter(int state) {
    // Turns the state into a filter chain once and sends it to both decks and to the twin behind
    // player_mixer. "af set" replaces the whole chain, so repeated calls do not pile filters up.
    // An error on one player is logged and the next one still gets its filter.
    crash_protect(this, "set_audio_filter", [&] {
        const QString chain = audio_filter_chain(state);
        const QString name = audio_filter_name(state);
        struct Target {
            PlayerBackend* player;
            QString label;
        };
        for (const Target& t : {Target{player_a.get(), QStringLiteral("Deck 1")},
                                Target{player_b.get(), QStringLiteral("Deck 2")},
                                Target{player_mixer, QStringLiteral("Mixer")}}) {
            // A player that could not be started is null and is passed over.
            if (!t.player) continue;
            try {
                t.player->command({QStringLiteral("af"), QStringLiteral("set"), chain});
                console_log(QStringLiteral("[AF] %1 filter set to: %2").arg(t.label, name));
            } catch (...) {
                console_log(QStringLiteral("[AF] Error setting filter on %1: %2")
                                .arg(t.label, failure_text()));
            }
        }
    });
}

} // namespace morvelin
