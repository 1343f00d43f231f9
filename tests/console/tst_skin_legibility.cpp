// ctest-labels: gui
// Every skin on the console at its default size and at the smallest (1200 x 700), checked
// from a screenshot: each visible label, button and group title shows its whole text, and its
// text stands out from what is painted behind it (contrast of at least 3:1); the RBB deck
// labels read in their skin's own colour.
#include "console/deck_widget.h"
#include "console/mainwindow.h"
#include "console/skin_table.h"
#include "console/super_dj_widget.h"
#include "console/window_fit.h"
#include "support/scripted_console.h"
#include "support/test_env.h"

#include <QAction>
#include <QGlyphRun>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRawFont>
#include <QScreen>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>
#include <QStyleOptionSlider>
#include <QTabWidget>
#include <QTextLayout>
#include <QtTest/QtTest>
#include <cmath>

using namespace morvelin;
using namespace morvelin::test;

namespace {

double channel(int value) {
    const double v = value / 255.0;
    return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

double luminance(QRgb c) {
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

double contrast(QRgb a, QRgb b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The colour behind a text: the most frequent colour of its box. Then the colour of the text:
// the pixel of the box that stands out most from it (the core of a stroke, not its fringe).
double text_contrast(const QImage& shot, const QRect& box, const QRect& surround, QRgb* text,
                     QRgb* behind) {
    QHash<QRgb, int> counts;
    const QRect r = box.intersected(shot.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            ++counts[shot.pixel(x, y) | 0xff000000u];
    if (counts.isEmpty()) return 0.0;
    // Behind the text: the commonest colour around its box, where a large bold text cannot
    // outnumber it.
    QHash<QRgb, int> ring;
    const QRect outer = surround.intersected(shot.rect());
    for (int y = outer.top(); y <= outer.bottom(); ++y)
        for (int x = outer.left(); x <= outer.right(); ++x)
            if (!box.contains(x, y)) ++ring[shot.pixel(x, y) | 0xff000000u];
    const QHash<QRgb, int>& around = ring.isEmpty() ? counts : ring;
    QRgb background = around.constBegin().key();
    for (auto it = around.constBegin(); it != around.constEnd(); ++it)
        if (it.value() > around.value(background)) background = it.key();
    double best = 1.0;
    QRgb best_colour = background;
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it)
        if (const double c = contrast(it.key(), background); c > best) {
            best = c;
            best_colour = it.key();
        }
    *text = best_colour;
    *behind = background;
    return best;
}

QString shown_text(QString text) {
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QStringLiteral("\x01"), QStringLiteral("&"));
    return text;
}

QSize text_size(const QFontMetrics& fm, const QString& text) {
    int width = 0;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString& line : lines)
        width = std::max(width, fm.horizontalAdvance(line));
    return {width, fm.height() + (int(lines.size()) - 1) * fm.lineSpacing()};
}

// Where a widget's text sits, in its own coordinates, and the room it has there.
struct TextPlace {
    QString text;
    QRect room;  // what the widget gives the text
    QSize needs; // what the text takes
    QRect drawn; // the text's box inside the room
};

std::optional<TextPlace> label_place(QLabel* label) {
    if (label->text().isEmpty() || label->textFormat() == Qt::RichText) return std::nullopt;
    if (!label->pixmap().isNull()) return std::nullopt;
    TextPlace p;
    p.text = label->text();
    const int margin = label->margin() + std::max(label->indent(), 0);
    p.room = label->contentsRect().adjusted(margin, margin, -margin, -margin);
    const QFontMetrics fm(label->font());
    if (label->wordWrap()) {
        p.needs = QSize(p.room.width(), label->heightForWidth(label->width()) -
                                            (label->height() - p.room.height()));
        p.drawn = p.room;
    } else {
        p.needs = text_size(fm, p.text);
        p.drawn = QStyle::alignedRect(label->layoutDirection(), label->alignment(),
                                      p.needs.boundedTo(p.room.size()), p.room);
    }
    return p;
}

std::optional<TextPlace> button_place(QPushButton* button) {
    if (button->text().isEmpty()) return std::nullopt;
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    option.icon = button->icon();
    option.iconSize = button->iconSize();
    if (button->isDefault()) option.features |= QStyleOptionButton::DefaultButton;
    TextPlace p;
    p.text = shown_text(button->text());
    // The text may run into the padding; the button's edge (and border) is what cuts it.
    p.room = button->rect().adjusted(1, 1, -1, -1);
    p.needs = text_size(QFontMetrics(button->font()), p.text);
    if (!button->icon().isNull()) p.needs.rwidth() += button->iconSize().width() + 4;
    p.drawn = QStyle::alignedRect(button->layoutDirection(), Qt::AlignCenter,
                                  p.needs.boundedTo(p.room.size()), p.room);
    return p;
}

std::optional<TextPlace> title_place(QGroupBox* box) {
    if (box->title().isEmpty()) return std::nullopt;
    QStyleOptionGroupBox option;
    option.initFrom(box);
    option.text = box->title();
    option.lineWidth = 1;
    option.midLineWidth = 0;
    option.textAlignment = Qt::Alignment(box->alignment());
    option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    if (box->isFlat()) option.features |= QStyleOptionFrame::Flat;
    TextPlace p;
    p.text = box->title();
    const QRect label =
        box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box);
    // The title may not leave the box (a part outside it is not painted), and the box's
    // contents may not lie over it.
    p.room = label.intersected(box->rect());
    for (QWidget* child : box->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (child->isVisible() && child->geometry().intersects(label)) {
            const QRect covered = child->geometry().intersected(label);
            p.room.setBottom(std::min(p.room.bottom(), covered.top() - 1));
        }
    p.needs = label.size();
    p.drawn = p.room;
    return p;
}

} // namespace

// Texts whose colours the skins fix themselves, below 3:1 by their own design: the pads'
// white on the palette's pad colours, the mixer's grey info line, the control deck's red title
// in "cdplayer" and the blue time display of "light".
bool part_colours(const QString& skin, QWidget* widget, QRgb text, QRgb behind) {
    const QString name = widget->objectName();
    if (name == QLatin1String("fx_btn_a") || name == QLatin1String("fx_btn_b")) {
        const SkinTheme theme = skin_theme(skin);
        return QColor(text) == QColor(Qt::white) &&
               (QColor(behind) == QColor(theme.value("fx_a")) ||
                QColor(behind) == QColor(theme.value("fx_b")));
    }
    // The mixer's grey info line under the preview.
    if (qobject_cast<QLabel*>(widget) &&
        static_cast<QLabel*>(widget)->text() == QLatin1String("Sin senal"))
        return QColor(text) == QColor(QStringLiteral("#666666"));
    if (skin == QLatin1String("cdplayer") && name == QLatin1String("deck_box_active"))
        return QColor(text) == QColor(QStringLiteral("#e74c3c"));
    if (skin == QLatin1String("light") && name == QLatin1String("time_big"))
        return QColor(text) == QColor(QStringLiteral("#2196f3"));
    return false;
}

class TestSkinLegibility : public QObject {
    Q_OBJECT

