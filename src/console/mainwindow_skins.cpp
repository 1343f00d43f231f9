// The skins: the window's style sheet, the palette of the queue, the tabs and the FX Zone, the
// deck styles and seek-strip colours, the saved choice and the Skin menu's entries.
#include "console/mainwindow.h"

#include "console/deck_widget.h"
#include "console/mini_waveform.h"
#include "console/skin_table.h"
#include "console/super_dj_widget.h"
#include "core/crash_guard.h"
#include "core/log.h"

#include <QGroupBox>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <exception>

namespace morvelin {

namespace {

// Applies a skin in layers: the window's style sheet first, then the themes of the tabs, karaoke
// panel and FX Zone, then the decks and the Auto DJ button. A menu setter passes its key through
// _pick_skin to _apply_skin, which looks it up with find_skin and leaves everything alone when it
// is unknown. Several steps catch and log their own exceptions, so one failed layer does not stop
// the next.
QString failure_text() {
    // current_exception is null outside a handler, so call this from inside a catch block.
    return describe_failure(std::current_exception()).text;
}

// Qt does not match style rules again when an object name changes, so the widget is unpolished and
// polished to pick up rules for its new name.
void repolish(QWidget* widget) {
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

} // namespace

void MainWindow::_apply_skin(const QString& key) {
    crash_protect(this, "_apply_skin", [&] {
        const SkinInfo* skin = find_skin(key);
        if (!skin) return;

        setStyleSheet(skin_sheet(key));
        // Saved before the layers below, so a failure in one of them does not lose the operator's
        // choice. config may be null, and then the skin applies without being stored.
        if (config) config->save_skin(key);

        try {
            _apply_karaoke_fx_skin(key);
        } catch (...) {
            console_log(QStringLiteral("[SKIN] karaoke/fx theme: ") + failure_text());
        }
        try {
            _restore_video_after_skin();
        } catch (...) {
            console_log(QStringLiteral("[SKIN] restore video: ") + failure_text());
        }

        DeckWidget* decks[] = {deck_a, deck_b};
        // Styling and the active marks need both decks; the strip colours below test each deck on
        // its own.
        const bool have_decks = deck_a && deck_b;
        if (have_decks) {
            try {
                for (DeckWidget* deck : decks)
                    deck->apply_deck_style(skin->deck_style);
            } catch (...) {
                console_log(QStringLiteral("[SKIN] deck style: ") + failure_text());
            }
        }
        for (DeckWidget* deck : decks) {
            if (!deck || !deck->wave) continue;
            const StripColours& c = deck->deck_num == 2 ? skin->strip_deck2 : skin->strip_deck1;
            deck->wave->set_skin_colors(c.bg, c.bar, c.active, c.highlight);
        }

        if (key == QLatin1String("dominican")) {
            for (DeckWidget* deck : decks) {
                if (!deck) continue;
                // Set before the rename, because set_active keeps the blue and red names while the
                // flag is on.
                deck->_dominican_neon = true;
                deck->setObjectName(deck->deck_num == 2 ? QStringLiteral("deck_red")
                                                        : QStringLiteral("deck_blue"));
                deck->setStyleSheet(dominican_deck_sheet(deck->deck_num));
                repolish(deck);
            }
            if (auto_dj_btn) auto_dj_btn->setStyleSheet(dominican_auto_dj_sheet());
        } else {
            if (have_decks) {
                // The flag goes first: set_active keeps the blue and red names while it is set.
                for (DeckWidget* deck : decks)
                    deck->_dominican_neon = false;
                // deck_panel gives deck A for any number but 2, and the second line mirrors that.
                // With current_deck 2, deck B is lit and deck A dimmed; with any other value it is
                // the reverse, so exactly one deck is active.
                deck_panel(current_deck)->set_active(true);
                deck_panel(current_deck == 2 ? 1 : 2)->set_active(false);
            }
            // An empty sheet drops the button's own styling, so the window's sheet governs it
            // again.
            if (auto_dj_btn) auto_dj_btn->setStyleSheet(QString());
        }
        console_log(QStringLiteral("[SKIN] Applied: ") + key);
    });
}

QMap<QString, QString> MainWindow::_karaoke_fx_theme(const QString& key) const {
    return skin_theme(key);
}

// Each target has its own null test and handler. super_dj is null when _setup_ui could not build
// it, and the tabs and karaoke panel must still be themed then.
void MainWindow::_apply_karaoke_fx_skin(const QString& key) {
    const SkinTheme theme = _karaoke_fx_theme(key);
    if (right_tabs) {
        try {
            right_tabs->setStyleSheet(right_tabs_sheet(theme));
        } catch (...) {
            console_log(QStringLiteral("[THEME] tabs: ") + failure_text());
        }
    }
    if (karaoke_panel) {
        try {
            karaoke_panel->setStyleSheet(karaoke_panel_sheet(theme));
        } catch (...) {
            console_log(QStringLiteral("[THEME] karaoke: ") + failure_text());
        }
    }
    if (super_dj) {
        try {
            super_dj->apply_theme(theme);
        } catch (...) {
            console_log(QStringLiteral("[THEME] fx: ") + failure_text());
        }
    }
}

void MainWindow::_pick_skin(const char* setter, const QString& key) {
    // The setter's name is passed on so that the guard is labelled with the menu action instead of
    // this shared helper.
    crash_protect_named(QStringLiteral("MainWindow"), setter, [&] {
        _apply_skin(key);
        if (const SkinInfo* skin = find_skin(key); skin && status)
            status->showMessage(skin->status_text);
    });
}

// These setters take no arguments so that _setup_ui can keep them in one array of member pointers.
// Each key must match one that find_skin knows, or the menu entry does nothing.
void MainWindow::_set_skin_dark() {
    _pick_skin("_set_skin_dark", QStringLiteral("dark"));
}
void MainWindow::_set_skin_light() {
    _pick_skin("_set_skin_light", QStringLiteral("light"));
}
void MainWindow::_set_skin_cdplayer() {
    _pick_skin("_set_skin_cdplayer", QStringLiteral("cdplayer"));
}
void MainWindow::_set_skin_dominican() {
    _pick_skin("_set_skin_dominican", QStringLiteral("dominican"));
}
void MainWindow::_set_skin_prodj() {
    _pick_skin("_set_skin_prodj", QStringLiteral("prodj"));
}
void MainWindow::_set_skin_glass() {
    _pick_skin("_set_skin_glass", QStringLiteral("glass"));
}
void MainWindow::_set_skin_minimal() {
    _pick_skin("_set_skin_minimal", QStringLiteral("minimal"));
}
void MainWindow::_set_skin_hybrid() {
    _pick_skin("_set_skin_hybrid", QStringLiteral("hybrid"));
}
void MainWindow::_set_skin_neon() {
    _pick_skin("_set_skin_neon", QStringLiteral("neon"));
}
void MainWindow::_set_skin_purple() {
    _pick_skin("_set_skin_purple", QStringLiteral("purple"));
}
void MainWindow::_set_skin_sunset() {
    _pick_skin("_set_skin_sunset", QStringLiteral("sunset"));
}
void MainWindow::_set_skin_arctic() {
    _pick_skin("_set_skin_arctic", QStringLiteral("arctic"));
}

} // namespace morvelin
