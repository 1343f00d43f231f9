// The FX Zone's pictures on both screens: the video pads' clips and the camera modes. The panel
// finds the screens by walking up to the console window.

#include "console/mixer_widget.h"
#include "console/super_dj_widget.h"
#include "console/window_services.h"
#include "core/crash_guard.h"
#include "core/discovery.h"
#include "core/log.h"
#include "core/scheduler.h"
#include "screen/background_overlay.h"
#include "screen/camera_overlay.h"
#include "screen/dual_screen_manager.h"
#include "screen/effect_video_overlay.h"
#include "screen/screen_window.h"

#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <exception>
#include <limits>
#include <utility>

#include "screen/opencv_capture.h"

namespace morvelin {

namespace {

// Call this only inside a catch block: std::current_exception() is null anywhere else.
QString caught_text() {
    return describe_failure(std::current_exception()).text;
}

const QString k_mixer_role = QStringLiteral("mixer");
const QString k_external_role = QStringLiteral("external");

// Prefers the main screen's video container and falls back to the screen window itself. The result
// is null without screens or a main screen, and it is a borrowed pointer that the caller must not
// delete.
QWidget* output_container(DualScreenManager* screens) {
    if (!screens || !screens->main_screen) return nullptr;
    if (screens->main_screen->video_container) return screens->main_screen->video_container;
    return screens->main_screen.get();
}

// Null without a mixer, which the overlay builders below take as "no layer on this side".
QWidget* mixer_surface(MixerWidget* mixer) {
    return mixer ? mixer->get_video_preview_widget() : nullptr;
}

// A QPointer turns null when its overlay is destroyed but still counts as a list entry, so size()
// and isEmpty() can be relied on only after this has run.
template <typename T> void prune(QList<QPointer<T>>& list) {
    list.removeIf([](const QPointer<T>& item) { return item.isNull(); });
}

// Keeps the part after the last "::": "morvelin::MixerWidget" gives "MixerWidget", and a name
// without a namespace, such as "QWidget", comes back whole.
QString type_name(const QWidget* widget) {
    return QString::fromLatin1(widget->metaObject()->className()).section(QLatin1String("::"), -1);
}

// Overlays that are neither running nor visible are skipped, so a camera stopped in the meantime
// is not brought forward by a late timer from _start_camera.
void keep_camera_on_top(const QList<QPointer<CameraOverlayWidget>>& overlays) {
    for (const QPointer<CameraOverlayWidget>& overlay : overlays) {
        if (overlay && (overlay->is_running || overlay->isVisible())) overlay->_keep_on_top();
    }
}

} // namespace

// --- video effects ---

void SuperDJWidget::set_fx_video_parents(QWidget* mixer_widget, QWidget* external_widget) {
    // Replaces both video layers: the old overlays are ended and let go, then one is made for each
    // non-null host and warmed up. A side given as null stays without a layer until
    // _ensure_fx_video_overlays finds a host for it.
    _fx_video_mixer_host = mixer_widget;
    _fx_video_external_host = external_widget;
    for (const QPointer<EffectVideoOverlay>& overlay : fx_video_overlays) {
        if (!overlay) continue;
        // A terminate that throws is ignored so that deleteLater still runs for this overlay and
        // the loop reaches the next one.
        try {
            overlay->terminate();
        } catch (...) {
        }
        // Its native window would otherwise stay on the screen's stack for good.
        overlay->deleteLater();
    }
    // deleteLater takes effect only in the event loop, so these QPointers are still set here.
    // Without the clear, the dying overlays would be warmed up and played again.
    fx_video_overlays.clear();
    // The try block is per host, so a failure on one side is logged and the other side still gets
    // its layer.
    auto make = [this](QWidget* host, const QString& role, const char* done, const char* failed) {
        if (!host) return;
        try {
            auto* overlay = new EffectVideoOverlay(host, role);
            overlay->set_anchor(host);
            fx_video_overlays.append(overlay);
            console_log(QString::fromLatin1(done));
        } catch (...) {
            console_log(QString::fromLatin1(failed) + caught_text());
        }
    };
    make(mixer_widget, k_mixer_role, "[FX VIDEO] Mixer parent set", "[FX VIDEO] mixer parent: ");
    make(external_widget, k_external_role, "[FX VIDEO] External parent set",
         "[FX VIDEO] external parent: ");
    // Each overlay is warmed up at 200 ms and again at 600 ms. The lambda holds a QPointer and
    // tests it, because the overlay may be gone by then, for instance after another call of this
    // method.
    for (const QPointer<EffectVideoOverlay>& overlay : fx_video_overlays) {
        for (int ms : {200, 600})
            schedule(ms, overlay, [overlay] {
                if (overlay) overlay->warm_up();
            });
    }
}

// Fills in whichever layer is missing just before a clip plays. With both present it returns at
// once; otherwise it looks up the hosts through the console window and warms up the overlays that
// have not been warmed yet.
void SuperDJWidget::_ensure_fx_video_overlays() {
    prune(fx_video_overlays);
    if (fx_video_overlays.size() >= 2) return;
    QWidget* mixer_host = nullptr;
    QWidget* external_host = nullptr;
    if (auto* window = find_window_service<FxScreenHost>(parent(), 16)) {
        external_host = output_container(window->fx_dual_screen());
        mixer_host = mixer_surface(window->fx_mixer());
    }
    // The entries are dereferenced without a test because prune has just removed the null ones.
    auto has_role = [this](const QString& role) {
        for (const QPointer<EffectVideoOverlay>& overlay : fx_video_overlays)
            if (overlay->role == role) return true;
        return false;
    };
    auto make = [this, &has_role](QWidget* host, const QString& role, const char* failed) {
        // If only the mixer's overlay is left, has_role is true for "mixer" and just the external
        // one is made, so neither screen gets two layers.
        if (!host || has_role(role)) return;
        try {
            auto* overlay = new EffectVideoOverlay(host, role);
            overlay->set_anchor(host);
            // The mixer's layer comes first.
            if (role == k_mixer_role)
                fx_video_overlays.prepend(overlay);
            else
                fx_video_overlays.append(overlay);
        } catch (...) {
            console_log(QString::fromLatin1(failed) + caught_text());
        }
    };
    make(mixer_host, k_mixer_role, "[FX VIDEO] ensure mixer: ");
    make(external_host, k_external_role, "[FX VIDEO] ensure external: ");
    for (const QPointer<EffectVideoOverlay>& overlay : fx_video_overlays)
        if (!overlay->_warmed) overlay->warm_up();
}

// Puts the clip's picture on each layer. _trigger_effect starts the clip's sound separately
// through the effect player, so a missing overlay costs the picture but not the sound.
void SuperDJWidget::_play_video_effect(const QString& path, int volume) {
    try {
        if (!QFileInfo(path).isFile()) {
            console_log(QStringLiteral("[FX VIDEO] file missing: ") + path);
            return;
        }
        // The running clip is stopped before the list is refreshed and the new one starts, so a
        // second press replaces the picture.
        _stop_video_effects();
        _ensure_fx_video_overlays();
        if (fx_video_overlays.isEmpty()) {
            console_log(QStringLiteral("[FX VIDEO] No overlays"));
            return;
        }
        for (const QPointer<EffectVideoOverlay>& overlay : fx_video_overlays) {
            if (!overlay) continue;
            // Caught per overlay, so a screen that cannot play the clip leaves the other one
            // showing it.
            try {
                overlay->play_path(path, volume);
            } catch (...) {
                console_log(
                    QStringLiteral("[FX VIDEO] play %1: %2").arg(overlay->role, caught_text()));
            }
        }
    } catch (...) {
        console_log(QStringLiteral("[FX VIDEO] ") + caught_text());
    }
}

// The overlays stay in the list after stopping and are reused by the next clip.
void SuperDJWidget::_stop_video_effects() {
    for (const QPointer<EffectVideoOverlay>& overlay : fx_video_overlays) {
        if (!overlay) continue;
        try {
            overlay->stop_fx(true);
        } catch (...) {
            console_log(QStringLiteral("[FX VIDEO] stop: ") + caught_text());
        }
    }
}

// --- camera modes ---

void SuperDJWidget::_set_camera_mode(const QString& mode) {
    // Choosing the mode already on checks it again and runs the steps again.
    btn_cam_full->setChecked(mode == QLatin1String("FULL"));
    // The mode buttons form no exclusive group and a click has already toggled the one pressed, so
    // all three states are set here from the mode.
    btn_cam_over->setChecked(mode == QLatin1String("OVER"));
    btn_cam_off->setChecked(mode == QLatin1String("OFF"));
    current_camera_mode = mode;
    cam_status->setText(QStringLiteral("Camera: ") + mode);
    // Each choice of a mode allows one attempt at rebuilding missing overlays; _start_camera uses
    // it up.
    _camera_retry_left = true;
    if (mode == QLatin1String("OFF"))
        _stop_camera();
    else
        _start_camera(mode);
    // This comes after the start or stop because the screens are told whether a camera really
    // runs. FULL with no overlay running is passed on as false together with "FULL".
    try {
        auto* window = find_window_service<FxScreenHost>(parent(), 20);
        if (DualScreenManager* screens = window ? window->fx_dual_screen() : nullptr)
            screens->set_camera_overlay_active(mode != QLatin1String("OFF") && camera_running(),
                                               mode);
    } catch (...) {
        console_log(QStringLiteral("[CAMERA] notify dual_screen: ") + caught_text());
    }
    // Sent also when the camera did not open: listeners learn the chosen mode, not whether it
    // succeeded.
    Q_EMIT camera_mode_changed(mode);
    console_log(QString::fromUtf8("[SUPER DJ] Modo cámara: ") + mode);
}

// Makes sure overlays exist, opens the device on the first one, hands that capture to the others
// and shows those that run. Each early return leaves its reason in cam_status.
void SuperDJWidget::_start_camera(const QString& mode) {
    if (!tools().OPENCV_AVAILABLE) {
        console_log(QString::fromUtf8("[CAMERA] OpenCV no disponible — instala la biblioteca "
                                      "OpenCV (videoio) para ver la cámara"));
        cam_status->setText(QStringLiteral("Camera: OpenCV missing"));
        return;
    }
    prune(camera_overlays);
    if (camera_overlays.isEmpty()) _create_camera_overlays();
    if (camera_overlays.isEmpty()) {
        console_log(QString::fromUtf8("[CAMERA] No overlays (video parents not ready) — "
                                      "retrying setup"));
        // std::exchange clears the flag before the window's setup is called. A further
        // _start_camera before the next mode choice, such as the delayed one from
        // set_camera_parents, therefore cannot ask for the setup again.
        if (std::exchange(_camera_retry_left, false)) {
            if (auto* window = find_window_service<FxScreenHost>(parent(), 16))
                window->_setup_super_dj_camera();
            prune(camera_overlays);
        }
        if (camera_overlays.isEmpty()) {
            cam_status->setText(QStringLiteral("Camera: no video surface"));
            console_log(QString::fromUtf8("[CAMERA] Still no overlays — cannot show camera"));
            return;
        }
    }
    const bool over = mode == QLatin1String("OVER");
    // Anything other than OVER is shown as FULL.
    const QString shown_mode = over ? mode : QStringLiteral("FULL");
    // OVER is a fixed 300 by 200 picture at (10, 10); for FULL no size or position is set here.
    auto place = [over](CameraOverlayWidget* overlay) {
        if (!over) return;
        overlay->setFixedSize(300, 200);
        overlay->move(10, 10);
    };
    // Holds the first overlay's capture so that the others draw from the same open device, as many
    // cameras refuse to be opened twice.
    std::shared_ptr<cv::VideoCapture> shared;
    bool opened = false;
    // The loop walks a copy, so a change to camera_overlays during a start cannot upset the
    // indexes.
    const QList<QPointer<CameraOverlayWidget>> overlays = camera_overlays;
    for (qsizetype i = 0; i < overlays.size(); ++i) {
        CameraOverlayWidget* overlay = overlays[i];
        if (!overlay) continue;
        if (i == 0) {
            overlay->set_mode(shown_mode);
            place(overlay);
            if (overlay->start_camera(camera_index)) {
                shared = overlay->camera;
                opened = true;
            } else {
                console_log(QStringLiteral("[CAMERA] Primary overlay failed to open index=%1")
                                .arg(camera_index));
            }
        } else {
            overlay->set_mode(shown_mode);
            place(overlay);
            // With no capture to share, this overlay tries to open the device by itself.
            if (shared)
                overlay->start_camera(camera_index, shared);
            else
                overlay->start_camera(camera_index);
        }
        // A camera that could not be opened leaves its overlay hidden: shown, it would only
        // black out the screen under it.
        if (overlay->is_running) {
            overlay->show();
            overlay->raise();
        } else {
            overlay->hide();
        }
    }
    // Each overlay gets the whole list, itself included.
    for (const QPointer<CameraOverlayWidget>& overlay : overlays)
        if (overlay) overlay->_camera_siblings = camera_overlays;
    keep_camera_on_top(camera_overlays);
    // The raise is repeated at 50, 200 and 500 ms to get back above anything that came up
    // meanwhile. The lambda reads camera_overlays when it fires, so overlays rebuilt since then
    // are covered and destroyed ones are skipped.
    for (int ms : {50, 200, 500})
        schedule(ms, this, [this] { keep_camera_on_top(camera_overlays); });
    cam_status->setText(opened ? QStringLiteral("Camera: ") + mode
                               : QStringLiteral("Camera: open failed"));
}

bool SuperDJWidget::camera_running() const {
    for (const QPointer<CameraOverlayWidget>& overlay : camera_overlays)
        if (overlay && overlay->is_running) return true;
    return false;
}

// The overlays are stopped and hidden but kept, so the next _start_camera can reuse them. A
// failure on one is ignored so that the other is still stopped.
void SuperDJWidget::_stop_camera() {
    for (const QPointer<CameraOverlayWidget>& overlay : camera_overlays) {
        if (!overlay) continue;
        try {
            overlay->stop_camera();
            overlay->hide();
        } catch (...) {
        }
    }
}

// The mixer's overlay is appended first and so becomes index 0, the one that opens the device in
// _start_camera. Without a mixer surface the external overlay takes that part.
void SuperDJWidget::_create_camera_overlays() {
    auto* window = find_window_service<FxScreenHost>(parent(), std::numeric_limits<int>::max());
    if (!window) return;
    if (QWidget* host = mixer_surface(window->fx_mixer())) {
        camera_overlays.append(new CameraOverlayWidget(host, QStringLiteral("FULL")));
        console_log(QString::fromUtf8("[SUPER DJ] Overlay cámara creado para mixer"));
    }
    if (QWidget* host = output_container(window->fx_dual_screen())) {
        camera_overlays.append(new CameraOverlayWidget(host, QStringLiteral("FULL")));
        console_log(QString::fromUtf8("[SUPER DJ] Overlay cámara creado para pantalla externa"));
    }
}

// Stopping comes first because deleteLater leaves the overlays alive until the event loop runs,
// and the camera could stay open until then.
void SuperDJWidget::_drop_camera_overlays() {
    _stop_camera();
    for (const QPointer<CameraOverlayWidget>& overlay : camera_overlays)
        if (overlay) overlay->deleteLater();
    camera_overlays.clear();
}

// Moves the camera to new hosts by dropping the old overlays and making new ones. The hosts found
// through the console window win over the two arguments.
void SuperDJWidget::set_camera_parents(QWidget* mixer_widget, QWidget* external_widget) {
    _camera_mixer_host = mixer_widget;
    _camera_external_host = external_widget;
    _drop_camera_overlays();
    QWidget* mixer_host = nullptr;
    QWidget* external_host = nullptr;
    try {
        if (auto* window = find_window_service<FxScreenHost>(parent(), 20)) {
            if (DualScreenManager* screens = window->fx_dual_screen()) {
                // Where a background overlay has a parent, the camera goes into that same parent;
                // otherwise the video container, or the preview's surroundings on the mixer side,
                // is used.
                if (screens->bg_overlay && screens->bg_overlay->parentWidget())
                    external_host = screens->bg_overlay->parentWidget();
                else
                    external_host = output_container(screens);
                if (screens->mixer_bg_overlay && screens->mixer_bg_overlay->parentWidget()) {
                    mixer_host = screens->mixer_bg_overlay->parentWidget();
                } else if (QWidget* preview = screens->mixer_preview_widget) {
                    mixer_host = preview->parentWidget() ? preview->parentWidget() : preview;
                }
            }
        }
    } catch (...) {
        console_log(QStringLiteral("[CAMERA] resolve parents: ") + caught_text());
    }
    // The arguments fill in only a side the window did not supply, also when the lookup above
    // threw.
    if (!mixer_host) mixer_host = mixer_widget;
    if (!external_host) external_host = external_widget;
    if (mixer_host) {
        camera_overlays.append(new CameraOverlayWidget(mixer_host, QStringLiteral("FULL")));
        console_log(QStringLiteral("[CAMERA] Mixer parent=") + type_name(mixer_host));
    }
    if (external_host) {
        camera_overlays.append(new CameraOverlayWidget(external_host, QStringLiteral("FULL")));
        console_log(QStringLiteral("[CAMERA] External parent=") + type_name(external_host));
    }
    // The overlays of a running mode were dropped above, so the camera has to be started again on
    // the new ones. The mode is read anew after 100 ms: a switch to OFF in between cancels the
    // start, and a change from FULL to OVER starts OVER.
    if (current_camera_mode != QLatin1String("OFF")) {
        schedule(100, this, [this] {
            if (current_camera_mode != QLatin1String("OFF")) _start_camera(current_camera_mode);
        });
    }
}

} // namespace morvelin
