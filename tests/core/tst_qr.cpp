// ctest-labels: gui
// The QR picture builder: the encoder's picture decodes back to the text, the web fallback
// asks the service as it expects, and the placeholder comes when both fail.

#include "core/qr.h"
#include "support/media_fixtures.h"
#include "support/stub_http_server.h"
#include "support/test_env.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QUrlQuery>

using namespace morvelin;
using namespace morvelin::test;

namespace {

// What zbarimg reads from a saved picture ("" when it reads no code).
QString decode_with_zbar(const QPixmap& picture) {
    const QString path = env().make_dir(QStringLiteral("qr")) + QStringLiteral("/code.png");
    // Failures come back as non-empty text, so a failed save or a zbarimg that did not finish
    // cannot pass for "no code found" in placeholder_when_both_fail.
    if (!picture.save(path, "PNG")) return QStringLiteral("<save failed>");
    QProcess zbar;
    // --raw leaves out the symbology name before the data, and -Sbinary asks for the bytes
    // unconverted, so fromUtf8 below does the decoding.
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--quiet"), QStringLiteral("--raw"),
                                           QStringLiteral("-Sbinary"), path});
    if (!zbar.waitForFinished(20000)) return QStringLiteral("<zbarimg timed out>");
    QByteArray out = zbar.readAllStandardOutput();
    // Just one newline goes, the one zbarimg may add; other blanks stay visible to the comparison.
    if (out.endsWith('\n')) out.chop(1);
    return QString::fromUtf8(out);
}

