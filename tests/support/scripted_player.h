#pragma once
// A PlayerBackend that plays virtual items on the test's clock (monotonic_now(), a ManualClock in
// window tests), so that fades, holds and watchdogs of many seconds run in milliseconds. The
// real engines stay for the tests of what the audience sees and hears.

#include "core/playback/player_backend.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace morvelin::test {

// How a scripted player plays one path.
struct ScriptedItem {
    // Seconds; 0 for an item whose length the player never learns.
    double duration = 180.0;
    // The player takes the load but never opens the item (no position, no length, no progress).
    bool dead = false;
    // The position stops advancing here although the player reads as playing (a stalled stream).
    std::optional<double> stall_at;
    // The player is still opening the item this long after its load (an mpv opening a video):
    // it has no position or length until then, and notes every read made meanwhile.
    double opening_s = 0.0;
};

class ScriptedPlayers;

class ScriptedPlayer : public PlayerBackend {
public:
    ScriptedPlayer(ScriptedPlayers* owner, std::optional<QString> wid, PlayerOptions options);
    ~ScriptedPlayer() override;

    QString backend() const override { return QStringLiteral("scripted"); }
    bool alive() const override { return _alive; }

    double volume() override;
    void set_volume(double percent) override { _volume = percent; }
    bool pause() override;
    void set_pause(bool paused) override;
    std::optional<double> time_pos() override;
    void set_time_pos(double seconds) override;
    std::optional<double> duration() override;
    double speed() override;
    void set_speed(double speed) override;
    bool fullscreen() override { return _fullscreen; }
    void set_fullscreen(bool on) override { _fullscreen = on; }
    QVariant ab_loop_a() override { return _ab_a; }
    void set_ab_loop_a(const QVariant& value) override { _ab_a = value; }
    QVariant ab_loop_b() override { return _ab_b; }
    void set_ab_loop_b(const QVariant& value) override { _ab_b = value; }

    // Knows "pause", "volume", "time-pos", "duration", "speed", "eof-reached" and "path"; any
    // other property reads back what was set.
    QVariant get(const QString& name) override;
    void set(const QString& name, const QVariant& value) override;
    bool item_ended(bool reads_playing_mid_item) override;
    bool opening_item() override;

    // Opens the item and plays it (as the libvlc players do).
    void play(const QString& path) override;
    void stop() override;
    void seek(double position, const QString& mode = QStringLiteral("absolute")) override;

    // "loadfile" opens the item keeping the pause state (as mpv does), "stop" unloads it,
    // "seek" and "set_property"/"get_property" act as their properties; other words are only
    // recorded.
    QVariant command(const QVariantList& words) override;
    void _command_noreply(const QVariantList& words) override { command(words); }

    void terminate() override { _alive = false; }

    // The path loaded now, empty when none.
    QString path() const { return _path; }
    const std::optional<QString>& wid() const { return _wid; }
    // Every command's first word, in order.
    QStringList commands;
    // The properties read while the item was still opening, in order: each one an mpv would
    // have answered only once it was done.
    QStringList reads_while_opening;

private:
    friend class ScriptedPlayers;
    void _open(const QString& path);
    // Brings the position up to the clock.
    void _advance();
    void _note_read(const QString& name);

    ScriptedPlayers* _owner;
    std::optional<QString> _wid;
    PlayerOptions _options;
    bool _alive = true;
    QString _path;
    ScriptedItem _item;
    bool _loaded = false;
    double _opened_at = 0.0; // on the monotonic clock
    bool _paused = false;
    bool _ended = false;
    double _position = 0.0;
    double _since = 0.0;
    double _volume = 100.0;
    double _speed = 1.0;
    bool _fullscreen = false;
    QVariant _ab_a = QStringLiteral("no");
    QVariant _ab_b = QStringLiteral("no");
    QVariantMap _props;
};

// While it lives, create_player makes ScriptedPlayers, which play the items scripted here.
class ScriptedPlayers {
public:
    ScriptedPlayers();
    ~ScriptedPlayers();
    ScriptedPlayers(const ScriptedPlayers&) = delete;
    ScriptedPlayers& operator=(const ScriptedPlayers&) = delete;

    void script(const QString& path, const ScriptedItem& item) { _items[path] = item; }
    ScriptedItem item_for(const QString& path) const { return _items.value(path, default_item); }
    // What a path without a script plays as.
    ScriptedItem default_item;

    // The players made so far that still exist, in the order they were made.
    const std::vector<ScriptedPlayer*>& players() const { return _players; }

private:
    friend class ScriptedPlayer;
    QMap<QString, ScriptedItem> _items;
    std::vector<ScriptedPlayer*> _players;
};

} // namespace morvelin::test
