// ctest-labels: unit
// The bounded JSON reader: nesting, members and size are measured on the bytes, brackets and
// colons inside strings do not count, and a text within the bounds parses as the library has it.

#include "core/json_reader.h"
#include "support/test_env.h"

#include <QtTest/QtTest>

using namespace morvelin;

namespace {

// An array inside an array, depth times over: nested(2) is "[[]]", so the argument equals the
// number of levels the reader has to count.
QByteArray nested(int depth) {
    return QByteArray(depth, '[') + QByteArray(depth, ']');
}

// Keys are distinct and all sit in one object, so members(2) is {"k0":0,"k1":1} and the argument
// is the exact member count.
QByteArray members(int count) {
    QByteArray out = "{";
    for (int i = 0; i < count; ++i)
        out += (i ? ",\"k" : "\"k") + QByteArray::number(i) + "\":" + QByteArray::number(i);
    return out + "}";
}

} // namespace

class JsonReaderTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void bounds_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("error");
        QTest::newRow("64 levels") << nested(64) << true << QString();
        QTest::newRow("65 levels") << nested(65) << false << "JSON nested deeper than 64 levels";
        // 64 arrays are still allowed; the object inside them is level 65, so the row fails only
        // if braces count like brackets.
        QTest::newRow("maps count as levels")
            << QByteArray(64, '[') + "{\"a\": 1}" + QByteArray(64, ']') << false
            << "JSON nested deeper than 64 levels";
        // The escaped quote does not end the string, so the "{{" after it is still text.
        QTest::newRow("brackets inside texts")
            << "[\"" + QByteArray(100, '[') + "\\\"{{\", \"]]]\"]" << true << QString();
        QTest::newRow("10000 members") << members(10000) << true << QString();
        QTest::newRow("10001 members")
            << members(10001) << false << "JSON object with more than 10000 members";
        QTest::newRow("colons inside texts")
            << "{\"a\": \"" + QByteArray(20000, ':') + "\"}" << true << QString();
        // 50001 elements pass because the member limit applies to objects, not to arrays.
        QTest::newRow("a long list")
            << "[" + QByteArray("0,").repeated(50000) + "0]" << true << QString();
        // 4 * 1024 * 1024 is 4194304 letters, and the two quotes make 4194306 bytes.
        QTest::newRow("past the size")
            << QByteArray("\"") + QByteArray(4 * 1024 * 1024, 'a') + "\"" << false
            << "JSON text of 4194306 bytes is larger than the 4194304 allowed";
        QTest::newRow("invalid UTF-8") << QByteArray("[\"\xff\"]") << false << "parse_error";
        QTest::newRow("unclosed") << QByteArray("[[[") << false << "parse_error";
    }
    void bounds() {
        QFETCH(QByteArray, text);
        QFETCH(bool, ok);
        QFETCH(QString, error);
        const JsonParse parsed = parse_json(text, JsonBounds::web_reply());
        QCOMPARE(parsed.ok, ok);
        if (ok) {
            // ordered_json keeps members in file order, so this comparison also covers their
            // order.
            QCOMPARE(parsed.value, nlohmann::ordered_json::parse(text.toStdString()));
            QVERIFY(parsed.error.isEmpty());
        } else {
            // A fragment is enough, since the library adds its own detail around "parse_error".
            QVERIFY2(parsed.error.contains(error), qPrintable(parsed.error));
            // A refused text must not leave a half-built value behind.
            QVERIFY(parsed.value.is_null());
        }
    }
};

MORVELIN_TEST_MAIN_CORE(JsonReaderTest)
#include "tst_json_reader.moc"
