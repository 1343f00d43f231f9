#pragma once
// LibVlcPlayer: what the two in-process libvlc players (the libVLC mode of MPVPlayer and
// VLCPlayer) share: the libvlc instance and media player with their events, the PlayerBackend
// accessors over each player's own property table, and the stop of an old item off the GUI thread.

#include "core/libvlc_api.h"
#include "core/playback/player_backend.h"
#include "core/playback/seek_landing.h"

#include <QObject>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace morvelin {

// Value rules of the libvlc players. A flag is a boolean, a number, or "yes"/"no", "true"/"false";
// a number is anything that reads as one. Both fail with std::runtime_error.
bool vlc_flag_value(const QVariant& value);
double vlc_number_value(const QVariant& value);
// A command word or property name as the libvlc players compare it: lower case, "_" as "-".
QString vlc_word(const QVariant& word);

// libvlc stops an item that is asked to pause while it is still opening; such a pause waits for
// the item to play (libvlc's Playing event, which comes on libvlc's own thread) and is applied
// then.
class VlcDeferredPause {
public:
    using StateReader = std::function<libvlc_state_t()>;
    using PauseWriter = std::function<void(bool)>;

    // A pause or un-pause asked for; `apply` is called when it is to take effect now.
    void request(bool paused, const StateReader& state, const PauseWriter& apply);
    // The item plays now: true, once, when a waiting pause is to be applied.
    bool take() { return _waiting.exchange(false); }
    bool waiting() const { return _waiting.load(); }
    void clear() { _waiting.store(false); }

private:
    std::atomic<bool> _waiting{false};
};

class LibVlcPlayer : public PlayerBackend, public LibVlcPlayerHandles {
public:
    ~LibVlcPlayer() override;
    LibVlcPlayer(const LibVlcPlayer&) = delete;
    LibVlcPlayer& operator=(const LibVlcPlayer&) = delete;

    bool alive() const override { return _alive; }

    // The typed properties read and write the player's own table (_read, _write).
    double volume() override;
    void set_volume(double percent) override;
    bool pause() override;
    void set_pause(bool paused) override;
    std::optional<double> time_pos() override;
    void set_time_pos(double seconds) override;
    std::optional<double> duration() override;
    double speed() override;
    void set_speed(double speed) override;
    bool fullscreen() override;
    void set_fullscreen(bool on) override;
    QVariant ab_loop_a() override;
    void set_ab_loop_a(const QVariant& value) override;
    QVariant ab_loop_b() override;
    void set_ab_loop_b(const QVariant& value) override;

    QVariant get(const QString& name) override;
    void set(const QString& name, const QVariant& value) override;
    // libvlc's own Ended state; it needs no round trip.
    bool item_ended(bool) override { return _ended(); }
    bool idle_active() override;
    void _command_noreply(const QVariantList& words) override;
    // A speed change keeps the key; this moves the key alone, also for the items to come.
    bool set_pitch_ratio(double ratio) override;

    void terminate() override;

    libvlc_instance_t* vlc_instance() const override { return _instance; }
    libvlc_media_player_t* vlc_media_player() const override { return _player; }
    libvlc_media_t* vlc_media() const override { return _media; }
    void set_vlc_media(libvlc_media_t* media) override;
    bool play_vlc_media(libvlc_media_t* media) override;

    // How many media players of old items are still being stopped, in every player.
    static int stops_running();

protected:
    LibVlcPlayer();

    // The player's property table, by names as vlc_word gives them.
    virtual QVariant _read(const QString& key) = 0;
    virtual void _write(const QString& key, const QVariant& value) = 0;

    // Makes the instance (with libvlc's defaults when `args` are refused) and the media player;
    // fails with std::runtime_error.
    void _start_engine(const std::vector<const char*>& args);
    // Draws the video into the native window `wid`; false with the reason.
    bool _embed(const QString& wid, QString* error);
    // Ends the item without waiting for libvlc; the media stays the current one.
    void _stop_item();
    // Plays the current media again from its start.
    bool _restart_item();
    // Plays the media set on the media player.
    bool _play_current();
    // Drops the media player, the media and the instance, here and now.
    void _end_engine();

