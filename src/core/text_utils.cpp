/*
 * Cleans, shortens and folds text that comes from outside, and shows it in labels without reading
 * it as markup.
 */
#include "core/text_utils.h"

#include <QLabel>

namespace morvelin {

QString search_folded(const QString& text) {
    // Lower case first: lowering can leave a sequence that composes further.
    return text.toLower().normalized(QString::NormalizationForm_C);
}

QString truncate_code_points(const QString& text, int count) {
    if (count <= 0)
        return {};
    int units = 0;
    int points = 0;
    while (units < text.size() && points < count) {
        // A surrogate without its partner counts as one code point of one unit. With `count` 2,
        // "a" and an emoji end at units 3.
        const bool pair = text.at(units).isHighSurrogate() && units + 1 < text.size() &&
                          text.at(units + 1).isLowSurrogate();
        units += pair ? 2 : 1;
        ++points;
    }
    return text.left(units);
}

QString strip_control_characters(const QString& text, bool keep_line_breaks) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (keep_line_breaks && (c == u'\n' || c == u'\t')) {
            out.append(c);
        } else if (keep_line_breaks && c == u'\r') {
            out.append(QLatin1Char('\n'));
            // The LF of a CR LF is skipped, or the next round would append a second line break.
            if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n')) ++i;
        } else if (c.category() != QChar::Other_Control) {
            out.append(c);
        }
    }
    return out;
}

void set_plain_text(QLabel* label, const QString& text) {
    if (!label)
        return;
    // The format goes first, so a label on automatic detection never reads the new text as rich
    // text.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
}

} // namespace morvelin
