#include "core/playback/vlc_player.h"

#include "core/log.h"
#include "core/playback/libvlc_mode.h"

#include <QByteArray>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace morvelin {

static bool option_is_true(const PlayerOptions& options, const char* name) {
    const QVariant value = option_value(options, QLatin1String(name));
    if (!value.isValid()) return false;
    try {
        return vlc_flag_value(value);
    } catch (const std::exception&) {
        return false;
    }
}

static bool option_is_false(const PlayerOptions& options, const char* name) {
    const QVariant value = option_value(options, QLatin1String(name));
    if (!value.isValid()) return false;
    try {
        return !vlc_flag_value(value);
    } catch (const std::exception&) {
        return false;
    }
}

VLCPlayer::VLCPlayer(const std::optional<QString>& wid, const PlayerOptions& options)
    : _wid(wid), _options(options) {
    try {
        _start();
    } catch (...) {
        terminate();
        throw;
    }
}

VLCPlayer::~VLCPlayer() {
    try {
        terminate();
    } catch (...) {
    }
}

void VLCPlayer::_start() {
    const LibVlcApi* vlc = libvlc_api();
    if (!vlc) throw std::runtime_error("libvlc is not loaded");
    const bool no_video = option_value(_options, QStringLiteral("vo")).toString().toLower() ==
                              QLatin1String("null") ||
                          option_is_false(_options, "video");
    _no_audio = option_is_true(_options, "no_audio") || option_is_true(_options, "mute");

    std::vector<const char*> args{"--no-video-title-show", "--quiet", "--no-osd",
                                  "--network-caching=1000", "--file-caching=300"};
    if (no_video) args.insert(args.end(), {"--no-video", "--vout=none"});
    if (_no_audio) args.insert(args.end(), {"--no-audio", "--aout=none"});
    _instance = vlc->libvlc_new(static_cast<int>(args.size()), args.data());
    if (!_instance) _instance = vlc->libvlc_new(0, nullptr);
    if (!_instance)
        throw std::runtime_error(
            libvlc_error_text(QStringLiteral("libvlc instance could not be made")).toStdString());
    _player = vlc->libvlc_media_player_new(_instance);
    if (!_player)
        throw std::runtime_error(
            libvlc_error_text(QStringLiteral("libvlc media player could not be made"))
                .toStdString());

    _audio.attach(_player);
    const QString wid_text = _wid.value_or(QStringLiteral("none"));
    if (_wid) {
        bool ok = false;
        const qulonglong handle = _wid->toULongLong(&ok);
        if (ok) {
#if defined(Q_OS_MACOS)
            vlc->libvlc_media_player_set_nsobject(_player, reinterpret_cast<void*>(handle));
#elif defined(Q_OS_WIN)
            vlc->libvlc_media_player_set_hwnd(_player, reinterpret_cast<void*>(handle));
#else
            vlc->libvlc_media_player_set_xwindow(_player, static_cast<uint32_t>(handle));
#endif
            console_log(QStringLiteral("[VLC] embedded into wid=") + wid_text);
        } else {
            console_log(
                QStringLiteral("[VLC] embed failed (audio still works): not a window id: ") +
                _wid->left(40));
        }
    }

    _alive = true;
    if (_no_audio) {
        set_volume(0);
        _audio.keep_mute(true);
        vlc->libvlc_audio_set_mute(_player, 1);
        vlc->libvlc_audio_set_volume(_player, 0);
    } else {
        // A volume option of 0 counts as not given: mixer twins set their silence afterwards.
        const QVariant asked = option_value(_options, QStringLiteral("volume"));
        bool ok = false;
        const double volume = asked.toDouble(&ok);
        set_volume(asked.isValid() && ok && volume != 0.0 ? volume : 100.0);
    }
    console_log(QStringLiteral("[VLC] player ready wid=") + wid_text +
                QStringLiteral(" no_audio=") +
                (_no_audio ? QStringLiteral("true") : QStringLiteral("false")));
}

libvlc_state_t VLCPlayer::_state() const {
    const LibVlcApi* vlc = libvlc_api();
    return vlc && _player ? vlc->libvlc_media_player_get_state(_player) : libvlc_NothingSpecial;
}

void VLCPlayer::set_vlc_media(libvlc_media_t* media) {
    std::lock_guard<std::recursive_mutex> hold(_lock);
    const LibVlcApi* vlc = libvlc_api();
    if (!vlc) return;
    if (_media && _media != media) vlc->libvlc_media_release(_media);
    _media = media;
}

// --- operations ---

