#pragma once
// The tablet-link QR code with its caption, kept in the bottom-left corner of the output window.

#include <QFrame>
#include <QPixmap>
#include <QString>
#include <functional>

class QLabel;
class QTimer;

namespace morvelin {

class QRCodeOverlayWidget : public QFrame {
    Q_OBJECT
public:
    using PictureBuilder = std::function<QPixmap(const QString& text, int size)>;

    explicit QRCodeOverlayWidget(QWidget* parent = nullptr, int size = 180);

    // Takes the link and its picture together: when the picture cannot be made, the overlay
    // forgets both and hides, so it never shows a code for a link it no longer holds.
    void set_url(const QString& url);
    void show_overlay();
    void hide_overlay();
    void _reposition();
    void _keep_on_top();

    const QString& url() const { return _url; }
    int qr_size() const { return _size; }
    // Replaces the QR picture maker (nullptr restores make_qr_qpixmap).
    void set_picture_builder(PictureBuilder builder);

    QLabel* img = nullptr;
    QLabel* caption = nullptr;
    QTimer* _raise_timer = nullptr;

private:
    QString _url;
    int _size;
    PictureBuilder _builder;
};

} // namespace morvelin