    // libvlc's readings of the current item; neutral without a media player.
    libvlc_state_t _state() const;
    bool _ended() const { return _state() == libvlc_Ended; }
    bool _playing() const;
    std::optional<int> _engine_volume() const;
    std::optional<double> _time_seconds() const;
    // The last time libvlc reported for the item, which it keeps no longer once the item ended.
    std::optional<double> _last_reported_seconds() const;
    std::optional<double> _length_seconds() const;
    // The length the current media knows, which outlives the item's end.
    std::optional<double> _media_length_seconds() const;
    double _rate() const;
    bool _engine_fullscreen() const;

    // Writes to libvlc; the volume and mute are kept for the items to come.
    void _set_engine_volume(int percent);
    void _set_engine_mute(bool muted);
    void _set_time_seconds(double seconds);
    void _set_rate(double rate);
    void _set_engine_fullscreen(bool on);
    void _set_engine_pause(bool paused);
    // A pause that waits while the item is still opening (VlcDeferredPause).
    void _request_pause(bool paused);
    bool _pause_waiting() const { return _deferred_pause.waiting(); }
    // The pause or play last sent to libvlc while the engine does not report it yet: libvlc
    // changes its play state on its own thread, so right after a request it still reads the
    // old state, and a reading then would undo the request (the tick turning PLAY off).
    std::optional<bool> _pause_in_flight();

    bool _alive = false;
    // Held while the item is replaced.
    std::recursive_mutex _lock;

private:
    struct PauseSent {
        bool paused = false;
        double at = 0.0; // monotonic seconds
    };
    std::optional<PauseSent> _pause_sent;
    // Whether the item was asked to play since it was started; until then a pause keeps it
    // silent.
    bool _asked_to_play = false;
    // The key shift every media player of this player gets.
    double _key_semitones = 0.0;

    class AudioKeeper;
    struct Spare;
    struct WindowStops;

    void _attach(libvlc_media_player_t* player);
    void _detach();
    void _hand_off_item();
    libvlc_media_player_t* _take_spare();
    void _make_spare();
    // Whether `old` holds, or may still open, a video output in the player's window.
    bool _may_hold_window(libvlc_media_player_t* old) const;
    // Plays the item that waited for the window, once no old item holds it.
    void _play_when_window_free();
    static void _on_vlc_event(const libvlc_event_t* event, void* self);
    // Has libvlc show the picture of a paused item that has shown none yet.
    void _show_paused_picture();

    libvlc_instance_t* _instance = nullptr;
    libvlc_media_player_t* _player = nullptr;
    libvlc_media_t* _media = nullptr;
    std::optional<qulonglong> _window;
    // True from a play until the media player is handed off: it then holds an input thread.
    bool _item_started = false;
    // Counts the items, so that a step queued for an earlier one does nothing.
    std::atomic<quint64> _item_serial{0};
    // libvlc's last reported time of the current item (ms, -1 for none), written on libvlc's
    // event thread.
    std::atomic<std::int64_t> _last_time_ms{-1};
    // The same report with the steady-clock second it came at.
    struct TimeReport {
        std::int64_t ms = -1;
        double at = 0.0;
    };
    mutable std::mutex _report_lock;
    TimeReport _report;
    // A seek sent while the item plays, until libvlc reads a time other than the one before it.
    struct PendingSeek {
        std::int64_t from_ms = -1;
        std::int64_t target_ms = 0;
        double at = 0.0;
    };
    mutable std::optional<PendingSeek> _pending_seek;
    // A reading of libvlc's time carried on since its report, while the item plays.
    double _carried_on(std::int64_t engine_ms) const;
    VlcDeferredPause _deferred_pause;
    std::unique_ptr<QObject> _gui_context;
    std::unique_ptr<AudioKeeper> _audio;
    // The media player the next item gets, made ahead on a worker: making one opens an audio
    // output, which takes several milliseconds.
    std::shared_ptr<Spare> _spare;
    // libvlc lets one video output at a time draw into a window (another one opens a window of
    // its own): an item waits for the stops of old items that may hold the player's window.
    std::shared_ptr<WindowStops> _window_stops;
    bool _play_waiting = false;
    std::optional<std::int64_t> _waiting_seek_ms;
    // A seek sent before the item plays: libvlc reads 0 until its input has started and the
    // seek has landed. A starting input can also drop a seek; one that has not landed once the
    // item plays or pauses is sent again, once.
    mutable SeekLanding _landing_seek;
};

} // namespace morvelin