void VLCPlayer::play(const QString& path) {
    const LibVlcApi* vlc = libvlc_api();
    if (!_alive || !vlc || !_player) return;
    std::lock_guard<std::recursive_mutex> hold(_lock);
    QString error;
    // The media is made first: a refused location leaves the current item playing.
    libvlc_media_t* media = libvlc_media_for_source(_instance, path, &error);
    if (!media) {
        console_log(QStringLiteral("[VLC] load failed: ") + error);
        return;
    }
    vlc->libvlc_media_player_stop(_player);
    vlc->libvlc_media_player_set_media(_player, media);
    set_vlc_media(media);
    if (vlc->libvlc_media_player_play(_player) != 0)
        console_log(QStringLiteral("[VLC] load failed: ") +
                    libvlc_error_text(QStringLiteral("libvlc did not start playback")));
}

void VLCPlayer::stop() {
    const LibVlcApi* vlc = libvlc_api();
    if (vlc && _player) vlc->libvlc_media_player_stop(_player);
}

void VLCPlayer::seek(double position, const QString& mode) {
    (void)mode;
    set_time_pos(position);
}

QVariant VLCPlayer::command(const QVariantList& words) {
    if (words.isEmpty()) return {};
    const QString cmd = vlc_word(words.first());
    try {
        if (cmd == QLatin1String("loadfile") || cmd == QLatin1String("load")) {
            play(words.value(1).toString());
        } else if (cmd == QLatin1String("stop") || cmd == QLatin1String("playlist-clear")) {
            stop();
        } else if (cmd == QLatin1String("seek")) {
            if (words.size() < 2) throw std::runtime_error("no position");
            _set_prop(QStringLiteral("time-pos"), words.at(1));
        } else if (cmd == QLatin1String("set-property") || cmd == QLatin1String("set")) {
            if (words.size() >= 3) _set_prop(vlc_word(words.at(1)), words.at(2));
        } else if (cmd == QLatin1String("video-add")) {
            const QString file = words.value(1).toString();
            std::lock_guard<std::recursive_mutex> hold(_lock);
            if (!_media) {
                console_log(
                    QStringLiteral("[VLC] video-add ignored (no media, use load_cdg_pair): ") +
                    file);
            } else if (!file.isEmpty() && QFileInfo(file).isFile()) {
                const QByteArray option = (QStringLiteral(":sub-file=") + file).toUtf8();
                libvlc_api()->libvlc_media_add_option(_media, option.constData());
                console_log(QStringLiteral("[VLC] video-add soft sub-file: ") + file);
            }
        }
    } catch (const std::exception& e) {
        console_log(QStringLiteral("[VLC] command ") + words.first().toString() +
                    QStringLiteral(": ") + QString::fromUtf8(e.what()));
    }
    return {};
}

void VLCPlayer::_command_noreply(const QVariantList& words) {
    (void)command(words);
}

