// ctest-labels: unit
// The output window's rules as tables: the output screen, the edge under a press, the edge
// resize with its minimum size, the "fills its monitor" test and the camera back-end order.

#include "screen/camera_capture.h"
#include "screen/screen_placement.h"
#include "support/test_env.h"

using namespace morvelin;

// Qt Test keeps column values in QVariant, so a type used in addColumn and QFETCH has to be known
// to the meta-type system. The type in both calls must be the same, or the fetch fails at run
// time.
Q_DECLARE_METATYPE(QList<morvelin::ScreenInfo>)
Q_DECLARE_METATYPE(std::optional<QRect>)

class TestScreenPlacement : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs the slot ending in _data first, then calls the slot of the same name once per
    // row. The values in a row must follow the order and types of the columns. The expected value
    // is an index into the list, with -1 for an empty list.
    void pick_output_screen_data() {
        QTest::addColumn<QList<ScreenInfo>>("screens");
        QTest::addColumn<int>("chosen");
        const QRect hd(0, 0, 1920, 1080);
        const QRect right(1920, 0, 1280, 720);
        const QRect left(-1024, 0, 1024, 768);
        QTest::newRow("none") << QList<ScreenInfo>{} << -1;
        QTest::newRow("one monitor") << QList<ScreenInfo>{{hd, true}} << 0;
        QTest::newRow("projector right") << QList<ScreenInfo>{{hd, true}, {right, false}} << 1;
        QTest::newRow("projector listed first")
            << QList<ScreenInfo>{{left, false}, {hd, true}} << 0;
        // Index 1 and 2 are both non-primary; list order decides, not position on the desktop, so
        // the screen at x = -1024 loses.
        QTest::newRow("three, first non-primary wins")
            << QList<ScreenInfo>{{hd, true}, {right, false}, {left, false}} << 1;
        // The primary flag can't tell these apart. Index 1 has the same rectangle as index 0, so
        // the first screen that lies elsewhere, index 2, is expected.
        QTest::newRow("all primary, one elsewhere")
            << QList<ScreenInfo>{{hd, true}, {hd, true}, {right, true}} << 2;
        QTest::newRow("all primary, mirrored") << QList<ScreenInfo>{{hd, true}, {hd, true}} << 0;
        QTest::newRow("no primary flagged") << QList<ScreenInfo>{{hd, false}, {right, false}} << 0;
    }
    void pick_output_screen() {
        QFETCH(QList<ScreenInfo>, screens);
        QFETCH(int, chosen);
        QCOMPARE(pick_output_screen_index(screens), chosen);
    }

    // Here -1 means "leave the window where it is" as well as "no screen to use"; any other value
    // is the index of the screen to move to.
    void screen_to_place_after_change_data() {
        QTest::addColumn<QList<ScreenInfo>>("screens");
        QTest::addColumn<QRect>("window");
        QTest::addColumn<bool>("user_moved");
        QTest::addColumn<int>("placed_on");
        const QRect hd(0, 0, 1920, 1080);
        const QRect right(1920, 0, 1280, 720);
        const QRect on_right(1920, 0, 1280, 720);
        const QRect moved_on_right(2100, 100, 640, 360);
        // 1728 + 192 = 1920, so the strip lies wholly on the first monitor and only touches the
        // projector's left border.
        const QRect strip(1728, 0, 192, 1080); // pushed to the edge of the screen left over
        const QList<ScreenInfo> two{{hd, true}, {right, false}};
        const QList<ScreenInfo> one{{hd, true}};
        QTest::newRow("no screens") << QList<ScreenInfo>{} << on_right << false << -1;
        QTest::newRow("projector gone") << one << strip << false << 0;
        // The window sits on screen 0, yet 1 is expected: for a window the user has not moved, the
        // output screen counts, not the screen under it.
        QTest::newRow("projector back") << two << strip << false << 1;
        QTest::newRow("projector changed size") << two << on_right << false << 1;
        QTest::newRow("moved by the user, still on a screen")
            << two << moved_on_right << true << -1;
        // The window starts at x = 2100 and the remaining monitor ends at 1919. It would be out of
        // sight, so the user's choice gives way here, while the same window stays put in the row
        // before.
        QTest::newRow("moved by the user, screen gone") << one << moved_on_right << true << 0;
        QTest::newRow("moved by the user onto the primary")
            << two << QRect(100, 100, 640, 360) << true << -1;
        QTest::newRow("projector now listed first")
            << QList<ScreenInfo>{{right, false}, {hd, true}} << strip << false << 0;
    }
    void screen_to_place_after_change() {
        QFETCH(QList<ScreenInfo>, screens);
        QFETCH(QRect, window);
        QFETCH(bool, user_moved);
        QFETCH(int, placed_on);
        QCOMPARE(morvelin::screen_to_place_after_change(screens, window, user_moved), placed_on);
    }

    void edge_at_data() {
        QTest::addColumn<QPoint>("point");
        QTest::addColumn<QString>("edge");
        // A window of 800 x 600; the margin is 8 px.
        QTest::newRow("inside") << QPoint(400, 300) << QString();
        QTest::newRow("just inside left") << QPoint(9, 300) << QString();
        // The left band includes the margin itself, so x = 8 is a hit and 9 is not. On the right
        // the band starts at 800 - 8 = 792, and 791 is already inside.
        QTest::newRow("left") << QPoint(8, 300) << QStringLiteral("l");
        QTest::newRow("right") << QPoint(792, 300) << QStringLiteral("r");
        QTest::newRow("just inside right") << QPoint(791, 300) << QString();
        QTest::newRow("top") << QPoint(400, 0) << QStringLiteral("t");
        QTest::newRow("bottom") << QPoint(400, 599) << QStringLiteral("b");
        // In a corner the vertical letter comes first. resized_geometry is tested with the same
        // letters, so the two must keep one spelling.
        QTest::newRow("top left") << QPoint(3, 5) << QStringLiteral("tl");
        QTest::newRow("top right") << QPoint(795, 8) << QStringLiteral("tr");
        QTest::newRow("bottom left") << QPoint(0, 595) << QStringLiteral("bl");
        QTest::newRow("bottom right 8 px in") << QPoint(792, 592) << QStringLiteral("br");
    }
    void edge_at() {
        QFETCH(QPoint, point);
        QFETCH(QString, edge);
        QCOMPARE(morvelin::edge_at(point, QSize(800, 600), 8), edge);
    }

    // An empty result means the resize is refused. Otherwise the edges not named in the string
    // stay where they were.
    void resized_geometry_data() {
        QTest::addColumn<QString>("edge");
        QTest::addColumn<QPoint>("delta");
        QTest::addColumn<std::optional<QRect>>("result");
        const QRect start(100, 100, 800, 600);
        // Only x counts for a side edge: the width becomes 800 + 50 = 850 and the 30 px of
        // vertical movement are ignored.
        QTest::newRow("right wider")
            << "r" << QPoint(50, 30) << std::optional(QRect(100, 100, 850, 600));
        // The right border stays at 100 + 800 = 900, so moving the left edge to 200 leaves a width
        // of 700.
        QTest::newRow("left narrower")
            << "l" << QPoint(100, 0) << std::optional(QRect(200, 100, 700, 600));
        QTest::newRow("top up") << "t" << QPoint(5, -40) << std::optional(QRect(100, 60, 800, 640));
        // 800 - 480 = 320 and 600 - 360 = 240, the smallest size still accepted.
        QTest::newRow("bottom corner")
            << "br" << QPoint(-480, -360) << std::optional(QRect(100, 100, 320, 240));
        // One pixel more gives a width of 319. The whole resize is refused instead of being held
        // at 320.
        QTest::newRow("too narrow") << "br" << QPoint(-481, 0) << std::optional<QRect>();
        QTest::newRow("too low") << "b" << QPoint(0, -361) << std::optional<QRect>();
        QTest::newRow("top left") << "tl" << QPoint(-20, -10)
                                  << std::optional(QRect(80, 90, 820, 610));
        QTest::newRow("top right")
            << "tr" << QPoint(20, 10) << std::optional(QRect(100, 110, 820, 590));
        QTest::newRow("left past minimum") << "l" << QPoint(481, 0) << std::optional<QRect>();
    }
    void resized_geometry() {
        QFETCH(QString, edge);
        QFETCH(QPoint, delta);
        QFETCH(std::optional<QRect>, result);
        // The start rectangle must stay equal to the one the rows were worked out from, since the
        // expected values are absolute.
        QCOMPARE(morvelin::resized_geometry(QRect(100, 100, 800, 600), edge, delta), result);
    }

    void counts_as_expanded_data() {
        QTest::addColumn<QSize>("window");
        QTest::addColumn<QRect>("area");
        QTest::addColumn<bool>("maximized");
        QTest::addColumn<bool>("expanded");
        const QRect hd(0, 0, 1920, 1040);
        QTest::newRow("filled") << QSize(1920, 1040) << hd << false << true;
        // 1920 - 40 = 1880 and 1040 - 80 = 960: both tolerances are used up at once and still
        // count as filled. One pixel less on either side, as in the next two rows, does not.
        QTest::newRow("40 and 80 short") << QSize(1880, 960) << hd << false << true;
        QTest::newRow("41 short") << QSize(1879, 1040) << hd << false << false;
        QTest::newRow("81 short") << QSize(1920, 959) << hd << false << false;
        QTest::newRow("small but maximized") << QSize(500, 400) << hd << true << true;
        // Taking the tolerances off a 300 x 200 area would ask for just 260 x 120. The floor of
        // 400 x 300 applies instead, so a width of 399 fails although it exceeds the area.
        QTest::newRow("tiny area: floor 400x300")
            << QSize(399, 300) << QRect(0, 0, 300, 200) << false << false;
        QTest::newRow("tiny area: at floor")
            << QSize(400, 300) << QRect(0, 0, 300, 200) << false << true;
    }
    void counts_as_expanded() {
        QFETCH(QSize, window);
        QFETCH(QRect, area);
        QFETCH(bool, maximized);
        QFETCH(bool, expanded);
        QCOMPARE(morvelin::counts_as_expanded(window, area, maximized), expanded);
    }

    // Lists compare element by element, so a changed order fails as well as a changed entry. The
    // "other" row expects the same list as linux for a different platform name.
    void capture_backend_order_data() {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QList<int>>("order");
        QTest::newRow("windows") << "win32" << QList<int>{700, 1400, 0};
        QTest::newRow("macos") << "darwin" << QList<int>{1200, 0};
        QTest::newRow("linux") << "linux" << QList<int>{200, 0};
        QTest::newRow("other") << "freebsd" << QList<int>{200, 0};
    }
    void capture_backend_order() {
        QFETCH(QString, platform);
        QFETCH(QList<int>, order);
        QCOMPARE(morvelin::capture_backend_order(platform), order);
    }
};

// The .moc include has to follow the class: with Q_OBJECT in a .cpp file, the generated code that
// lets Qt Test find the slots comes in through it.
MORVELIN_TEST_MAIN_CORE(TestScreenPlacement)
#include "tst_screen_placement.moc"
