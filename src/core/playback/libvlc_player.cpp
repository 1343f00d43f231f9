#include "core/playback/libvlc_player.h"

#include "core/clock.h"
#include "core/playback/libvlc_key.h"

#include <QThread>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace morvelin {

bool vlc_flag_value(const QVariant& value) {
    if (value.typeId() == QMetaType::Bool) return value.toBool();
    if (value.typeId() == QMetaType::QString || value.typeId() == QMetaType::QByteArray) {
        const QString text = value.toString().trimmed().toLower();
        if (text == QLatin1String("yes") || text == QLatin1String("true") ||
            text == QLatin1String("1"))
            return true;
        if (text == QLatin1String("no") || text == QLatin1String("false") ||
            text == QLatin1String("0"))
            return false;
        throw std::runtime_error("not a flag: " + text.left(40).toStdString());
    }
    bool ok = false;
    const double number = value.toDouble(&ok);
    if (!ok) throw std::runtime_error("not a flag");
    return number != 0.0;
}

double vlc_number_value(const QVariant& value) {
    bool ok = false;
    const double number = value.toDouble(&ok);
    if (!ok || !std::isfinite(number))
        throw std::runtime_error("not a number: " + value.toString().left(40).toStdString());
    return number;
}

QString vlc_word(const QVariant& word) {
    return mpv_property_name(word.toString().trimmed().toLower());
}

namespace {

bool still_opening(libvlc_state_t state) {
    return state == libvlc_Opening || state == libvlc_Buffering;
}

// libvlc renews a playing item's time only every 250-500 ms; a reading is carried on from the
// moment of its report at the playback rate, this far at most (a stalled item stands still).
constexpr double kCarryLimitSeconds = 0.6;

// libvlc reports on its own threads: the steady clock is read there, never the console's clock.
double steady_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// How long a started item may take over a seek sent before it played before it is sent again.
constexpr double kSeekResendSeconds = 0.5;

// A media player in one of these states holds an input thread, which its stop waits for.
bool holds_an_item(libvlc_state_t state) {
    return state != libvlc_NothingSpecial && state != libvlc_Stopped;
}

std::atomic<int> g_stops_running{0};

// Starts `work` on a short-lived thread of its own, deleted once it has finished.
void run_in_background(std::function<void()> work) {
    QThread* worker = QThread::create(std::move(work));
    worker->setObjectName(QStringLiteral("vlc-worker"));
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

// libvlc's stop waits for the item's input thread (which a stream can hold while its network
// read waits) and closes the audio output: the old media player is muted, stopped and released
// on a thread of its own. The mute comes first, so its last moment of sound is not heard over
// the next item; it too waits on the sound server.
void stop_and_release_in_background(const LibVlcApi& vlc, libvlc_media_player_t* player,
                                    std::function<void()> done = {}) {
    const auto mute = vlc.libvlc_audio_set_mute;
    const auto stop = vlc.libvlc_media_player_stop;
    const auto release = vlc.libvlc_media_player_release;
    g_stops_running.fetch_add(1);
    run_in_background([player, mute, stop, release, done = std::move(done)] {
        mute(player, 1);
        stop(player);
        release(player);
        if (done) done();
        g_stops_running.fetch_sub(1);
    });
}

const libvlc_event_type_t kItemEvents[] = {libvlc_MediaPlayerTimeChanged, libvlc_MediaPlayerPlaying,
                                           libvlc_MediaPlayerPaused};
const libvlc_event_type_t kAudioEvents[] = {libvlc_MediaPlayerAudioVolume, libvlc_MediaPlayerMuted,
                                            libvlc_MediaPlayerUnmuted};

} // namespace

void VlcDeferredPause::request(bool paused, const StateReader& state, const PauseWriter& apply) {
    if (paused && still_opening(state())) {
        _waiting.store(true);
        // The Playing event may have come between the look and the store and found no pause
        // waiting: a second look catches an item that plays already.
        if (still_opening(state()) || !_waiting.exchange(false)) return;
    } else {
        _waiting.store(false);
    }
    apply(paused);
}

// libvlc makes a new audio output for every item it opens (and drops it on stop), and the new
// one starts at 100 % and unmuted: a silent mixer twin would be heard after its next load. The
// keeper puts back the volume and mute the player was last asked for, on the thread that made
// it (the GUI thread), whenever libvlc reports something else.
class LibVlcPlayer::AudioKeeper {
public:
    AudioKeeper() : _context(std::make_unique<QObject>()) {}
    ~AudioKeeper() { detach(); }

