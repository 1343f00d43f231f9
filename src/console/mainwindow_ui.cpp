// The console layout: every panel, list and button of the window, and the wiring of each
// control to its handler.
#include "console/mainwindow.h"

#include "console/deck_widget.h"
#include "console/mixer_widget.h"
#include "core/crash_guard.h"
#include "core/log.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QSlider>
#include <QStatusBar>
#include <QVBoxLayout>
#include <QWidget>

namespace morvelin {

void MainWindow::_setup_ui() {
    crash_protect(this, "_setup_ui", [&] {
        auto* central = new QWidget(this);
        setCentralWidget(central);
        auto* main_layout = new QVBoxLayout(central);
        main_layout->setSpacing(3);
        main_layout->setContentsMargins(3, 3, 3, 3);

        top_widget = new QWidget(central);
        top_widget->setMaximumHeight(275);
        auto* top_layout = new QHBoxLayout(top_widget);
        top_layout->setSpacing(3);
        top_layout->setContentsMargins(0, 0, 0, 0);

        deck_a = new DeckWidget(1, top_widget);
        top_layout->addWidget(deck_a, 2);
        mixer = new MixerWidget(top_widget);
        if (config && !config->background_image.isEmpty() && QFileInfo(config->background_image).isFile())
            mixer->set_background(config->background_image);
        top_layout->addWidget(mixer, 1);
        deck_b = new DeckWidget(2, top_widget);
        top_layout->addWidget(deck_b, 2);
        main_layout->addWidget(top_widget, 3);

        bottom_widget = new QWidget(central);
        main_layout->addWidget(bottom_widget, 7);

        status = statusBar();
        status->showMessage(QStringLiteral("Ready"));

        deck_a->set_active(true);
        deck_b->set_active(false);
    });
}

DeckWidget* MainWindow::deck_panel(int deck_num) const { return deck_num == 2 ? deck_b : deck_a; }

std::optional<int> MainWindow::_crossfader_slider_value() const {
    if (!mixer || !mixer->cross) return std::nullopt;
    return mixer->cross->value();
}

} // namespace morvelin
