/*
 * Shows a fixed title and text in a modal message box, which the main window opens under
 * crash_protect.
 */
#include "console/about_box.h"

#include "console/mainwindow.h"
#include "core/crash_guard.h"

#include <QMessageBox>

namespace morvelin {

QString about_box_title() {
    return QStringLiteral("About Morvelin Dadaziv UZ");
}

QString about_box_text() {
    // Qt recognises the tags and renders this as rich text, so a literal < or & would have to be
    // written as an entity.
    return QStringLiteral(
        "<h2>Morvelin Dadaziv UZ v1.0</h2>"
        "<br>"
        "<p>Morvelin Dadaziv UZ Software v1.0</p>"
        "<p>Remember to load your music using 'Add Folder' in Local Files. The AF button in HI "
        "mode "
        "requires high CPU usage; MEDIUM or OFF is recommended if your PC has limited CPU and RAM "
        "capacity.</p>"
        "<br>"
        "<hr>"
        "<b>LEGAL NOTICE / DISCLAIMER:</b>"
        "<p style=\"font-size:10px\">"
        "- <br>"
        "- YouTube usage is not guaranteed as it depends on third parties.<br>"
        "- <br>"
        "- The user is responsible for complying with the copyright laws of their country."
        "</p>");
}

void show_about_box(QWidget* parent) {
    // Runs its own event loop, so timers and queued calls go on while the box is open.
    QMessageBox::about(parent, about_box_title(), about_box_text());
}

void MainWindow::_show_about() {
    crash_protect(this, "_show_about", [&] { show_about_box(this); });
}

} // namespace morvelin
