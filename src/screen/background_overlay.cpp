/*
 * Holds one pixmap, the still picture or the current GIF frame, and paints it centred on black
 * over the anchor widget. set_image fills the pixmap, directly or through the movie's frame
 * signal, and paintEvent just draws what is there. Geometry is handled apart from the picture:
 * _fit copies the target's size and position, and it runs on events filtered from the parent and
 * the anchor, after a picture is set, on show and at a few delays after it.
 */
#include "screen/background_overlay.h"

#include "core/crash_guard.h"
#include "core/log.h"
#include "core/scheduler.h"
#include "screen/effect_video_overlay.h"
#include "screen/overlay_native.h"

#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QMovie>
#include <QPainter>
#include <algorithm>

namespace morvelin {

AudioBackgroundOverlay::AudioBackgroundOverlay(QWidget* parent, QWidget* anchor)
    : QLabel(parent), _anchor(anchor) {
    setStyleSheet(QStringLiteral("background-color: #000;"));
    setAlignment(Qt::AlignCenter);
    setScaledContents(false);
    setMinimumSize(1, 1);
    // Qt skips erasing the widget before a paint, so paintEvent has to fill the whole rectangle
    // itself, including the bars beside the picture.
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    make_overlay_native(this);
    hide();
    if (parent) parent->installEventFilter(this);
    // The anchor can move or resize while the parent stays still, so it is watched as well; when
    // both are the same widget one filter is enough.
    if (anchor && anchor != parent) anchor->installEventFilter(this);
}

AudioBackgroundOverlay::~AudioBackgroundOverlay() {
    _clear(false);
}

// The movie is disconnected before deleteLater because it lives on until the event loop deletes
// it, and a late frame would otherwise replace the next picture.
void AudioBackgroundOverlay::_clear(bool keep_path) {
    if (_movie) {
        _movie->disconnect(this);
        _movie->stop();
        _movie->deleteLater();
        _movie = nullptr;
    }
    _still = QPixmap();
    QLabel::clear();
    if (!keep_path) _path.clear();
}

// Paths are compared in absolute, cleaned form, so "pics/../a.gif" and "a.gif" count as the same
// file. A blank path or one that is not a file drops the current picture and its path.
void AudioBackgroundOverlay::set_image(const QString& path) {
    const QString normalised = path.trimmed().isEmpty()
                                   ? QString()
                                   : QDir::cleanPath(QFileInfo(path.trimmed()).absoluteFilePath());
    if (normalised.isEmpty() || !QFileInfo(normalised).isFile()) {
        _clear(false);
        update();
        return;
    }
    // With the same file already loaded a GIF plays on from its current frame. A path that gave no
    // picture is not caught here and is loaded again.
    if (normalised == _path && !_still.isNull()) {
        _fit();
        update();
        return;
    }
    _path = normalised;
    _clear(true);
    try {
        if (normalised.toLower().endsWith(QLatin1String(".gif"))) {
            _movie = new QMovie(normalised, QByteArray(), this);
            // Frames are decoded as they are shown: a cached HD animation holds hundreds of MB.
            _movie->setCacheMode(QMovie::CacheNone);
            connect(_movie, &QMovie::frameChanged, this, [this](int) {
                if (!_movie) return;
                _still = _movie->currentPixmap();
                update();
            });
            _movie->start();
            // The first frame is taken at once, so has_picture() and the next paint need not wait
            // for the frame signal.
            _still = _movie->currentPixmap();
        } else {
            QPixmap picture(normalised);
            if (!picture.isNull()) _still = picture;
        }
    } catch (...) {
        console_log(QStringLiteral("[BG OVERLAY] set_image: %1")
                        .arg(describe_failure(std::current_exception()).text));
    }
    _fit();
    update();
}

bool AudioBackgroundOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched && (watched == parent() || watched == _anchor.data())) {
        const QEvent::Type type = event->type();
        if (type == QEvent::Resize || type == QEvent::Show || type == QEvent::Move) _fit();
    }
    return QLabel::eventFilter(watched, event);
}

void AudioBackgroundOverlay::_fit() {
    QWidget* host = parentWidget();
    if (!host) return;
    QWidget* target = _anchor ? _anchor.data() : host;
    const QSize area(std::max(1, target->width()), std::max(1, target->height()));
    // A target under 40 pixels in either direction, such as one not laid out yet, leaves the
    // previous geometry in place.
    if (area.width() < 40 || area.height() < 40) return;
    QPoint origin(0, 0);
    // mapTo works only from a descendant to its ancestor; an anchor elsewhere is placed through
    // screen coordinates.
    if (target != host) {
        origin = host->isAncestorOf(target) ? target->mapTo(host, QPoint(0, 0))
                                            : host->mapFromGlobal(target->mapToGlobal(QPoint()));
    }
    setGeometry(QRect(origin, area));
    if (isVisible()) {
        raise_under_effect_videos(this);
    }
}

QRect AudioBackgroundOverlay::picture_rect(const QSize& picture, const QSize& area) {
    // A 1920x1080 picture in an 800x600 area is fitted to 800x450 and starts at (0, 75).
    if (picture.isEmpty() || area.isEmpty()) return {};
    const QSize fitted = picture.scaled(area, Qt::KeepAspectRatio);
    return QRect((area.width() - fitted.width()) / 2, (area.height() - fitted.height()) / 2,
                 fitted.width(), fitted.height());
}

void AudioBackgroundOverlay::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    update();
}

void AudioBackgroundOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0));
    if (_still.isNull()) return;
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setClipRect(rect());
    painter.drawPixmap(picture_rect(_still.size(), size()), _still);
}

void AudioBackgroundOverlay::show_bg() {
    setScaledContents(false);
    show();
    _fit();
    raise_under_effect_videos(this);
    update();
    // The later fits pick up sizes the target takes once layouts settle after the show.
    for (int ms : {80, 300, 800})
        schedule(ms, this, [this] { _fit(); });
}

// The picture and a running movie are kept, so show_bg can bring them back without another
// set_image.
void AudioBackgroundOverlay::hide_bg() {
    hide();
}

} // namespace morvelin
