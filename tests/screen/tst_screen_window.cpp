// ctest-labels: gui
// The output window under a virtual display: its flags, the own title bar's show and hide
// timings, dragging by the bar, edge resizing down to the minimum, fill and restore, the
// placement over a screen and the close that only hides.

#include "core/clock.h"
#include "core/scheduler.h"
#include "screen/pointer_reading.h"
#include "screen/screen_placement.h"
#include "screen/screen_window.h"
#include "support/test_env.h"
#include "support/x11_windows.h"

#include <QCursor>
#include <QFrame>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTimer>
#include <QVBoxLayout>
#include <memory>

using namespace morvelin;

namespace {

// Builds the event by hand and delivers it with sendEvent, so the handler has finished by the time
// this returns and the real cursor stays where it was. The global position is worked out from
// where the target is at the time of the call; once a drag has moved the window, the same local
// point means another global one.
void send_mouse(QWidget* target, QEvent::Type type, const QPoint& local, Qt::MouseButton button,
                Qt::MouseButtons buttons) {
    QMouseEvent event(type, QPointF(local), QPointF(target->mapToGlobal(local)), button, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// A move whose global position is given, since the window moves under the pointer meanwhile.
void send_move_global(QWidget* target, const QPoint& global, Qt::MouseButtons buttons) {
    // The local position is taken against the window's place at this moment, while the global one
    // stays as given. A move has no button of its own, so the held ones travel only in buttons.
    QMouseEvent event(QEvent::MouseMove, QPointF(target->mapFromGlobal(global)), QPointF(global),
                      Qt::NoButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// The suite shares one display: the window keeps clear of where other tests put theirs.
void park_cursor() {
    // The test window covers x 1000 to 1799 and y 420 to 1019, so this point lies outside it and a
    // parked cursor neither hovers over the bar nor counts as near the top.
    QCursor::setPos(1910, 1070);
    QCoreApplication::processEvents();
}

} // namespace

// Every test gets a fresh window driven by two manual time sources, so hide delays and debounces
// are checked to the millisecond without real waiting. Window geometry and pointer answers still
// come from the display server in real time, which is why those are awaited with QTRY macros
// rather than by advancing a clock.
class TestScreenWindow : public QObject {
    Q_OBJECT

    ManualScheduler sched;
    // Advanced in seconds and used for the moment after a hide in which the bar may not return.
    // The delayed steps in sched count milliseconds, and the tests advance the two separately.
    ManualClock clock;
    std::unique_ptr<ScreenWindow> win;
    // Counts the calls of the window's _on_user_resized callback, which also follows a plain move.
    int user_resized = 0;

private Q_SLOTS:
    void init() {
        // Both time sources are installed before the window is made, so that steps it schedules
        // while it is built and shown land in sched and not in real time.
        set_scheduler(&sched);
        set_clock(&clock);
        park_cursor();
        win = std::make_unique<ScreenWindow>(QStringLiteral("Morvelin Dadaziv UZ"));
        win->_chrome_poll->stop(); // tests poll by hand
        user_resized = 0;
        win->_on_user_resized = [this] { ++user_resized; };
        win->setGeometry(1000, 420, 800, 600);
        win->show();
        QVERIFY(QTest::qWaitForWindowExposed(win.get()));
        // The display applies a requested geometry some time later; the tests below compute global
        // points from this exact rectangle, so none may start before it holds.
        QTRY_COMPARE(win->geometry(), QRect(1000, 420, 800, 600));
        // The show's delayed steps run first, since one left pending could fire in the middle of a
        // test. Hiding then blocks the bar for a while, and 2 s on the clock takes the test past
        // that block.
        sched.run_all();
        win->_hide_chrome_button(); // start with the bar hidden and no pending steps
        clock.advance(2.0);
        // Placing and showing the window may have counted as user changes, so the counter and the
        // flag are cleared last.
        user_resized = 0;
        win->_user_moved_flag = false;
    }
    // A poll asks the server where the pointer is; the poll after its answer acts on it.
    void poll_after_answer() {
        win->_poll_chrome_cursor();
        QTRY_VERIFY(win->_pointer->answer_arrived());
        win->_poll_chrome_cursor();
    }

    void cleanup() {
        // The window goes while the manual scheduler and clock are still installed, so that
        // whatever its destructor does still meets the ones it was built with.
        win.reset();
        set_scheduler(nullptr);
        set_clock(nullptr);
    }

    void frameless_on_top_with_black_container() {
        const Qt::WindowFlags flags = win->windowFlags();
        QVERIFY(flags.testFlag(Qt::FramelessWindowHint));
        QVERIFY(flags.testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(!win->_native_chrome);
        QCOMPARE(win->centralWidget()->objectName(), QStringLiteral("screen_central"));
        QCOMPARE(win->title_bar->objectName(), QStringLiteral("screen_title_bar"));
        QCOMPARE(win->video_layout->count(), 0);
        // With the bar hidden the container takes the whole central widget, leaving no strip free
        // at the top.
        QCOMPARE(win->video_container->geometry(), win->centralWidget()->rect());
        QCOMPARE(win->_chrome_poll->interval(), 80);
        QCOMPARE(win->max_button->toolTip(), QStringLiteral("Maximize / Restore"));
        QCOMPARE(win->hide_bar_button->toolTip(), QStringLiteral("Hide bar"));
        QCOMPARE(win->max_button->focusPolicy(), Qt::NoFocus);
        QVERIFY(win->title_bar->testAttribute(Qt::WA_NativeWindow));
        // grab renders the widget itself and does not read the display, so windows lying over it
        // cannot change the result. The pixel at 400,300 is the centre of the 800x600 window.
        const QImage shot = win->grab().toImage();
        QCOMPARE(shot.pixelColor(400, 300), QColor(Qt::black));
    }

    void bar_hides_after_timeouts_data() {
        QTest::addColumn<bool>("by_leave");
        QTest::addColumn<int>("delay");
        QTest::newRow("still cursor") << false << 1800;
        QTest::newRow("cursor left") << true << 600;
    }
    // A show starts an 1800 ms countdown, and a leave event cuts the wait to 600 ms. Checking at
    // delay - 1 and again 1 ms later pins the deadline: in the leave row the bar is still there at
    // 599 ms and gone at 600 ms.
    void bar_hides_after_timeouts() {
        QFETCH(bool, by_leave);
        QFETCH(int, delay);
        win->_show_chrome();
        QVERIFY(win->chrome_visible());
        QVERIFY(win->title_bar->isVisible());
        QCOMPARE(win->title_bar->geometry(), QRect(0, 0, 800, 30));
        if (by_leave) {
            QEvent leave(QEvent::Leave);
            QApplication::sendEvent(win.get(), &leave);
        }
        QVERIFY(win->hide_chrome_pending());
        sched.advance(delay - 1);
        QVERIFY(win->title_bar->isVisible());
        sched.advance(1);
        QVERIFY(!win->title_bar->isVisible());
        QVERIFY(!win->chrome_visible());
    }

    // The second show at 1000 ms moves the deadline from 1800 to 2800 ms. The bar is therefore
    // still up at 2000 ms, past the first deadline, and goes at 2800 ms.
    void showing_again_restarts_the_hide_timer() {
        win->_show_chrome();
        sched.advance(1000);
        win->_show_chrome();
        sched.advance(1000);
        QVERIFY(win->title_bar->isVisible());
        sched.advance(800);
        QVERIFY(!win->title_bar->isVisible());
    }

    void bar_stays_while_cursor_over_it() {
        win->_show_chrome();
        // This moves the real pointer, because the hide step looks at where the cursor is when the
        // countdown ends and keeps the bar if it is over it.
        QCursor::setPos(win->title_bar->mapToGlobal(QPoint(200, 15)));
        sched.advance(1800);
        QVERIFY(win->title_bar->isVisible());
        park_cursor();
        // Showing again gives a full 1800 ms from here, whatever the first countdown left behind.
        win->_show_chrome();
        sched.advance(1800);
        QVERIFY(!win->title_bar->isVisible());
    }

    void poll_shows_bar_near_top_data() {
        QTest::addColumn<int>("y");
        QTest::addColumn<bool>("shown");
        QTest::newRow("top edge") << 0 << true;
        // The strip that brings the bar up is a little deeper than the 30 px bar: y = 34 is the
        // last row inside it and y = 35 the first outside.
        QTest::newRow("34 px down") << 34 << true;
        QTest::newRow("35 px down") << 35 << false;
        QTest::newRow("middle") << 300 << false;
    }
    void poll_shows_bar_near_top() {
        QFETCH(int, y);
        QFETCH(bool, shown);
        QCursor::setPos(win->mapToGlobal(QPoint(400, y)));
        QTest::qWait(50); // the window's enter event shows the bar on its own
        // The bar is put away again and the block after a hide is passed, so that what follows
        // depends on the poll alone.
        win->_hide_chrome_button();
        clock.advance(2.0);
        QVERIFY(!win->chrome_visible());
        poll_after_answer();
        QCOMPARE(win->chrome_visible(), shown);
        park_cursor();
        poll_after_answer();
        // A poll with the pointer away leaves the bar as it was. Hiding is the countdown's work,
        // and sched is not advanced here.
        QCOMPARE(win->chrome_visible(), shown); // leaving does not hide at once
    }

    // Another client holds the server grabbed, as a server busy drawing video keeps a round trip
    // waiting: the poll goes on without an answer and acts on it once it comes.
    void poll_never_waits_for_the_display_server() {
        QCursor::setPos(win->mapToGlobal(QPoint(400, 5)));
        QTest::qWait(50);
        win->_hide_chrome_button();
        clock.advance(2.0);
        {
            test::X11ServerGrab grab(10000);
            QVERIFY(grab.wait_held(5000));
            // The first poll sends the question and the second finds no answer yet. If either had
            // waited for a round trip, the grab would have had to end first, which the next check
            // would notice.
            win->_poll_chrome_cursor();
            win->_poll_chrome_cursor();
            QVERIFY2(!grab.released(), "a poll waited for the display server");
            QVERIFY(!win->chrome_visible());
        }
        // The grab was destroyed with the block above, so the server can now answer the question
        // asked during it.
        QTRY_VERIFY(win->_pointer->answer_arrived());
        win->_poll_chrome_cursor();
        QVERIFY(win->chrome_visible());
        park_cursor();
    }

    void hide_button_suppresses_bar_for_a_moment() {
        win->_show_chrome();
        QTest::mouseClick(win->hide_bar_button, Qt::LeftButton);
        QVERIFY(!win->title_bar->isVisible());
        QVERIFY(!win->hide_chrome_pending());
        QCursor::setPos(win->mapToGlobal(QPoint(400, 5)));
        // At 1.4 s the block after the hide button still holds, against both a poll with the
        // pointer in the strip and a direct show. The further 0.2 s brings it to 1.6 s, where a
        // poll may show the bar again.
        clock.advance(1.4);
        win->_poll_chrome_cursor();
        win->_show_chrome();
        QVERIFY(!win->title_bar->isVisible());
        clock.advance(0.2);
        poll_after_answer();
        QVERIFY(win->title_bar->isVisible());
        park_cursor();
    }

    // The window follows the pointer's global offset from the press: 60 right and 40 down takes it
    // from 1000,420 to 1060,460. The release ends the drag and starts a 50 ms debounce, after
    // which the owner is told once, although the size has not changed.
    void drag_by_title_bar_moves_window() {
        win->_show_chrome();
        QWidget* bar = win->title_bar;
        const QPoint start = bar->mapToGlobal(QPoint(300, 15));
        send_mouse(bar, QEvent::MouseButtonPress, QPoint(300, 15), Qt::LeftButton, Qt::LeftButton);
        QVERIFY(win->drag_or_resize_under_way());
        send_move_global(bar, start + QPoint(60, 40), Qt::LeftButton);
        QTRY_COMPARE(win->pos(), QPoint(1060, 460));
        // The bar is not hidden while the drag goes on.
        sched.advance(5000);
        QVERIFY(win->title_bar->isVisible());
        send_mouse(bar, QEvent::MouseButtonRelease, bar->mapFromGlobal(start + QPoint(60, 40)),
                   Qt::LeftButton, Qt::NoButton);
        QVERIFY(!win->drag_or_resize_under_way());
        QVERIFY(win->_user_moved_flag);
        QCOMPARE(user_resized, 0);
        sched.advance(49);
        QCOMPARE(user_resized, 0);
        sched.advance(1);
        QCOMPARE(user_resized, 1);
        QCOMPARE(win->size(), QSize(800, 600));
    }

    void press_on_bar_button_starts_no_drag() {
        win->_show_chrome();
        const QPoint on_button =
            win->max_button->mapTo(win->title_bar, win->max_button->rect().center());
        // This press goes to the bar itself at the button's position, so the bar has to notice
        // that a button lies there. The press further down goes to the button and must not reach
        // the drag code either.
        send_mouse(win->title_bar, QEvent::MouseButtonPress, on_button, Qt::LeftButton,
                   Qt::LeftButton);
        QVERIFY(!win->drag_or_resize_under_way());
        QTest::mousePress(win->max_button, Qt::LeftButton);
        QVERIFY(!win->drag_or_resize_under_way());
        QCOMPARE(win->geometry(), QRect(1000, 420, 800, 600));
    }

    // Offsets count from the press point, not from the previous move: -300,-200 gives 500x400 and
    // -480,-360 lands exactly on the minimum of 320x240. At -520,-400 the sum would be 280x200,
    // and the size stays at the minimum with the top left corner unmoved.
    void corner_resize_keeps_minimum() {
        // The point is 8 px from the right and bottom sides and still counts as the corner grip.
        const QPoint corner(792, 592);
        QCOMPARE(win->_edge_at(corner), QStringLiteral("br"));
        send_mouse(win.get(), QEvent::MouseButtonPress, corner, Qt::LeftButton, Qt::LeftButton);
        QVERIFY(win->drag_or_resize_under_way());
        const QPoint start = win->mapToGlobal(corner);
        send_move_global(win.get(), start + QPoint(-300, -200), Qt::LeftButton);
        QTRY_COMPARE(win->geometry(), QRect(1000, 420, 500, 400));
        QCOMPARE(user_resized, 0); // no debounce while the resize goes on
        send_move_global(win.get(), start + QPoint(-480, -360), Qt::LeftButton);
        QTRY_COMPARE(win->geometry(), QRect(1000, 420, 320, 240));
        send_move_global(win.get(), start + QPoint(-520, -400), Qt::LeftButton);
        QCoreApplication::processEvents();
        QCOMPARE(win->geometry(), QRect(1000, 420, 320, 240));
        // The release comes far from the corner, showing that a resize under way ends wherever the
        // button goes up.
        send_mouse(win.get(), QEvent::MouseButtonRelease, QPoint(10, 10), Qt::LeftButton,
                   Qt::NoButton);
        QVERIFY(!win->drag_or_resize_under_way());
        QVERIFY(win->_user_moved_flag);
        sched.advance(50);
        QVERIFY(user_resized >= 1);
        QCOMPARE(win->title_bar->width(), 320);
    }

    void left_edge_resize_moves_left_side() {
        send_mouse(win.get(), QEvent::MouseButtonPress, QPoint(2, 300), Qt::LeftButton,
                   Qt::LeftButton);
        send_move_global(win.get(), win->mapToGlobal(QPoint(2, 300)) + QPoint(100, 50),
                         Qt::LeftButton);
        // The right side stays at x = 1800: the left side moves 100 px in and the width drops from
        // 800 to 700. The 50 px of vertical movement are ignored, since a side grip changes one
        // axis only.
        QTRY_COMPARE(win->geometry(), QRect(1100, 420, 700, 600));
        send_mouse(win.get(), QEvent::MouseButtonRelease, QPoint(2, 300), Qt::LeftButton,
                   Qt::NoButton);
    }

    void hover_sets_edge_cursor_data() {
        QTest::addColumn<QPoint>("point");
        QTest::addColumn<int>("shape");
        QTest::newRow("right") << QPoint(795, 300) << int(Qt::SizeHorCursor);
        QTest::newRow("bottom") << QPoint(400, 597) << int(Qt::SizeVerCursor);
        QTest::newRow("top left") << QPoint(2, 2) << int(Qt::SizeFDiagCursor);
        QTest::newRow("bottom left") << QPoint(2, 597) << int(Qt::SizeBDiagCursor);
        QTest::newRow("inside") << QPoint(400, 300) << int(Qt::ArrowCursor);
    }
    void hover_sets_edge_cursor() {
        QFETCH(QPoint, point);
        QFETCH(int, shape);
        // No button is held, so the move only picks the cursor shape for the edge under the point
        // and starts no resize.
        send_mouse(win.get(), QEvent::MouseMove, point, Qt::NoButton, Qt::NoButton);
        QCOMPARE(int(win->cursor().shape()), shape);
        QVERIFY(win->chrome_visible()); // moving in the window shows the bar
    }

    void fill_and_restore_data() {
        QTest::addColumn<QRect>("start");
        QTest::addColumn<QRect>("restored");
        QTest::newRow("earlier geometry")
            << QRect(1000, 420, 800, 600) << QRect(1000, 420, 800, 600);
        // A saved width under 200 is not brought back as it was: 150x300 returns as 250x300, with
        // the height kept.
        QTest::newRow("earlier under 200 wide")
            << QRect(1000, 420, 150, 300) << QRect(1000, 420, 250, 300);
    }
    void fill_and_restore() {
        QFETCH(QRect, start);
        QFETCH(QRect, restored);
        win->setGeometry(start);
        QTRY_COMPARE(win->geometry(), start);
        // Steps left by the new geometry run out here, so that their notice is not counted as one
        // from the fill.
        sched.run_all();
        user_resized = 0;
        const QRect area = win->screen()->availableGeometry();

        QTest::mouseClick(win->max_button, Qt::LeftButton);
        QTRY_COMPARE(win->geometry(), area);
        QVERIFY(win->_user_moved_flag);
        // The fill may already have raised the counter, so the later check is relative: the 80 ms
        // of scheduled time after it bring exactly one more notice.
        const int before = user_resized;
        sched.advance(40);
        QVERIFY(win->title_bar->isVisible());
        QCOMPARE(win->title_bar->width(), area.width());
        sched.advance(40);
        QCOMPARE(user_resized, before + 1);

        win->_toggle_max();
        QTRY_COMPARE(win->size(), restored.size());
        // Only the size is compared for the narrow start; the position is checked just where the
        // geometry comes back unchanged.
        if (start.width() >= 200) QTRY_COMPARE(win->geometry(), restored);
    }

    void place_on_screen_fills_available_area() {
        QScreen* target = _pick_output_screen();
        QVERIFY(target);
        QCOMPARE(target, QGuiApplication::primaryScreen()); // one monitor here
        // Hidden first, so that the placement has to show the window by itself.
        win->hide();
        win->place_on_screen(target);
        QVERIFY(win->isVisible());
        QCOMPARE(win->minimumSize(), QSize(320, 240));
        QTRY_COMPARE(win->geometry(), target->availableGeometry());
        QCOMPARE(win->windowHandle()->screen(), target);
        win->hide(); // a full-screen window would cover the other tests' windows
    }

    void close_hides_and_tells_owner() {
        QSignalSpy hidden(win.get(), &ScreenWindow::hidden_by_close);
        // close() returns false because the window refuses the close event and hides instead. The
        // object stays usable, as the show further down proves.
        QVERIFY(!win->close());
        QVERIFY(!win->isVisible());
        QCOMPARE(hidden.count(), 1);
        win->show();
        QVERIFY(QTest::qWaitForWindowExposed(win.get()));
        QVERIFY(win->isVisible());
    }
};

MORVELIN_TEST_MAIN(TestScreenWindow)
#include "tst_screen_window.moc"
