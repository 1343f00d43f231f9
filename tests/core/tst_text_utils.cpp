// ctest-labels: unit
// Outside text cleaned of control characters before it reaches a widget.

#include "core/text_utils.h"
#include "support/test_env.h"

#include <QtTest/QtTest>

using namespace morvelin;

// Feeds strings through strip_control_characters with line breaks dropped or kept, and compares
// the whole result.
class TextUtilsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void strip_control_characters_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("keep_line_breaks");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "Karaoke night" << false << "Karaoke night";
        QTest::newRow("markup stays text")
            << "<img src=\"/dev/zero\">" << false << "<img src=\"/dev/zero\">";
        // Only the escape character goes; its "[31m" tail is ordinary text and stays. U+0085 is
        // appended as a QChar because a lone 0x85 byte is not valid UTF-8.
        QTest::newRow("C0, DEL and C1")
            << QString::fromUtf8("a\x01\x1b[31mb\x7f") + QChar(0x85) + "c" << false << "a[31mbc";
        QTest::newRow("line breaks dropped")
            << "one\ntwo\r\nthree\tfour" << false << "onetwothreefour";
        // CR LF becomes one line feed, a lone CR becomes a line feed too, the tab stays and the
        // bell character goes.
        QTest::newRow("line breaks kept")
            << "one\ntwo\r\nthree\rfour\tfive\x07" << true << "one\ntwo\nthree\nfour\tfive";
        QTest::newRow("non-ASCII kept")
            << QString::fromUtf8("Mañana 🎤 ünd") << false << QString::fromUtf8("Mañana 🎤 ünd");
    }

    void strip_control_characters() {
        QFETCH(QString, text);
        QFETCH(bool, keep_line_breaks);
        QFETCH(QString, expected);
        // Qualified because the test slot has the same name and would hide the library function
        // inside this class.
        QCOMPARE(morvelin::strip_control_characters(text, keep_line_breaks), expected);
    }
};

MORVELIN_TEST_MAIN_CORE(TextUtilsTest)
#include "tst_text_utils.moc"
