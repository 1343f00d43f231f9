/*
 * Plays effect clips without sound in a small widget at the top right of an anchor widget, through
 * a player bound to the widget's native window. The player comes up in the background: a warm-up
 * or the first clip starts it, a poll follows it, and a clip requested meanwhile plays once it is
 * ready. Each clip gets several attempts; after one succeeds, one timer keeps the widget in place
 * and another watches for the end and closes the layer. _play_gen numbers the clips and _start_gen
 * the player starts, so that a delayed callback with an old number does nothing.
 */
#include "screen/effect_video_overlay.h"

#include "core/clock.h"
#include "core/crash_guard.h"
#include "core/discovery.h"
#include "core/log.h"
#include "core/scheduler.h"
#include "screen/overlay_native.h"

#include <QFileInfo>
#include <QTimer>
#include <algorithm>
#include <exception>
#include <utility>

namespace morvelin {

namespace {

constexpr int kMargin = 8;
// Stands in as the clip's length until the real one is read; a clip whose length stays unknown is
// closed by this limit at the latest.
constexpr double kFallbackLengthS = 30.0;
// Added to the computed end, so that the position checks in _check_ended normally see the end
// first.
constexpr double kEndSlackS = 0.6;
// Counted from play_path, whatever the player reports, so a clip longer than 180 s is cut off.
constexpr double kForceCloseS = 180.0;
// A length up to this value is treated as not known.
constexpr double kShortestClipS = 0.2;
// How often a player coming up is asked whether its engine is ready.
constexpr int kStartPollMs = 25;

QString failure_text() {
    return describe_failure(std::current_exception()).text;
}

// Swallows the failure, so one refused setting does not break off a sequence. Where a failure must
// be noticed, as with loadfile, the code calls command directly.
void try_command(PlayerBackend* player, const QVariantList& words) {
    try {
        player->command(words);
    } catch (...) {
    }
}

void try_set(PlayerBackend* player, const QString& name, const QVariant& value) {
    try_command(player, {QStringLiteral("set_property"), name, value});
}

void try_volume_zero(PlayerBackend* player) {
    try {
        player->set_volume(0);
    } catch (...) {
    }
}

void unpause(PlayerBackend* player) {
    try {
        player->command({QStringLiteral("set_property"), QStringLiteral("pause"), false});
    } catch (...) {
        try {
            player->set_pause(false);
        } catch (...) {
        }
    }
}

// The player gives no sound of its own: the pad's sound plays on the effect player.
void silence(PlayerBackend* player) {
    // Each of the three settings is tried on its own, so a player that refuses one still gets the
    // other two.
    try_set(player, QStringLiteral("ao"), QStringLiteral("null"));
    try_volume_zero(player);
    try_set(player, QStringLiteral("mute"), QStringLiteral("yes"));
}

} // namespace

// Each role other than "external" becomes "mixer". The widget starts hidden with both timers idle;
// they run once a clip plays.
EffectVideoOverlay::EffectVideoOverlay(QWidget* parent, const QString& role_in)
    : QWidget(parent),
      role(role_in == QLatin1String("external") ? role_in : QStringLiteral("mixer")),
      _anchor(parent) {
    setObjectName(QStringLiteral("EffectVideoOverlay"));
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("background-color: #000; border: 2px solid #ff9100;"));
    setFixedSize(PIP_W, PIP_H);
    _end_timer = new QTimer(this);
    // Shorter than the last 0.25 s that _check_ended treats as the end, so a tick normally falls
    // into that span before the clip runs out.
    _end_timer->setInterval(200);
    connect(_end_timer, &QTimer::timeout, this, [this] { _check_ended(); });
    _pin_timer = new QTimer(this);
    _pin_timer->setInterval(100);
    connect(_pin_timer, &QTimer::timeout, this, [this] { _pin_geometry(); });
    hide();
}

EffectVideoOverlay::~EffectVideoOverlay() {
    // The timers stop first, so no tick works on a player that is being terminated.
    _end_timer->stop();
    _pin_timer->stop();
    _kill_player();
}

void EffectVideoOverlay::set_anchor(QWidget* widget) {
    _anchor = widget;
    if (widget && parentWidget() != widget) setParent(widget);
}

