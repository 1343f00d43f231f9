#pragma once
// QR pictures of links for guests to scan: drawn by the QR encoder, else fetched from the QR
// image web service, else a white square with the text written on it. A picture always comes back.

#include <QPixmap>
#include <QString>

namespace morvelin {

// A square picture of `text` (trimmed) of `size` pixels (200 when 0, at least 64). An empty text
// gives a plain "#222" square. The web fallback blocks the caller for up to 10 s.
QPixmap make_qr_qpixmap(const QString& text, int size = 200);

// Turns the built-in encoder off (or back on) for this process, as when it is missing; the
// builder then goes to the web service. For tests and diagnostics.
void set_qr_encoder_enabled(bool enabled);

} // namespace morvelin
