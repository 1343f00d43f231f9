/*
 * Simulates a media player without playing anything: the position is computed from the monotonic
 * clock when it is needed. _advance turns the time since its last call into progress, so methods
 * that change pause, speed, item or position call it first, to settle the past under the old
 * state. get, set and command normalize names and route the known ones to the same typed methods.
 * ScriptedPlayers installs the factory that makes these players and supplies the item behavior for
 * each path.
 */
#include "support/scripted_player.h"

#include "core/clock.h"

#include <algorithm>
#include <cmath>

namespace morvelin::test {

namespace {

QString word(const QVariant& value) {
    QString text = value.toString().toLower();
    text.replace(QLatin1Char('_'), QLatin1Char('-'));
    return text;
}

// QVariant::toBool would read the text "no" as true, so strings are compared here.
bool flag(const QVariant& value) {
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString().toLower();
        return text == QLatin1String("yes") || text == QLatin1String("true");
    }
    return value.toBool();
}

} // namespace

ScriptedPlayer::ScriptedPlayer(ScriptedPlayers* owner, std::optional<QString> wid,
                               PlayerOptions options)
    : _owner(owner), _wid(std::move(wid)), _options(std::move(options)) {
    const QVariant volume = option_value(_options, QStringLiteral("volume"));
    if (volume.isValid()) _volume = volume.toDouble();
    if (_owner) _owner->_players.push_back(this);
}

ScriptedPlayer::~ScriptedPlayer() {
    if (!_owner) return;
    auto& players = _owner->_players;
    players.erase(std::remove(players.begin(), players.end(), this), players.end());
}

void ScriptedPlayer::_advance() {
    // With _since at 10, opening done at 12 and now at 15, 3 seconds count.
    const double now = monotonic_now();
    // Nothing plays before the item has opened.
    const double elapsed = std::max(0.0, now - std::max(_since, _opened_at));
    // Moved on even while paused or unloaded, so that time is not credited when playback resumes.
    _since = now;
    if (!_loaded || _item.dead || _paused || _ended) return;
    double next = _position + elapsed * _speed;
    // Playback that reaches stall_at stays there, but after a seek past it the item plays on.
    if (_item.stall_at && _position <= *_item.stall_at) next = std::min(next, *_item.stall_at);
    if (_item.duration > 0.0 && next >= _item.duration) {
        // Kept open at its end, paused there.
        next = _item.duration;
        _ended = true;
        _paused = true;
    }
    _position = next;
}

// _paused is left as it was: play clears it afterwards, while loadfile through command does not.
void ScriptedPlayer::_open(const QString& path) {
    _advance();
    _path = path;
    _item = _owner ? _owner->item_for(path) : ScriptedItem{};
    _loaded = true;
    _ended = false;
    _position = 0.0;
    _opened_at = monotonic_now() + _item.opening_s;
}

bool ScriptedPlayer::opening_item() {
    return _loaded && monotonic_now() < _opened_at;
}

void ScriptedPlayer::_note_read(const QString& name) {
    if (opening_item()) reads_while_opening << name;
}

double ScriptedPlayer::volume() {
    _note_read(QStringLiteral("volume"));
    return _volume;
}

double ScriptedPlayer::speed() {
    _note_read(QStringLiteral("speed"));
    return _speed;
}

bool ScriptedPlayer::pause() {
    _note_read(QStringLiteral("pause"));
    _advance();
    // A loaded dead item reports itself paused whatever was set.
    return _paused || (_loaded && _item.dead);
}

void ScriptedPlayer::set_pause(bool paused) {
    _advance();
    if (!paused && _ended) {
        // Playing on from the end of an item plays nothing more.
        return;
    }
    _paused = paused;
}

std::optional<double> ScriptedPlayer::time_pos() {
    _note_read(QStringLiteral("time-pos"));
    _advance();
    if (!_loaded || _item.dead || opening_item()) return std::nullopt;
    return _position;
}

void ScriptedPlayer::set_time_pos(double seconds) {
    seek(seconds, QStringLiteral("absolute"));
}

std::optional<double> ScriptedPlayer::duration() {
    _note_read(QStringLiteral("duration"));
    if (!_loaded || _item.dead || opening_item() || !(_item.duration > 0.0)) return std::nullopt;
    return _item.duration;
}

