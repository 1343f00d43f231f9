#pragma once
// The background picture (still or animated GIF) painted over the deck frames in audio mode,
// aspect kept, on black.

#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>

class QMovie;

namespace morvelin {

class AudioBackgroundOverlay : public QLabel {
    Q_OBJECT
public:
    // Covers `anchor` (mapped into the parent), or the parent itself when there is no anchor.
    explicit AudioBackgroundOverlay(QWidget* parent = nullptr, QWidget* anchor = nullptr);
    ~AudioBackgroundOverlay() override;

    void set_image(const QString& path);
    void show_bg();
    void hide_bg();
    void _fit();

    const QString& path() const { return _path; }
    bool has_picture() const { return !_still.isNull(); }
    QMovie* movie() const { return _movie; }

    // Where a picture of `picture` size is drawn inside an overlay of `area` size: as large as
    // fits with its aspect kept, centred.
    static QRect picture_rect(const QSize& picture, const QSize& area);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void _clear(bool keep_path);

    QPointer<QWidget> _anchor;
    QMovie* _movie = nullptr;
    QPixmap _still;
    QString _path;
};

} // namespace morvelin
