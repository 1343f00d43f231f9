// The operator hears, once and plainly, of a player that stopped on its own: a deck that will
// never sound must not read as ready.
#include "console/deck_widget.h"
#include "console/mainwindow.h"
#include "console/super_dj_widget.h"
#include "core/discovery.h"
#include "core/log.h"
#include "core/playback/player_backend.h"
#include "screen/dual_screen_manager.h"
#include "screen/effect_video_overlay.h"

#include <QStatusBar>

namespace morvelin {

namespace {

// Gathers one Look for each player the console holds, hands the batch to PlayerWatch::stopped and
// tells the operator about the roles it returns. A role string carries the identity all the way:
// it labels the Look, comes back from stopped, picks the advice in stopped_text and finds the deck
// panel to mark. A null player, or one whose alive() throws, counts as not running.
bool up(PlayerBackend* player) {
    try {
        return player && player->alive();
    } catch (...) {
        return false;
    }
}

// The role is also the key that stopped_text and _watch_players compare against, so build it here
// rather than spelling it out again elsewhere.
QString deck_role(int deck) {
    return QStringLiteral("Deck %1").arg(deck);
}
QString twin_role(int deck) {
    return QStringLiteral("Mixer preview of Deck %1").arg(deck);
}
const QString k_effects_role = QStringLiteral("Sound effects");
QString overlay_role(const QString& screen) {
    return QStringLiteral("Effect video (%1)").arg(screen);
}

// What the operator reads in the status bar: what stopped, and what to do about it.
QString stopped_text(const QString& role) {
    for (int deck : {1, 2}) {
        if (role == deck_role(deck))
            return QStringLiteral("Deck %1: its player has stopped, so this deck cannot play. "
                                  "Close the console and start it again to play on Deck %1.")
                .arg(deck);
        if (role == twin_role(deck))
            return QStringLiteral("Mixer preview of Deck %1: its player has stopped; the deck "
                                  "still plays. Close the console and start it again to see it.")
                .arg(deck);
    }
    if (role == k_effects_role)
        return QStringLiteral("Sound effects: the player has stopped; it starts again with the "
                              "next effect.");
    // Overlay roles match none of the tests above and end here, with the screen name kept in the
    // text.
    return role + QStringLiteral(": the player has stopped; it starts again with the next clip.");
}

} // namespace

void MainWindow::_watch_players() {
    if (!_player_watch || !tools().MPV_AVAILABLE) return;
    std::vector<PlayerWatch::Look> looks;
    if (DualScreenManager* ds = dual_screen.get()) {
        for (int deck : {1, 2}) {
            PlayerBackend* player = ds->deck_player(deck);
            // The last field is true for decks and their previews, whose advice is to restart the
            // console, and false for effect players, which start again with the next effect or
            // clip.
            looks.push_back({deck_role(deck), player, up(player), true});
        }
        if (ds->mixer_preview_widget) {
            for (int deck : {1, 2}) {
                PlayerBackend* twin = ds->twin_player(deck);
                looks.push_back({twin_role(deck), twin, up(twin), true});
            }
        }
    }
    if (super_dj) {
        PlayerBackend* effects = super_dj->effect_player.get();
        looks.push_back({k_effects_role, effects, up(effects), false});
        for (const QPointer<EffectVideoOverlay>& overlay : super_dj->fx_video_overlays) {
            if (!overlay) continue;
            PlayerBackend* player = overlay->_player.get();
            looks.push_back({overlay_role(overlay->role), player, up(player), false});
        }
    }
    QStringList told;
    for (const QString& role : _player_watch->stopped(looks)) {
        const QString text = stopped_text(role);
        console_log(QStringLiteral("[PLAYER] ") + text);
        told << text;
        // Roles are compared whole, so "Deck 2" marks panel 2 while "Mixer preview of Deck 2"
        // marks none.
        for (int deck : {1, 2}) {
            if (role != deck_role(deck)) continue;
            if (DeckWidget* panel = deck_panel(deck))
                panel->show_player_note(
                    QStringLiteral("PLAYER STOPPED — restart the console to play this deck"));
        }
    }
    // showMessage replaces the current text, so several stops are joined into one message.
    if (!told.isEmpty() && status) status->showMessage(told.join(QLatin1Char(' ')));
}

} // namespace morvelin