void VLCPlayer::terminate() {
    _alive = false;
    const LibVlcApi* vlc = libvlc_api();
    if (!vlc) return;
    std::lock_guard<std::recursive_mutex> hold(_lock);
    if (_player) {
        _audio.detach();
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

// --- properties ---

void VLCPlayer::_set_prop(const QString& key, const QVariant& value) {
    const LibVlcApi* vlc = libvlc_api();
    if (key == QLatin1String("volume")) {
        try {
            _volume = vlc_number_value(value);
            const int volume = static_cast<int>(std::lround(std::clamp(_volume, 0.0, 100.0)));
            _audio.keep_volume(volume);
            if (vlc && _player) vlc->libvlc_audio_set_volume(_player, volume);
        } catch (const std::exception& e) {
            console_log(QStringLiteral("[VLC] volume: ") + QString::fromUtf8(e.what()));
        }
        return;
    }
    if (key == QLatin1String("pause")) {
        try {
            const bool paused = vlc_flag_value(value);
            if (!vlc || !_player) return;
            if (paused) {
                vlc->libvlc_media_player_set_pause(_player, 1);
                return;
            }
            const libvlc_state_t state = _state();
            if (state == libvlc_Ended) {
                // libvlc ignores play on an ended item until it has been stopped.
                vlc->libvlc_media_player_stop(_player);
                vlc->libvlc_media_player_play(_player);
            } else if (state == libvlc_Stopped || state == libvlc_NothingSpecial) {
                vlc->libvlc_media_player_play(_player);
            }
            vlc->libvlc_media_player_set_pause(_player, 0);
        } catch (const std::exception& e) {
            console_log(QStringLiteral("[VLC] pause: ") + QString::fromUtf8(e.what()));
        }
        return;
    }
    if (key == QLatin1String("time-pos")) {
        try {
            const double seconds = std::max(0.0, vlc_number_value(value));
            if (vlc && _player)
                vlc->libvlc_media_player_set_time(_player, std::llround(seconds * 1000.0));
        } catch (const std::exception& e) {
            console_log(QStringLiteral("[VLC] seek: ") + QString::fromUtf8(e.what()));
        }
        return;
    }
    if (key == QLatin1String("speed") || key == QLatin1String("fullscreen")) {
        try {
            if (!vlc || !_player) return;
            if (key == QLatin1String("speed"))
                vlc->libvlc_media_player_set_rate(_player,
                                                  static_cast<float>(vlc_number_value(value)));
            else
                vlc->libvlc_set_fullscreen(_player, vlc_flag_value(value) ? 1 : 0);
        } catch (const std::exception&) {
        }
        return;
    }
    try {
        if (key == QLatin1String("mute")) {
            const bool muted = vlc_flag_value(value);
            _audio.keep_mute(muted);
            if (vlc && _player) vlc->libvlc_audio_set_mute(_player, muted ? 1 : 0);
        } else if (key == QLatin1String("ab-loop-a")) {
            _ab_loop_a = value;
        } else if (key == QLatin1String("ab-loop-b")) {
            _ab_loop_b = value;
        }
    } catch (const std::exception& e) {
        console_log(QStringLiteral("[VLC] set_property ") + key + QStringLiteral(": ") +
                    QString::fromUtf8(e.what()));
    }
}

QVariant VLCPlayer::get(const QString& name) {
    const QString key = vlc_word(name);
    if (key == QLatin1String("pause")) return pause();
    if (key == QLatin1String("volume")) return volume();
    if (key == QLatin1String("time-pos")) return *time_pos();
    if (key == QLatin1String("duration")) return *duration();
    return {};
}

void VLCPlayer::set(const QString& name, const QVariant& value) {
    _set_prop(vlc_word(name), value);
}

bool VLCPlayer::item_ended(bool) {
    return _state() == libvlc_Ended;
}

double VLCPlayer::volume() {
    const LibVlcApi* vlc = libvlc_api();
    if (!vlc || !_player) return _volume;
    const int volume = vlc->libvlc_audio_get_volume(_player);
    return volume < 0 ? _volume : static_cast<double>(volume);
}

void VLCPlayer::set_volume(double percent) {
    _set_prop(QStringLiteral("volume"), percent);
}

bool VLCPlayer::pause() {
    if (!libvlc_api() || !_player) return true;
    const libvlc_state_t state = _state();
    return state == libvlc_Paused || state == libvlc_Stopped || state == libvlc_NothingSpecial;
}

void VLCPlayer::set_pause(bool paused) {
    _set_prop(QStringLiteral("pause"), paused);
}

std::optional<double> VLCPlayer::time_pos() {
    const LibVlcApi* vlc = libvlc_api();
    if (!vlc || !_player) return 0.0;
    const std::int64_t ms = vlc->libvlc_media_player_get_time(_player);
    return ms < 0 ? 0.0 : static_cast<double>(ms) / 1000.0;
}

void VLCPlayer::set_time_pos(double seconds) {
    _set_prop(QStringLiteral("time-pos"), seconds);
}

std::optional<double> VLCPlayer::duration() {
    const LibVlcApi* vlc = libvlc_api();
    if (!vlc || !_player) return 0.0;
    const std::int64_t ms = vlc->libvlc_media_player_get_length(_player);
    return ms <= 0 ? 0.0 : static_cast<double>(ms) / 1000.0;
}

double VLCPlayer::speed() {
    const LibVlcApi* vlc = libvlc_api();
    if (!vlc || !_player) return 1.0;
    const float rate = vlc->libvlc_media_player_get_rate(_player);
    return std::isfinite(rate) && rate > 0.0f ? static_cast<double>(rate) : 1.0;
}

void VLCPlayer::set_speed(double speed) {
    _set_prop(QStringLiteral("speed"), speed);
}

bool VLCPlayer::fullscreen() {
    const LibVlcApi* vlc = libvlc_api();
    return vlc && _player && vlc->libvlc_get_fullscreen(_player) != 0;
}

void VLCPlayer::set_fullscreen(bool on) {
    _set_prop(QStringLiteral("fullscreen"), on);
}

void VLCPlayer::set_ab_loop_a(const QVariant& value) {
    _set_prop(QStringLiteral("ab-loop-a"), value);
}

void VLCPlayer::set_ab_loop_b(const QVariant& value) {
    _set_prop(QStringLiteral("ab-loop-b"), value);
}

} // namespace morvelin
