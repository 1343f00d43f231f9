// The manager's side of the output window: showing it on the extended screen, and fitting the
// deck frames and background pictures after every resize once the user has let go.

#include "core/log.h"
#include "core/scheduler.h"
#include "screen/background_overlay.h"
#include "screen/dual_screen_manager.h"
#include "screen/dual_screen_support.h"
#include "screen/screen_placement.h"
#include "screen/screen_window.h"

#include <QFrame>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <algorithm>

namespace morvelin {

using dual_screen::failure_text;

// The morvelin:: qualifier is needed: inside this method the bare name finds the member itself,
// and the call would recurse without end.
QScreen* DualScreenManager::_pick_output_screen() const {
    return morvelin::_pick_output_screen();
}

// Chooses between keeping the window where the user put it and placing it afresh. A user's move
// counts only while is_visible is true, so the first call from show() ignores a move left over
// from an earlier showing. With no screen to use, or when placing throws, the window is maximized
// instead.
void DualScreenManager::_place_on_extended_screen() {
    if (!main_screen) return;
    try {
        if (is_visible && _ext_user_moved) {
            // Within one showing a move or resize by the user stays.
            if (main_screen->isHidden()) main_screen->show();
            return;
        }
        QScreen* screen = _pick_output_screen();
        if (!screen) {
            main_screen->showMaximized();
            return;
        }
        main_screen->place_on_screen(screen);
        // Reached only once placing has succeeded; if it throws, the user's move stays on record.
        _ext_user_moved = false;
    } catch (...) {
        console_log(QStringLiteral("[SCREEN] place error: ") + failure_text());
        main_screen->showMaximized();
    }
}

// Call this once: the lambda connections cannot be recognised as duplicates, so a second call
// would double every notification. Screens present now are watched by the loop, later ones through
// screenAdded.
void DualScreenManager::_watch_screens() {
    if (!qGuiApp) return;
    connect(qGuiApp, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
        _watch_screen(screen);
        _on_screens_changed();
    });
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, [this] { _on_screens_changed(); });
    connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this,
            [this] { _on_screens_changed(); });
    for (QScreen* screen : QGuiApplication::screens())
        _watch_screen(screen);
}

void DualScreenManager::_watch_screen(QScreen* screen) {
    if (!screen) return;
    connect(screen, &QScreen::geometryChanged, this, [this] { _on_screens_changed(); });
    connect(screen, &QScreen::availableGeometryChanged, this, [this] { _on_screens_changed(); });
}

void DualScreenManager::_on_screens_changed() {
    // A projector plugged in or out comes as several changes in a row (the screen, then the
    // geometries): the window is placed once, after the last of them.
    constexpr int kScreensSettleMs = 300;
    // Each scheduled step keeps the count of its own change. For changes at 0, 50 and 120 ms the
    // counts are 1, 2 and 3; the steps due at 300 and 350 ms find 3 and do nothing, and the one at
    // 420 ms places the window.
    const quint64 change = ++_screens_changes;
    schedule(kScreensSettleMs, this, [this, change] {
        if (change == _screens_changes) _place_after_screen_change();
    });
}

void DualScreenManager::_place_after_screen_change() {
    crash_protect(this, "_place_after_screen_change", [&] {
        // A hidden window is left alone, since show() picks a screen anew anyway.
        if (!is_visible || !main_screen || !qGuiApp) return;
        const QList<QScreen*> screens = QGuiApplication::screens();
        QList<ScreenInfo> infos;
        for (QScreen* screen : screens)
            infos.append({screen->geometry(), screen == QGuiApplication::primaryScreen()});
        // infos is filled in the order of screens, so the index returned is valid for both lists.
        // A negative index means the window stays where it is.
        const int index =
            screen_to_place_after_change(infos, main_screen->frameGeometry(), _ext_user_moved);
        if (index < 0) return;
        console_log(QStringLiteral("[SCREEN] Screens changed (monitors=%1): placing the output "
                                   "window again")
                        .arg(screens.size()));
        _ext_user_moved = false;
        main_screen->place_on_screen(screens[index]);
    });
}

