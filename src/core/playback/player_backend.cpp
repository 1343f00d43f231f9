/*
 * Chooses the engine behind a new player and gives players a default way to read several
 * properties in one go. create_player turns to the platform's engine only while no factory is
 * installed, so a factory affects just the players made after it was set. The default ask reads
 * nothing itself: its reads wait until answers is called.
 */
#include "core/playback/player_backend.h"

#include "core/discovery.h"
#include "core/log.h"

#include <stdexcept>
#include <utility>

#ifdef Q_OS_MACOS
#include "core/playback/vlc_player.h"
#else
#include "core/playback/mpv_player.h"
#endif

namespace morvelin {

QVariant option_value(const PlayerOptions& options, const QString& name) {
    for (const auto& [key, value] : options) {
        if (key == name) return value;
    }
    return {};
}

namespace {

class ReadsOnAnswer : public AskedReads {
public:
    ReadsOnAnswer(PlayerBackend* player, QStringList names)
        : _player(player), _names(std::move(names)) {}
    // A read that throws still adds an invalid value, so the answers stay in step with the names
    // asked.
    QVariantList answers() override {
        QVariantList values;
        for (const QString& name : _names) {
            try {
                values << _player->get(name);
            } catch (...) {
                values << QVariant();
            }
        }
        return values;
    }

private:
    PlayerBackend* _player;
    QStringList _names;
};

// Built on first use, so it exists even if a factory is installed during static initialization.
PlayerFactory& player_factory() {
    static PlayerFactory factory;
    return factory;
}
} // namespace

std::unique_ptr<AskedReads> PlayerBackend::ask(const QStringList& names) {
    return std::make_unique<ReadsOnAnswer>(this, names);
}

void set_player_factory(PlayerFactory factory) {
    player_factory() = std::move(factory);
}

std::unique_ptr<PlayerBackend> create_player(const std::optional<QString>& wid,
                                             const PlayerOptions& options, PlayerStart start) {
    // An installed factory is not told the start mode.
    if (const PlayerFactory& factory = player_factory()) return factory(wid, options);
#ifdef Q_OS_MACOS
    if (!tools().VLC_AVAILABLE)
        throw std::runtime_error("VLC is required on Mac. Install: brew install --cask vlc");
    console_log(QStringLiteral("[PLAYER] VLC embed wid=") + wid.value_or(QStringLiteral("none")));
    (void)start;
    return std::make_unique<VLCPlayer>(wid, options);
#else
    return std::make_unique<MPVPlayer>(wid, options, start);
#endif
}

} // namespace morvelin
