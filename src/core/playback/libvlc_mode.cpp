/*
 * Translates mpv-style commands and property names into calls on the libvlc engine held by the
 * base class. Commands go through command(), and property access, including the base class
 * accessors, ends in _read() and _write(), which send engine-backed keys to libvlc and keep the
 * rest in a map. Loading a path builds a libvlc media and hands it to play_vlc_media(), which
 * swaps out the old item and starts the new one. The constructor starts the engine, so a
 * constructed object is ready for play().
 */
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
    // An empty setting is skipped because the test would shrink to a lone slash, which nearly
    // every path or link contains.
    if (!domain.isEmpty() && lower.contains(domain + QLatin1Char('/'))) return true;
    if (!short_host.isEmpty() && lower.contains(short_host + QLatin1Char('/'))) return true;
    const QStringList stream_hosts = settings::video_site_stream_hosts();
    return std::any_of(stream_hosts.begin(), stream_hosts.end(), [&](const QString& host) {
        // A blank host is passed over, since contains() with an empty string is true for every
        // path.
        return !host.trimmed().isEmpty() && lower.contains(host.trimmed().toLower());
    });
}

LibVlcModePlayer::LibVlcModePlayer(const std::optional<QString>& wid, const PlayerOptions& options)
    : _wid(wid), _options(options) {
    try {
        _start();
    } catch (...) {
        // A constructor that throws does not run its own class's destructor, so the engine is
        // ended here. The base destructor ends it again, which does nothing more because the
        // pointers are null by then.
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
    const QVariant video = option_value(_options, QStringLiteral("video"));
    const QString vo = option_value(_options, QStringLiteral("vo")).toString().toLower();
    // An absent option is an invalid QVariant whose toBool() is false, so validity and type are
    // checked first; otherwise leaving out "video" would turn the picture off.
    _audio_only = (video.isValid() && video.typeId() == QMetaType::Bool && !video.toBool()) ||
                  vo == QLatin1String("null") || vo == QLatin1String("no");

    std::vector<const char*> args{"--intf",   "dummy",      "--no-video-title-show", "--quiet",
                                  "--no-osd", "--no-stats", "--no-snapshot-preview"};
    // These must be in the list before _start_engine(), because libvlc takes its arguments when
    // the instance is made.
    if (_audio_only) args.insert(args.end(), {"--no-video", "--vout", "dummy"});
    _start_engine(args);

    if (_wid && !_audio_only) {
        QString error;
        // A failed embed is logged and startup goes on; a missing engine has already thrown in
        // _start_engine().
        if (!_embed(*_wid, &error)) console_log(QStringLiteral("[VLC] embed wid: ") + error);
    }
    _alive = true;
    console_log(_audio_only ? QStringLiteral("[VLC] player ready (audio-only)")
                            : QStringLiteral("[VLC] player ready"));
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
    if (!libvlc_api() || !vlc_media_player()) return;
    QString error;
    libvlc_media_t* media = libvlc_media_for_source(vlc_instance(), path, &error);
    if (!media) {
        console_log(QStringLiteral("[VLC] play: ") + error);
        return;
    }
    // play_vlc_media() takes over the media reference, and releases it itself when there is no
    // player, so it must not be released here even when playback fails to start.
    if (!play_vlc_media(media))
        console_log(QStringLiteral("[VLC] play: ") +
                    libvlc_error_text(QStringLiteral("libvlc did not start playback")));
}

void LibVlcModePlayer::stop() {
    command({QStringLiteral("stop")});
}

void LibVlcModePlayer::seek(double position, const QString& mode) {
    command({QStringLiteral("seek"), position, mode});
}

void LibVlcModePlayer::seek_fast(double position, const QString& mode) {
    // The reply is dropped, but the command still runs to its end on the calling thread.
    _command_noreply({QStringLiteral("seek"), position, mode});
}

void LibVlcModePlayer::set_prop_fast(const QString& name, const QVariant& value) {
    _command_noreply({QStringLiteral("set_property"), name, value});
}

// A true result means the word was recognised, not that it worked: a loadfile that play() refuses
// still returns true. Unknown words and caught exceptions give an invalid QVariant.
QVariant LibVlcModePlayer::command(const QVariantList& words) {
    if (words.isEmpty()) return {};
    const QString cmd = vlc_word(words.first());
    try {
        if (cmd == QLatin1String("loadfile") || cmd == QLatin1String("load") ||
            cmd == QLatin1String("load-file")) {
            play(words.value(1).toString());
            return true;
        }
        if (cmd == QLatin1String("stop") || cmd == QLatin1String("quit")) {
            // "quit" stops the item just as "stop" does; the engine stays up and the media stays
            // set.
            _stop_item();
            return true;
        }
        if (cmd == QLatin1String("seek")) {
            if (words.size() < 2) throw std::runtime_error("no position");
            double position = vlc_number_value(words.at(1));
            // A missing mode reads as empty text and so means absolute. With the item at 62.5 s, a
            // relative seek of -5 goes to 57.5.
            if (words.value(2).toString().trimmed().toLower().startsWith(QLatin1String("rel"))) {
                const auto now = _time_seconds();
                position += now ? *now : _last_reported_seconds().value_or(0.0);
            }
            // Every position is seconds, however large: a three-hour mix has 10800 of them.
            _set_time_seconds(position);
            return true;
        }
        if (cmd == QLatin1String("set-property")) {
            if (words.size() < 3) throw std::runtime_error("set_property needs a name and a value");
            _write(vlc_word(words.at(1)), words.at(2));
            return true;
        }
        if (cmd == QLatin1String("video-add")) {
            const QString file = words.value(1).toString();
            if (!file.isEmpty() && vlc_media() && libvlc_api()) {
                // Read when the media is next opened; a load pipeline that needs the track at
                // once builds the media with its options (CD+G pairs do).
                const QByteArray option = (QStringLiteral(":sub-file=") + file).toUtf8();
                libvlc_api()->libvlc_media_add_option(vlc_media(), option.constData());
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

// --- properties ---

QVariant LibVlcModePlayer::_read(const QString& key) {
    // Without a player even the stored properties read as invalid, and accessors such as volume()
    // and pause() then use their defaults.
    if (!libvlc_api() || !vlc_media_player()) return {};
    if (key == QLatin1String("volume")) return static_cast<double>(_engine_volume().value_or(100));
    if (key == QLatin1String("pause")) {
        // The order matters: a pause held back until the item plays comes first, then one sent but
        // not yet reached, then the engine's own state. Asking the engine first would briefly show
        // the old state after a change.
        if (_pause_waiting()) return true;
        if (const std::optional<bool> sent = _pause_in_flight()) return *sent;
        return !_playing();
    }
    if (key == QLatin1String("time-pos")) {
        // libvlc stops reporting a little before the end, and the end-of-track rule needs a
        // position once the item has ended.
        auto seconds = _time_seconds();
        if (!seconds && _ended()) seconds = _last_reported_seconds();
        return seconds ? QVariant(*seconds) : QVariant();
    }
    if (key == QLatin1String("duration")) {
        auto seconds = _length_seconds();
        if (!seconds && _ended()) seconds = _media_length_seconds();
        return seconds ? QVariant(*seconds) : QVariant();
    }
    if (key == QLatin1String("speed")) return _rate();
    if (key == QLatin1String("fullscreen")) return _engine_fullscreen();
    if (key == QLatin1String("ab-loop-a"))
        return _ab_a ? QVariant(*_ab_a) : QVariant(QStringLiteral("no"));
    if (key == QLatin1String("ab-loop-b"))
        return _ab_b ? QVariant(*_ab_b) : QVariant(QStringLiteral("no"));
    return _props.value(key);
}

void LibVlcModePlayer::_write(const QString& key, const QVariant& value) {
    if (!libvlc_api() || !vlc_media_player()) return;
    try {
        if (key == QLatin1String("volume")) {
            // Clamping before rounding keeps the value in int range: 175 becomes 150, -3 becomes 0
            // and 72.6 becomes 73.
            _set_engine_volume(
                static_cast<int>(std::lround(std::clamp(vlc_number_value(value), 0.0, 150.0))));
        } else if (key == QLatin1String("pause")) {
            // The request is not sent straight to the engine, because a pause asked for while the
            // item is opening has to wait until it plays.
            _request_pause(vlc_flag_value(value));
        } else if (key == QLatin1String("time-pos")) {
            _set_time_seconds(vlc_number_value(value));
        } else if (key == QLatin1String("speed")) {
            double rate = value.isValid() ? vlc_number_value(value) : 0.0;
            // A missing or zero speed means normal speed.
            if (rate == 0.0) rate = 1.0;
            _set_rate(rate);
        } else if (key == QLatin1String("fullscreen")) {
            _set_engine_fullscreen(vlc_flag_value(value));
        } else if (key == QLatin1String("ab-loop-a") || key == QLatin1String("ab-loop-b")) {
            std::optional<double> point;
            // An invalid value, empty text or "no" clears the point; "12.5" sets 12.5 seconds.
            // Text that is not a number throws before the assignment, so the earlier point stays.
            const QString text = value.toString().trimmed().toLower();
            if (value.isValid() && !text.isEmpty() && text != QLatin1String("no"))
                point = vlc_number_value(value);
            (key == QLatin1String("ab-loop-a") ? _ab_a : _ab_b) = point;
        } else {
            _props.insert(key, value);
        }
    } catch (const std::exception& e) {
        // Conversion errors end here, so a setter given a bad value logs it and leaves the
        // property as it was.
        console_log(QStringLiteral("[VLC] set ") + key + QStringLiteral(": ") +
                    QString::fromUtf8(e.what()));
    }
}

} // namespace morvelin