// Also called every 100 ms while a clip plays, which lets the clip follow a moved or resized
// anchor and return to the top of its siblings. Because it shows the widget, the pin timer has to
// be stopped before the widget is hidden for good.
void EffectVideoOverlay::_pin_geometry() {
    QWidget* parent = parentWidget();
    QWidget* anchor = _anchor;
    if (!parent || !anchor) return;
    const int anchor_w = std::max(1, anchor->width());
    const int anchor_h = std::max(1, anchor->height());
    // An anchor 200 wide leaves 184 for the clip, and one 50 wide is raised from 34 to 64; PIP_W
    // caps both.
    const int w = std::min(PIP_W, std::max(64, anchor_w - 2 * kMargin));
    const int h = std::min(PIP_H, std::max(48, anchor_h - 2 * kMargin));
    QPoint origin(0, 0);
    if (anchor != parent) {
        // mapTo needs the parent to be an ancestor of the anchor; in other cases the way goes
        // through global coordinates.
        origin = parent->isAncestorOf(anchor) ? anchor->mapTo(parent, QPoint(0, 0))
                                              : parent->mapFromGlobal(anchor->mapToGlobal(origin));
    }
    setFixedSize(w, h);
    // For an anchor 50 wide and a clip 64 wide the offset would be -22; the lower bound of 0 keeps
    // the clip's left edge at the anchor's.
    setGeometry(origin.x() + std::max(0, anchor_w - w - kMargin), origin.y() + kMargin, w, h);
    show();
    raise();
}

bool EffectVideoOverlay::_place_and_raise() {
    QWidget* anchor = _anchor;
    if (!anchor || !parentWidget()) return false;
    QWidget* target = anchor;
    // The mixer's clip lies beside the preview surface, so it can cover the mixer background
    // picture that lies there too.
    if (role == QLatin1String("mixer") && anchor->parentWidget()) target = anchor->parentWidget();
    // Changing the parent hides a widget in Qt, so it is done just when the parent differs, and
    // show() follows.
    if (parentWidget() != target) setParent(target);
    _pin_geometry();
    show();
    raise();
    return true;
}

// A check that throws counts as a dead player, which makes the callers replace it.
bool EffectVideoOverlay::_player_alive() const {
    try {
        return _player && _player->alive();
    } catch (...) {
        return false;
    }
}

void EffectVideoOverlay::_kill_player() {
    // The player is moved out first, so _player is already null while terminate runs. The flags
    // are reset and the start number raised even without a player, which makes a pending
    // _follow_start drop out.
    std::unique_ptr<PlayerBackend> old = std::move(_player);
    _warmed = false;
    _starting = false;
    _asked_while_starting = false;
    ++_start_gen;
    if (!old) return;
    try {
        old->terminate();
    } catch (...) {
    }
}

// Returns a player just when it is ready at once. After nullptr, _starting tells the cases apart:
// true means it is still coming up, false that no start is running.
PlayerBackend* EffectVideoOverlay::_create_player() {
    if (!tools().MPV_AVAILABLE) return nullptr;
    if (_starting) return nullptr;
    try {
        if (isHidden()) _place_and_raise();
        // The native window must exist before the player is created, since the player is handed
        // its id.
        make_overlay_native(this);
        show();
        raise();
        const WId wid = winId();
        if (!wid) {
            console_log(QStringLiteral("[FX VIDEO] %1: no winId yet").arg(role));
            return nullptr;
        }
        _player_wid = QString::number(static_cast<quint64>(wid));
        // mpv takes a while to open its socket (seconds on a busy machine): the GUI thread does
        // not wait for it.
        _player = create_player(_player_wid, {}, PlayerStart::background);
        _warmed = false;
        _starting = true;
        const quint64 start = ++_start_gen;
        if (_ask_start() != StartProgress::starting) {
            // Ready at once: the caller goes on with the player.
            if (_player) _player_ready(false);
            return _player.get();
        }
        schedule(kStartPollMs, this, [this, start] { _follow_start(start); });
        return nullptr;
    } catch (...) {
        console_log(QStringLiteral("[FX VIDEO] create %1: %2").arg(role, failure_text()));
        _player.reset();
        _starting = false;
        return nullptr;
    }
}

// Needs a player in _player. Once the start has ended either way it clears _starting, and after a
// failure it also drops the player, so callers must not use _player then without a check.
StartProgress EffectVideoOverlay::_ask_start() {
    QString error;
    const StartProgress progress = _player->start_progress(&error);
    if (progress == StartProgress::starting) return progress;
    _starting = false;
    if (progress == StartProgress::failed) {
        console_log(QStringLiteral("[FX VIDEO] create %1: %2").arg(role, error));
        _player.reset();
    }
    return progress;
}