    void attach(libvlc_media_player_t* player) {
        const LibVlcApi* vlc = libvlc_api();
        if (!vlc || !player || _player) return;
        libvlc_event_manager_t* events = vlc->libvlc_media_player_event_manager(player);
        if (!events) return;
        _player = player;
        for (libvlc_event_type_t type : kAudioEvents)
            vlc->libvlc_event_attach(events, type, &AudioKeeper::_on_event, this);
        _sync();
    }

    // Safe to call twice; after it no event reaches the keeper.
    void detach() {
        const LibVlcApi* vlc = libvlc_api();
        if (!vlc || !_player) return;
        // libvlc holds its event lock while it calls a listener, so after this none is running.
        libvlc_event_manager_t* events = vlc->libvlc_media_player_event_manager(_player);
        if (events)
            for (libvlc_event_type_t type : kAudioEvents)
                vlc->libvlc_event_detach(events, type, &AudioKeeper::_on_event, this);
        _player = nullptr;
    }

    void keep_volume(int percent) { _volume.store(percent); }
    void keep_mute(bool muted) { _mute.store(muted ? 1 : 0); }
    // Silent whatever the mute asked for, until released.
    void hold_silent(bool on) {
        // Released, the output is unmuted as it was before, unless a mute was asked for.
        int unasked = -1;
        if (on) _mute.compare_exchange_strong(unasked, 0);
        if (_hold.exchange(on) != on) _sync();
    }
    bool holding_silent() const { return _hold.load(); }

private:
    // Runs on libvlc's threads: no libvlc call here, only a queued step for the GUI thread.
    static void _on_event(const libvlc_event_t* event, void* self) {
        auto* keeper = static_cast<AudioKeeper*>(self);
        if (event->type == libvlc_MediaPlayerAudioVolume) {
            const float reported = event->u.media_player_audio_volume.volume;
            const int wanted = keeper->_volume.load();
            if (reported >= 0.0f && wanted >= 0 && std::lround(reported * 100.0f) != wanted)
                keeper->_queue_sync();
            // A fresh audio output also forgets the mute, and reports only its volume.
            if (reported >= 0.0f && keeper->_wanted_mute() == 1) keeper->_queue_sync();
        } else {
            const int wanted = keeper->_wanted_mute();
            const int now = event->type == libvlc_MediaPlayerMuted ? 1 : 0;
            if (wanted >= 0 && wanted != now) keeper->_queue_sync();
        }
    }

    void _queue_sync() {
        if (_sync_queued.exchange(true)) return;
        QMetaObject::invokeMethod(
            _context.get(),
            [this] {
                _sync_queued.store(false);
                _sync();
            },
            Qt::QueuedConnection);
    }

    void _sync() {
        const LibVlcApi* vlc = libvlc_api();
        if (!vlc || !_player) return;
        const int volume = _volume.load();
        if (volume >= 0 && vlc->libvlc_audio_get_volume(_player) != volume)
            vlc->libvlc_audio_set_volume(_player, volume);
        const int mute = _wanted_mute();
        if (mute >= 0 && vlc->libvlc_audio_get_mute(_player) != mute)
            vlc->libvlc_audio_set_mute(_player, mute);
    }

    int _wanted_mute() const { return _hold.load() ? 1 : _mute.load(); }

