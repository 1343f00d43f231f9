// ctest-labels: unit
// The FX Zone's rules without a widget: pad texts, video-effect files and the trigger's line.
#include "console/fx_zone_rules.h"
#include "support/test_env.h"

using namespace morvelin;

// Checks the plain rules behind the pads against tables of expected results. Each slot ending in
// _data fills the rows, and QtTest runs the slot of the same name once per row. The last slot has
// no table and works on its own list of slots. The paths in the rows are plain strings that the
// rules judge by their text.
class TestFxZoneRules : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void pad_text_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::newRow("plain") << "Airhorn"
                               << "Airhorn";
        QTest::newRow("ampersand is shown, not a shortcut") << "Rock & Roll"
                                                            << "Rock && Roll";
        // Each ampersand is doubled on its own, so two become four. Qt draws && in a button label
        // as one &.
        QTest::newRow("two ampersands") << "&&"
                                        << "&&&&";
        // The newline, the tab and the byte 0x01 vanish with no space in their place, so Air and
        // horn join up. The \x01 escape ends at the exclamation mark, which is not a hex digit.
        QTest::newRow("control characters dropped") << QString("Air\nhorn\t\x01!") << "Airhorn!";
        QTest::newRow("empty") << ""
                               << "";
    }
    void pad_text() {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QCOMPARE(morvelin::pad_text(name), text);
    }

    void video_effects_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("video");
        for (const char* ext : {"avi", "m4v", "mkv", "mov", "mp4", "mpg", "mpeg", "webm"})
            QTest::addRow("%s", ext) << QStringLiteral("/fx/clip.") + ext << true;
        QTest::newRow("upper-case .MP4") << "/fx/CLIP.MP4" << true;
        QTest::newRow("mp3") << "/fx/horn.mp3" << false;
        QTest::newRow("wav") << "/fx/horn.wav" << false;
        QTest::newRow("ogv is a sound here") << "/fx/clip.ogv" << false;
        // The last part of this path has no dot, so mp4 is the file's name and not its extension.
        QTest::newRow("no extension") << "/fx/mp4" << false;
        // The dot in the folder's name must not count: the file's own .ogg decides.
        QTest::newRow("a folder named like a video") << "/fx.mp4/horn.ogg" << false;
    }
    void video_effects() {
        QFETCH(QString, path);
        QFETCH(bool, video);
        QCOMPARE(is_video_effect_path(path), video);
    }

    void trigger_line_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("line");
        QTest::newRow("pad 1") << 0 << "Horn"
                               << "/fx/horn.mp3"
                               << "[SUPER DJ] Efecto 1: Horn | /fx/horn.mp3";
        QTest::newRow("no file") << 19 << "FX 20"
                                 << ""
                                 << "[SUPER DJ] Efecto 20: FX 20 | (sin archivo)";
        // The slash and 100 letters make 101 characters, so the line keeps the slash and 79
        // letters.
        const QString long_path = QStringLiteral("/") + QString(100, QLatin1Char('a'));
        QTest::newRow("path cut at 80") << 20 << "Deck 1" << long_path
                                        << "[SUPER DJ] Efecto 21: Deck 1 | " + long_path.left(80);
    }
    void trigger_line() {
        QFETCH(int, index);
        QFETCH(QString, name);
        QFETCH(QString, path);
        QFETCH(QString, line);
        QCOMPARE(effect_trigger_log_line(index, name, path), line);
    }

    void slot_name_defaults_to_fx_n() {
        std::vector<SoundEffectSlot> slots = default_sound_effects();
        // Without a name, index 2 falls back to its number counted from one, FX 3. The empty list
        // below must give FX 5 for index 4, so an index past the end has to be handled too.
        slots[2].name.clear();
        QCOMPARE(effect_slot_name(slots, 2), QStringLiteral("FX 3"));
        QCOMPARE(effect_slot_name(slots, 20), QStringLiteral("Deck 1"));
        QCOMPARE(effect_slot_name({}, 4), QStringLiteral("FX 5"));
    }
};

MORVELIN_TEST_MAIN_CORE(TestFxZoneRules)
#include "tst_fx_zone_rules.moc"
