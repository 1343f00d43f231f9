// The console's side of the web-service notices: the checks on their timers and the dialogs,
// one at a time.

#include "console/mainwindow.h"
#include "core/log.h"
#include "core/scheduler.h"
#include "karaoke/server_message_checker.h"
#include "karaoke/server_message_dialog.h"

namespace morvelin {

namespace {

QString failure_text(const std::exception& e) {
    return QString::fromUtf8(e.what());
}

} // namespace

// Sets up the checker, its signal and the checks. An error is only logged, so the console starts
// without notices instead of failing.
void MainWindow::_init_server_messages() {
    try {
        // The machine identifier is left empty: the service gets no fingerprint of this computer.
        _msg_checker =
            new ServerMessageChecker(QString(), config ? config->config_dir : QString(), this);
        connect(_msg_checker.data(), &ServerMessageChecker::message_ready, this,
                &MainWindow::_on_server_message);
        _msg_queue.clear();
        _msg_dialog_open = false;
        console_log(QStringLiteral("[MSG] Server message checker ready"));
        // Two early checks, after 2 and 8 seconds, because the repeating timer first fires after
        // its full interval of 900000 ms, which is 15 minutes.
        schedule(2000, this, [this] { _poll_server_messages(); });
        schedule(8000, this, [this] { _poll_server_messages(); });
        _msg_timer = new QTimer(this);
        connect(_msg_timer, &QTimer::timeout, this, &MainWindow::_poll_server_messages);
        _msg_timer->start(900000);
    } catch (const std::exception& e) {
        console_log(QStringLiteral("[MSG] init error: ") + failure_text(e));
    }
}

void MainWindow::_poll_server_messages() {
    try {
        if (_msg_checker) _msg_checker->fetch_async();
    } catch (const std::exception& e) {
        console_log(QStringLiteral("[MSG] poll: ") + failure_text(e));
    }
}

// Drops a notice without an id or with the id of one still waiting. A notice whose dialog is open
// has already left the queue, so it can be queued again; the is_blocked test before showing covers
// one answered meanwhile.
void MainWindow::_on_server_message(const ServerMessage& message) {
    try {
        if (message.id.isEmpty()) return;
        for (const ServerMessage& waiting : _msg_queue)
            if (waiting.id == message.id) return;
        _msg_queue.push_back(message);
        _show_next_server_message();
    } catch (const std::exception& e) {
        console_log(QStringLiteral("[MSG] on_message: ") + failure_text(e));
    }
}

void MainWindow::_show_next_server_message() {
    try {
        if (_msg_dialog_open || _msg_queue.empty()) return;
        // A copy, since erasing the front element would leave a reference dangling.
        const ServerMessage message = _msg_queue.front();
        _msg_queue.erase(_msg_queue.begin());
        if (!_msg_checker || !_msg_checker->store) return;
        // The operator may have answered the same notice meanwhile.
        if (_msg_checker->store->is_blocked(message.id)) {
            // The blocked notice is already off the queue. The next one is tried from a fresh
            // call, so a run of blocked notices does not nest calls.
            schedule(50, this, [this] { _show_next_server_message(); });
            return;
        }
        auto* dialog = new ServerMessageDialog(
            this, message.title.isEmpty() ? QStringLiteral("Mensaje") : message.title, message.body,
            message.id, _msg_checker->store);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        // Set before open(), which returns at once, so a notice arriving while the dialog is up
        // only joins the queue.
        _msg_dialog_open = true;
        connect(dialog, &QDialog::finished, this, &MainWindow::_on_server_message_dialog_done);
        dialog->setWindowModality(Qt::WindowModal);
        dialog->open();
    } catch (const std::exception& e) {
        // Without this reset, one failed dialog would keep all later notices from showing.
        _msg_dialog_open = false;
        console_log(QStringLiteral("[MSG] show: ") + failure_text(e));
    }
}

// If a new notice opens a dialog during the 400 ms pause, the scheduled call finds the flag set
// and returns.
void MainWindow::_on_server_message_dialog_done() {
    _msg_dialog_open = false;
    schedule(400, this, [this] { _show_next_server_message(); });
}

} // namespace morvelin