void ScriptedPlayer::set_speed(double speed) {
    _advance();
    if (std::isfinite(speed) && speed > 0.0) _speed = speed;
}

QVariant ScriptedPlayer::get(const QString& name) {
    const QString key = word(name);
    if (key == QLatin1String("pause")) return pause();
    if (key == QLatin1String("volume")) return volume();
    if (key == QLatin1String("speed")) return speed();
    // These two note the read in their own methods; noting it here as well would list it twice.
    if (key != QLatin1String("time-pos") && key != QLatin1String("duration")) _note_read(key);
    if (key == QLatin1String("eof-reached")) return item_ended(false);
    if (key == QLatin1String("path")) return _loaded ? QVariant(_path) : QVariant();
    if (key == QLatin1String("time-pos")) {
        const auto position = time_pos();
        return position ? QVariant(*position) : QVariant();
    }
    if (key == QLatin1String("duration")) {
        const auto length = duration();
        return length ? QVariant(*length) : QVariant();
    }
    return _props.value(key);
}

void ScriptedPlayer::set(const QString& name, const QVariant& value) {
    const QString key = word(name);
    if (key == QLatin1String("pause")) return set_pause(flag(value));
    if (key == QLatin1String("volume")) return set_volume(value.toDouble());
    if (key == QLatin1String("speed")) return set_speed(value.toDouble());
    if (key == QLatin1String("time-pos")) return set_time_pos(value.toDouble());
    // Names without behavior of their own are only stored, and get returns them from here.
    _props[key] = value;
}

bool ScriptedPlayer::item_ended(bool) {
    _advance();
    return _loaded && _ended;
}

void ScriptedPlayer::play(const QString& path) {
    _open(path);
    _paused = false;
}

// Pause state, speed and volume are kept for the next item.
void ScriptedPlayer::stop() {
    _advance();
    _loaded = false;
    _ended = false;
    _path.clear();
    _position = 0.0;
}

void ScriptedPlayer::seek(double position, const QString& mode) {
    _advance();
    if (!_loaded || _item.dead || !std::isfinite(position)) return;
    // At 50 of 60 seconds, a relative 20 is clamped to 60 and sets _ended. Seeking back from the
    // end clears _ended but not the pause set when playback got there, so the item stays still
    // until set_pause(false) or play.
    double target = word(mode) == QLatin1String("relative") ? _position + position : position;
    target = std::max(0.0, target);
    if (_item.duration > 0.0) target = std::min(target, _item.duration);
    _position = target;
    _ended = _item.duration > 0.0 && target >= _item.duration;
}

QVariant ScriptedPlayer::command(const QVariantList& words) {
    if (words.isEmpty()) return {};
    const QString verb = word(words.first());
    // Every non-empty command is recorded, including verbs that have no effect below.
    commands << verb;
    if (verb == QLatin1String("loadfile") && words.size() > 1) {
        _open(words.at(1).toString());
    } else if (verb == QLatin1String("stop")) {
        stop();
    } else if (verb == QLatin1String("seek") && words.size() > 1) {
        seek(words.at(1).toDouble(),
             words.size() > 2 ? words.at(2).toString() : QStringLiteral("relative"));
    } else if (verb == QLatin1String("set-property") && words.size() > 2) {
        set(words.at(1).toString(), words.at(2));
    } else if (verb == QLatin1String("get-property") && words.size() > 1) {
        return get(words.at(1).toString());
    }
    return {};
}

ScriptedPlayers::ScriptedPlayers() {
    // The caller owns the player; _players holds plain pointers that the player's constructor adds
    // and its destructor removes. The lambda captures this, so the factory must be cleared before
    // this object goes away.
    set_player_factory([this](const std::optional<QString>& wid, const PlayerOptions& options) {
        return std::unique_ptr<PlayerBackend>(new ScriptedPlayer(this, wid, options));
    });
}

ScriptedPlayers::~ScriptedPlayers() {
    set_player_factory({});
    // Players may outlive this object. Without an owner they skip the removal from the list and
    // open paths with a default item.
    for (ScriptedPlayer* player : _players)
        player->_owner = nullptr;
}

} // namespace morvelin::test
