// Which layer each screen shows: the deck or twin frame, the background picture in audio mode,
// and the QR and camera overlays stacked above them.

#include "core/discovery.h"
#include "core/log.h"
#include "core/resources.h"
#include "core/scheduler.h"
#include "core/step_guards.h"
#include "screen/background_overlay.h"
#include "screen/camera_overlay.h"
#include "screen/dual_screen_manager.h"
#include "screen/dual_screen_support.h"
#include "screen/effect_video_overlay.h"
#include "screen/qr_overlay.h"
#include "screen/screen_window.h"

#include <QFileInfo>
#include <QFrame>
#include <QTimer>
#include <vector>

namespace morvelin {

using dual_screen::failure_text;
using dual_screen::flag_text;

namespace {

bool is_file(const QString& path) {
    return !path.isEmpty() && QFileInfo(path).isFile();
}

// Skips null and repeated widgets, so callers can offer optional hosts without checking them or
// their overlap.
void add_host(std::vector<QWidget*>& hosts, QWidget* widget) {
    if (widget && std::find(hosts.begin(), hosts.end(), widget) == hosts.end())
        hosts.push_back(widget);
}

} // namespace

// The chosen image comes first, then the configured default, then the bundled GIF. A chosen file
// that has since been deleted therefore falls through to the default, and no usable file at all
// gives nullopt.
std::optional<QString> DualScreenManager::_resolve_bg_path() const {
    for (const QString& candidate : {background_image, tools().DEFAULT_BACKGROUND_IMAGE,
                                     resource_path(QStringLiteral("imagen.gif"))}) {
        if (is_file(candidate)) return candidate;
    }
    return std::nullopt;
}

void DualScreenManager::set_background(const QString& image_path) {
    crash_protect(this, "set_background", [&] {
        background_image = image_path;
        console_log(QStringLiteral("[BACKGROUND] Image set: ") + image_path);
        // If no candidate exists the given path is passed on, and the overlays then clear their
        // picture because it is not a file. An empty path with no fallback leaves them as they
        // are.
        const QString picture = _resolve_bg_path().value_or(image_path);
        if (picture.isEmpty()) return;
        for (AudioBackgroundOverlay* overlay : {bg_overlay.data(), mixer_bg_overlay.data()}) {
            if (!overlay) continue;
            // Guarded one by one, so a failure on the main screen's overlay still lets the mixer's
            // be updated.
            try {
                overlay->set_image(picture);
                overlay->_fit();
            } catch (...) {
                console_log(QStringLiteral("[BACKGROUND] overlay update: ") + failure_text());
            }
        }
    });
}

// Asking for the background with no usable picture counts as off, so the deck frames are shown and
// not a black area.
void DualScreenManager::show_audio_background(bool visible) {
    const std::optional<QString> picture = _resolve_bg_path();
    const bool on = visible && picture.has_value();
    // Set before any layering, since _update_layering, _update_mixer_layering and _raise_audio_bg
    // choose their branch by it.
    _audio_bg_on = on;
    // Off, the layering below shows the frames it keeps: showing all four first would map two
    // native windows only to unmap them again, each a wait on the X server.
    try {
        if (on)
            for (QFrame* frame : {video_widget_a.data(), video_widget_b.data(),
                                  mixer_widget_a.data(), mixer_widget_b.data()}) {
                if (frame) frame->hide();
            }
    } catch (...) {
        console_log(QStringLiteral("[BG OVERLAY] widgets: ") + failure_text());
    }
    try {
        for (AudioBackgroundOverlay* overlay : {bg_overlay.data(), mixer_bg_overlay.data()}) {
            if (!overlay) continue;
            if (on) {
                // Setting the path already shown does not reload it, so a running GIF does not
                // start over.
                overlay->set_image(*picture);
                overlay->show_bg();
            } else {
                overlay->hide_bg();
                overlay->lower();
            }
        }
    } catch (...) {
        console_log(QStringLiteral("[BG OVERLAY] show: ") + failure_text());
    }
    if (on) {
        // Repeated after the show to put right what other widgets' late shows and raises change.
        // If the background is off again by then, the call touches no frame.
        for (int ms : {50, 200})
            schedule(ms, this, [this] { _raise_audio_bg(); });
    } else {
        // Reads active_deck when it runs, not when it is made, so the delayed call follows the
        // deck active then. The preview is forced, which passes by the freeze and the
        // already-layered shortcut.
        auto restore = [this] {
            try {
                _update_layering();
                _update_mixer_layering(active_deck, true);
            } catch (...) {
                console_log(QStringLiteral("[BG OVERLAY] restore video: ") + failure_text());
            }
        };
        restore();
        // The preview may show the other deck by the time the re-layer falls due (PLAY in
        // PREVIEW): a change of either screen made since stands.
        schedule_guarded(40, this, {_screens_unchanged()}, restore);
    }
    _raise_top_overlays();
}

// Puts the audio-mode stack in place again: frames hidden, background shown, then the QR, cameras
// and clips above it. Both layering methods hand over to it while the background is on, so it has
// to bear being called repeatedly.
void DualScreenManager::_raise_audio_bg() {
    try {
        if (!_audio_bg_on) {
            // A delayed call may arrive after the background went off; the frames then belong to
            // the normal layering and just the cameras are raised.
            if (_camera_overlay_on) _raise_camera_overlays();
            return;
        }
        for (QFrame* frame : {video_widget_a.data(), video_widget_b.data(), mixer_widget_a.data(),
                              mixer_widget_b.data()}) {
            if (frame) frame->hide();
        }
        for (AudioBackgroundOverlay* overlay : {bg_overlay.data(), mixer_bg_overlay.data()}) {
            if (!overlay) continue;
            // A full-screen camera covers the whole area, so the background under it is hidden and
            // skips the refit.
            if (_camera_overlay_on && _camera_overlay_mode == QLatin1String("FULL")) {
                overlay->hide();
                overlay->lower();
                continue;
            }
            overlay->show();
            overlay->_fit();
            // With the small camera the background goes to the bottom and is still seen around it,
            // because the deck frames above are hidden.
            if (_camera_overlay_on)
                overlay->lower();
            else
                raise_under_effect_videos(overlay);
            overlay->update();
        }
        _raise_top_overlays();
        if (_camera_overlay_on) _raise_camera_overlays();
    } catch (...) {
        console_log(QStringLiteral("[BG OVERLAY] raise: ") + failure_text());
    }
}

// Runs from a repeating timer and several delays while a camera is on. An overlay that is running
// but hidden is shown again here, whereas _raise_top_overlays leaves hidden ones alone.
void DualScreenManager::_raise_camera_overlays() {
    try {
        std::vector<QWidget*> hosts;
        if (main_screen) {
            add_host(hosts, main_screen.get());
            add_host(hosts, main_screen->video_container);
        }
        add_host(hosts, mixer_preview_widget);
        if (mixer_preview_widget) add_host(hosts, mixer_preview_widget->parentWidget());
        // The backgrounds' parents are searched too, so a camera sharing a parent with one of them
        // is found even if the hosts above do not contain it.
        if (bg_overlay) add_host(hosts, bg_overlay->parentWidget());
        if (mixer_bg_overlay) add_host(hosts, mixer_bg_overlay->parentWidget());
        std::vector<CameraOverlayWidget*> seen;
        for (QWidget* host : hosts) {
            for (CameraOverlayWidget* camera : host->findChildren<CameraOverlayWidget*>()) {
                // findChildren searches the whole subtree and the hosts can be nested, so the same
                // camera may turn up under several of them; it is handled at its first appearance.
                if (std::find(seen.begin(), seen.end(), camera) != seen.end()) continue;
                seen.push_back(camera);
                if (!camera->isVisible() && !camera->is_running) continue;
                camera->_reposition();
                camera->show();
                raise_under_effect_videos(camera);
            }
        }
        // Around the small camera the deck is seen: a background picture that raised itself
        // (its own refit raises it) goes back under the frames.
        if (!_audio_bg_on && _camera_overlay_mode == QLatin1String("OVER")) {
            for (AudioBackgroundOverlay* overlay : {bg_overlay.data(), mixer_bg_overlay.data()})
                if (overlay) overlay->lower();
        }
    } catch (...) {
        console_log(QStringLiteral("[CAMERA] raise overlays: ") + failure_text());
    }
}

// The order of the raises is the stacking order: the QR first, then the cameras, and the effect
// clips last, so among widgets with one parent the clips end on top. Call it after a frame or
// background has been raised, or those would cover the overlays.
void DualScreenManager::_raise_top_overlays() {
    try {
        if (qr_overlay && qr_overlay->isVisible()) {
            qr_overlay->_reposition();
            raise_under_effect_videos(qr_overlay);
        }
        std::vector<QWidget*> hosts;
        if (main_screen) {
            add_host(hosts, main_screen.get());
            add_host(hosts, main_screen->video_container);
        }
        add_host(hosts, mixer_preview_widget);
        if (mixer_preview_widget) add_host(hosts, mixer_preview_widget->parentWidget());
        std::vector<CameraOverlayWidget*> seen;
        for (QWidget* host : hosts) {
            for (CameraOverlayWidget* camera : host->findChildren<CameraOverlayWidget*>()) {
                // Hidden cameras are passed over without being shown, so this can run after a
                // layering change without bringing back a stopped one.
                if (std::find(seen.begin(), seen.end(), camera) != seen.end() ||
                    !camera->isVisible())
                    continue;
                seen.push_back(camera);
                camera->_reposition();
                raise_under_effect_videos(camera);
            }
        }
        std::vector<EffectVideoOverlay*> clips;
        for (QWidget* host : hosts) {
            for (EffectVideoOverlay* clip : host->findChildren<EffectVideoOverlay*>()) {
                if (std::find(clips.begin(), clips.end(), clip) != clips.end() ||
                    !clip->isVisible())
                    continue;
                clips.push_back(clip);
                // A plain raise, not the helper used above, since the clips are the layer that
                // helper is meant to stay under.
                clip->raise();
            }
        }
    } catch (...) {
    }
}

// A blank mode means FULL. While inactive the stored mode is "OFF", so the comparisons with FULL
// and OVER elsewhere in the layering both fail.
void DualScreenManager::set_camera_overlay_active(bool active, const QString& mode_in) {
    try {
        QString mode = mode_in.trimmed().toUpper();
        if (mode.isEmpty()) mode = QStringLiteral("FULL");
        // Stored before the raising calls below, which read both values to decide what to hide or
        // lower.
        _camera_overlay_on = active;
        _camera_overlay_mode = active ? mode : QStringLiteral("OFF");
        console_log(QStringLiteral("[CAMERA] dual_screen overlay active=%1 mode=%2")
                        .arg(flag_text(active), _camera_overlay_mode));
        if (active) {
            for (AudioBackgroundOverlay* overlay : {bg_overlay.data(), mixer_bg_overlay.data()}) {
                if (!overlay) continue;
                // The small camera leaves the rest of the screen in view, so the background stays
                // shown but goes to the bottom; without audio mode the deck frames then cover it.
                if (mode == QLatin1String("FULL"))
                    overlay->hide();
                else
                    overlay->show();
                overlay->lower();
            }
            _raise_camera_overlays();
            try {
                // Created at the first activation that has a main screen, then stopped and started
                // again as cameras go off and on. Being a child of the main screen, it is deleted
                // with it.
                if (!_camera_stack_timer && main_screen) {
                    _camera_stack_timer = new QTimer(main_screen.get());
                    _camera_stack_timer->setInterval(120);
                    connect(_camera_stack_timer, &QTimer::timeout, this,
                            [this] { _raise_camera_overlays(); });
                }
                if (_camera_stack_timer && !_camera_stack_timer->isActive())
                    _camera_stack_timer->start();
            } catch (...) {
                console_log(QStringLiteral("[CAMERA] stack timer: ") + failure_text());
            }
            // These calls are not cancelled when the camera goes off; one that comes late acts on
            // cameras still visible or running.
            for (int ms : {30, 100, 300, 700})
                schedule(ms, this, [this] { _raise_camera_overlays(); });
        } else {
            if (_camera_stack_timer) _camera_stack_timer->stop();
            // The screen goes back to what was under the camera: the background in audio mode,
            // otherwise the active deck's frame.
            if (_audio_bg_on)
                _raise_audio_bg();
            else
                _update_layering();
        }
    } catch (...) {
        console_log(QStringLiteral("[CAMERA] set_camera_overlay_active: ") + failure_text());
    }
}

// Settles the main screen from _audio_bg_on and active_deck alone, so a caller changes those first
// and then calls this. Repeating it without a change gives the same layers.
void DualScreenManager::_update_layering() {
    crash_protect(this, "_update_layering", [&] {
        if (_audio_bg_on) {
            _raise_audio_bg();
            return;
        }
        if (bg_overlay) {
            bg_overlay->hide();
            bg_overlay->lower();
        }
        // Both frames are needed, as one is shown in exchange for the other. The new one is shown
        // and raised before the old one is hidden, so the bare parent does not appear between
        // them.
        if (video_widget_a && video_widget_b) {
            QFrame* shown = active_deck == 1 ? video_widget_a.data() : video_widget_b.data();
            QFrame* other = active_deck == 1 ? video_widget_b.data() : video_widget_a.data();
            shown->show();
            shown->raise();
            other->hide();
        }
        _raise_top_overlays();
    });
}

// The preview's counterpart of _update_layering, with its own deck and a freeze. `force` passes by
// the freeze and the already-layered shortcut, but not audio mode, which is tested first.
void DualScreenManager::_update_mixer_layering(int deck_num, bool force) {
    try {
        if (_audio_bg_on) {
            _raise_audio_bg();
            return;
        }
        if (mixer_bg_overlay) {
            mixer_bg_overlay->hide();
            mixer_bg_overlay->lower();
        }
        if (!mixer_widget_a || !mixer_widget_b) return;
        // While frozen, an unforced call leaves the preview's deck and player_mixer as they are,
        // unless a cut has been allowed.
        if (!force && _freeze_mixer_layer && !_xf_mixer_allow_cut) return;
        // A deck number other than 2 is treated as deck 1, so the preview always has a frame to
        // show.
        const int deck = deck_num == 2 ? 2 : 1;
        QFrame* shown = deck == 1 ? mixer_widget_a.data() : mixer_widget_b.data();
        QFrame* other = deck == 1 ? mixer_widget_b.data() : mixer_widget_a.data();
        // isVisibleTo asks whether the frame would be seen if its parent were, so a preview in a
        // hidden window still counts as layered. The native windows are then not shown and hidden
        // again for nothing.
        if (!force && mixer_active_deck == deck && shown->isVisibleTo(shown->parentWidget()) &&
            !other->isVisibleTo(other->parentWidget())) {
            _raise_top_overlays();
            return;
        }
        mixer_active_deck = deck;
        shown->show();
        shown->raise();
        other->hide();
        // Changed together with mixer_active_deck, so the preview's player matches the frame on
        // show.
        player_mixer = twin_player(deck);
        _raise_top_overlays();
    } catch (...) {
        console_log(QStringLiteral("[MIXER] layering: ") + failure_text());
    }
}

// Starting a freeze withdraws an earlier permission to cut through it; ending one leaves that flag
// alone.
void DualScreenManager::_set_freeze_mixer_layer(bool on) {
    _freeze_mixer_layer = on;
    if (on) _xf_mixer_allow_cut = false;
}

void DualScreenManager::_cut_transition(int deck_num) {
    active_deck = deck_num;
    _update_layering();
}

// With deck 1 active, a "cut" to 2 changes the main screen. A different transition type to 2
// leaves the main screen alone here, though the preview may still follow. Naming the active deck
// again with `force_mixer` just rebuilds its layers.
void DualScreenManager::switch_to_deck(int deck_num, const QString& transition_type,
                                       bool force_mixer) {
    crash_protect(this, "switch_to_deck", [&] {
        // Lives to the end of the lambda, so it spans the main-screen change and the preview
        // change together.
        const ScreenChangeScope counted(*this);
        if (deck_num != active_deck && transition_type == QLatin1String("cut")) {
            _cut_transition(deck_num);
        } else if (deck_num == active_deck && force_mixer) {
            active_deck = deck_num;
            _update_layering();
        }
        // A preview held on its own deck does not follow the main screen unless the caller forces
        // it.
        if (!_mixer_preview_override || force_mixer) {
            _update_mixer_layering(deck_num, force_mixer);
            _sync_mixer_to_deck(deck_num, force_mixer);
        }
    });
}

// Brings the preview's twin player in line with the deck's player. Pause is copied on each sync
// that gets that far, the position just on a forced one, so routine syncs do not make the twin
// seek.
void DualScreenManager::_sync_mixer_to_deck(int deck_num, bool force_reload) {
    crash_protect(this, "_sync_mixer_to_deck", [&] {
        // After a forced layering in switch_to_deck this unforced pass changes nothing: it finds
        // the deck in place or is held by the freeze.
        _update_mixer_layering(deck_num, false);
        PlayerBackend* player = deck_player(deck_num);
        PlayerBackend* twin = twin_player(deck_num);
        if (!player || !twin) return;
        try {
            // The twin only supplies a picture, so it is silenced. Each call to a player has its
            // own guard, and one that throws does not keep the later settings from being applied.
            twin->set_volume(0);
        } catch (...) {
        }
        try {
            twin->set_speed(1.0);
        } catch (...) {
        }
        // mpv holds its answers until it has opened the item; the twin sync follows it then.
        if (player->opening_item()) return;
        try {
            twin->set_pause(player->pause());
        } catch (...) {
        }
        if (force_reload) {
            try {
                // An unknown position counts as 0.0, which puts the twin at the start.
                twin->set_time_pos(player->time_pos().value_or(0.0));
            } catch (...) {
            }
        }
    });
}

// --- the tablet-link QR ---

void DualScreenManager::set_qr_url(const QString& url) {
    if (!qr_overlay) return;
    try {
        qr_overlay->set_url(url);
    } catch (...) {
        console_log(QStringLiteral("[QR] set_qr_url: ") + failure_text());
    }
}

// The answer tells whether the QR was put up, not whether the call worked: hiding it returns
// false, as do a missing overlay, an empty link and a failure.
bool DualScreenManager::show_qr(bool on) {
    if (!qr_overlay) return false;
    try {
        if (!on) {
            qr_overlay->hide_overlay();
            return false;
        }
        if (qr_overlay->url().isEmpty()) return false;
        // The overlay sits inside the screens, so they are brought up first when not visible;
        // otherwise the QR would be shown in a hidden parent.
        if (!is_visible) show();
        qr_overlay->show_overlay();
        raise_under_effect_videos(qr_overlay);
        return true;
    } catch (...) {
        console_log(QStringLiteral("[QR] show_qr: ") + failure_text());
        return false;
    }
}

// Asks the widget itself, so a QR inside a hidden window counts as not visible even after show_qr
// returned true.
bool DualScreenManager::is_qr_visible() const {
    return qr_overlay && qr_overlay->isVisible();
}

} // namespace morvelin
