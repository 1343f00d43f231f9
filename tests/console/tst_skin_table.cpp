// The skin table without a window: keys, texts and palettes, the sheets among the resources and
// the selectors they use.
#include "console/skin_table.h"
#include "support/test_env.h"

#include <QRegularExpression>
#include <QtTest/QtTest>

using namespace morvelin;

namespace {

// Both the expected table order and the list the sheet test walks. A skin that is added, removed
// or moved has to be changed here too, or the first test fails.
const QStringList k_keys = {"dark",    "light",  "cdplayer", "dominican", "prodj",  "glass",
                            "minimal", "hybrid", "neon",     "purple",    "sunset", "arctic"};

// The selectors of a sheet, comments left out.
QStringList selectors(QString sheet) {
    // Comments go first because the rule pattern would otherwise take a comment in front of a rule
    // as part of its selector. The lazy match stops at the nearest end mark; a greedy one would
    // swallow every rule between the first comment and the last. The dot option lets a comment
    // span lines.
    sheet.remove(QRegularExpression(QStringLiteral("/\\*.*?\\*/"),
                                    QRegularExpression::DotMatchesEverythingOption));
    QStringList out;
    // Group 1 is the text between the previous brace and the opening one, so "QLabel,
    // QPushButton:hover { color: red }" yields "QLabel" and "QPushButton:hover" after the split at
    // the comma. Bodies with nested braces are not matched as one rule.
    static const QRegularExpression rule(QStringLiteral("([^{}]+)\\{[^{}]*\\}"));
    // next() both returns the match and moves on, which is why the loop has no step of its own and
    // calls it once per pass.
    for (auto it = rule.globalMatch(sheet); it.hasNext();)
        for (const QString& one : it.next().captured(1).split(QLatin1Char(',')))
            out << one.trimmed();
    return out;
}

} // namespace