// Polls by scheduling itself again until the start ends. After a failure a new start follows if
// something asked for the player meanwhile; the flag is cleared as it is read, so one request
// gives one new try.
void EffectVideoOverlay::_follow_start(quint64 start) {
    if (start != _start_gen || !_starting || !_player) return;
    const StartProgress progress = _ask_start();
    if (progress == StartProgress::starting)
        schedule(kStartPollMs, this, [this, start] { _follow_start(start); });
    else if (progress == StartProgress::ready)
        _player_ready(true);
    else if (std::exchange(_asked_while_starting, false))
        _start_again();
}

// Runs after _ask_start has cleared _starting and dropped the player, so warm_up really begins a
// new start instead of just noting the request.
void EffectVideoOverlay::_start_again() {
    // The warm-up 600 ms after the first, or a clip, came while the failed start ran: it gets
    // its own try now, as it would have after the start (an engine can take longer than its
    // window on a busy machine).
    warm_up();
    // A player ready at once plays a clip that waits; one still coming up plays it when ready.
    if (!_starting && _player_alive() && !_path.isEmpty() && !_play_ok)
        _attempt_play(_play_gen, _path, 100);
}

void EffectVideoOverlay::_player_ready(bool play_waiting_clip) {
    PlayerBackend* player = _player.get();
    // Sent without waiting: mpv answers only once its window and audio are up.
    for (const auto& [name, value] :
         {std::pair<QString, QVariant>{QStringLiteral("loop-file"), QStringLiteral("no")},
          {QStringLiteral("keep-open"), QStringLiteral("no")},
          {QStringLiteral("osc"), QStringLiteral("no")},
          {QStringLiteral("osd-level"), 0},
          {QStringLiteral("ao"), QStringLiteral("null")},
          {QStringLiteral("mute"), QStringLiteral("yes")}}) {
        // Each setting is guarded separately, so a refused one does not keep the player from being
        // marked as warmed.
        try {
            player->command_nowait({QStringLiteral("set_property"), name, value});
        } catch (...) {
        }
    }
    try_volume_zero(player);
    _warmed = true;
    _asked_while_starting = false;
    console_log(QStringLiteral("[FX VIDEO] %1: MPV ready wid=%2").arg(role, _player_wid));
    // A clip asked for while the player came up plays now; else the player waits paused.
    if (play_waiting_clip && !_path.isEmpty() && !_play_ok) {
        // stop_fx clears _path, so a clip cancelled during the start does not get here. The
        // current _play_gen lets the call pass the check in _attempt_play.
        _attempt_play(_play_gen, _path, 100);
        return;
    }
    try {
        player->command_nowait(
            {QStringLiteral("set_property"), QStringLiteral("pause"), true});
    } catch (...) {
    }
}

// While a start is running it notes the request and gives nullptr rather than starting a second
// player. A dead player is cleared away before a new one is made.
PlayerBackend* EffectVideoOverlay::_get_player() {
    if (_starting) {
        _asked_while_starting = true;
        return nullptr;
    }
    if (_player_alive()) return _player.get();
    _kill_player();
    return _create_player();
}

// True means that a player is ready or still coming up, so it does not promise that a clip can be
// loaded right now.
bool EffectVideoOverlay::warm_up() {
    if (_starting) {
        _asked_while_starting = true;
        return true;
    }
    if (_warmed && _player_alive()) return true;
    if (!_place_and_raise()) return false;
    _kill_player();
    _create_player();
    // The widget was shown just to give the player its window; it stays hidden until a clip plays.
    hide();
    return _starting || _player_alive();
}

void EffectVideoOverlay::play_path(const QString& path, int volume) {
    if (path.isEmpty()) return;
    // Checked before the clip number is raised, so a missing file leaves a clip that is already
    // playing untouched.
    if (!QFileInfo(path).isFile()) {
        console_log(QStringLiteral("[FX VIDEO] missing file: ") + path);
        return;
    }
    const quint64 generation = ++_play_gen;
    _path = path;
    _play_ok = false;
    _clip_seen = false;
    _started_at = monotonic_now();
    // Until the new clip starts, the end timer would judge it by the old clip's expected end, and
    // the pin timer would show the widget without a picture.
    _end_timer->stop();
    _pin_timer->stop();
    _attempt_play(generation, path, volume);
    // With the direct call this makes attempts at about 0, 80, 200 and 450 ms. The first that
    // succeeds sets _play_ok and the later ones return at once. A player that needs longer plays
    // the clip from _player_ready.
    for (int ms : {80, 200, 450})
        schedule(ms, this,
                 [this, generation, path, volume] { _attempt_play(generation, path, volume); });
}