    libvlc_media_player_t* _player = nullptr;
    std::unique_ptr<QObject> _context;
    std::atomic<int> _volume{-1};
    std::atomic<int> _mute{-1};
    std::atomic<bool> _hold{false};
    std::atomic<bool> _sync_queued{false};
};

// Shared with the worker that makes the media player: the player may be gone when it is done.
struct LibVlcPlayer::Spare {
    std::mutex lock;
    libvlc_media_player_t* ready = nullptr;
    bool making = false;
    bool abandoned = false;
};

// The stops of old items that may hold the player's window; shared with their workers, which
// tell the player (while it lives) when one is done.
struct LibVlcPlayer::WindowStops {
    std::mutex lock;
    int running = 0;
    LibVlcPlayer* owner = nullptr;
};

LibVlcPlayer::LibVlcPlayer()
    : _gui_context(std::make_unique<QObject>()), _audio(std::make_unique<AudioKeeper>()),
      _spare(std::make_shared<Spare>()), _window_stops(std::make_shared<WindowStops>()) {
    _window_stops->owner = this;
}

LibVlcPlayer::~LibVlcPlayer() {
    try {
        _end_engine();
    } catch (...) {
    }
}

int LibVlcPlayer::stops_running() {
    return g_stops_running.load();
}

// --- the engine ---

void LibVlcPlayer::_start_engine(const std::vector<const char*>& args) {
    const LibVlcApi* vlc = libvlc_api();
    if (!vlc) throw std::runtime_error("libvlc is not loaded");
    _instance = vlc->libvlc_new(static_cast<int>(args.size()), args.data());
    if (!_instance) _instance = vlc->libvlc_new(0, nullptr);
    if (!_instance)
        throw std::runtime_error(
            libvlc_error_text(QStringLiteral("libvlc instance could not be made")).toStdString());
    libvlc_media_player_t* player = vlc->libvlc_media_player_new(_instance);
    if (!player)
        throw std::runtime_error(
            libvlc_error_text(QStringLiteral("libvlc media player could not be made"))
                .toStdString());
    _attach(player);
}

bool LibVlcPlayer::_embed(const QString& wid, QString* error) {
    const LibVlcApi* vlc = libvlc_api();
    bool ok = false;
    const qulonglong handle = wid.toULongLong(&ok);
    if (!ok) {
        *error = QStringLiteral("not a window id: ") + wid.left(40);
        return false;
    }
    if (!vlc || !_player) {
        *error = QStringLiteral("no media player");
        return false;
    }
#if defined(Q_OS_WIN)
    vlc->libvlc_media_player_set_hwnd(_player, reinterpret_cast<void*>(handle));
#elif defined(Q_OS_MACOS)
    vlc->libvlc_media_player_set_nsobject(_player, reinterpret_cast<void*>(handle));
#else
    vlc->libvlc_media_player_set_xwindow(_player, static_cast<uint32_t>(handle));
#endif
    _window = handle;
    return true;
}

void LibVlcPlayer::_attach(libvlc_media_player_t* player) {
    const LibVlcApi* vlc = libvlc_api();
    _player = player;
    if (libvlc_event_manager_t* events = vlc->libvlc_media_player_event_manager(player))
        for (libvlc_event_type_t type : kItemEvents)
            vlc->libvlc_event_attach(events, type, &LibVlcPlayer::_on_vlc_event, this);
    _audio->attach(player);
    if (_key_semitones != 0.0) vlc_set_key_shift(player, _key_semitones);
}

void LibVlcPlayer::_detach() {
    const LibVlcApi* vlc = libvlc_api();
    if (!vlc || !_player) return;
    _audio->detach();
    if (libvlc_event_manager_t* events = vlc->libvlc_media_player_event_manager(_player))
        for (libvlc_event_type_t type : kItemEvents)
            vlc->libvlc_event_detach(events, type, &LibVlcPlayer::_on_vlc_event, this);
    // Nothing the old item reported stays with the player, and a step queued for it is dropped.
    _item_serial.fetch_add(1);
    _last_time_ms.store(-1);
    {
        std::lock_guard<std::mutex> hold(_report_lock);
        _report = {};
    }
    _pending_seek.reset();
    _deferred_pause.clear();
    _pause_sent.reset();
}

void LibVlcPlayer::_make_spare() {
    const LibVlcApi* vlc = libvlc_api();
    if (!vlc || !_instance) return;
    {
        std::lock_guard<std::mutex> hold(_spare->lock);
        if (_spare->ready || _spare->making || _spare->abandoned) return;
        _spare->making = true;
    }
    // The worker holds the instance until it is done, also when the player ends meanwhile.
    vlc->libvlc_retain(_instance);
    run_in_background([spare = _spare, instance = _instance, api = *vlc] {
        libvlc_media_player_t* made = api.libvlc_media_player_new(instance);
        bool keep = false;
        {
            std::lock_guard<std::mutex> hold(spare->lock);
            spare->making = false;
            keep = !spare->abandoned;
            if (keep) spare->ready = made;
        }
        if (!keep && made) api.libvlc_media_player_release(made);
        api.libvlc_release(instance);
    });
}

libvlc_media_player_t* LibVlcPlayer::_take_spare() {
    std::lock_guard<std::mutex> hold(_spare->lock);
    return std::exchange(_spare->ready, nullptr);
}

// Puts a fresh media player, set up as the old one was, in the place of one that holds an item,
// and stops the old one in the background, so that the caller never waits for libvlc's stop.
// Its events are detached first: nothing it reports while it stops reaches this player.
void LibVlcPlayer::_hand_off_item() {
    const LibVlcApi* vlc = libvlc_api();
    if (!vlc || !_player || !_instance) return;
    if (!_item_started && !holds_an_item(vlc->libvlc_media_player_get_state(_player))) return;
    libvlc_media_player_t* fresh = _take_spare();
    if (!fresh) fresh = vlc->libvlc_media_player_new(_instance);
    if (!fresh) {
        vlc->libvlc_media_player_stop(_player);
        _item_started = false;
        return;
    }
    libvlc_media_player_t* old = _player;
    const bool holds_window = _may_hold_window(old);
    const float rate = vlc->libvlc_media_player_get_rate(old);
    const bool fullscreen = vlc->libvlc_get_fullscreen(old) != 0;
    _detach();
    if (_window) {
#if defined(Q_OS_WIN)
        vlc->libvlc_media_player_set_hwnd(fresh, reinterpret_cast<void*>(*_window));
#elif defined(Q_OS_MACOS)
        vlc->libvlc_media_player_set_nsobject(fresh, reinterpret_cast<void*>(*_window));
#else
        vlc->libvlc_media_player_set_xwindow(fresh, static_cast<uint32_t>(*_window));
#endif
    }
    if (std::isfinite(rate) && rate > 0.0f && rate != 1.0f)
        vlc->libvlc_media_player_set_rate(fresh, rate);
    if (fullscreen) vlc->libvlc_set_fullscreen(fresh, 1);
    _attach(fresh);
    _item_started = false;
    _play_waiting = false;
    _waiting_seek_ms.reset();
    _landing_seek.clear();
    if (!holds_window) {
        stop_and_release_in_background(*vlc, old);
        return;
    }
    {
        std::lock_guard<std::mutex> hold(_window_stops->lock);
        ++_window_stops->running;
    }
    stop_and_release_in_background(*vlc, old, [stops = _window_stops] {
        std::lock_guard<std::mutex> hold(stops->lock);
        --stops->running;
        if (LibVlcPlayer* owner = stops->owner)
            QMetaObject::invokeMethod(
                owner->_gui_context.get(), [owner] { owner->_play_when_window_free(); },
                Qt::QueuedConnection);
    });
}

bool LibVlcPlayer::_may_hold_window(libvlc_media_player_t* old) const {
    const LibVlcApi* vlc = libvlc_api();
    if (!_window) return false;
    if (vlc->libvlc_media_player_has_vout(old) > 0 || vlc->libvlc_video_get_track_count(old) > 0)
        return true;
    // A local file can open its video output before its stop has run; a stream that shows no
    // video yet is left behind, so that a stalled one never holds up the next item.
    if (!_media) return false;
    char* mrl = vlc->libvlc_media_get_mrl(_media);
    const bool local = mrl && QByteArray(mrl).startsWith("file:");
    if (mrl) vlc->libvlc_free(mrl);
    return local;
}

void LibVlcPlayer::_play_when_window_free() {
    const LibVlcApi* vlc = libvlc_api();
    if (!vlc || !_player || !_play_waiting) return;
    {
        std::lock_guard<std::mutex> hold(_window_stops->lock);
        if (_window_stops->running > 0) return;
    }
    std::lock_guard<std::recursive_mutex> hold(_lock);
    _play_waiting = false;
    vlc->libvlc_media_player_play(_player);
    if (_waiting_seek_ms) {
        vlc->libvlc_media_player_set_time(_player, *_waiting_seek_ms);
        _landing_seek.start(static_cast<double>(*_waiting_seek_ms) / 1000.0, monotonic_now());
    }
    _waiting_seek_ms.reset();
}

void LibVlcPlayer::_stop_item() {
    const LibVlcApi* vlc = libvlc_api();
    if (!vlc || !_player) return;
    std::lock_guard<std::recursive_mutex> hold(_lock);
    _hand_off_item();
    _deferred_pause.clear();
    _pause_sent.reset();
    // The media stays set, so that a later play starts it again.
    if (_media) vlc->libvlc_media_player_set_media(_player, _media);
}

bool LibVlcPlayer::_restart_item() {
    const LibVlcApi* vlc = libvlc_api();
    if (!vlc || !_player || !_media) return false;
    std::lock_guard<std::recursive_mutex> hold(_lock);
    _hand_off_item();
    vlc->libvlc_media_player_set_media(_player, _media);
    return _play_current();
}

bool LibVlcPlayer::_play_current() {
    const LibVlcApi* vlc = libvlc_api();
    if (!vlc || !_player) return false;
    _item_started = true;
    _asked_to_play = false;
    _audio->hold_silent(false);
    bool window_busy = false;
    {
        std::lock_guard<std::mutex> hold(_window_stops->lock);
        window_busy = _window_stops->running > 0;
    }
    // It plays as soon as the last old item let go of the window; until then it reads as opening.
    _play_waiting = window_busy;
    const bool started = window_busy || vlc->libvlc_media_player_play(_player) == 0;
    _make_spare();
    return started;
}

void LibVlcPlayer::set_vlc_media(libvlc_media_t* media) {
    std::lock_guard<std::recursive_mutex> hold(_lock);
    const LibVlcApi* vlc = libvlc_api();
    if (!vlc) return;
    if (_media && _media != media) vlc->libvlc_media_release(_media);
    _media = media;
    _last_time_ms.store(-1);
    {
        std::lock_guard<std::mutex> hold(_report_lock);
        _report = {};
    }
    _pending_seek.reset();
}

bool LibVlcPlayer::play_vlc_media(libvlc_media_t* media) {
    const LibVlcApi* vlc = libvlc_api();
    if (!vlc || !media) return false;
    std::lock_guard<std::recursive_mutex> hold(_lock);
    if (!_player) {
        vlc->libvlc_media_release(media);
        return false;
    }
    _hand_off_item();
    set_vlc_media(media);
    _item_serial.fetch_add(1);
    _deferred_pause.clear();
    _pause_sent.reset();
    vlc->libvlc_media_player_set_media(_player, media);
    return _play_current();
}

void LibVlcPlayer::_end_engine() {
    const LibVlcApi* vlc = libvlc_api();
    if (!vlc) return;
    std::lock_guard<std::recursive_mutex> hold(_lock);
    {
        std::lock_guard<std::mutex> stops_hold(_window_stops->lock);
        _window_stops->owner = nullptr;
    }
    _play_waiting = false;
    {
        std::lock_guard<std::mutex> spare_hold(_spare->lock);
        _spare->abandoned = true;
        if (_spare->ready)
            stop_and_release_in_background(*vlc, std::exchange(_spare->ready, nullptr));
    }
    if (_player) {
        _detach();
        vlc->libvlc_media_player_stop(_player);
        vlc->libvlc_media_player_release(_player);
        _player = nullptr;
    }
    if (_media) {
        vlc->libvlc_media_release(_media);
        _media = nullptr;
    }
    if (_instance) {
        vlc->libvlc_release(_instance);
        _instance = nullptr;
    }
}

void LibVlcPlayer::terminate() {
    _alive = false;
    _end_engine();
}

// Runs on libvlc's threads: no libvlc call here, only a queued step for the GUI thread.
void LibVlcPlayer::_on_vlc_event(const libvlc_event_t* event, void* self) {
    auto* player = static_cast<LibVlcPlayer*>(self);
    if (event->type == libvlc_MediaPlayerTimeChanged &&
        event->u.media_player_time_changed.new_time >= 0) {
        std::lock_guard<std::mutex> hold(player->_report_lock);
        player->_report = {event->u.media_player_time_changed.new_time, steady_seconds()};
        player->_last_time_ms.store(event->u.media_player_time_changed.new_time);
    }
    if (event->type == libvlc_MediaPlayerPlaying && player->_deferred_pause.waiting()) {
        const quint64 serial = player->_item_serial.load();
        QMetaObject::invokeMethod(
            player->_gui_context.get(),
            [player, serial] {
                if (serial == player->_item_serial.load() && player->_deferred_pause.take())
                    player->_set_engine_pause(true);
            },
            Qt::QueuedConnection);
    }
    if (event->type == libvlc_MediaPlayerPaused) {
        const quint64 serial = player->_item_serial.load();
        QMetaObject::invokeMethod(
            player->_gui_context.get(),
            [player, serial] {
                if (serial == player->_item_serial.load()) player->_show_paused_picture();
            },
            Qt::QueuedConnection);
    }
}

// --- readings and writes ---

libvlc_state_t LibVlcPlayer::_state() const {
    const LibVlcApi* vlc = libvlc_api();
    if (!vlc || !_player) return libvlc_NothingSpecial;
    return _play_waiting ? libvlc_Opening : vlc->libvlc_media_player_get_state(_player);
}

bool LibVlcPlayer::idle_active() {
    // A fresh media player reads "nothing special" both before and just after its play call, so
    // only an item never started, or one that stopped, ended or failed, counts as none held.
    if (!_item_started) return true;
    const libvlc_state_t state = _state();
    return state == libvlc_Stopped || state == libvlc_Ended || state == libvlc_Error;
}

bool LibVlcPlayer::_playing() const {
    const LibVlcApi* vlc = libvlc_api();
    return vlc && _player && vlc->libvlc_media_player_is_playing(_player) != 0;
}

std::optional<int> LibVlcPlayer::_engine_volume() const {
    const LibVlcApi* vlc = libvlc_api();
    if (!vlc || !_player) return std::nullopt;
    const int volume = vlc->libvlc_audio_get_volume(_player);
    return volume < 0 ? std::nullopt : std::optional<int>(volume);
}

std::optional<double> LibVlcPlayer::_time_seconds() const {
    const LibVlcApi* vlc = libvlc_api();
    if (!vlc || !_player) return std::nullopt;
    // A seek waiting for the item to play is where the item stands.
    if (_play_waiting && _waiting_seek_ms) return static_cast<double>(*_waiting_seek_ms) / 1000.0;
    const std::int64_t ms = vlc->libvlc_media_player_get_time(_player);
    const std::optional<double> engine =
        ms < 0 ? std::nullopt : std::optional<double>(static_cast<double>(ms) / 1000.0);
    if (!_landing_seek.active()) return engine ? _carried_on(ms) : engine;
    const double now = monotonic_now();
    const libvlc_state_t state = vlc->libvlc_media_player_get_state(_player);
    const bool running = state == libvlc_Playing || state == libvlc_Paused;
    if (running && _landing_seek.send_again(engine, now, kSeekResendSeconds))
        vlc->libvlc_media_player_set_time(_player, std::llround(_landing_seek.target() * 1000.0));
    return _landing_seek.read(engine, now);
}

double LibVlcPlayer::_carried_on(std::int64_t engine_ms) const {
    constexpr double kSeekTakenSeconds = 1.0;
    if (_pending_seek) {
        const double since = steady_seconds() - _pending_seek->at;
        if (engine_ms == _pending_seek->from_ms && since < kSeekTakenSeconds) {
            const double target = static_cast<double>(_pending_seek->target_ms) / 1000.0;
            return _playing() ? target + std::clamp(since, 0.0, kCarryLimitSeconds) * _rate()
                              : target;
        }
        _pending_seek.reset();
    }
    const double engine = static_cast<double>(engine_ms) / 1000.0;
    TimeReport report;
    {
        std::lock_guard<std::mutex> hold(_report_lock);
        report = _report;
    }
    // Only a reading of the report's own time is carried on: a seek that libvlc has taken
    // already reads its new time.
    if (report.ms != engine_ms || !_playing()) return engine;
    const double since = std::clamp(steady_seconds() - report.at, 0.0, kCarryLimitSeconds);
    return engine + since * _rate();
}

std::optional<double> LibVlcPlayer::_last_reported_seconds() const {
    const std::int64_t ms = _last_time_ms.load();
    return ms < 0 ? std::nullopt : std::optional<double>(static_cast<double>(ms) / 1000.0);
}

std::optional<double> LibVlcPlayer::_length_seconds() const {
    const LibVlcApi* vlc = libvlc_api();
    if (!vlc || !_player) return std::nullopt;
    const std::int64_t ms = vlc->libvlc_media_player_get_length(_player);
    return ms <= 0 ? std::nullopt : std::optional<double>(static_cast<double>(ms) / 1000.0);
}

std::optional<double> LibVlcPlayer::_media_length_seconds() const {
    const LibVlcApi* vlc = libvlc_api();
    if (!vlc || !_media) return std::nullopt;
    const std::int64_t ms = vlc->libvlc_media_get_duration(_media);
    return ms <= 0 ? std::nullopt : std::optional<double>(static_cast<double>(ms) / 1000.0);
}

double LibVlcPlayer::_rate() const {
    const LibVlcApi* vlc = libvlc_api();
    if (!vlc || !_player) return 1.0;
    const float rate = vlc->libvlc_media_player_get_rate(_player);
    return std::isfinite(rate) && rate > 0.0f ? static_cast<double>(rate) : 1.0;
}

bool LibVlcPlayer::_engine_fullscreen() const {
    const LibVlcApi* vlc = libvlc_api();
    return vlc && _player && vlc->libvlc_get_fullscreen(_player) != 0;
}

void LibVlcPlayer::_set_engine_volume(int percent) {
    _audio->keep_volume(percent);
    const LibVlcApi* vlc = libvlc_api();
    if (vlc && _player) vlc->libvlc_audio_set_volume(_player, percent);
}

void LibVlcPlayer::_set_engine_mute(bool muted) {
    _audio->keep_mute(muted);
    const LibVlcApi* vlc = libvlc_api();
    if (vlc && _player)
        vlc->libvlc_audio_set_mute(_player, muted || _audio->holding_silent() ? 1 : 0);
}

void LibVlcPlayer::_set_time_seconds(double seconds) {
    const LibVlcApi* vlc = libvlc_api();
    const std::int64_t ms = std::llround(seconds * 1000.0);
    if (_play_waiting) {
        _waiting_seek_ms = ms;
        return;
    }
    if (!vlc || !_player) return;
    // A seek right after another one that has not landed yet is as early as that one.
    const bool before_play = _item_started && (still_opening(_state()) || _landing_seek.active());
    const std::int64_t from_ms = vlc->libvlc_media_player_get_time(_player);
    vlc->libvlc_media_player_set_time(_player, ms);
    // libvlc reads the old time until its input has taken the seek.
    _pending_seek = PendingSeek{from_ms, ms, steady_seconds()};
    if (before_play)
        _landing_seek.start(seconds, monotonic_now());
    else
        _landing_seek.clear();
}

void LibVlcPlayer::_set_rate(double rate) {
    const LibVlcApi* vlc = libvlc_api();
    if (!vlc || !_player) return;
    // libvlc moves its clock to the new rate from the last data it read, which lies ahead of
    // what is heard; its audio output then plays silence (or drops what it holds) for as long
    // as the two differ, a quarter of a second and more for a tempo match. A seek to where the
    // item stands starts the output afresh on the new clock, in a few tens of milliseconds.
    // The small steps of a pitch slider drag are left to libvlc, which evens them out.
    constexpr double kRestartRateStep = 0.05;
    const bool change = std::fabs(_rate() - rate) > kRestartRateStep;
    const std::optional<double> at =
        change && vlc->libvlc_media_player_get_state(_player) == libvlc_Playing
            ? _time_seconds()
            : std::nullopt;
    vlc->libvlc_media_player_set_rate(_player, static_cast<float>(rate));
    if (at) _set_time_seconds(*at);
}

void LibVlcPlayer::_set_engine_fullscreen(bool on) {
    const LibVlcApi* vlc = libvlc_api();
    if (vlc && _player) vlc->libvlc_set_fullscreen(_player, on ? 1 : 0);
}

void LibVlcPlayer::_set_engine_pause(bool paused) {
    const LibVlcApi* vlc = libvlc_api();
    if (!vlc || !_player) return;
    vlc->libvlc_media_player_set_pause(_player, paused ? 1 : 0);
    _pause_sent = PauseSent{paused, monotonic_now()};
}

void LibVlcPlayer::_show_paused_picture() {
    // An item paused as soon as it starts (a load without autoplay) has decoded no picture yet,
    // and libvlc decodes none while paused: its window stays black. A seek in place makes it
    // decode and show the picture where the item stands, as a paused seek always does.
    const LibVlcApi* vlc = libvlc_api();
    if (!vlc || !_player || vlc->libvlc_media_player_get_state(_player) != libvlc_Paused) return;
    if (vlc->libvlc_video_get_track_count(_player) <= 0) return;
    if (vlc->libvlc_media_player_has_vout(_player) > 0 && _last_time_ms.load() > 0) return;
    std::int64_t ms = vlc->libvlc_media_player_get_time(_player);
    if (_landing_seek.active()) ms = std::llround(_landing_seek.target() * 1000.0);
    vlc->libvlc_media_player_set_time(_player, std::max<std::int64_t>(0, ms));
}

std::optional<bool> LibVlcPlayer::_pause_in_flight() {
    // An engine that never gets there (an item that ended or failed meanwhile, a stream that
    // cannot pause) is believed again after a short while.
    constexpr double kSettleSeconds = 2.0;
    if (!_pause_sent) return std::nullopt;
    const libvlc_state_t state = _state();
    const bool settled = state == (_pause_sent->paused ? libvlc_Paused : libvlc_Playing) ||
                         state == libvlc_Ended || state == libvlc_Error ||
                         state == libvlc_Stopped ||
                         monotonic_now() - _pause_sent->at > kSettleSeconds;
    if (settled) {
        _pause_sent.reset();
        return std::nullopt;
    }
    return _pause_sent->paused;
}

void LibVlcPlayer::_request_pause(bool paused) {
    // A load without autoplay asks for its pause while libvlc opens the item, and libvlc starts
    // the sound before the pause lands: the player stays silent until it is asked to play.
    if (!paused) {
        _asked_to_play = true;
        _audio->hold_silent(false);
    } else if (_item_started && !_asked_to_play) {
        _audio->hold_silent(true);
    }
    _deferred_pause.request(
        paused, [this] { return _state(); }, [this](bool on) { _set_engine_pause(on); });
}

// --- the PlayerBackend accessors ---

namespace {

std::optional<double> number_read(const QVariant& value) {
    if (!value.isValid() || value.typeId() == QMetaType::QString) return std::nullopt;
    bool ok = false;
    const double number = value.toDouble(&ok);
    return ok ? std::optional<double>(number) : std::nullopt;
}

} // namespace

double LibVlcPlayer::volume() {
    return number_read(_read(QStringLiteral("volume"))).value_or(100.0);
}

void LibVlcPlayer::set_volume(double percent) {
    _write(QStringLiteral("volume"), percent);
}

bool LibVlcPlayer::pause() {
    const QVariant v = _read(QStringLiteral("pause"));
    return v.isValid() ? v.toBool() : true;
}

void LibVlcPlayer::set_pause(bool paused) {
    _write(QStringLiteral("pause"), paused);
}

std::optional<double> LibVlcPlayer::time_pos() {
    return number_read(_read(QStringLiteral("time-pos")));
}

void LibVlcPlayer::set_time_pos(double seconds) {
    _write(QStringLiteral("time-pos"), seconds);
}

std::optional<double> LibVlcPlayer::duration() {
    return number_read(_read(QStringLiteral("duration")));
}

double LibVlcPlayer::speed() {
    return number_read(_read(QStringLiteral("speed"))).value_or(1.0);
}

void LibVlcPlayer::set_speed(double speed) {
    _write(QStringLiteral("speed"), speed);
}

bool LibVlcPlayer::set_pitch_ratio(double ratio) {
    if (!std::isfinite(ratio) || ratio <= 0.0 || !_alive || !vlc_key_shift_available())
        return false;
    const double semitones = 12.0 * std::log2(ratio);
    _key_semitones = std::fabs(semitones) < 1e-6 ? 0.0 : semitones;
    return vlc_set_key_shift(_player, _key_semitones);
}

bool LibVlcPlayer::fullscreen() {
    const QVariant v = _read(QStringLiteral("fullscreen"));
    return v.isValid() && v.toBool();
}

void LibVlcPlayer::set_fullscreen(bool on) {
    _write(QStringLiteral("fullscreen"), on);
}

QVariant LibVlcPlayer::ab_loop_a() {
    return _read(QStringLiteral("ab-loop-a"));
}

void LibVlcPlayer::set_ab_loop_a(const QVariant& value) {
    _write(QStringLiteral("ab-loop-a"), value);
}

QVariant LibVlcPlayer::ab_loop_b() {
    return _read(QStringLiteral("ab-loop-b"));
}

void LibVlcPlayer::set_ab_loop_b(const QVariant& value) {
    _write(QStringLiteral("ab-loop-b"), value);
}

QVariant LibVlcPlayer::get(const QString& name) {
    return _read(vlc_word(name));
}

void LibVlcPlayer::set(const QString& name, const QVariant& value) {
    _write(vlc_word(name), value);
}

void LibVlcPlayer::_command_noreply(const QVariantList& words) {
    (void)command(words);
}

} // namespace morvelin
