#pragma once
// YtDlpUpdateDialog: replaces the yt-dlp tool beside the program with its latest release. The
// download runs in the background while the dialog shows its steps, so the show goes on.

#include "core/http_client.h"

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>

class QHBoxLayout;
class QLabel;
class QStatusBar;

namespace morvelin {

struct YtDlpUpdateOptions {
    QString file_name; // the release file ("yt-dlp" or "yt-dlp.exe")
    QString target;    // the tool the update replaces
    QUrl download_url;
    QUrl checksum_url; // the release's SHA-256 checksum list
    QUrl release_page; // opened by "Open Download Page"
    int idle_timeout_ms = 30000;
    int download_deadline_ms = 600000;
    int checksum_deadline_ms = 30000;
    qint64 max_download_bytes = 64 * 1024 * 1024;
    qint64 max_checksum_bytes = 1024 * 1024;
    // The yt-dlp the console would pick at its next start; unset: not asked.
    std::function<QString()> tool_search;

    // The addresses from the settings and the target and tool search of this program.
    static YtDlpUpdateOptions for_this_program();
};

class YtDlpUpdateDialog : public QDialog {
    Q_OBJECT
public:
    YtDlpUpdateDialog(YtDlpUpdateOptions options, QWidget* parent = nullptr,
                      QStatusBar* status = nullptr);
    ~YtDlpUpdateDialog() override;

    // Starts the update (the download begins once the dialog has painted its first step).
    void start();
    bool running() const { return _running; }

    QLabel* status_label = nullptr;

Q_SIGNALS:
    void update_finished(bool ok, const QString& text);

private:
    HttpClient::Request _release_request(const QUrl& url, qint64 max_bytes, int deadline_ms) const;
    void _download();
    void _on_downloaded(const HttpClient::Reply& reply);
    void _on_checksums(const HttpClient::Reply& reply);
    void _install();
    void _succeed(qint64 bytes);
    void _fail(const QString& reason);
    void _set_status(const QString& text);
    // Grows or shrinks the dialog to the whole status text and its buttons.
    void _fit_to_content();
    void _drop_temp_file();

    YtDlpUpdateOptions _options;
    QPointer<QStatusBar> _status;
    HttpClient* _http = nullptr;
    QHBoxLayout* _buttons = nullptr;
    QString _temp_path;
    QByteArray _digest;
    bool _running = false;
};

} // namespace morvelin
