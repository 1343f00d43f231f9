// The deck panel's drawing costs on the GUI thread: one seek-strip paint at the widths the
// skins give it, one throttled position update, and one frame of the turning disc.
// Run under a display: xvfb-run -a build/bench/bench_seek_strip [rounds]
#include "console/deck_widget.h"
#include "console/mini_waveform.h"
#include "support/test_env.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QTransform>
#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

// Times each call of `step` separately, handing it the round's index, and sorts the times; an even
// count gives the upper of the two middle values (2000 rounds: index 1000). `rounds` must be at
// least 1, or there is no element to return.
double median_us(int rounds, const std::function<void(int)>& step) {
    QVector<double> times;
    times.reserve(rounds);
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer clock;
        clock.start();
        step(i);
        times << clock.nsecsElapsed() / 1e3;
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    morvelin::test::env();
    QApplication app(argc, argv);
    // The floor of 10, which also catches a text that atoi reads as 0, keeps `rounds / 4` below at
    // 2 or more.
    const int rounds = argc > 1 ? std::max(10, atoi(argv[1])) : 2000;

    for (const QSize size : {QSize(330, 30), QSize(430, 60), QSize(430, 100)}) {
        morvelin::MiniWaveform strip;
        strip.resize(size);
        strip.show_position_now(0.0, 240.0);
        QImage target(size, QImage::Format_ARGB32_Premultiplied);
        const double paint = median_us(rounds, [&](int i) {
            // Written straight to the field, so the figure holds the cost of `render` without that
            // of `set_position`.
            strip.position = (i % 240) * 1.0;
            strip.render(&target);
        });
        const double update =
            median_us(rounds, [&](int i) { strip.set_position((i % 2400) * 0.1, 240.0); });
        std::printf("seek strip %dx%d: paint median %.1f us, set_position median %.2f us\n",
                    size.width(), size.height(), paint, update);
    }

    const QPixmap disc = morvelin::DeckWidget::draw_default_vinyl();
    QLabel label;
    const double frame = median_us(rounds / 4, [&](int i) {
        QTransform turn;
        turn.rotate((i * 3) % 360);
        const QPixmap rotated = disc.transformed(turn, Qt::SmoothTransformation);
        // A turned pixmap grows to the bounding box of the disc, so the middle is cut out to keep
        // the label's picture at 120x120: a result 170 wide is cut from x = 25.
        label.setPixmap(
            rotated.copy((rotated.width() - 120) / 2, (rotated.height() - 120) / 2, 120, 120));
    });
    std::printf("turning disc: one frame median %.1f us (every 50 ms while playing)\n", frame);
    return 0;
}
