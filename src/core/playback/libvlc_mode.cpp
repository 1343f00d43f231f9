#include "core/playback/libvlc_mode.h"

#include "core/log.h"
#include "core/settings.h"
#include "core/text_utils.h"

#include <QByteArray>
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace morvelin {

std::unique_ptr<PlayerBackend> start_libvlc_mode(const std::optional<QString>& wid,
                                                 const PlayerOptions& options) {
    return std::make_unique<LibVlcModePlayer>(wid, options);
}

bool is_raw_video_site_link(const QString& path) {
    const QString lower = path.toLower();
    const QString domain = settings::video_site_domain();
    const QString short_host = settings::video_site_short_host();
    if (!domain.isEmpty() && lower.contains(domain + QLatin1Char('/'))) return true;
    if (!short_host.isEmpty() && lower.contains(short_host + QLatin1Char('/'))) return true;
    const QStringList stream_hosts = settings::video_site_stream_hosts();
    return std::any_of(stream_hosts.begin(), stream_hosts.end(), [&](const QString& host) {
        return !host.trimmed().isEmpty() && lower.contains(host.trimmed().toLower());
    });
}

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

VlcAudioKeeper::VlcAudioKeeper() : _context(std::make_unique<QObject>()) {}

VlcAudioKeeper::~VlcAudioKeeper() {
    detach();
}

static const libvlc_event_type_t kAudioEvents[] = {
    libvlc_MediaPlayerAudioVolume, libvlc_MediaPlayerMuted, libvlc_MediaPlayerUnmuted};

void VlcAudioKeeper::attach(libvlc_media_player_t* player) {
    const LibVlcApi* vlc = libvlc_api();
    if (!vlc || !player || _player) return;
    libvlc_event_manager_t* events = vlc->libvlc_media_player_event_manager(player);
    if (!events) return;
    _player = player;
    for (libvlc_event_type_t type : kAudioEvents)
        vlc->libvlc_event_attach(events, type, &VlcAudioKeeper::_on_event, this);
}

void VlcAudioKeeper::detach() {
    const LibVlcApi* vlc = libvlc_api();
    if (!vlc || !_player) return;
    // libvlc holds its event lock while it calls a listener, so after this no call is running.
    libvlc_event_manager_t* events = vlc->libvlc_media_player_event_manager(_player);
    if (events)
        for (libvlc_event_type_t type : kAudioEvents)
            vlc->libvlc_event_detach(events, type, &VlcAudioKeeper::_on_event, this);
    _player = nullptr;
}

void VlcAudioKeeper::keep_volume(std::optional<int> percent) {
    _volume.store(percent.value_or(-1));
}

void VlcAudioKeeper::keep_mute(std::optional<bool> muted) {
    _mute.store(muted ? (*muted ? 1 : 0) : -1);
}

// Runs on libvlc's threads: no libvlc call here, only a queued step for the GUI thread.
void VlcAudioKeeper::_on_event(const libvlc_event_t* event, void* self) {
    auto* keeper = static_cast<VlcAudioKeeper*>(self);
    if (event->type == libvlc_MediaPlayerAudioVolume) {
        const float reported = event->u.media_player_audio_volume.volume;
        const int wanted = keeper->_volume.load();
        if (reported >= 0.0f && wanted >= 0 && std::lround(reported * 100.0f) != wanted)
            keeper->_queue_sync();
        // A fresh audio output also forgets the mute, and reports only its volume.
        if (reported >= 0.0f && keeper->_mute.load() == 1) keeper->_queue_sync();
    } else {
        const int wanted = keeper->_mute.load();
        const int now = event->type == libvlc_MediaPlayerMuted ? 1 : 0;
        if (wanted >= 0 && wanted != now) keeper->_queue_sync();
    }
}

void VlcAudioKeeper::_queue_sync() {
    if (_sync_queued.exchange(true)) return;
    QMetaObject::invokeMethod(
        _context.get(),
        [this] {
            _sync_queued.store(false);
            _sync();
        },
        Qt::QueuedConnection);
}

void VlcAudioKeeper::_sync() {
    const LibVlcApi* vlc = libvlc_api();
    if (!vlc || !_player) return;
    const int volume = _volume.load();
    if (volume >= 0 && vlc->libvlc_audio_get_volume(_player) != volume)
        vlc->libvlc_audio_set_volume(_player, volume);
    const int mute = _mute.load();
    if (mute >= 0 && vlc->libvlc_audio_get_mute(_player) != mute)
        vlc->libvlc_audio_set_mute(_player, mute);
}

LibVlcModePlayer::LibVlcModePlayer(const std::optional<QString>& wid, const PlayerOptions& options)
    : _wid(wid), _options(options) {
    try {
        _start();
    } catch (...) {
        terminate();
        throw;
    }
}

LibVlcModePlayer::~LibVlcModePlayer() {
    try {
        terminate();
    } catch (...) {
    }
}

void LibVlcModePlayer::_start() {
    const LibVlcApi* vlc = libvlc_api();
    if (!vlc) throw std::runtime_error("libvlc is not loaded");
    const QVariant video = option_value(_options, QStringLiteral("video"));
    const QString vo = option_value(_options, QStringLiteral("vo")).toString().toLower();
    _audio_only = (video.isValid() && video.typeId() == QMetaType::Bool && !video.toBool()) ||
                  vo == QLatin1String("null") || vo == QLatin1String("no");

    std::vector<const char*> args{"--intf",   "dummy",      "--no-video-title-show", "--quiet",
                                  "--no-osd", "--no-stats", "--no-snapshot-preview"};
    if (_audio_only) args.insert(args.end(), {"--no-video", "--vout", "dummy"});
    _vlc_instance = vlc->libvlc_new(static_cast<int>(args.size()), args.data());
    if (!_vlc_instance) _vlc_instance = vlc->libvlc_new(0, nullptr);
    if (!_vlc_instance)
        throw std::runtime_error(
            libvlc_error_text(QStringLiteral("libvlc instance could not be made")).toStdString());

    _vlc = vlc->libvlc_media_player_new(_vlc_instance);
    if (!_vlc)
        throw std::runtime_error(
            libvlc_error_text(QStringLiteral("libvlc media player could not be made"))
                .toStdString());

    libvlc_event_manager_t* events = vlc->libvlc_media_player_event_manager(_vlc);
    if (events && vlc->libvlc_event_attach(events, libvlc_MediaPlayerTimeChanged,
                                           &LibVlcModePlayer::_on_vlc_event, this) == 0 &&
        vlc->libvlc_event_attach(events, libvlc_MediaPlayerPlaying,
                                 &LibVlcModePlayer::_on_vlc_event, this) == 0)
        _events_attached = true;
    _audio.attach(_vlc);

    if (_wid && !_audio_only) {
        bool ok = false;
        const qulonglong handle = _wid->toULongLong(&ok);
        if (!ok) {
            console_log(QStringLiteral("[VLC] embed wid: not a window id: ") + _wid->left(40));
        } else {
#if defined(Q_OS_WIN)
            vlc->libvlc_media_player_set_hwnd(_vlc, reinterpret_cast<void*>(handle));
#elif defined(Q_OS_MACOS)
            vlc->libvlc_media_player_set_nsobject(_vlc, reinterpret_cast<void*>(handle));
#else
            vlc->libvlc_media_player_set_xwindow(_vlc, static_cast<uint32_t>(handle));
#endif
        }
    }
    _alive = true;
    console_log(_audio_only ? QStringLiteral("[VLC] player ready (audio-only)")
                            : QStringLiteral("[VLC] player ready"));
}

// Runs on libvlc's threads: no libvlc call here, only a queued step for the GUI thread.
void LibVlcModePlayer::_on_vlc_event(const libvlc_event_t* event, void* self) {
    auto* player = static_cast<LibVlcModePlayer*>(self);
    if (event->type == libvlc_MediaPlayerTimeChanged &&
        event->u.media_player_time_changed.new_time >= 0)
        player->_last_time_ms.store(event->u.media_player_time_changed.new_time);
    if (event->type == libvlc_MediaPlayerPlaying && player->_pause_when_playing.load()) {
        QMetaObject::invokeMethod(
            player->_gui_context.get(),
            [player] {
                const LibVlcApi* vlc = libvlc_api();
                if (vlc && player->_vlc && player->_pause_when_playing.exchange(false))
                    vlc->libvlc_media_player_set_pause(player->_vlc, 1);
            },
            Qt::QueuedConnection);
    }
}

void LibVlcModePlayer::_replace_media(libvlc_media_t* media) {
    if (_vlc_media && _vlc_media != media) libvlc_api()->libvlc_media_release(_vlc_media);
    _vlc_media = media;
    _last_time_ms.store(-1);
}

void LibVlcModePlayer::set_vlc_media(libvlc_media_t* media) {
    if (libvlc_api()) _replace_media(media);
}

// --- operations ---

void LibVlcModePlayer::play(const QString& path) {
    if (path.trimmed().isEmpty()) {
        console_log(QStringLiteral("[VLC] play: empty path"));
        return;
    }
    if (is_raw_video_site_link(path)) {
        console_log(QStringLiteral("[VLC] refuse raw YouTube URL (download to cache first): ") +
                    truncate_code_points(path, 80));
        return;
    }
    const LibVlcApi* vlc = libvlc_api();
    if (!vlc || !_vlc) return;
    QString error;
    libvlc_media_t* media = libvlc_media_for_source(_vlc_instance, path, &error);
    if (!media) {
        console_log(QStringLiteral("[VLC] play: ") + error);
        return;
    }
    _replace_media(media);
    _pause_when_playing.store(false);
    vlc->libvlc_media_player_set_media(_vlc, media);
    if (vlc->libvlc_media_player_play(_vlc) != 0)
        console_log(QStringLiteral("[VLC] play: ") +
                    libvlc_error_text(QStringLiteral("libvlc did not start playback")));
}

void LibVlcModePlayer::stop() {
    _pause_when_playing.store(false);
    command({QStringLiteral("stop")});
}

void LibVlcModePlayer::seek(double position, const QString& mode) {
    command({QStringLiteral("seek"), position, mode});
}

void LibVlcModePlayer::seek_fast(double position, const QString& mode) {
    _command_noreply({QStringLiteral("seek"), position, mode});
}

void LibVlcModePlayer::set_prop_fast(const QString& name, const QVariant& value) {
    _command_noreply({QStringLiteral("set_property"), name, value});
}

QVariant LibVlcModePlayer::command(const QVariantList& words) {
    if (words.isEmpty()) return {};
    const QString cmd = vlc_word(words.first());
    const LibVlcApi* vlc = libvlc_api();
    try {
        if (cmd == QLatin1String("loadfile") || cmd == QLatin1String("load") ||
            cmd == QLatin1String("load-file")) {
            play(words.value(1).toString());
            return true;
        }
        if (cmd == QLatin1String("stop") || cmd == QLatin1String("quit")) {
            if (vlc && _vlc) vlc->libvlc_media_player_stop(_vlc);
            return true;
        }
        if (cmd == QLatin1String("seek")) {
            if (words.size() < 2) throw std::runtime_error("no position");
            const double position = vlc_number_value(words.at(1));
            const QString mode = words.value(2).toString().trimmed().toLower();
            if (vlc && _vlc) {
                if (mode.startsWith(QLatin1String("rel"))) {
                    std::int64_t now = vlc->libvlc_media_player_get_time(_vlc);
                    if (now < 0) now = std::max<std::int64_t>(_last_time_ms.load(), 0);
                    vlc->libvlc_media_player_set_time(_vlc, now + std::llround(position * 1000.0));
                } else if (position < 10000.0) {
                    vlc->libvlc_media_player_set_time(_vlc, std::llround(position * 1000.0));
                } else {
                    // Large values come from callers that already speak milliseconds.
                    vlc->libvlc_media_player_set_time(_vlc, std::llround(position));
                }
            }
            return true;
        }
        if (cmd == QLatin1String("set-property")) {
            if (words.size() < 3) throw std::runtime_error("set_property needs a name and a value");
            _set_prop(vlc_word(words.at(1)), words.at(2));
            return true;
        }
        if (cmd == QLatin1String("video-add")) {
            const QString file = words.value(1).toString();
            if (!file.isEmpty() && _vlc_media && vlc) {
                // Read when the media is next opened; a load pipeline that needs the track at
                // once builds the media with its options (CD+G pairs do).
                const QByteArray option = (QStringLiteral(":sub-file=") + file).toUtf8();
                vlc->libvlc_media_add_option(_vlc_media, option.constData());
                console_log(QStringLiteral("[VLC] slave/sub: ") + file);
            }
            return true;
        }
        if (cmd == QLatin1String("video-remove")) return true;
        return {};
    } catch (const std::exception& e) {
        console_log(QStringLiteral("[VLC] command ") + words.first().toString() +
                    QStringLiteral(": ") + QString::fromUtf8(e.what()));
        return {};
    }
}

void LibVlcModePlayer::_command_noreply(const QVariantList& words) {
    (void)command(words);
}

void LibVlcModePlayer::terminate() {
    _alive = false;
    const LibVlcApi* vlc = libvlc_api();
    if (!vlc) return;
    if (_vlc) {
        if (_events_attached) {
            libvlc_event_manager_t* events = vlc->libvlc_media_player_event_manager(_vlc);
            if (events) {
                vlc->libvlc_event_detach(events, libvlc_MediaPlayerTimeChanged,
                                         &LibVlcModePlayer::_on_vlc_event, this);
                vlc->libvlc_event_detach(events, libvlc_MediaPlayerPlaying,
                                         &LibVlcModePlayer::_on_vlc_event, this);
            }
            _events_attached = false;
        }
        _audio.detach();
        vlc->libvlc_media_player_stop(_vlc);
        vlc->libvlc_media_player_release(_vlc);
        _vlc = nullptr;
    }
    if (_vlc_media) {
        vlc->libvlc_media_release(_vlc_media);
        _vlc_media = nullptr;
    }
    if (_vlc_instance) {
        vlc->libvlc_release(_vlc_instance);
        _vlc_instance = nullptr;
    }
}

// --- properties ---

QVariant LibVlcModePlayer::_get_prop(const QString& key) {
    const LibVlcApi* vlc = libvlc_api();
    if (!vlc || !_vlc) return {};
    if (key == QLatin1String("volume")) {
        const int volume = vlc->libvlc_audio_get_volume(_vlc);
        return volume < 0 ? 100.0 : static_cast<double>(volume);
    }
    if (key == QLatin1String("pause"))
        return _pause_when_playing.load() || vlc->libvlc_media_player_is_playing(_vlc) == 0;
    if (key == QLatin1String("time-pos")) {
        std::int64_t ms = vlc->libvlc_media_player_get_time(_vlc);
        if (ms < 0 && vlc->libvlc_media_player_get_state(_vlc) == libvlc_Ended)
            ms = _last_time_ms.load();
        if (ms < 0) return {};
        return static_cast<double>(ms) / 1000.0;
    }
    if (key == QLatin1String("duration")) {
        std::int64_t ms = vlc->libvlc_media_player_get_length(_vlc);
        if (ms <= 0 && _vlc_media && vlc->libvlc_media_player_get_state(_vlc) == libvlc_Ended)
            ms = vlc->libvlc_media_get_duration(_vlc_media);
        if (ms <= 0) return {};
        return static_cast<double>(ms) / 1000.0;
    }
    if (key == QLatin1String("speed")) {
        const float rate = vlc->libvlc_media_player_get_rate(_vlc);
        return std::isfinite(rate) && rate > 0.0f ? static_cast<double>(rate) : 1.0;
    }
    if (key == QLatin1String("fullscreen")) return vlc->libvlc_get_fullscreen(_vlc) != 0;
    if (key == QLatin1String("ab-loop-a"))
        return _ab_a ? QVariant(*_ab_a) : QVariant(QStringLiteral("no"));
    if (key == QLatin1String("ab-loop-b"))
        return _ab_b ? QVariant(*_ab_b) : QVariant(QStringLiteral("no"));
    return _props.value(key);
}

void LibVlcModePlayer::_set_prop(const QString& key, const QVariant& value) {
    const LibVlcApi* vlc = libvlc_api();
    if (!vlc || !_vlc) return;
    try {
        if (key == QLatin1String("volume")) {
            const int volume =
                static_cast<int>(std::lround(std::clamp(vlc_number_value(value), 0.0, 150.0)));
            _audio.keep_volume(volume);
            vlc->libvlc_audio_set_volume(_vlc, volume);
        } else if (key == QLatin1String("pause")) {
            const bool paused = vlc_flag_value(value);
            const libvlc_state_t state = vlc->libvlc_media_player_get_state(_vlc);
            if (paused && (state == libvlc_Opening || state == libvlc_Buffering)) {
                _pause_when_playing.store(true);
            } else {
                _pause_when_playing.store(false);
                vlc->libvlc_media_player_set_pause(_vlc, paused ? 1 : 0);
            }
        } else if (key == QLatin1String("time-pos")) {
            vlc->libvlc_media_player_set_time(_vlc, std::llround(vlc_number_value(value) * 1000.0));
        } else if (key == QLatin1String("speed")) {
            double rate = value.isValid() ? vlc_number_value(value) : 0.0;
            if (rate == 0.0) rate = 1.0;
            vlc->libvlc_media_player_set_rate(_vlc, static_cast<float>(rate));
        } else if (key == QLatin1String("fullscreen")) {
            vlc->libvlc_set_fullscreen(_vlc, vlc_flag_value(value) ? 1 : 0);
        } else if (key == QLatin1String("ab-loop-a") || key == QLatin1String("ab-loop-b")) {
            std::optional<double> point;
            const QString text = value.toString().trimmed().toLower();
            if (value.isValid() && !text.isEmpty() && text != QLatin1String("no"))
                point = vlc_number_value(value);
            (key == QLatin1String("ab-loop-a") ? _ab_a : _ab_b) = point;
        } else {
            _props.insert(key, value);
        }
    } catch (const std::exception& e) {
        console_log(QStringLiteral("[VLC] set ") + key + QStringLiteral(": ") +
                    QString::fromUtf8(e.what()));
    }
}

QVariant LibVlcModePlayer::get(const QString& name) {
    return _get_prop(vlc_word(name));
}

void LibVlcModePlayer::set(const QString& name, const QVariant& value) {
    _set_prop(vlc_word(name), value);
}

bool LibVlcModePlayer::item_ended(bool) {
    const LibVlcApi* vlc = libvlc_api();
    return vlc && _vlc && vlc->libvlc_media_player_get_state(_vlc) == libvlc_Ended;
}

double LibVlcModePlayer::volume() {
    const QVariant v = _get_prop(QStringLiteral("volume"));
    return v.isValid() ? v.toDouble() : 100.0;
}

void LibVlcModePlayer::set_volume(double percent) {
    _set_prop(QStringLiteral("volume"), percent);
}

bool LibVlcModePlayer::pause() {
    const QVariant v = _get_prop(QStringLiteral("pause"));
    return v.isValid() ? v.toBool() : true;
}

void LibVlcModePlayer::set_pause(bool paused) {
    _set_prop(QStringLiteral("pause"), paused);
}

std::optional<double> LibVlcModePlayer::time_pos() {
    const QVariant v = _get_prop(QStringLiteral("time-pos"));
    return v.isValid() ? std::optional<double>(v.toDouble()) : std::nullopt;
}

void LibVlcModePlayer::set_time_pos(double seconds) {
    _set_prop(QStringLiteral("time-pos"), seconds);
}

std::optional<double> LibVlcModePlayer::duration() {
    const QVariant v = _get_prop(QStringLiteral("duration"));
    return v.isValid() ? std::optional<double>(v.toDouble()) : std::nullopt;
}

double LibVlcModePlayer::speed() {
    const QVariant v = _get_prop(QStringLiteral("speed"));
    return v.isValid() ? v.toDouble() : 1.0;
}

void LibVlcModePlayer::set_speed(double speed) {
    _set_prop(QStringLiteral("speed"), speed);
}

bool LibVlcModePlayer::fullscreen() {
    const QVariant v = _get_prop(QStringLiteral("fullscreen"));
    return v.isValid() && v.toBool();
}

void LibVlcModePlayer::set_fullscreen(bool on) {
    _set_prop(QStringLiteral("fullscreen"), on);
}

QVariant LibVlcModePlayer::ab_loop_a() {
    return _get_prop(QStringLiteral("ab-loop-a"));
}

void LibVlcModePlayer::set_ab_loop_a(const QVariant& value) {
    _set_prop(QStringLiteral("ab-loop-a"), value);
}

QVariant LibVlcModePlayer::ab_loop_b() {
    return _get_prop(QStringLiteral("ab-loop-b"));
}

void LibVlcModePlayer::set_ab_loop_b(const QVariant& value) {
    _set_prop(QStringLiteral("ab-loop-b"), value);
}

} // namespace morvelin
