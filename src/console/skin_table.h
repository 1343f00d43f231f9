#pragma once
// The twelve skins as data: their keys, menu and status texts, deck layout styles, seek-strip
// colours and palettes, and the style sheets kept as resource files (one file per skin).

#include <QMap>
#include <QString>
#include <vector>

namespace morvelin {

// A skin's palette by colour name ("panel_bg", "fx_a", ...).
using SkinTheme = QMap<QString, QString>;

// Background, bar, active and highlight colours of a seek strip.
struct StripColours {
    QString bg;
    QString bar;
    QString active;
    QString highlight;
};

struct SkinInfo {
    QString key;
    QString menu_text;
    QString status_text;
    // The deck panels' layout variant ("classic", "prodj", ...).
    QString deck_style;
    StripColours strip_deck1;
    StripColours strip_deck2;
};

// The skins in the order of the Skin menu.
const std::vector<SkinInfo>& skin_table();
// The skin of a key; none for a key outside the table.
const SkinInfo* find_skin(const QString& key);

// The palette of a key; a key outside the table gets the "dark" one.
SkinTheme skin_theme(const QString& key);

// The window's style sheet of a skin (empty for a key outside the table).
QString skin_sheet(const QString& key);
// The own sheets the "dominican" skin puts on deck 1, deck 2 and the AUTO DJ button.
QString dominican_deck_sheet(int deck_num);
QString dominican_auto_dj_sheet();

// The sheets built from a palette for the right-hand tabs and the karaoke queue.
QString right_tabs_sheet(const SkinTheme& theme);
QString karaoke_panel_sheet(const SkinTheme& theme);

} // namespace morvelin
