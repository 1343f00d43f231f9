/*
 * Paints a deck's progress strip and turns mouse drags into seek requests. Outside a drag,
 * set_position stores the playing position and asks for a repaint when the throttle allows it.
 * From press to release _dragging is set: set_position then returns early and the mouse handlers
 * move the playhead through _move_to_ratio. Releasing the left button ends the drag and emits
 * seek_requested with the ratio under the mouse.
 */
#include "console/mini_waveform.h"

#include "console/panel_rules.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/text_utils.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <exception>

namespace morvelin {

namespace {

QString frame_sheet(const QString& bg, const QString& border) {
    return QStringLiteral("background-color:%1;border:1px solid %2;border-radius:3px;")
        .arg(bg, border);
}

} // namespace

MiniWaveform::MiniWaveform(QWidget* parent) : QFrame(parent) {
    setMinimumHeight(24);
    setMaximumHeight(30);
    setStyleSheet(frame_sheet(QStringLiteral("#0b0f14"), QStringLiteral("#1e2a3a")));
    setCursor(Qt::PointingHandCursor);
    setMouseTracking(false);
}

void MiniWaveform::set_position(std::optional<double> pos, std::optional<double> dur) {
    if (_dragging) return;
    const std::optional<WavePosition> values = normalise_wave_position(pos, dur, duration);
    if (!values) return;
    // Stored before the throttle is asked, so a repaint for another reason still shows the newest
    // values.
    position = values->position;
    duration = values->duration;
    const int x = wave_playhead_x(position, duration, width());
    const double now = monotonic_now();
    if (!wave_needs_repaint(_last_paint_x, _last_repaint_time, x, now)) return;
    // Updated only when a repaint is let through, so small steps add up: three moves of 1 px count
    // as 3 px from the last painted place.
    _last_paint_x = x;
    _last_repaint_time = now;
    update();
}

void MiniWaveform::show_position_now(double pos, double dur) {
    position = finite_or(pos, 0.0);
    duration = finite_or(dur, 1.0);
    // No real playhead column is near -999, so the next set_position sees a large move and
    // repaints.
    _last_paint_x = -999;
    repaint();
}

void MiniWaveform::set_skin_colors(const QString& bg, const QString& bar, const QString& active,
                                   const QString& highlight) {
    bg_color = bg;
    bar_color = bar;
    active_color = active;
    highlight_color = highlight;
    setStyleSheet(frame_sheet(bg, bar));
    repaint();
}

const QVector<double>& MiniWaveform::_bar_factors_for(int width) {
    const int count = wave_bar_count(width);
    // A factor depends only on the bar's index, so the list is kept between paints and rebuilt
    // only for another width or count.
    if (_bar_factors_width != width || _bar_factors.size() != count) {
        _bar_factors.resize(count);
        for (int i = 0; i < count; ++i)
            _bar_factors[i] = wave_bar_factor(i);
        _bar_factors_width = width;
    }
    return _bar_factors;
}

void MiniWaveform::paintEvent(QPaintEvent*) {
    const int w = width();
    const int h = height();
    if (w < 2 || h < 2) return;
    QPainter painter(this);
    const QColor bg(bg_color);
    const QColor bar(bar_color);
    const QColor active(active_color);
    const QColor highlight(highlight_color);
    painter.fillRect(0, 0, w, h, bg);

    const int track_top = (h - 4) / 2;
    painter.fillRect(0, track_top, w, 4, bar);

    const int progress_x = static_cast<int>(wave_progress(position, duration) * w);
    const int mid = h / 2;
    const QVector<double>& factors = _bar_factors_for(w);
    for (int i = 0; i < factors.size(); ++i) {
        const int x = 10 * i;
        // A factor of 1.0 at a height of 30 gives 10.5, cut to 10 px; the minimum of 2 keeps the
        // smallest bars visible.
        const int bar_height = std::max(2, static_cast<int>(factors[i] * 0.35 * h));
        // With progress_x at 50, bars 0 to 5 (x = 0 to 50) are lit, and bars 0 and 5 take the
        // highlight colour.
        const QColor& colour = x <= progress_x ? (i % 5 == 0 ? highlight : active) : bar;
        painter.fillRect(x, mid - bar_height / 2, 2, bar_height, colour);
    }

    if (progress_x > 0) {
        QColor fill = active;
        fill.setAlpha(50);
        painter.fillRect(0, track_top, progress_x, 4, fill);
    }
    // Drawn last so that it lies over the bars; max keeps its left edge inside the strip at
    // position 0.
    painter.fillRect(std::max(0, progress_x - 1), 1, 2, h - 2, QColor(0xff, 0xff, 0xff));
}

double MiniWaveform::_ratio_at(const QMouseEvent* event) const {
    return wave_ratio(event->position().x(), width());
}

void MiniWaveform::_move_to_ratio(double ratio) {
    // A zero duration counts as 1, so a ratio of 0.4 is stored as 0.4 instead of collapsing to 0.
    position = ratio * (duration == 0.0 ? 1.0 : duration);
    repaint();
}

void MiniWaveform::mousePressEvent(QMouseEvent* event) {
    try {
        if (event->button() == Qt::LeftButton) {
            _dragging = true;
            setMouseTracking(true);
            _move_to_ratio(_ratio_at(event));
            event->accept();
            return;
        }
    } catch (const std::exception& failure) {
        console_log(QStringLiteral("[WAVE] press: ") + QString::fromUtf8(failure.what()));
    }
    QFrame::mousePressEvent(event);
}

void MiniWaveform::mouseMoveEvent(QMouseEvent* event) {
    try {
        if (_dragging) {
            _move_to_ratio(_ratio_at(event));
            event->accept();
            return;
        }
    } catch (const std::exception&) {
        // a failing move only loses one frame of the drag
    }
    QFrame::mouseMoveEvent(event);
}

void MiniWaveform::mouseReleaseEvent(QMouseEvent* event) {
    try {
        const bool was_dragging = _dragging;
        // Cleared before the steps that may throw, or a failure would leave the strip dragging and
        // set_position ignored.
        _dragging = false;
        setMouseTracking(false);
        if (was_dragging && event->button() == Qt::LeftButton) {
            const double ratio = _ratio_at(event);
            _move_to_ratio(ratio);
            Q_EMIT seek_requested(ratio);
            event->accept();
            return;
        }
    } catch (const std::exception& failure) {
        console_log(QStringLiteral("[WAVE] release: ") + QString::fromUtf8(failure.what()));
    }
    QFrame::mouseReleaseEvent(event);
}

void MiniWaveform::mouseDoubleClickEvent(QMouseEvent* event) {
    // Qt sends the second press of a double click here instead of to mousePressEvent. No drag
    // starts, so the second release emits no further seek.
    event->accept();
}

void MiniWaveform::resizeEvent(QResizeEvent* event) {
    _bar_factors.clear();
    _bar_factors_width = -1;
    // The same position falls on another column at the new width, so the old column is no use for
    // comparison.
    _last_paint_x = -999;
    QFrame::resizeEvent(event);
}

} // namespace morvelin
