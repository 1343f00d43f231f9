/*
 * Two constant tables, built on first use, hold the skin descriptions and the palettes, and the
 * style sheets come from Qt resources or are filled in from a palette. Both tables use the same
 * skin keys but are separate, so a new skin needs a row in each as well as a .qss resource named
 * after its key. A key missing from the palettes falls back to "dark" without notice, while one
 * missing from the skin table gets no window sheet. A palette goes from skin_theme() into the two
 * sheet builders, which look colours up by name.
 */
#include "console/skin_table.h"

#include <QFile>
#include <QStringList>
#include <optional>

namespace morvelin {

namespace {

// The default strip for skins that name no colours of their own, such as "dark" and "neon". skin()
// copies it, so skin_table() must not be called from another file's static initialiser, where this
// object may not exist yet.
const StripColours k_common_strip{QStringLiteral("#0a0a0a"), QStringLiteral("#333"),
                                  QStringLiteral("#00d4ff"), QStringLiteral("#ff9500")};

SkinInfo skin(const char* key, const char* menu, const char* status, const char* deck_style,
              StripColours deck1 = k_common_strip, std::optional<StripColours> deck2 = {}) {
    // Without a second set both decks share the first one. The copy has to be made before deck1 is
    // moved from below.
    StripColours second = deck2 ? *deck2 : deck1;
    return {QString::fromLatin1(key),        QString::fromLatin1(menu), QString::fromUtf8(status),
            QString::fromLatin1(deck_style), std::move(deck1),          std::move(second)};
}

StripColours strip(const char* bg, const char* bar, const char* active, const char* highlight) {
    return {QString::fromLatin1(bg), QString::fromLatin1(bar), QString::fromLatin1(active),
            QString::fromLatin1(highlight)};
}

// The position ties a colour to its name: entry 3 of the "light" row, "#607080", becomes "muted".
// The sheet builders ask for these exact strings, so a renamed entry would leave an empty colour
// in their output.
const char* const k_theme_names[] = {"panel_bg",   "panel_border", "title",     "muted",
                                     "accent",     "text",         "tab",       "fx_a",
                                     "fx_a_hover", "fx_b",         "fx_b_hover"};

// One row per skin, in the order of k_theme_names.
const QMap<QString, QStringList>& theme_rows() {
    static const QMap<QString, QStringList> rows = {
        {"dark",
         {"#141414", "#333", "#00d4ff", "#888", "#00d4ff", "#fff", "#00d4ff", "#9b59b6", "#8e44ad",
          "#e74c3c", "#c0392b"}},
        {"light",
         {"#f0f2f5", "#c5cdd8", "#1565c0", "#607080", "#1976d2", "#1a1a1a", "#1976d2", "#7b1fa2",
          "#6a1b9a", "#c62828", "#b71c1c"}},
        {"cdplayer",
         {"#0a1628", "#1e4a7a", "#4fc3f7", "#7a9ab8", "#29b6f6", "#e3f2fd", "#29b6f6", "#5c6bc0",
          "#3f51b5", "#ef5350", "#e53935"}},
        {"dominican",
         {"#120a0a", "#6b1a1a", "#ff5252", "#a88888", "#ff1744", "#ffebee", "#ff1744", "#ab47bc",
          "#8e24aa", "#ff7043", "#f4511e"}},
        {"prodj",
         {"#0d0d12", "#2a2a40", "#00e5ff", "#8a8aaa", "#00e5ff", "#eef", "#00e5ff", "#7c4dff",
          "#651fff", "#ff4081", "#f50057"}},
        {"glass",
         {"#101820", "#3d5a73", "#64ffda", "#90a4ae", "#64ffda", "#e0f7fa", "#64ffda", "#7e57c2",
          "#5e35b1", "#ec407a", "#d81b60"}},
        {"minimal",
         {"#121212", "#2c2c2c", "#eeeeee", "#9e9e9e", "#ffffff", "#fafafa", "#ffffff", "#616161",
          "#757575", "#424242", "#616161"}},
        {"hybrid",
         {"#1a1208", "#5d4037", "#ffb74d", "#a1887f", "#ff9800", "#fff8e1", "#ff9800", "#8d6e63",
          "#6d4c41", "#ef6c00", "#e65100"}},
        {"neon",
         {"#0a0a0a", "#00ff88", "#00ff88", "#66ffaa", "#ff00aa", "#eafff2", "#00ff88", "#ff00aa",
          "#cc0088", "#00e5ff", "#00b8d4"}},
        {"purple",
         {"#12081c", "#7c4dff", "#b388ff", "#9575cd", "#7c4dff", "#f3e5f5", "#7c4dff", "#9c27b0",
          "#7b1fa2", "#e040fb", "#d500f9"}},
        {"sunset",
         {"#1a0e08", "#ff6f00", "#ffb74d", "#ffab40", "#ff6f00", "#fff3e0", "#ff6f00", "#ff8a65",
          "#ff7043", "#ffca28", "#ffb300"}},
        {"arctic",
         {"#0a1218", "#4fc3f7", "#81d4fa", "#90caf9", "#4fc3f7", "#e1f5fe", "#4fc3f7", "#4db6ac",
          "#26a69a", "#42a5f5", "#1e88e5"}},
    };
    return rows;
}

// The name becomes a resource path, so "glass" reads ":/skins/glass.qss". A resource that cannot
// be opened gives an empty string, which the caller cannot tell from an empty sheet.
QString read_resource(const QString& name) {
    QFile file(QStringLiteral(":/skins/") + name + QStringLiteral(".qss"));
    if (!file.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(file.readAll());
}

} // namespace

const std::vector<SkinInfo>& skin_table() {
    // Built once and constant afterwards, so references and pointers into it stay valid while the
    // program runs.
    static const std::vector<SkinInfo> table = {
        skin("dark", "Dark Theme", "Skin: Dark Theme", "classic"),
        skin("light", "Light Theme", "Skin: Light Theme", "classic",
             strip("#ffffff", "#ddd", "#2196F3", "#FF5722")),
        skin("cdplayer", "Blue Skin", "Skin: BLUE SKIN Theme", "classic",
             strip("#34495e", "#7f8c8d", "#3498db", "#e74c3c")),
        skin("dominican", "RBB Skin", "Skin: Dominican Style (Azul Marino & Rojo)", "classic",
             strip("#1e3a5f", "#00d4ff", "#ffd700", "#ff4444"),
             strip("#5f1e1e", "#ff4444", "#ffd700", "#00d4ff")),
        skin("prodj", "Pro DJ", "Skin: Pro DJ", "prodj",
             strip("#0b0d12", "#1e293b", "#38bdf8", "#f59e0b")),
        skin("glass", "Glass Neon", "Skin: Glass Neon", "glass",
             strip("#07080f", "#164e63", "#22d3ee", "#a78bfa")),
        skin("minimal", "Minimal Dark", "Skin: Minimal Dark", "minimal",
             strip("#0a0a0a", "#333", "#fafafa", "#a3a3a3")),
        skin("hybrid", "Hybrid Vinyl", "Skin: Hybrid Vinyl", "hybrid",
             strip("#0c0a14", "#3b0764", "#e879f9", "#c084fc")),
        skin("neon", "Neon Cyber", "Skin: Neon Cyber", "classic"),
        skin("purple", "Midnight Purple", "Skin: Midnight Purple", "classic"),
        skin("sunset", "Sunset Gold", "Skin: Sunset Gold", "classic"),
        skin("arctic", "Arctic Frost", "Skin: Arctic Frost", "classic"),
    };
    return table;
}

// The match is exact and case-sensitive, so "Dark" finds nothing. The pointer refers into the
// static table; the caller must check it for null and must not delete it.
const SkinInfo* find_skin(const QString& key) {
    for (const SkinInfo& info : skin_table())
        if (info.key == key) return &info;
    return nullptr;
}

SkinTheme skin_theme(const QString& key) {
    const auto& rows = theme_rows();
    // Indexing a const QMap returns a copy, and binding it to a const reference keeps that copy
    // alive until the function ends.
    const QStringList& row = rows.contains(key) ? rows[key] : rows[QStringLiteral("dark")];
    SkinTheme theme;
    // The loop follows the row's length and indexes the names with it, so a row must not have more
    // than the 11 entries of k_theme_names. A shorter row would leave its last names out of the
    // palette.
    for (int i = 0; i < row.size(); ++i)
        theme.insert(QString::fromLatin1(k_theme_names[i]), row[i]);
    return theme;
}

QString skin_sheet(const QString& key) {
    // The table check comes first so that only skin keys reach the resources. "dominican_auto_dj",
    // for example, names a resource but is no skin, and gives an empty string here.
    return find_skin(key) ? read_resource(key) : QString();
}

// Deck 2 gets the red sheet and every other number the blue one.
QString dominican_deck_sheet(int deck_num) {
    return read_resource(deck_num == 2 ? QStringLiteral("dominican_deck_red")
                                       : QStringLiteral("dominican_deck_blue"));
}

QString dominican_auto_dj_sheet() {
    return read_resource(QStringLiteral("dominican_auto_dj"));
}

// The selectors match a QTabWidget by its object name "right_tabs", so the sheet has no effect on
// one named differently.
QString right_tabs_sheet(const SkinTheme& t) {
    // One arg() call with all six colours fills the markers in a single pass, and a marker used
    // twice gets the same colour both times. With the "dark" palette %1 is "#333", %2 "#141414"
    // and %3 "#888". The argument order must follow the marker numbers.
    return QStringLiteral(
               "QTabWidget#right_tabs::pane { border: 1px solid %1; background-color: %2;"
               " border-radius: 6px; }"
               "QTabWidget#right_tabs QTabBar::tab { background-color: %2; color: %3;"
               " padding: 8px 18px; margin-right: 2px; border-top-left-radius: 6px;"
               " border-top-right-radius: 6px; border: 1px solid %1; }"
               "QTabWidget#right_tabs QTabBar::tab:selected { background-color: %4; color: #000;"
               " font-weight: bold; border: 1px solid %4; }"
               "QTabWidget#right_tabs QTabBar::tab:hover:!selected { color: %5;"
               " border: 1px solid %6; }")
        .arg(t.value("panel_border"), t.value("panel_bg"), t.value("muted"), t.value("tab"),
             t.value("text"), t.value("accent"));
}

QString karaoke_panel_sheet(const SkinTheme& t) {
    // Here %1 is the background and %2 the border, the reverse of right_tabs_sheet, so style text
    // cannot be moved between the two unchanged. Button text is fixed to black on the accent
    // colour, so an accent has to be light enough to read it on.
    return QStringLiteral(
               "QGroupBox#karaoke_panel { background-color: %1; border: 2px solid %2;"
               " border-radius: 8px; margin-top: 6px; padding: 6px; font-weight: bold;"
               " font-size: 11px; color: %3; }"
               "QGroupBox#karaoke_panel::title { subcontrol-origin: margin; left: 10px;"
               " padding: 0 6px; color: %3; }"
               "QGroupBox#karaoke_panel QListWidget, QGroupBox#karaoke_panel QLineEdit {"
               " background-color: %1; border: 1px solid %2; color: %4; border-radius: 4px; }"
               "QGroupBox#karaoke_panel QLineEdit { padding: 4px; }"
               "QGroupBox#karaoke_panel QPushButton { background-color: %5; color: #000;"
               " font-weight: bold; border: none; border-radius: 4px; padding: 4px 10px; }")
        .arg(t.value("panel_bg"), t.value("panel_border"), t.value("title"), t.value("text"),
             t.value("accent"));
}

} // namespace morvelin
