#pragma once
// Small text and number rules shared by every subsystem.

#include <QString>
#include <cmath>

class QLabel;

namespace morvelin {

// Rounds to the nearest whole number, halves to the even neighbour (62.5 gives 62).
inline double round_half_even(double value) {
    if (!std::isfinite(value))
        return value;
    return std::nearbyint(value); // the default rounding mode is to-nearest-even
}

// The first `count` code points of `text` (never splits a surrogate pair).
QString truncate_code_points(const QString& text, int count);

// Outside text without control characters (C0, DEL, C1). With `keep_line_breaks` line breaks
// (CR LF and lone CR become LF) and tabs stay, for bodies of several lines.
QString strip_control_characters(const QString& text, bool keep_line_breaks = false);

// Text as the searches compare it: composed Unicode (NFC) in lower case, so a name stored
// decomposed (as copied from a Mac volume) and the same name typed compare equal.
QString search_folded(const QString& text);

// Shows outside text (titles, artists, tags) as plain text, never as rich text.
void set_plain_text(QLabel* label, const QString& text);

// A finite number, or `fallback` for NaN and infinities, so they never reach pixel arithmetic.
inline double finite_or(double value, double fallback) {
    return std::isfinite(value) ? value : fallback;
}

} // namespace morvelin