void EffectVideoOverlay::_attempt_play(quint64 generation, const QString& path, int volume) {
    // Drops attempts that belong to an earlier or stopped clip, or that come after the clip has
    // started.
    if (generation != _play_gen || _play_ok || path.isEmpty() || path != _path) return;
    try {
        _place_and_raise();
    } catch (...) {
    }
    bool started = false;
    try {
        started = _start_playback(path, volume);
    } catch (...) {
        console_log(QStringLiteral("[FX VIDEO] attempt %1: %2").arg(role, failure_text()));
    }
    if (started) {
        _play_ok = true;
        if (!_pin_timer->isActive()) _pin_timer->start();
        _end_timer->start();
    } else {
        // Hides the empty black box between attempts; the next attempt shows it again through
        // _place_and_raise.
        hide();
    }
}

// Sets a provisional end 30 s ahead, then reads the real length after 400 ms. While the position
// is still 0 that read repeats every 200 ms, ten times at most, so the last comes about 2.4 s
// after arming. It uses the current _play_gen, so play_path must have raised it before.
void EffectVideoOverlay::_arm_expected_end() {
    _expected_end = monotonic_now() + kFallbackLengthS;
    const quint64 generation = _play_gen;
    schedule(400, this, [this, generation] { _capture_duration_timeout(generation, 10); });
}

// Returns true once a load was accepted, not when a picture is visible. False covers a failed load
// as well as a player that is still coming up.
bool EffectVideoOverlay::_start_playback(const QString& path, int volume) {
    (void)volume;
    const QString file_name = QFileInfo(path).fileName();
    PlayerBackend* player = _get_player();
    if (!player && !_starting) {
        _place_and_raise();
        player = _create_player();
    }
    // A player still coming up plays the clip once it is ready.
    if (!player) return false;
    try {
        try_set(player, QStringLiteral("keep-open"), QStringLiteral("no"));
        try_set(player, QStringLiteral("loop-file"), QStringLiteral("no"));
        const QVariantList load{QStringLiteral("loadfile"), path, QStringLiteral("replace")};
        // Tries loadfile, then the player's own play, then loadfile again; just a failure of the
        // third passes to the outer handler and leads to the retry with a new player.
        try {
            player->command(load);
        } catch (...) {
            try {
                player->play(path);
            } catch (...) {
                player->command(load);
            }
        }
        unpause(player);
        try_set(player, QStringLiteral("time-pos"), 0);
        silence(player);
        _pin_geometry();
        show();
        raise();
        _arm_expected_end();
        console_log(QStringLiteral("[FX VIDEO] PLAY %1 (video muted, audio via effect_player): %2")
                        .arg(role, file_name));
        return true;
    } catch (...) {
        console_log(QStringLiteral("[FX VIDEO] load %1: %2").arg(role, failure_text()));
    }
    // Reached when the load above failed: the player is replaced and the clip loaded once more. A
    // failure here ends this attempt, and a later scheduled one may still succeed.
    try {
        _kill_player();
        player = _create_player();
        if (!player) return false; // still coming up: it plays the clip once ready
        player->command({QStringLiteral("loadfile"), path, QStringLiteral("replace")});
        unpause(player);
        silence(player);
        _pin_geometry();
        // The retried clip needs its own end, or the previous clip's end closes it at once.
        _arm_expected_end();
        console_log(QStringLiteral("[FX VIDEO] PLAY retry %1: %2").arg(role, file_name));
        return true;
    } catch (...) {
        console_log(QStringLiteral("[FX VIDEO] retry fail: ") + failure_text());
        return false;
    }
}

void EffectVideoOverlay::_capture_duration_timeout(quint64 generation, int tries_left) {
    // A later clip took the player: its own capture reads its own length.
    if (generation != _play_gen) return;
    try {
        if (!_player_alive()) return;
        const std::optional<double> length = _player->duration();
        // Without a usable length the provisional end from _arm_expected_end stays in force.
        if (!length || *length <= kShortestClipS) return;
        // An engine can take a while to start the clip (libVLC waits for the previous item to
        // let go of the window): the end counts from where the clip really is.
        const double position = _player->time_pos().value_or(0.0);
        if (position <= 0.0 && tries_left > 0) {
            schedule(200, this, [this, generation, tries_left] {
                _capture_duration_timeout(generation, tries_left - 1);
            });
            return;
        }
        // A 10 s clip read at position 0.4 ends in 9.6 s, and with the slack the layer closes 10.2
        // s from now.
        _expected_end = monotonic_now() + std::max(0.0, *length - position) + kEndSlackS;
    } catch (...) {
    }
}

