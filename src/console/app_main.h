#pragma once
// The program's entry steps after loading: the start-up log, the application object, the style,
// the font, the icon and the console window.

#include <QString>
#include <QStringList>

namespace morvelin {

// The Qt plugin folder candidates of one base folder, in the order they are tried.
QStringList qt_plugin_candidates(const QString& base);

// Points Qt at the first existing plugin folder of the given bases (packaged builds only);
// variables already set win.
void setup_packaged_qt_plugins(const QStringList& bases);

// The folders the window icon is looked for in, in order.
QStringList icon_search_folders();

int morvelin_main(int argc, char** argv);

} // namespace morvelin
