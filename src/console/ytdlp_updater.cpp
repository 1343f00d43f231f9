/*
 * Downloads the yt-dlp release file to a temporary file beside the installed tool, checks its
 * SHA-256 digest against the release's checksum list, and only then swaps it in. Control runs as a
 * chain of callbacks: start() schedules _download(), whose reply leads through _on_downloaded()
 * and _on_checksums() to _install(). A step that goes wrong ends the chain in _fail(), and a
 * finished swap ends in _succeed(). Between the steps the dialog keeps the temporary path, the
 * digest and the running flag, which closing the dialog also uses to stop the work.
 */
#include "console/ytdlp_updater.h"

#include "console/mainwindow.h"
#include "console/ytdlp_updater_rules.h"
#include "core/crash_guard.h"
#include "core/discovery.h"
#include "core/log.h"
#include "core/scheduler.h"
#include "core/settings.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryFile>
#include <QVBoxLayout>

namespace morvelin {

YtDlpUpdateOptions YtDlpUpdateOptions::for_this_program() {
    const DiscoveryContext ctx = DiscoveryContext::current();
    YtDlpUpdateOptions o;
    o.file_name = ytdlp_release_file_name(ctx.platform);
    o.target = ytdlp_update_target(ctx);
    const QString base = settings::ytdlp_release_base();
    // The slash is added here, so the base address is expected without one at its end. The file
    // and its checksum list share that base.
    o.download_url = QUrl(base + QLatin1Char('/') + o.file_name);
    o.checksum_url = QUrl(base + QStringLiteral("/SHA2-256SUMS"));
    o.release_page = QUrl(settings::ytdlp_release_page());
    // Builds a new context when called instead of capturing ctx, so the search reflects the state
    // after the update.
    o.tool_search = [] {
        return _find_ytdlp_executable(DiscoveryContext::current(),
                                      tools().MPV_EXECUTABLE.value_or(QString()));
    };
    return o;
}

YtDlpUpdateDialog::YtDlpUpdateDialog(YtDlpUpdateOptions options, QWidget* parent,
                                     QStatusBar* status)
    : QDialog(parent), _options(std::move(options)), _status(status), _http(new HttpClient(this)) {
    setWindowTitle(QStringLiteral("Updating yt-dlp"));
    setMinimumWidth(400);
    setStyleSheet(
        QStringLiteral("QDialog { background-color: #1a1a1a; color: #ffffff; }"
                       "QLabel { color: #00d4ff; font-size: 12px; padding: 10px; }"
                       "QPushButton { background-color: #00d4ff; color: #000; font-weight: bold;"
                       " padding: 8px 20px; border-radius: 4px; }"));
    auto* layout = new QVBoxLayout(this);
    status_label = new QLabel(this);
    // Paths and error texts are shown literally, so characters that look like markup are not
    // interpreted.
    status_label->setTextFormat(Qt::PlainText);
    status_label->setAlignment(Qt::AlignCenter);
    status_label->setWordWrap(true);
    layout->addWidget(status_label);
    _buttons = new QHBoxLayout;
    layout->addLayout(_buttons);
    _set_status(QString::fromUtf8("⏳ Checking for latest version..."));
    // Closing the dialog mid-download ends the update; the old tool stays.
    connect(this, &QDialog::finished, this, [this] {
        // _succeed() and _fail() clear the flag before their buttons appear, so OK or Close
        // afterwards cancels nothing. Clearing it here also makes a _download() that is still
        // scheduled return at once.
        if (!_running) return;
        _running = false;
        _http->cancel_all();
        _drop_temp_file();
    });
}

YtDlpUpdateDialog::~YtDlpUpdateDialog() {
    // Covers destruction without a finished signal, for example together with the parent window.
    // After an install the temporary path is empty, so nothing is removed.
    _http->cancel_all();
    _drop_temp_file();
}

void YtDlpUpdateDialog::_set_status(const QString& text) {
    status_label->setText(text);
    _fit_to_content();
}

void YtDlpUpdateDialog::_fit_to_content() {
    // A window's layout does not follow a wrapped label's height by itself: without this the
    // dialog keeps the size of its first line and cuts the result off. Buttons added to a
    // shown dialog would only show later, and then squeeze the label.
    for (int i = 0; i < _buttons->count(); ++i)
        if (QWidget* button = _buttons->itemAt(i)->widget()) button->show();
    layout()->activate();
    adjustSize();
}

// May be called repeatedly: the path is emptied after the first removal, and an empty path is
// skipped.
void YtDlpUpdateDialog::_drop_temp_file() {
    if (!_temp_path.isEmpty()) QFile::remove(_temp_path);
    _temp_path.clear();
}

HttpClient::Request YtDlpUpdateDialog::_release_request(const QUrl& url, qint64 max_bytes,
                                                        int deadline_ms) const {
    HttpClient::Request request;
    request.url = url;
    request.headers = {
        {"User-Agent", "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36"}};
    // The release and its checksum list come over TLS only, redirects included.
    request.https_only = true;
    // Size limit and deadline differ between the large release file and the short checksum list;
    // the idle timeout is common to both.
    request.max_bytes = max_bytes;
    request.deadline_ms = deadline_ms;
    request.idle_timeout_ms = _options.idle_timeout_ms;
    return request;
}

void YtDlpUpdateDialog::start() {
    // A second call during an update is ignored, so two chains never share the temporary path and
    // digest.
    if (_running) return;
    _running = true;
    // Let the first step paint before the next one replaces it.
    schedule(0, this, [this] { _download(); });
}

void YtDlpUpdateDialog::_download() {
    if (!_running) return;
    _set_status(QString::fromUtf8("⬇️ Downloading %1...").arg(_options.file_name));
    // The temporary file goes into the target's own folder, so the later swap does not cross file
    // systems, and a folder without write access fails before anything is downloaded.
    const QString folder = QFileInfo(_options.target).absolutePath();
    QTemporaryFile temp(
        QDir(folder).filePath(QStringLiteral(".%1.XXXXXX.part").arg(_options.file_name)));
    // The QTemporaryFile object dies when this function returns, long before the download ends.
    // With auto-removal on, it would take the file with it; from here on _drop_temp_file() has
    // that duty.
    temp.setAutoRemove(false);
    if (!temp.open()) {
        _fail(QStringLiteral("cannot write into %1: %2").arg(folder, temp.errorString()));
        return;
    }
    _temp_path = temp.fileName();
    // Only the reserved name is needed from here, as the HTTP client writes to the file by its
    // path.
    temp.close();

    HttpClient::Request request = _release_request(
        _options.download_url, _options.max_download_bytes, _options.download_deadline_ms);
    request.save_to = _temp_path;
    _http->send(request, [this](const HttpClient::Reply& reply) { _on_downloaded(reply); });
}

void YtDlpUpdateDialog::_on_downloaded(const HttpClient::Reply& reply) {
    if (!reply.ok) {
        _drop_temp_file();
        _fail(QStringLiteral("download failed: ") + reply.error_text);
        return;
    }
    // Kept in a member because the checksum list arrives in a later callback.
    _digest = reply.sha256;
    const HttpClient::Request request = _release_request(
        _options.checksum_url, _options.max_checksum_bytes, _options.checksum_deadline_ms);
    _http->send(request, [this](const HttpClient::Reply& list) { _on_checksums(list); });
}

void YtDlpUpdateDialog::_on_checksums(const HttpClient::Reply& reply) {
    if (!reply.ok) {
        _drop_temp_file();
        _fail(QStringLiteral("checksum list could not be fetched: ") + reply.error_text);
        return;
    }
    // A list without this file name counts as a failure, so a download that cannot be compared is
    // not installed.
    const std::optional<QByteArray> expected = find_sha256_entry(reply.body, _options.file_name);
    if (!expected) {
        _drop_temp_file();
        _fail(QStringLiteral("checksum list has no entry for ") + _options.file_name);
        return;
    }
    // The comparison is byte for byte, so both digests must be in the same text form.
    if (*expected != _digest) {
        _drop_temp_file();
        _fail(QStringLiteral("checksum mismatch for %1: expected %2, got %3")
                  .arg(_options.file_name, QString::fromLatin1(*expected),
                       QString::fromLatin1(_digest)));
        return;
    }
    _install();
}

void YtDlpUpdateDialog::_install() {
#ifndef Q_OS_WIN
    // These flags amount to rwxr-xr-x. QTemporaryFile creates its file for the owner only and not
    // executable, so the mode is set before the swap and the tool is runnable as soon as it is in
    // place.
    const QFile::Permissions mode = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                    QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                    QFile::ExeOther;
    if (!QFile::setPermissions(_temp_path, mode)) {
        _drop_temp_file();
        _fail(QStringLiteral("cannot make the download executable: ") + _options.target);
        return;
    }
#endif
    QString error;
    if (!replace_file(_temp_path, _options.target, &error)) {
        _drop_temp_file();
        _fail(QStringLiteral("cannot replace %1: %2").arg(_options.target, error));
        return;
    }
    // The swap is done, so the path is forgotten and neither closing nor the destructor tries to
    // delete it.
    _temp_path.clear();
    const QFileInfo installed(_options.target);
    if (!installed.isFile()) {
        _fail(QStringLiteral("Download completed but file not found"));
        return;
    }
    _succeed(installed.size());
}

void YtDlpUpdateDialog::_succeed(qint64 bytes) {
    _running = false;
    QString closing = QString::fromUtf8("🔄 Please restart the application.");
    if (_options.tool_search) {
        // The console looks beside mpv before its own folder, so another yt-dlp may win.
        const QString picked = _options.tool_search();
        // Canonical paths resolve symbolic links, so a link that leads to the updated file does
        // not trigger the warning.
        const QString mine = QFileInfo(_options.target).canonicalFilePath();
        if (!picked.isEmpty() && QFileInfo(picked).canonicalFilePath() != mine)
            closing = QString::fromUtf8(
                          "⚠️ The console starts with the yt-dlp at %1, found before this one; "
                          "this update takes effect only once that one is gone.")
                          .arg(picked);
    }
    const QStringList lines = {QString::fromUtf8("✅ Successfully updated!"),
                               QString(),
                               QString::fromUtf8("📦 ") + _options.file_name,
                               QString::fromUtf8("📁 Size: %1 MB").arg(size_in_mb(bytes, 2)),
                               QString::fromUtf8("📍 Location: ") + _options.target,
                               QString(),
                               closing};
    _set_status(lines.join(QLatin1Char('\n')));
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    _buttons->addWidget(ok);
    _fit_to_content();
    if (_status)
        _status->showMessage(
            QStringLiteral("yt-dlp updated successfully (%1 MB)").arg(size_in_mb(bytes, 1)));
    Q_EMIT update_finished(true, status_label->text());
}

// Does not remove the temporary file: callers that have one drop it first. The log and the signal
// carry the raw reason, while the label shows the text update_failure_text() makes of it.
void YtDlpUpdateDialog::_fail(const QString& reason) {
    _running = false;
    console_log(QStringLiteral("[UPDATE ERROR] ") + reason);
    _set_status(QString::fromUtf8("❌ Update failed!\n\nError: ") + update_failure_text(reason));
    status_label->setStyleSheet(QStringLiteral("color: #ff4444;"));
    auto* page = new QPushButton(QStringLiteral("Open Download Page"), this);
    // Opening the page leaves the dialog up, so the error stays readable until Close.
    connect(page, &QPushButton::clicked, this,
            [this] { QDesktopServices::openUrl(_options.release_page); });
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    _buttons->addWidget(page);
    _buttons->addWidget(close);
    _fit_to_content();
    if (_status) _status->showMessage(QStringLiteral("Failed to update yt-dlp"));
    Q_EMIT update_finished(false, reason);
}

void MainWindow::_update_ytdlp() {
    crash_protect(this, "_update_ytdlp", [&] {
        // open() returns immediately, so the dialog must live on the heap and delete itself on
        // closing. It is opened before start() so that its first status can be painted.
        auto* dialog = new YtDlpUpdateDialog(YtDlpUpdateOptions::for_this_program(), this, status);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setWindowModality(Qt::WindowModal);
        dialog->open();
        dialog->start();
    });
}

} // namespace morvelin