// PNG is lossless and RGB32 has no alpha, so the exact colour survives the trip through the stub
// server and can be compared with QCOMPARE.
QByteArray png_of_color(int side, const QColor& color) {
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

// The encoder switch and MORVELIN_QR_SERVICE_BASE outlive a single call, so each test picks its
// route through make_qr_qpixmap by setting them first: encoder on for real codes, encoder off with
// a stub server for the web route, encoder off with no usable answer for the placeholder.
class TestQr : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this after every test function and every data row, failed ones included.
    // Without it, size_rules and the round trip could start with the encoder still off.
    void cleanup() {
        set_qr_encoder_enabled(true);
        qunsetenv("MORVELIN_QR_SERVICE_BASE");
    }

    void encoder_round_trip_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("link") << QStringLiteral("https://example.org/k/AB12?x=1&y=2")
                              << QStringLiteral("https://example.org/k/AB12?x=1&y=2");
        QTest::newRow("utf8") << QStringLiteral("Canción ñandú – 東京 ♫")
                              << QStringLiteral("Canción ñandú – 東京 ♫");
        QTest::newRow("trimmed") << QStringLiteral("  \t https://example.org/t \n")
                                 << QStringLiteral("https://example.org/t");
    }
    void encoder_round_trip() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        // Nothing listens here: an encoder failure would show as a placeholder, not a code.
        qputenv("MORVELIN_QR_SERVICE_BASE", "http://127.0.0.1:9");
        const QPixmap picture = make_qr_qpixmap(text, 200);
        QCOMPARE(picture.size(), QSize(200, 200));
        QCOMPARE(decode_with_zbar(picture), expected);
    }

    void blank_text_gives_dark_square_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("blank") << QStringLiteral("   \n\t");
    }
    // With the encoder off and a server listening, an attempt to build a code would have to show
    // up as a request. The empty request list therefore proves that blank text is settled before
    // either route is tried.
    void blank_text_gives_dark_square() {
        QFETCH(QString, text);
        StubHttpServer server([](const HttpRequest&) { return HttpResponse{}; });
        qputenv("MORVELIN_QR_SERVICE_BASE", server.base_url().toUtf8());
        set_qr_encoder_enabled(false);
        const QImage image = make_qr_qpixmap(text, 120).toImage();
        QCOMPARE(image.size(), QSize(120, 120));
        QCOMPARE(average_color(image, image.rect()), QColor(QStringLiteral("#222222")));
        // An average can hide a pattern, so one corner pixel is checked as well.
        QCOMPARE(image.pixelColor(0, 0), QColor(QStringLiteral("#222222")));
        QVERIFY(server.requests().isEmpty());
    }

    // Small sizes are raised to 64 (20 gives 64), but 0 is not treated as small: it selects the
    // default of 200.
    void size_rules_data() {
        QTest::addColumn<int>("requested");
        QTest::addColumn<int>("side");
        QTest::newRow("tiny") << 20 << 64;
        QTest::newRow("zero") << 0 << 200;
        QTest::newRow("dialog") << 128 << 128;
    }
    void size_rules() {
        QFETCH(int, requested);
        QFETCH(int, side);
        QCOMPARE(make_qr_qpixmap(QStringLiteral("https://example.org"), requested).size(),
                 QSize(side, side));
        // The dark square for empty text must follow the same size rules as a real code.
        QCOMPARE(make_qr_qpixmap(QString(), requested).size(), QSize(side, side));
    }

    void web_fallback_when_encoder_fails() {
        StubHttpServer server([](const HttpRequest&) {
            HttpResponse r;
            r.content_type = "image/png";
            // The side of 150 differs from the 128 requested below, so any rescaling would show.
            r.body = png_of_color(150, QColor(0, 160, 0));
            return r;
        });
        qputenv("MORVELIN_QR_SERVICE_BASE", server.base_url().toUtf8());
        set_qr_encoder_enabled(false);

        const QPixmap picture = make_qr_qpixmap(QStringLiteral("  a b&c/d=é  "), 128);
        // The service's picture comes back as it came, unscaled.
        QCOMPARE(picture.size(), QSize(150, 150));
        QCOMPARE(average_color(picture.toImage(), picture.rect()), QColor(0, 160, 0));

        const QList<HttpRequest> requests = server.requests();
        QCOMPARE(requests.size(), 1);
        const HttpRequest& req = requests.first();
        QCOMPARE(req.method, QStringLiteral("GET"));
        // The text is trimmed first, then percent-encoded as UTF-8: the inner space becomes %20, &
        // becomes %26, = becomes %3D and é becomes %C3%A9, while the slash stays. An unescaped &
        // would end the data parameter early.
        QCOMPARE(req.path, QStringLiteral("/v1/create-qr-code/"
                                          "?size=128x128&margin=8&data=a%20b%26c/d%3D%C3%A9"));
        QCOMPARE(req.headers.value(QStringLiteral("user-agent")),
                 QStringLiteral("Morvelin-DadazivUZ/1.2"));
    }

    void placeholder_when_both_fail_data() {
        QTest::addColumn<bool>("server_answers");
        QTest::newRow("no service") << false;
        QTest::newRow("answer is not a picture") << true;
    }
    // The stub starts in both rows, but only the second points the builder at it; its HTML body
    // arrives normally and fails only when read as a picture.
    void placeholder_when_both_fail() {
        QFETCH(bool, server_answers);
        StubHttpServer server([](const HttpRequest&) {
            HttpResponse r;
            r.content_type = "text/html";
            r.body = "<html>busy</html>";
            return r;
        });
        qputenv("MORVELIN_QR_SERVICE_BASE",
                server_answers ? server.base_url().toUtf8() : QByteArray("http://127.0.0.1:9"));
        set_qr_encoder_enabled(false);

        const QImage image = make_qr_qpixmap(QStringLiteral("HELLO GUESTS"), 200).toImage();
        QCOMPARE(image.size(), QSize(200, 200));
        // White with dark text in the middle band only.
        QCOMPARE(image.pixelColor(2, 2), QColor(Qt::white));
        QCOMPARE(average_color(image, QRect(0, 0, 200, 60)), QColor(Qt::white));
        // This covers x 8 to 191 and y 80 to 119. Pure white has lightness 255, so dark text must
        // fill roughly two percent of the band to bring the average under 250.
        const QColor middle = average_color(image, QRect(8, 80, 184, 40));
        QVERIFY2(middle.lightness() < 250, qPrintable(middle.name()));
        QVERIFY(decode_with_zbar(QPixmap::fromImage(image)).isEmpty());
    }
};

MORVELIN_TEST_MAIN(TestQr)
#include "tst_qr.moc"
