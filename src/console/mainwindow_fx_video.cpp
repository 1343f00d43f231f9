// The console window's side of the FX Zone's pictures: the screens it lends the panel, the
// camera-mode change and the shutdown of the camera and the effect videos.

#include "console/mainwindow.h"
#include "console/super_dj_widget.h"
#include "core/crash_guard.h"
#include "core/log.h"
#include "screen/camera_overlay.h"
#include "screen/dual_screen_manager.h"
#include "screen/effect_video_overlay.h"

#include <QStatusBar>
#include <exception>

namespace morvelin {

namespace {
QString caught_text() {
    return describe_failure(std::current_exception()).text;
}
} // namespace

DualScreenManager* MainWindow::fx_dual_screen() {
    return dual_screen.get();
}

MixerWidget* MainWindow::fx_mixer() {
    return mixer;
}

void MainWindow::_on_camera_mode_changed(const QString& mode_in) {
    crash_protect(this, "_on_camera_mode_changed", [&] {
        console_log(QStringLiteral("[SUPER DJ] Camera: ") + mode_in);
        if (status) status->showMessage(QStringLiteral("Camera: ") + mode_in);
        QString mode = mode_in.trimmed().toUpper();
        if (mode.isEmpty()) mode = QStringLiteral("OFF");
        // A camera that could not be opened shows nothing, and the screens keep their picture.
        const bool active = (mode == QLatin1String("FULL") || mode == QLatin1String("OVER")) &&
                            (!super_dj || super_dj->camera_running());
        if (dual_screen) {
            try {
                dual_screen->set_camera_overlay_active(active, mode);
            } catch (...) {
                console_log(QStringLiteral("[CAMERA] dual_screen notify: ") + caught_text());
            }
        }
        if (!super_dj) return;
        try {
            for (const QPointer<CameraOverlayWidget>& overlay : super_dj->camera_overlays) {
                if (!overlay) continue;
                try {
                    if (!active)
                        overlay->hide();
                    else if (overlay->is_running || overlay->isVisible())
                        overlay->_keep_on_top();
                } catch (...) {
                }
            }
        } catch (...) {
            console_log(QStringLiteral("[CAMERA] force overlays: ") + caught_text());
        }
    });
}

void MainWindow::_close_fx_pictures() {
    if (!super_dj) return;
    try {
        super_dj->_stop_camera();
    } catch (...) {
    }
    for (const QPointer<EffectVideoOverlay>& overlay : super_dj->fx_video_overlays) {
        try {
            if (overlay) overlay->terminate();
        } catch (...) {
        }
    }
}

} // namespace morvelin
