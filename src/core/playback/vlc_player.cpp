/*
 * Carries out the player interface's calls and mpv command words on one libvlc player. The
 * constructor starts the engine, embeds it in the window if there is one, and sets the first
 * volume. After that, command sends loads and stops to their methods and property changes to
 * _write, while get passes a few names on to _read. A value that cannot be converted is handled
 * inside _write, so a bad one from a caller does not stop the player.
 */
#include "core/playback/vlc_player.h"

#include "core/log.h"

#include <QByteArray>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace morvelin {

// The option as a flag; none when it is absent or no flag.
static std::optional<bool> option_flag(const PlayerOptions& options, const char* name) {
    // The three-way result keeps "absent" apart from "off", which the comparisons in _start depend
    // on.
    const QVariant value = option_value(options, QLatin1String(name));
    if (!value.isValid()) return std::nullopt;
    try {
        return vlc_flag_value(value);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

VLCPlayer::VLCPlayer(const std::optional<QString>& wid, const PlayerOptions& options)
    : _wid(wid), _options(options) {
    // A constructor that throws never gets its destructor run, so a half-started engine has to be
    // ended here before the failure goes on to the caller.
    try {
        _start();
    } catch (...) {
        terminate();
        throw;
    }
}

VLCPlayer::~VLCPlayer() {
    // An exception leaving a destructor would end the whole program, so it is swallowed.
    try {
        terminate();
    } catch (...) {
    }
}

void VLCPlayer::_start() {
    // Only an explicit off counts for "video": when the option is absent, none == false does not
    // hold and the picture stays on.
    const bool no_video = option_value(_options, QStringLiteral("vo")).toString().toLower() ==
                              QLatin1String("null") ||
                          option_flag(_options, "video") == false;
    _no_audio = option_flag(_options, "no_audio") == true || option_flag(_options, "mute") == true;

    std::vector<const char*> args{"--no-video-title-show", "--quiet", "--no-osd",
                                  "--network-caching=1000", "--file-caching=300"};
    if (no_video) args.insert(args.end(), {"--no-video", "--vout=none"});
    if (_no_audio) args.insert(args.end(), {"--no-audio", "--aout=none"});
    _start_engine(args);

    const QString wid_text = _wid.value_or(QStringLiteral("none"));
    // A failed embed is logged and the start goes on, as the player can still give sound.
    if (_wid) {
        QString error;
        if (_embed(*_wid, &error))
            console_log(QStringLiteral("[VLC] embedded into wid=") + wid_text);
        else
            console_log(QStringLiteral("[VLC] embed failed (audio still works): ") + error);
    }

    // Reached only if starting the engine did not throw; play does nothing until this is set.
    _alive = true;
    if (_no_audio) {
        set_volume(0);
        _set_engine_mute(true);
        _set_engine_volume(0);
    } else {
        // A volume option of 0 counts as not given: mixer twins set their silence afterwards.
        const QVariant asked = option_value(_options, QStringLiteral("volume"));
        // A text such as "loud" fails the conversion and gives 100, while 35 stays 35.
        bool ok = false;
        const double volume = asked.toDouble(&ok);
        set_volume(asked.isValid() && ok && volume != 0.0 ? volume : 100.0);
    }
    console_log(QStringLiteral("[VLC] player ready wid=") + wid_text +
                QStringLiteral(" no_audio=") +
                (_no_audio ? QStringLiteral("true") : QStringLiteral("false")));
}

// --- operations ---

void VLCPlayer::play(const QString& path) {
    if (!_alive || !libvlc_api() || !vlc_media_player()) return;
    // Held over both making and starting the media, so no other holder of this lock can slip an
    // item in between.
    std::lock_guard<std::recursive_mutex> hold(_lock);
    QString error;
    // The media is made first: a refused location leaves the current item playing.
    libvlc_media_t* media = libvlc_media_for_source(vlc_instance(), path, &error);
    if (!media) {
        console_log(QStringLiteral("[VLC] load failed: ") + error);
        return;
    }
    if (!play_vlc_media(media))
        console_log(QStringLiteral("[VLC] load failed: ") +
                    libvlc_error_text(QStringLiteral("libvlc did not start playback")));
}

void VLCPlayer::stop() {
    _stop_item();
}

void VLCPlayer::seek(double position, const QString& mode) {
    (void)mode;
    set_time_pos(position);
}

// The result is invalid whatever the words are, and unknown words are passed over without a log
// line. A standard exception from any branch ends up in the log instead of reaching the caller.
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
            // Goes through _write so that a position given as text is converted and a bad one
            // logged. Words after the position are ignored: "seek", 30, "relative" goes to second
            // 30.
            _write(QStringLiteral("time-pos"), words.at(1));
        } else if (cmd == QLatin1String("set-property") || cmd == QLatin1String("set")) {
            // Word 1 is the name and word 2 the value; a shorter request changes nothing.
            if (words.size() >= 3) _write(vlc_word(words.at(1)), words.at(2));
        } else if (cmd == QLatin1String("video-add")) {
            const QString file = words.value(1).toString();
            // Keeps the media that is checked the same one that gets the option.
            std::lock_guard<std::recursive_mutex> hold(_lock);
            if (!vlc_media()) {
                console_log(
                    QStringLiteral("[VLC] video-add ignored (no media, use load_cdg_pair): ") +
                    file);
            } else if (!file.isEmpty() && QFileInfo(file).isFile()) {
                // The bytes need a named owner, because constData points into them during the
                // libvlc call.
                const QByteArray option = (QStringLiteral(":sub-file=") + file).toUtf8();
                libvlc_api()->libvlc_media_add_option(vlc_media(), option.constData());
                console_log(QStringLiteral("[VLC] video-add soft sub-file: ") + file);
            }
        }
    } catch (const std::exception& e) {
        console_log(QStringLiteral("[VLC] command ") + words.first().toString() +
                    QStringLiteral(": ") + QString::fromUtf8(e.what()));
    }
    return {};
}

