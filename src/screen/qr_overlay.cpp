/*
 * Shows a QR code with a caption in the bottom-left corner of its parent and keeps it there.
 * set_url makes the picture and stores the link but never shows the widget; show_overlay does
 * that, and only while a link is held, so set_url has to come first. While shown, a 400 ms timer
 * runs _keep_on_top to follow the parent's size and restore the stacking; hide_overlay stops it.
 */
#include "screen/qr_overlay.h"

#include "core/crash_guard.h"
#include "core/log.h"
#include "core/qr.h"
#include "screen/effect_video_overlay.h"
#include "screen/overlay_native.h"

#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <stdexcept>

namespace morvelin {

// A zero or negative size falls back to 180.
QRCodeOverlayWidget::QRCodeOverlayWidget(QWidget* parent, int size)
    : QFrame(parent), _size(size > 0 ? size : 180) {
    setObjectName(QStringLiteral("qr_overlay"));
    setStyleSheet(QStringLiteral("QFrame#qr_overlay {  background-color: #ffffff;  border: 3px "
                                 "solid #00d4ff;  border-radius: 10px;}"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(2);
    img = new QLabel(this);
    img->setAlignment(Qt::AlignCenter);
    img->setStyleSheet(QStringLiteral("background: #fff; border: none;"));
    caption = new QLabel(QStringLiteral("Scan for karaoke"), this);
    caption->setAlignment(Qt::AlignCenter);
    caption->setStyleSheet(
        QStringLiteral("color: #111; font-size: 10px; font-weight: bold; border: none;"));
    layout->addWidget(img);
    layout->addWidget(caption);
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    make_overlay_native(this);
    _raise_timer = new QTimer(this);
    _raise_timer->setInterval(400);
    connect(_raise_timer, &QTimer::timeout, this, [this] { _keep_on_top(); });
    hide();
}

// Takes effect at the next set_url; a picture already made stays.
void QRCodeOverlayWidget::set_picture_builder(PictureBuilder builder) {
    _builder = std::move(builder);
}

void QRCodeOverlayWidget::set_url(const QString& url) {
    const QString link = url.trimmed();
    try {
        // Made before any member changes, so a null picture or an exception goes to the one
        // cleanup path below.
        const QPixmap picture = _builder ? _builder(link, _size) : make_qr_qpixmap(link, _size);
        if (picture.isNull()) throw std::runtime_error("no QR picture");
        _url = link;
        img->setPixmap(picture);
        // The extra leaves room for margins, border and caption: size 180 gives a widget of 200 by
        // 216.
        setFixedSize(_size + 20, _size + 36);
        if (_url.isEmpty()) hide_overlay(); // a link-less code is never shown
    } catch (...) {
        console_log(QStringLiteral("[QR] overlay set_url: %1")
                        .arg(describe_failure(std::current_exception()).text));
        _url.clear();
        img->clear();
        hide_overlay();
    }
}

void QRCodeOverlayWidget::show_overlay() {
    try {
        if (_url.isEmpty()) return;
        show();
        _reposition();
        raise_under_effect_videos(this);
        // Starting a running timer would restart its interval, so repeated calls could keep
        // putting off the next tick.
        if (!_raise_timer->isActive()) _raise_timer->start();
    } catch (...) {
        console_log(
            QStringLiteral("[QR] show: %1").arg(describe_failure(std::current_exception()).text));
    }
}

void QRCodeOverlayWidget::hide_overlay() {
    _raise_timer->stop();
    hide();
}

void QRCodeOverlayWidget::_reposition() {
    QWidget* host = parentWidget();
    if (!host) return;
    constexpr int margin = 18;
    // With a height of 216, a host 720 high gives y = 720 - 216 - 18 = 486; one 200 high would
    // give -34, so 18 is used and the top edge stays in view.
    move(margin, std::max(margin, host->height() - height() - margin));
}

void QRCodeOverlayWidget::_keep_on_top() {
    // The widget also counts as invisible while its parent is hidden. The timer keeps running
    // then, and the placing resumes once the parent is back.
    if (!isVisible()) return;
    _reposition();
    raise_under_effect_videos(this);
}

} // namespace morvelin
