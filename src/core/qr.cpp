/*
 * Turns a text into a square QR picture, trying the built-in encoder first, then a web service,
 * and at last drawing the plain text. A source reports failure by returning a null pixmap after
 * catching its own errors, and make_qr_qpixmap then moves on to the next. The one piece of shared
 * state is the atomic switch that turns the encoder off. Pixmaps are used throughout, so calls
 * belong on the GUI thread, which can wait about ten seconds for the service.
 */
#include "core/qr.h"

#include "core/crash_guard.h"
#include "core/log.h"
#include "core/settings.h"

#include <QBuffer>
#include <QColor>
#include <QEventLoop>
#include <QFont>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <memory>
#include <qrencode.h>
#include <stdexcept>

namespace morvelin {

namespace {

constexpr int kModulePixels = 8;
constexpr int kBorderModules = 2;
constexpr int kServiceTimeoutMs = 10000;

std::atomic<bool> g_encoder_enabled{true};

// Works only inside a catch block, where there is a current exception to describe.
QString failure_text() {
    return describe_failure(std::current_exception()).text;
}

// The encoder's picture as PNG bytes: black modules on white with a quiet border.
QByteArray encode_png(const QByteArray& utf8) {
    if (!g_encoder_enabled.load()) throw std::runtime_error("QR encoder not available");
    // The smart pointer frees the code on every way out, including the throws below. Passing 0 as
    // the version lets the library pick the smallest one that fits, and a text too long for any
    // gives null.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(int(utf8.size()),
                          reinterpret_cast<const unsigned char*>(utf8.constData()), 0,
                          QR_ECLEVEL_M),
        &QRcode_free);
    if (!code) throw std::runtime_error("encoding failed");
    const int modules = code->width;
    // The border counts on both sides: a code of 21 modules gives (21 + 4) * 8 = 200 pixels.
    const int side = (modules + 2 * kBorderModules) * kModulePixels;
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        // The block ends the painter before the image is saved.
        QPainter painter(&image);
        // The data holds one byte per module, row after row, and its lowest bit says whether the
        // module is black.
        for (int y = 0; y < modules; ++y)
            for (int x = 0; x < modules; ++x)
                if (code->data[y * modules + x] & 1)
                    painter.fillRect((x + kBorderModules) * kModulePixels,
                                     (y + kBorderModules) * kModulePixels, kModulePixels,
                                     kModulePixels, Qt::black);
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) throw std::runtime_error("PNG write failed");
    return png;
}

QPixmap from_encoder(const QString& text, int size) {
    QByteArray png;
    try {
        png = encode_png(text.toUtf8());
    } catch (...) {
        console_log(QStringLiteral("[QR] QR encoder: %1").arg(failure_text()));
        return {};
    }
    QPixmap picture;
    if (!picture.loadFromData(png, "PNG")) return {};
    // The drawn size follows the code, not the request: 25 modules make 232 pixels, which are
    // scaled down here for a size of 200.
    return picture.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

QPixmap from_service(const QString& text, int size) {
    try {
        QString base = settings::qr_service_base();
        // Trailing slashes are cut so that the path added next does not begin with a double one.
        while (base.endsWith(QLatin1Char('/')))
            base.chop(1);
        QUrl url(base + QStringLiteral("/v1/create-qr-code/"));
        if (!url.isValid() || url.scheme().isEmpty())
            throw std::runtime_error("bad service address");
        const QString side = QString::number(size);
        // Encoded by hand so that the text cannot break the query: "a&b" is sent as a%26b and
        // stays one value.
        const QByteArray data = QUrl::toPercentEncoding(text, "/");
        const QByteArray query =
            "size=" + side.toLatin1() + "x" + side.toLatin1() + "&margin=8&data=" + data;
        url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);

        // Must be declared before the reply. Locals go in reverse order, so the reply is deleted
        // first; otherwise the manager would delete it as its child and the pointer would do so
        // again.
        QNetworkAccessManager manager;
        QNetworkRequest request(url);
        request.setRawHeader("User-Agent", "Morvelin-DadazivUZ/1.2");
        request.setTransferTimeout(kServiceTimeoutMs);
        std::unique_ptr<QNetworkReply> reply(manager.get(request));
        QEventLoop loop;
        // Limits the whole wait, whereas the transfer timeout starts over whenever data arrives.
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
        guard.start(kServiceTimeoutMs);
        // The loop keeps network and timer events running while this call blocks, but holds back
        // clicks and keys. An already finished reply skips it, as its signal would not come again.
        if (!reply->isFinished()) loop.exec(QEventLoop::ExcludeUserInputEvents);
        if (!reply->isFinished()) {
            reply->abort();
            throw std::runtime_error("timed out");
        }
        if (reply->error() != QNetworkReply::NoError)
            throw std::runtime_error(reply->errorString().toStdString());
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status != 200) throw std::runtime_error("HTTP " + std::to_string(status));
        QPixmap picture;
        if (!picture.loadFromData(reply->readAll()))
            throw std::runtime_error("answer is not a picture");
        return picture;
    } catch (...) {
        console_log(QStringLiteral("[QR] api fallback: %1").arg(failure_text()));
    }
    return {};
}

QPixmap placeholder(const QString& text, int size) {
    QPixmap picture(size, size);
    picture.fill(QColor(QStringLiteral("#ffffff")));
    QPainter painter(&picture);
    painter.setPen(QColor(QStringLiteral("#111")));
    painter.setFont(QFont(QStringLiteral("Segoe UI"), 9));
    // The margin is 8 pixels on each side, which leaves 48 of the smallest side, 64.
    painter.drawText(QRect(8, 8, size - 16, size - 16), Qt::AlignCenter | Qt::TextWordWrap, text);
    return picture;
}

} // namespace

void set_qr_encoder_enabled(bool enabled) {
    g_encoder_enabled.store(enabled);
}

QPixmap make_qr_qpixmap(const QString& text, int size) {
    const QString value = text.trimmed();
    // 0 means the default of 200, and anything under 64, negative sizes too, becomes 64.
    const int side = std::max(64, size == 0 ? 200 : size);
    if (value.isEmpty()) {
        QPixmap blank(side, side);
        blank.fill(QColor(QStringLiteral("#222")));
        return blank;
    }
    QPixmap picture = from_encoder(value, side);
    if (!picture.isNull()) return picture;
    picture = from_service(value, side);
    if (!picture.isNull()) return picture;
    return placeholder(value, side);
}

} // namespace morvelin