// The slots keep no state between them and only read the table's functions, so each can run alone.
// Qt Test calls a slot once for each row of the slot with the same name and the ending "_data".
class TestSkinTable : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Comparing whole lists catches a missing key, an extra one and two in the wrong order with a
    // single check.
    void table_in_menu_order() {
        QStringList keys;
        for (const SkinInfo& skin : skin_table())
            keys << skin.key;
        QCOMPARE(keys, k_keys);
    }

    // The status text is written out in each row because it can't be derived from the menu text:
    // "Blue Skin" is announced as "BLUE SKIN Theme" and "RBB Skin" as "Dominican Style". Four
    // skins have a deck style named like their key; the other eight share "classic".
    void texts_and_styles_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("menu_text");
        QTest::addColumn<QString>("status_text");
        QTest::addColumn<QString>("deck_style");
        QTest::newRow("dark") << "dark"
                              << "Dark Theme"
                              << "Skin: Dark Theme"
                              << "classic";
        QTest::newRow("light") << "light"
                               << "Light Theme"
                               << "Skin: Light Theme"
                               << "classic";
        QTest::newRow("cdplayer") << "cdplayer"
                                  << "Blue Skin"
                                  << "Skin: BLUE SKIN Theme"
                                  << "classic";
        QTest::newRow("dominican") << "dominican"
                                   << "RBB Skin"
                                   << "Skin: Dominican Style (Azul Marino & Rojo)"
                                   << "classic";
        QTest::newRow("prodj") << "prodj"
                               << "Pro DJ"
                               << "Skin: Pro DJ"
                               << "prodj";
        QTest::newRow("glass") << "glass"
                               << "Glass Neon"
                               << "Skin: Glass Neon"
                               << "glass";
        QTest::newRow("minimal") << "minimal"
                                 << "Minimal Dark"
                                 << "Skin: Minimal Dark"
                                 << "minimal";
        QTest::newRow("hybrid") << "hybrid"
                                << "Hybrid Vinyl"
                                << "Skin: Hybrid Vinyl"
                                << "hybrid";
        QTest::newRow("neon") << "neon"
                              << "Neon Cyber"
                              << "Skin: Neon Cyber"
                              << "classic";
        QTest::newRow("purple") << "purple"
                                << "Midnight Purple"
                                << "Skin: Midnight Purple"
                                << "classic";
        QTest::newRow("sunset") << "sunset"
                                << "Sunset Gold"
                                << "Skin: Sunset Gold"
                                << "classic";
        QTest::newRow("arctic") << "arctic"
                                << "Arctic Frost"
                                << "Skin: Arctic Frost"
                                << "classic";
    }

    void texts_and_styles() {
        QFETCH(QString, key);
        QFETCH(QString, menu_text);
        QFETCH(QString, status_text);
        QFETCH(QString, deck_style);
        const SkinInfo* skin = find_skin(key);
        // A failed QVERIFY returns from the slot, so the pointer is not used below when the key is
        // missing.
        QVERIFY(skin);
        QCOMPARE(skin->menu_text, menu_text);
        QCOMPARE(skin->status_text, status_text);
        QCOMPARE(skin->deck_style, deck_style);
    }

    void strip_colours_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QStringList>("deck1");
        QTest::addColumn<QStringList>("deck2");
        // The order is background, bar, active, highlight, as the lambda in strip_colours() lists
        // them. They are compared as text, not as colours: "#333333" would fail against "#333".
        const QStringList common = {"#0a0a0a", "#333", "#00d4ff", "#ff9500"};
        QTest::newRow("dark: common") << "dark" << common << common;
        QTest::newRow("sunset: common") << "sunset" << common << common;
        QTest::newRow("light") << "light" << QStringList{"#ffffff", "#ddd", "#2196F3", "#FF5722"}
                               << QStringList{"#ffffff", "#ddd", "#2196F3", "#FF5722"};
        // The row where the two decks differ: each has its own background, bar and highlight swap
        // places (#00d4ff and #ff4444), and the active colour #ffd700 is the same on both.
        QTest::newRow("dominican: one per deck")
            << "dominican" << QStringList{"#1e3a5f", "#00d4ff", "#ffd700", "#ff4444"}
            << QStringList{"#5f1e1e", "#ff4444", "#ffd700", "#00d4ff"};
        QTest::newRow("hybrid") << "hybrid"
                                << QStringList{"#0c0a14", "#3b0764", "#e879f9", "#c084fc"}
                                << QStringList{"#0c0a14", "#3b0764", "#e879f9", "#c084fc"};
    }

    void strip_colours() {
        QFETCH(QString, key);
        QFETCH(QStringList, deck1);
        QFETCH(QStringList, deck2);
        const SkinInfo* skin = find_skin(key);
        QVERIFY(skin);
        // Flattens the struct into a list so that one comparison covers all four colours and a
        // failure tells which position differs.
        auto list = [](const StripColours& c) {
            return QStringList{c.bg, c.bar, c.active, c.highlight};
        };
        QCOMPARE(list(skin->strip_deck1), deck1);
        QCOMPARE(list(skin->strip_deck2), deck2);
    }

    void palettes_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("panel_bg");
        QTest::addColumn<QString>("tab");
        QTest::addColumn<QString>("fx_b_hover");
        QTest::newRow("dark") << "dark"
                              << "#141414"
                              << "#00d4ff"
                              << "#c0392b";
        QTest::newRow("prodj") << "prodj"
                               << "#0d0d12"
                               << "#00e5ff"
                               << "#f50057";
        QTest::newRow("arctic") << "arctic"
                                << "#0a1218"
                                << "#4fc3f7"
                                << "#1e88e5";
        // skin_theme() falls back to the dark palette for a key it doesn't know, hence the same
        // values as the "dark" row. skin_sheet() does not: the sheet test expects an empty sheet
        // for the same key.
        QTest::newRow("unknown key: dark") << "sepia"
                                           << "#141414"
                                           << "#00d4ff"
                                           << "#c0392b";
        QTest::newRow("empty key: dark") << ""
                                         << "#141414"
                                         << "#00d4ff"
                                         << "#c0392b";
    }

    void palettes() {
        QFETCH(QString, key);
        QFETCH(QString, panel_bg);
        QFETCH(QString, tab);
        QFETCH(QString, fx_b_hover);
        const SkinTheme theme = skin_theme(key);
        // Only three entries are compared by value, so the count is what catches an entry added to
        // or dropped from a palette.
        QCOMPARE(theme.size(), 11);
        QCOMPARE(theme.value("panel_bg"), panel_bg);
        QCOMPARE(theme.value("tab"), tab);
        QCOMPARE(theme.value("fx_b_hover"), fx_b_hover);
    }

    // Every sheet opens with the rule for the window and all widgets, and names widgets only by
    // class and object name (no properties, no descendants of other widgets).
    void sheets_address_classes_and_object_names() {
        // A class name, then an optional object name, an optional sub-control and any number of
        // states. "QPushButton#talk_btn:hover" and "QSlider::handle:horizontal" pass; "QWidget
        // QLabel" fails at the space, "QLabel[on=true]" at the bracket, and "#talk_btn" for want
        // of a class.
        const QRegularExpression allowed(
            QStringLiteral("^[A-Z][A-Za-z]*(#[a-z_]+)?(::[a-z-]+)?(:!?[a-z-]+)*$"));
        QStringList sheets;
        for (const QString& key : k_keys)
            sheets << skin_sheet(key);
        // Appended after the twelve skins so that an index below k_keys.size() still means a
        // whole-window sheet. These three style a single widget and are exempt from the opening
        // rule checked below.
        sheets << dominican_deck_sheet(1) << dominican_deck_sheet(2) << dominican_auto_dj_sheet();
        for (int i = 0; i < sheets.size(); ++i) {
            // The number printed is the index in the list: 0 to 11 follow k_keys, 12 and 13 are
            // the deck sheets, 14 is the AUTO DJ one.
            QVERIFY2(!sheets[i].isEmpty(), qPrintable(QString::number(i)));
            const QStringList found = selectors(sheets[i]);
            QVERIFY(!found.isEmpty());
            // The first two selectors may come from one rule with a comma or from two rules in a
            // row; both give the same list here.
            if (i < k_keys.size())
                QCOMPARE(found.mid(0, 2), QStringList({"QMainWindow", "QWidget"}));
            for (const QString& selector : found)
                QVERIFY2(allowed.match(selector).hasMatch(), qPrintable(selector));
        }
        QVERIFY(skin_sheet(QStringLiteral("sepia")).isEmpty());
    }
};

// The class with Q_OBJECT is declared in a .cpp file, so its generated meta-object code has to be
// included below, or the program does not link.
MORVELIN_TEST_MAIN_CORE(TestSkinTable)
#include "tst_skin_table.moc"