// The two time limits come first because they need no answer from the player and so also close a
// clip whose player hangs in its readings or fails. The player is kept for the next clip unless it
// is dead.
void EffectVideoOverlay::_check_ended() {
    const double now = monotonic_now();
    if (_started_at > 0 && now - _started_at > kForceCloseS) {
        console_log(QStringLiteral("[FX VIDEO] %1: timeout force close").arg(role));
        stop_fx(true);
        return;
    }
    if (_play_ok && now >= _expected_end) {
        console_log(QString::fromUtf8("[FX VIDEO] %1: expected end — closing").arg(role));
        stop_fx(true);
        return;
    }
    if (!_player_alive()) {
        stop_fx(false);
        return;
    }
    if (!_play_ok && _path.isEmpty()) {
        stop_fx(true);
        return;
    }
    try {
        PlayerBackend* player = _player.get();
        const bool eof = player->item_ended(false);
        const bool idle = player->idle_active();
        const double position = player->time_pos().value_or(0.0);
        const double length = player->duration().value_or(0.0);
        // For a 10 s clip this holds from 9.75 s on; a paused player already counts as finished
        // from 9.5 s on.
        const bool near_end = length > kShortestClipS && position >= length - 0.25;
        const bool paused_at_end =
            player->pause() && length > kShortestClipS && position >= length - 0.5;
        // Until the engine has the new clip open, its readings are those of the stop before it
        // (idle, or the last clip's end), which would close the new clip at once.
        if (!idle && length > 0.0) _clip_seen = true;
        if (!_clip_seen) return;
        if (eof || near_end || paused_at_end || (idle && _play_ok)) {
            console_log(QString::fromUtf8("[FX VIDEO] %1: ended — closing layer").arg(role));
            console_log(QStringLiteral("[FX VIDEO] %1: end readings eof=%2 idle=%3 pos=%4 len=%5 "
                                       "paused_at_end=%6 after=%7s")
                            .arg(role)
                            .arg(eof)
                            .arg(idle)
                            .arg(position, 0, 'f', 2)
                            .arg(length, 0, 'f', 2)
                            .arg(paused_at_end)
                            .arg(monotonic_now() - _started_at, 0, 'f', 2));
            stop_fx(true);
        }
    } catch (...) {
        // A failed reading leaves the clip open until the next tick, with the time limits above
        // still in force.
        console_log(QStringLiteral("[FX VIDEO] check_ended: ") + failure_text());
    }
}

// Resets all clip state and can be called again without a clip. Raising _play_gen cancels the
// attempts and length reads still scheduled; keep_player leaves the engine up, so the next clip
// needs no new start.
void EffectVideoOverlay::stop_fx(bool keep_player) {
    _end_timer->stop();
    _pin_timer->stop();
    _path.clear();
    _play_ok = false;
    _clip_seen = false;
    _started_at = 0.0;
    ++_play_gen;
    if (_player_alive()) {
        PlayerBackend* player = _player.get();
        try_set(player, QStringLiteral("pause"), true);
        try_command(player, {QStringLiteral("stop")});
        try_volume_zero(player);
    }
    if (!keep_player) _kill_player();
    hide();
    lower();
}

void EffectVideoOverlay::terminate() {
    stop_fx(false);
    close();
}

// Raises a layer as far as possible without covering a playing effect clip. It looks at direct
// children of the same parent alone, because stackUnder works between siblings; without a visible
// playing clip the layer goes to the top.
void raise_under_effect_videos(QWidget* layer) {
    QWidget* host = layer ? layer->parentWidget() : nullptr;
    if (!host) {
        if (layer) layer->raise();
        return;
    }
    for (EffectVideoOverlay* clip :
         host->findChildren<EffectVideoOverlay*>(Qt::FindDirectChildrenOnly)) {
        if (clip != layer && clip->is_playing() && clip->isVisible()) {
            layer->stackUnder(clip);
            return;
        }
    }
    layer->raise();
}

} // namespace morvelin