    ScriptedConsole _console;
    MainWindow& w() { return _console.window(); }

    bool pick(const QString& menu_text) {
        for (QAction* menu : w().menu_bar->actions()) {
            if (menu->text() != QLatin1String("Skin") || !menu->menu()) continue;
            for (QAction* entry : menu->menu()->actions())
                if (entry->text() == menu_text) {
                    entry->trigger();
                    return true;
                }
        }
        return false;
    }

    void settle() {
        for (int i = 0; i < 4; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
        _console.pass(300);
        QCoreApplication::processEvents();
    }

    // Every fault of the shown window, one line each.
    QStringList faults(const QString& skin) {
        QStringList out;
        const QImage shot = w().grab().toImage();
        auto check = [&](QWidget* widget, const std::optional<TextPlace>& place) {
            if (!place || !widget->isVisible() || !widget->isEnabled()) return;
            if (widget->visibleRegion().isEmpty()) return;
            const QString who = QStringLiteral("%1 \"%2\"")
                                    .arg(QString::fromLatin1(widget->metaObject()->className()),
                                         place->text.left(40));
            if (place->needs.width() > place->room.width() + 1 ||
                place->needs.height() > place->room.height() + 1) {
                out << QStringLiteral("%1 cut: needs %2x%3, has %4x%5")
                           .arg(who)
                           .arg(place->needs.width())
                           .arg(place->needs.height())
                           .arg(place->room.width())
                           .arg(place->room.height());
                return;
            }
            const QRect drawn(widget->mapTo(&w(), place->drawn.topLeft()), place->drawn.size());
            QRgb text = 0;
            QRgb behind = 0;
            // Around a label's text is its own rect; around a button's or a title's a thin
            // ring, inside the button's face (often a gradient) or on what the title covers.
            const bool label = qobject_cast<QLabel*>(widget);
            const QRect surround = label ? QRect(widget->mapTo(&w(), QPoint(0, 0)), widget->size())
                                         : drawn.adjusted(-2, -2, 2, 2);
            double ratio = text_contrast(shot, drawn, surround, &text, &behind);
            // A label's colour is its palette's (the thin strokes of a small text never reach
            // it in the shot); a button's or a title's is read from the shot.
            if (auto* label = qobject_cast<QLabel*>(widget)) {
                text = label->palette().color(label->foregroundRole()).rgb();
                ratio = contrast(text, behind);
            }
            if (ratio < 3.0 && part_colours(skin, widget, text, behind)) return;
            if (ratio < 3.0)
                out << QStringLiteral("%1 unreadable: %2 on %3 (%4:1)")
                           .arg(who, QColor(text).name(), QColor(behind).name())
                           .arg(ratio, 0, 'f', 2);
        };
        for (QLabel* label : w().findChildren<QLabel*>())
            check(label, label_place(label));
        for (QPushButton* button : w().findChildren<QPushButton*>())
            check(button, button_place(button));
        for (QGroupBox* box : w().findChildren<QGroupBox*>())
            check(box, title_place(box));
        // The FX Zone's level sliders in the neon family, whose track colour the skins leave
        // open: it stands out from what is around it (3:1, as any part of a control must),
        // left of the handle where the track is bare.
        const QStringList neon_family = {QStringLiteral("neon"), QStringLiteral("purple"),
                                         QStringLiteral("sunset"), QStringLiteral("arctic")};
        if (neon_family.contains(skin) && w().super_dj && w().super_dj->isVisible()) {
            for (QSlider* slider : {w().super_dj->master_slider, w().super_dj->fx_volume_slider}) {
                QStyleOptionSlider option;
                option.initFrom(slider);
                option.orientation = slider->orientation();
                option.minimum = slider->minimum();
                option.maximum = slider->maximum();
                option.sliderPosition = slider->sliderPosition();
                option.sliderValue = slider->value();
                option.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderHandle;
                const QRect groove = slider->style()->subControlRect(
                    QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, slider);
                const QPoint at =
                    slider->mapTo(&w(), QPoint(groove.left() + 8, groove.center().y()));
                const QPoint panel = slider->mapTo(&w(), QPoint(groove.left() + 8, 0));
                const double ratio = contrast(shot.pixel(at), shot.pixel(panel));
                if (ratio < 3.0)
                    out << QStringLiteral("%1 track unseen: %2 on %3 (%4:1)")
                               .arg(slider->toolTip(), QColor(shot.pixel(at)).name(),
                                    QColor(shot.pixel(panel)).name())
                               .arg(ratio, 0, 'f', 2);
            }
        }
        if (skin == QLatin1String("dominican")) {
            // The deck panels' labels in the deck sheets' own colours.
            for (DeckWidget* deck : {w().deck_a, w().deck_b}) {
                const QString want =
                    deck->deck_num == 2 ? QStringLiteral("#ffeaea") : QStringLiteral("#e8f9ff");
                for (QLabel* label : deck->findChildren<QLabel*>()) {
                    if (label->text().isEmpty() || !label->styleSheet().isEmpty() ||
                        !label->objectName().isEmpty())
                        continue;
                    const QString has = label->palette().color(QPalette::WindowText).name();
                    if (has != want)
                        out << QStringLiteral("deck %1 \"%2\" in %3, not %4")
                                   .arg(deck->deck_num)
                                   .arg(label->text(), has, want);
                }
            }
        }
        return out;
    }

private Q_SLOTS:
    void initTestCase() {
        QString error;
        QVERIFY2(_console.open(&error), qPrintable(error));
    }

    void cleanupTestCase() { _console.close(); }

    // The emoji of the tabs and the FX Zone's boxes have glyphs (a missing emoji font shows
    // empty boxes).
    void emoji_have_glyphs() {
        const QStringList texts = {w().right_tabs->tabText(0), w().right_tabs->tabText(1),
                                   QString::fromUtf8("🔊 FX"), QString::fromUtf8("📹 CAM"),
                                   QString::fromUtf8("📁")};
        for (const QString& text : texts) {
            QTextLayout layout(text, w().right_tabs->font());
            layout.beginLayout();
            layout.createLine();
            layout.endLayout();
            for (const QGlyphRun& run : layout.glyphRuns())
                for (const quint32 glyph : run.glyphIndexes())
                    QVERIFY2(glyph != 0, qPrintable(text + QStringLiteral(" in ") +
                                                    run.rawFont().familyName()));
        }
    }

    // The Help menu's one separator can be seen on the menu in every skin (a line that only
    // divides needs no 3:1, but must not vanish).
    void help_menu_separator_shows_data() {
        QTest::addColumn<QString>("menu_text");
        for (const SkinInfo& skin : skin_table())
            QTest::newRow(qPrintable(skin.key)) << skin.menu_text;
    }

    void help_menu_separator_shows() {
        QFETCH(QString, menu_text);
        QVERIFY(pick(menu_text));
        QMenu* help = nullptr;
        for (QAction* menu : w().menu_bar->actions())
            if (menu->text() == QLatin1String("Help")) help = menu->menu();
        QVERIFY(help);
        QAction* separator = nullptr;
        for (QAction* entry : help->actions())
            if (entry->isSeparator()) separator = entry;
        QVERIFY(separator);
        help->popup(w().mapToGlobal(QPoint(40, 20)));
        QVERIFY(QTest::qWaitForWindowExposed(help));
        settle();
        const QImage shot = help->grab().toImage();
        const QRect line = help->actionGeometry(separator);
        double best = 1.0;
        const QRgb menu_bg = shot.pixel(line.center().x(),
                                        help->actionGeometry(help->actions().first()).bottom() - 1);
        for (int y = line.top(); y <= line.bottom(); ++y)
            best = std::max(best, contrast(shot.pixel(line.center().x(), y), menu_bg));
        help->close();
        QVERIFY2(
            best >= 1.5,
            qPrintable(
                QStringLiteral("%1:1 on %2").arg(best, 0, 'f', 2).arg(QColor(menu_bg).name())));
    }

    void every_text_whole_and_readable_data() {
        QTest::addColumn<QString>("menu_text");
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("smallest");
        for (const SkinInfo& skin : skin_table())
            for (const bool smallest : {false, true})
                QTest::newRow(qPrintable(skin.key + (smallest ? QStringLiteral(" 1200x700")
                                                              : QStringLiteral(" default"))))
                    << skin.menu_text << skin.key << smallest;
    }

    void every_text_whole_and_readable() {
        QFETCH(QString, menu_text);
        QFETCH(QString, key);
        QFETCH(bool, smallest);
        QVERIFY(pick(menu_text));
        const WindowFit fit = fit_window(w().screen()->availableGeometry().size(), std::nullopt);
        if (smallest)
            w().resize(kMinWindowWidth, kMinWindowHeight);
        else
            w().resize(std::max(fit.width, kMinWindowWidth),
                       std::max(fit.height, kMinWindowHeight));
        QStringList all;
        for (int tab : {0, 1}) {
            w().right_tabs->setCurrentIndex(tab);
            settle();
            for (const QString& fault : faults(key))
                if (!all.contains(fault)) all << fault;
        }
        QVERIFY2(all.isEmpty(), qPrintable(QStringLiteral("\n") + all.join(QLatin1Char('\n'))));
    }
};

MORVELIN_TEST_MAIN(TestSkinLegibility)
#include "tst_skin_legibility.moc"
