#pragma once
// The deck's seek strip: decorative bars with a progress fill and a playhead. The operator
// seeks by pressing, dragging and releasing; only the release asks for a seek, once.

#include <QFrame>
#include <QString>
#include <QVector>
#include <optional>

namespace morvelin {

class MiniWaveform : public QFrame {
    Q_OBJECT
public:
    explicit MiniWaveform(QWidget* parent = nullptr);

    // The throttled update of the deck tick: repaints only when the playhead moved 3 px or
    // 0.12 s passed. Ignored while a drag runs and when a value is not a finite number.
    void set_position(std::optional<double> pos, std::optional<double> dur);
    // Shows the values at once, without the throttle (after a load or a waveform seek).
    void show_position_now(double pos, double dur);
    void set_skin_colors(const QString& bg_color = QStringLiteral("#0b0f14"),
                         const QString& bar_color = QStringLiteral("#1a2332"),
                         const QString& active_color = QStringLiteral("#00e5ff"),
                         const QString& highlight_color = QStringLiteral("#7c4dff"));

    bool is_dragging() const { return _dragging; }

    double position = 0.0;
    double duration = 1.0;
    QString bg_color = QStringLiteral("#0b0f14");
    QString bar_color = QStringLiteral("#1a2332");
    QString active_color = QStringLiteral("#00e5ff");
    QString highlight_color = QStringLiteral("#7c4dff");

    // Playhead place and monotonic time of the last repaint the throttle allowed; -999: none.
    int _last_paint_x = -999;
    double _last_repaint_time = 0.0;

Q_SIGNALS:
    void seek_requested(double ratio);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    double _ratio_at(const QMouseEvent* event) const;
    void _move_to_ratio(double ratio);
    const QVector<double>& _bar_factors_for(int width);

    bool _dragging = false;
    QVector<double> _bar_factors;
    int _bar_factors_width = -1;
};

} // namespace morvelin
