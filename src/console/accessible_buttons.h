// The accessibility bus's view of the console's push buttons: a switch turned over the bus
// does what a click on it does.
#pragma once

namespace morvelin {

// Installs, once per program, the accessible form of QPushButton that answers the Toggle
// action with a click (Qt's own only flips the state, so `clicked` never comes). Call it
// after the QApplication exists and before the buttons are first asked for.
void install_accessible_buttons();

} // namespace morvelin
