#pragma once
// The interface of every media player (deck players, mixer twins, the sound-effect player and
// the effect-video overlays), with mpv's command words and property names as its vocabulary.

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace morvelin {

// Named options given to create_player, in the caller's order (the order reaches mpv's
// command line). A value is a bool, a number, a text, or invalid (none).
using PlayerOptions = std::vector<std::pair<QString, QVariant>>;

// Looks an option up by name; invalid when absent.
QVariant option_value(const PlayerOptions& options, const QString& name);

// How create_player starts a player's engine: `wait` gives it ready (or fails); `background`
// may give one whose engine is still coming up, which start_progress() then finishes.
enum class PlayerStart { wait, background };
enum class StartProgress { ready, starting, failed };

// The answers to reads asked of a player in one go (PlayerBackend::ask); kept no longer than the
// player.
class AskedReads {
public:
    virtual ~AskedReads() = default;
    // The values in the order asked, none where the player gave no answer; waits for them.
    virtual QVariantList answers() = 0;
};

class PlayerBackend {
public:
    virtual ~PlayerBackend() = default;

    // "mpv" for the mpv process, "vlc" for the libVLC mode of MPVPlayer, "vlcplayer" for VLCPlayer.
    virtual QString backend() const = 0;
    // True while the engine is up; false for good after terminate or an engine failure.
    virtual bool alive() const = 0;

    // --- properties (a dead player answers the neutral values) ---
    virtual double volume() = 0;
    virtual void set_volume(double percent) = 0;
    virtual bool pause() = 0;
    virtual void set_pause(bool paused) = 0;
    // Seconds; none when nothing is loaded (VLCPlayer answers 0.0).
    virtual std::optional<double> time_pos() = 0;
    virtual void set_time_pos(double seconds) = 0;
    virtual std::optional<double> duration() = 0;
    virtual double speed() = 0;
    virtual void set_speed(double speed) = 0;
    virtual bool fullscreen() = 0;
    virtual void set_fullscreen(bool on) = 0;
    // Seconds, the text "no", or none.
    virtual QVariant ab_loop_a() = 0;
    virtual void set_ab_loop_a(const QVariant& value) = 0;
    virtual QVariant ab_loop_b() = 0;
    virtual void set_ab_loop_b(const QVariant& value) = 0;

    // Item access by property name ("keep_open" means "keep-open").
    virtual QVariant get(const QString& name) = 0;
    virtual void set(const QString& name, const QVariant& value) = 0;
    // Reads several properties as `get` does. An engine in its own process gets every question
    // before the first answer is awaited, so several players asked first and answered then wait
    // for their engines at once; other engines read at `answers`, a failed read giving none.
    virtual std::unique_ptr<AskedReads> ask(const QStringList& names);

    // Whether the loaded item played to its end by the engine's own word (kept open at its end).
    // `reads_playing_mid_item`: the caller read it unpaused and away from its end just now, so an
    // engine that needs a round trip to tell may answer false without one.
    virtual bool item_ended(bool reads_playing_mid_item) = 0;
    // Whether the engine holds no item (nothing loaded, or the last one ended and was let go).
    // A player that cannot tell answers false.
    virtual bool idle_active() { return false; }
    // Whether the engine is still opening the last item it was given (until it plays it or gives
    // it up) and would hold its answers till then. Asks the engine nothing; false when unknown.
    virtual bool opening_item() { return false; }

    // --- operations ---
    virtual void play(const QString& path) = 0;
    virtual void stop() = 0;
    virtual void seek(double position, const QString& mode = QStringLiteral("absolute")) = 0;

    // The fast forms only write; callers test for them and fall back to _command_noreply.
    virtual bool has_seek_fast() const { return false; }
    virtual void seek_fast(double position, const QString& mode = QStringLiteral("absolute")) {
        (void)position;
        (void)mode;
    }
    virtual bool has_set_prop_fast() const { return false; }
    virtual void set_prop_fast(const QString& name, const QVariant& value) {
        (void)name;
        (void)value;
    }

    // One request of mpv command words and values; the reply data or none.
    virtual QVariant command(const QVariantList& words) = 0;
    virtual QVariant _command(const QVariantList& words) { return command(words); }
    // One request without a reply.
    virtual void _command_noreply(const QVariantList& words) = 0;
    // One request whose answer nobody reads: it runs in order with the others, but the caller
    // does not wait for it to be answered.
    virtual void command_nowait(const QVariantList& words) { (void)command(words); }
    virtual QVariant _get_property(const QString& name) { return get(name); }
    virtual void _set_property(const QString& name, const QVariant& value) { set(name, value); }

    // Moves the key by `ratio` (1: none); an engine whose key follows its speed sets that speed
    // instead. False when the engine cannot.
    virtual bool set_pitch_ratio(double ratio) {
        (void)ratio;
        return false;
    }

    // Ends the player for good; safe to call twice.
    virtual void terminate() = 0;

    // For a player started in the background: one try, without waiting, to finish its start.
    // Until it answers `ready` the player takes no command; `failed` comes with the reason in
    // *error, and the player is then dead.
    virtual StartProgress start_progress(QString* error) {
        (void)error;
        return StartProgress::ready;
    }
};

// Makes the player for a native window id (none: no video window) and options: VLCPlayer on
// macOS, MPVPlayer elsewhere. Fails with std::runtime_error, which the caller logs.
std::unique_ptr<PlayerBackend> create_player(const std::optional<QString>& wid,
                                             const PlayerOptions& options,
                                             PlayerStart start = PlayerStart::wait);

// What create_player makes players with instead of the engines (tests play virtual items).
using PlayerFactory = std::function<std::unique_ptr<PlayerBackend>(
    const std::optional<QString>& wid, const PlayerOptions& options)>;
// Installs a factory; an empty one restores the engines.
void set_player_factory(PlayerFactory factory);

// Property names are compared with every "_" turned into "-".
inline QString mpv_property_name(const QString& name) {
    QString out = name;
    out.replace(QLatin1Char('_'), QLatin1Char('-'));
    return out;
}

} // namespace morvelin
