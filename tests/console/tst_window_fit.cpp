// ctest-labels: unit
#include "console/window_fit.h"
#include "support/test_env.h"

using namespace morvelin;

// Feeds screen and saved sizes from a table through fit_window and compares the resulting position
// and size as one rectangle. An invalid QSize in the saved column reaches fit_window as nullopt.
class TestWindowFit : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void fits_data() {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<QSize>("saved");   // invalid: none saved
        QTest::addColumn<QRect>("expected"); // x, y, width, height

        QTest::newRow("no saved size: 85 percent, centred")
            << QSize(1920, 1080) << QSize() << QRect(144, 81, 1632, 918);
        QTest::newRow("saved size larger than the screen is limited to it")
            << QSize(1920, 1040) << QSize(3000, 2000) << QRect(0, 0, 1920, 1040);
        // 85 percent of 680 is 578, which the 700 minimum raises beyond the screen, so the height
        // becomes 680 - 50 = 630.
        QTest::newRow("small screen: height cut by 50 below the screen")
            << QSize(1280, 680) << QSize() << QRect(40, 25, 1200, 630);
        QTest::newRow("saved size below the minimum grows to it")
            << QSize(1920, 1080) << QSize(800, 500) << QRect(360, 190, 1200, 700);
        // The width gets 1000 - 50 = 950, the height 85 percent of 900 = 765; y = 135 / 2 rounds
        // down to 67.
        QTest::newRow("screen narrower than the minimum")
            << QSize(1000, 900) << QSize() << QRect(25, 67, 950, 765);
    }
    void fits() {
        QFETCH(QSize, screen);
        QFETCH(QSize, saved);
        QFETCH(QRect, expected);
        const WindowFit fit =
            fit_window(screen, saved.isValid() ? std::optional<QSize>(saved) : std::nullopt);
        QCOMPARE(QRect(fit.x, fit.y, fit.width, fit.height), expected);
    }
};

MORVELIN_TEST_MAIN_CORE(TestWindowFit)
#include "tst_window_fit.moc"
