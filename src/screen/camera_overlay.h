#pragma once
// The live camera picture, over the whole screen ("FULL") or small in the top-left corner
// ("OVER"). One overlay owns and reads the capture and paints every frame on its siblings too.

#include <QFrame>
#include <QList>
#include <QPointer>
#include <QString>
#include <memory>

class QLabel;
class QTimer;

namespace cv {
class Mat;
class VideoCapture;
} // namespace cv

namespace morvelin {

class CaptureReader;

class CameraOverlayWidget : public QFrame {
    Q_OBJECT
public:
    explicit CameraOverlayWidget(QWidget* parent = nullptr,
                                 const QString& mode = QStringLiteral("FULL"));
    ~CameraOverlayWidget() override;

    void set_mode(const QString& mode);
    // Opens camera `camera_index` (and owns it), or shows `shared_capture`, which another
    // overlay owns and reads. False when no capture could be used.
    bool start_camera(int camera_index = 0,
                      std::shared_ptr<cv::VideoCapture> shared_capture = nullptr);
    void stop_camera();
    void update_frame();
#ifdef MORVELIN_HAVE_OPENCV
    void _paint_bgr_frame(const cv::Mat& frame);
#endif
    void _reposition();
    void _keep_on_top();

    QString mode = QStringLiteral("FULL");
    std::shared_ptr<cv::VideoCapture> camera;
    bool _owns_camera = true;
    QList<QPointer<CameraOverlayWidget>> _camera_siblings;
    bool is_running = false;
    QTimer* timer = nullptr;
    QTimer* resize_timer = nullptr;
    QLabel* video_label = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    bool _open_own_capture(int camera_index);
    // False when the reader was let go stuck in a read: it then releases the capture itself.
    bool _stop_reader();

    // The owner's reader of its capture (none on the siblings).
    std::unique_ptr<CaptureReader> _reader;
};

} // namespace morvelin
