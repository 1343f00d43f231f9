#pragma once
// The About box of the Help menu: the program's name, a usage hint and the legal notice.

#include <QString>

class QWidget;

namespace morvelin {

QString about_box_title();
// The rich text the box shows (the program's own text, no outside content).
QString about_box_text();

// Shows the box, modal to `parent`, and returns when the operator closes it.
void show_about_box(QWidget* parent);

} // namespace morvelin