void DualScreenManager::show() {
    crash_protect(this, "show", [&] {
        if (is_visible || !main_screen) return;
        _place_on_extended_screen();
        // Set only after the first placement; set earlier, an old _ext_user_moved would keep the
        // window from being placed. The repeat 80 ms later runs with it set and so respects a move
        // made in between.
        is_visible = true;
        schedule(80, this, [this] { _place_on_extended_screen(); });
        schedule(300, this, [this] { _schedule_video_resize(); });
    });
}

void DualScreenManager::hide() {
    crash_protect(this, "hide", [&] {
        if (!is_visible || !main_screen) return;
        main_screen->hide();
        is_visible = false;
    });
}

bool DualScreenManager::toggle() {
    return crash_protect(this, "toggle", [&] {
        if (is_visible)
            hide();
        else
            show();
        // Read after the call, so it gives the state reached, not the one asked for: without a
        // main_screen, show() returns early and the result is false.
        return is_visible;
    });
}

void DualScreenManager::_schedule_video_resize() {
    crash_protect(this, "_schedule_video_resize", [&] {
        if (!main_screen) return;
        // The window's flag is moved into _ext_user_moved before the drag check, so a move is
        // remembered even when this call returns early.
        if (main_screen->_user_moved_flag) {
            _ext_user_moved = true;
            main_screen->_user_moved_flag = false;
        }
        if (main_screen->drag_or_resize_under_way()) return;
        // Starting a running timer restarts it: calls at 0, 100 and 200 ms let it expire at 380
        // ms.
        if (resize_timer) resize_timer->start(180);
    });
}

void DualScreenManager::_on_resize_settled() {
    try {
        // A timer started before the drag began can still expire during it, so the wait is renewed
        // in 180 ms steps until the drag ends.
        if (main_screen && main_screen->drag_or_resize_under_way()) {
            if (resize_timer) resize_timer->start(180);
            return;
        }
        try {
            _resize_video_widgets();
        } catch (...) {
            console_log(QStringLiteral("[RESIZE] ") + failure_text());
        }
        _force_fullscreen();
    } catch (...) {
        console_log(QStringLiteral("[RESIZE] ") + failure_text());
    }
}

void DualScreenManager::_resize_video_widgets() {
    crash_protect(this, "_resize_video_widgets", [&] {
        try {
            if (!main_screen || !main_screen->video_container) return;
            const QSize size = main_screen->video_container->size();
            // An empty container still gives frames of 1x1, never zero or negative sizes.
            const int w = std::max(1, size.width());
            const int h = std::max(1, size.height());
            for (QFrame* frame : {video_widget_a.data(), video_widget_b.data()}) {
                if (frame) frame->setGeometry(0, 0, w, h);
            }
            if (bg_overlay) {
                bg_overlay->setGeometry(0, 0, w, h);
                // Runs after setGeometry() so that the overlay already has its new size.
                bg_overlay->_fit();
                if (bg_overlay->isVisible()) bg_overlay->raise();
            }
            // The mixer's background takes its size from the preview widget, not from the output
            // container.
            if (mixer_bg_overlay && mixer_preview_widget) {
                const QSize preview = mixer_preview_widget->size();
                mixer_bg_overlay->setGeometry(0, 0, std::max(1, preview.width()),
                                              std::max(1, preview.height()));
                mixer_bg_overlay->_fit();
                if (mixer_bg_overlay->isVisible()) mixer_bg_overlay->raise();
            }
            if (!_resized_once) {
                _resized_once = true;
                console_log(QStringLiteral("[RESIZE] Video widgets: %1x%2").arg(w).arg(h));
            }
        } catch (...) {
            console_log(QStringLiteral("[RESIZE] widgets: ") + failure_text());
        }
    });
}

// Turns the players' own fullscreen off, despite the name, and only on the two deck players, not
// their twins. A failure on one is swallowed so that the other is still handled.
void DualScreenManager::_force_fullscreen() {
    crash_protect(this, "_force_fullscreen", [&] {
        for (PlayerBackend* player : {player_a.get(), player_b.get()}) {
            if (!player) continue;
            try {
                player->set_fullscreen(false);
            } catch (...) {
            }
        }
    });
}

} // namespace morvelin
