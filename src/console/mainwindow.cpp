#include "console/mainwindow.h"

#include "console/window_fit.h"
#include "core/crash_guard.h"
#include "core/log.h"
#include "core/resources.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QScreen>
#include <QStatusBar>
#include <QWidget>

namespace morvelin {

MainWindow::MainWindow() : QMainWindow(nullptr) { crash_protect(this, "__init__", [&] { _construct(); }); }

MainWindow::~MainWindow() = default;

void MainWindow::_construct() {
    setWindowTitle(QStringLiteral("Morvelin Dadaziv UZ v1.0"));
    try {
        const QString icon_path = resource_path(QStringLiteral("icon.ico"));
        if (QFileInfo(icon_path).isFile())
            setWindowIcon(QIcon(icon_path));
    } catch (...) {
    }

    _adjust_to_screen();

    _playlist_refill_timer = new QTimer(this);
    _auto_dj_safety_timer = new QTimer(this);
    _auto_dj_safety_timer->start(1000);

    setCentralWidget(new QWidget(this));
    statusBar()->showMessage(QStringLiteral("Ready"));

    timer = new QTimer(this);
    timer->start(100);
    mixer_sync_timer = new QTimer(this);
    mixer_sync_timer->start(50);

    thumbnail_threadpool = new QThreadPool(this);
    thumbnail_threadpool->setMaxThreadCount(3);

    _print_banner();
}

void MainWindow::_print_banner() {
    console_log(QStringLiteral("Morvelin Dadaziv UZ iniciado"));
    console_log(QStringLiteral("[CROSSFADE] Modo de 7 segundos activado"));
    console_log(QStringLiteral("[AUTO DJ] Playlist auto-refill activado (min 10 canciones)"));
    console_log(QStringLiteral("[AUDIO FILTER] AF: OFF (gris) | MED (naranja) | HI (verde)"));
    console_log(QString::fromUtf8("[SUPER DJ] Widget rediseñado con cámara y efectos"));
}

std::optional<QSize> MainWindow::saved_window_size() const { return std::nullopt; }

void MainWindow::_adjust_to_screen() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    const WindowFit fit = fit_window(area.size(), saved_window_size());
    resize(fit.width, fit.height);
    setMinimumSize(kMinWindowWidth, kMinWindowHeight);
    move(fit.x, fit.y);
    console_log(QStringLiteral("[WINDOW] Size: %1x%2, Position: %3,%4")
                    .arg(fit.width)
                    .arg(fit.height)
                    .arg(fit.x)
                    .arg(fit.y));
}

void MainWindow::resizeEvent(QResizeEvent* event) { QMainWindow::resizeEvent(event); }

void MainWindow::closeEvent(QCloseEvent* event) {
    crash_protect(this, "closeEvent", [&] {
        event->accept();
        // The output window must never keep the program running once the console is closed.
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    });
}

} // namespace morvelin