// --- properties ---

QVariant VLCPlayer::_read(const QString& key) {
    const bool engine = libvlc_api() && vlc_media_player();
    // The engine's own volume comes first; the last one asked for stands in when the engine gives
    // none.
    if (key == QLatin1String("volume"))
        return static_cast<double>(_engine_volume().value_or(_volume));
    if (key == QLatin1String("pause")) {
        if (!engine) return true;
        // libvlc changes state some time after it is told to, so a pause or resume still under way
        // is answered before the state is looked at.
        if (const std::optional<bool> sent = _pause_in_flight()) return *sent;
        const libvlc_state_t state = _state();
        // An ended item is not in this list and so reads as unpaused, as do items being opened or
        // played.
        return state == libvlc_Paused || state == libvlc_Stopped || state == libvlc_NothingSpecial;
    }
    if (key == QLatin1String("time-pos")) return _time_seconds().value_or(0.0);
    if (key == QLatin1String("duration")) return _length_seconds().value_or(0.0);
    if (key == QLatin1String("speed")) return _rate();
    if (key == QLatin1String("fullscreen")) return _engine_fullscreen();
    return {};
}

QVariant VLCPlayer::get(const QString& name) {
    const QString key = vlc_word(name);
    // _read also answers speed and fullscreen, but those names are not let through here and give
    // an invalid value.
    if (key == QLatin1String("pause") || key == QLatin1String("volume") ||
        key == QLatin1String("time-pos") || key == QLatin1String("duration"))
        return _read(key);
    return {};
}

void VLCPlayer::_write(const QString& key, const QVariant& value) {
    const bool engine = libvlc_api() && vlc_media_player();
    if (key == QLatin1String("volume")) {
        try {
            // Converted before anything is stored, so a bad value leaves both volumes as they
            // were. The field keeps the number as asked while the engine gets a whole one from 0
            // to 100: 130 is kept as 130 and sent as 100, and 62.5 is sent as 63.
            _volume = vlc_number_value(value);
            _set_engine_volume(static_cast<int>(std::lround(std::clamp(_volume, 0.0, 100.0))));
        } catch (const std::exception& e) {
            console_log(QStringLiteral("[VLC] volume: ") + QString::fromUtf8(e.what()));
        }
        return;
    }
    if (key == QLatin1String("pause")) {
        try {
            // Converted ahead of the engine check, so a bad flag is logged even when there is no
            // engine.
            const bool paused = vlc_flag_value(value);
            if (!engine) return;
            // Lifting a pause does not start an item that is not running, so a stopped or ended
            // one is set going first. The pause flag is then sent in every case.
            if (!paused) {
                const libvlc_state_t state = _state();
                // libvlc ignores play on an ended item until it has been stopped.
                if (state == libvlc_Ended)
                    _restart_item();
                else if (state == libvlc_Stopped || state == libvlc_NothingSpecial)
                    _play_current();
            }
            _set_engine_pause(paused);
        } catch (const std::exception& e) {
            console_log(QStringLiteral("[VLC] pause: ") + QString::fromUtf8(e.what()));
        }
        return;
    }
    if (key == QLatin1String("time-pos")) {
        try {
            // A position before the start becomes 0, so -5 goes to the beginning.
            _set_time_seconds(std::max(0.0, vlc_number_value(value)));
        } catch (const std::exception& e) {
            console_log(QStringLiteral("[VLC] seek: ") + QString::fromUtf8(e.what()));
        }
        return;
    }
    if (key == QLatin1String("speed") || key == QLatin1String("fullscreen")) {
        // Unlike the properties above, a failure here is dropped without a log line.
        try {
            if (!engine) return;
            if (key == QLatin1String("speed"))
                _set_rate(vlc_number_value(value));
            else
                _set_engine_fullscreen(vlc_flag_value(value));
        } catch (const std::exception&) {
        }
        return;
    }
    // Names not matched here are ignored. Loop points are stored just as given, without
    // conversion.
    try {
        if (key == QLatin1String("mute")) {
            _set_engine_mute(vlc_flag_value(value));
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

} // namespace morvelin
