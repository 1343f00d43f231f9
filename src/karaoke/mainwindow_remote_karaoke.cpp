// Remote karaoke in the console: the sign-in kept between runs, the MENU entries and the FX Zone's
// QR button, polling the web service while signed in, and tablet requests becoming singers of
// the karaoke queue (they never touch anything else).
#include "console/mainwindow.h"

#include "console/super_dj_widget.h"
#include "core/log.h"
#include "core/singer.h"
#include "core/text_utils.h"
#include "karaoke/karaoke_queue_rules.h"
#include "karaoke/remote_karaoke_client.h"
#include "karaoke/remote_karaoke_dialogs.h"
#include "karaoke/remote_karaoke_store.h"

#include <QAction>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QSysInfo>
#include <QUuid>
#include <exception>

namespace morvelin {

namespace {

// The interval outpaces a slow reply safely for the queue: a tick that finds the previous poll
// still running is dropped by the client's busy flag.
constexpr int kRemotePollMs = 4000;

QString failure_text(const std::exception& e) {
    return QString::fromUtf8(e.what());
}

// Does nothing when the window has no status bar, so callers need no check of their own. Control
// characters go first because some texts contain values from outside the program.
void show_status(MainWindow& w, const QString& text) {
    if (w.status) w.status->showMessage(strip_control_characters(text));
}

// A modal box whose text is shown as typed: the service's own messages are outside text.
void message_box(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                 const QString& text) {
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    // Must be set before exec(). With the default automatic format, a message that looks like HTML
    // would be rendered as rich text.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

QString machine_id_text() {
    return app_machine_id(QSysInfo::machineUniqueId());
}

} // namespace

// The order matters here: the store exists before the client that keeps a pointer to it, and the
// signals are connected and the timer is made before a stored session is restored, since restoring
// starts that timer. Without a config object, the store is given a folder under the user's home
// directory.
void MainWindow::_init_remote_karaoke() {
    const QString dir = config ? config->config_dir : QDir::homePath() + "/.morvelin_dj";
    _remote_store = new RemoteKaraokeStore(dir, make_platform_token_vault(), this);
    _remote_client = new RemoteKaraokeClient(_remote_store, machine_id_text(), this);
    connect(_remote_client, &RemoteKaraokeClient::login_finished, this,
            &MainWindow::_on_remote_login_finished);
    connect(_remote_client, &RemoteKaraokeClient::session_ready, this, [this](const QString& url) {
        // Set before the dialog opens: the sign-in result is handled inside it.
        if (!url.isEmpty()) _remote_link_shown_for_login = true;
        _on_remote_session_ready(url);
    });
    // The client emits this signal from a worker thread. The default connection type turns that
    // into a queued call, so the handler can touch the queue and the widgets on the GUI thread.
    connect(_remote_client, &RemoteKaraokeClient::queue_items, this,
            &MainWindow::_on_remote_karaoke_items);
    _remote_seen_ids.clear();
    _remote_poll_timer = new QTimer(this);
    connect(_remote_poll_timer, &QTimer::timeout, this, &MainWindow::_poll_remote_karaoke);

    // The menu entries and the FX panel may be absent, so each is connected only if it exists.
    if (_menu_login_action)
        connect(_menu_login_action, &QAction::triggered, this, [this] { _remote_karaoke_login(); });
    if (_menu_session_action)
        connect(_menu_session_action, &QAction::triggered, this,
                [this] { _remote_karaoke_show_link(); });
    // The argument tells the toggle which control was used, because that control's check mark is
    // then read as the wish: true for the menu entry, false for the FX Zone button.
    if (_menu_qr_action)
        connect(_menu_qr_action, &QAction::triggered, this, [this] { _toggle_qr_on_screen(true); });
    if (_menu_logout_action)
        connect(_menu_logout_action, &QAction::triggered, this,
                [this] { _remote_karaoke_logout(); });
    if (super_dj)
        connect(super_dj, &SuperDJWidget::qr_toggle, this, [this] { _toggle_qr_on_screen(false); });

    // Sets the labels and enabled entries from the store as it is now. The restore and sign-in
    // paths call it again once the answer changes.
    _update_remote_menu_state();
    // The tokens come from the credential store later; the console counts as signed out until
    // they arrive (an older file may still hold them, and then they are here already).
    if (_remote_store->is_logged_in())
        _restore_remote_session();
    else
        connect(_remote_store, &RemoteKaraokeStore::tokens_restored, this, [this] {
            // The operator may have signed in by hand before the stored tokens arrived. A running
            // timer means that session is already being polled, and restoring would only repeat
            // the work.
            if (_remote_store->is_logged_in() && !_remote_poll_timer->isActive())
                _restore_remote_session();
        });
    console_log(QString::fromUtf8("[REMOTE K] Client ready (MENU → Login)"));
}

// Resumes polling without opening a dialog. The stored link is handed to the external screen so
// that the QR can be switched on later; it is not shown here.
void MainWindow::_restore_remote_session() {
    _update_remote_menu_state();
    _remote_poll_timer->start(kRemotePollMs);
    console_log(QString::fromUtf8("[REMOTE K] Previous session found — polling remote karaoke"));
    const QString url = _remote_store->data().public_url;
    if (!url.isEmpty() && dual_screen) {
        try {
            dual_screen->set_qr_url(url);
        } catch (const std::exception& e) {
            console_log(QStringLiteral("[QR] restore url: ") + failure_text(e));
        }
    }
}

// Works out everything from the store on each call, so it can be called after any change of
// session. A missing store counts as signed out. Errors are swallowed, because a menu that could
// not be refreshed must not break the sign-in or sign-out that called it.
void MainWindow::_update_remote_menu_state() {
    try {
        const bool signed_in = _remote_store && _remote_store->is_logged_in();
        if (_menu_login_action)
            _menu_login_action->setText(signed_in ? QStringLiteral("Account (switch)...")
                                                  : QStringLiteral("Login..."));
        for (QAction* action : {_menu_session_action, _menu_qr_action, _menu_logout_action})
            if (action) action->setEnabled(signed_in);
        // The button stays enabled even when signed out: pressing it without a link leads to the
        // message in _toggle_qr_on_screen that tells the operator to sign in, while the matching
        // menu entry is greyed out.
        if (super_dj && super_dj->btn_qr) super_dj->btn_qr->setEnabled(true);
    } catch (...) {
    }
}

// Only starts the sign-in. login_async returns at once and the result comes later in
// _on_remote_login_finished, so the catch below covers just a failure to start.
void MainWindow::_remote_karaoke_login() {
    if (!_remote_store || !_remote_client) return;
    RemoteLoginDialog dialog(this, _remote_store->data().user);
    if (dialog.exec() != QDialog::Accepted) return;
    const auto [user, password] = dialog.credentials();
    if (user.isEmpty() || password.isEmpty()) {
        message_box(this, QMessageBox::Warning, QStringLiteral("Login"),
                    QStringLiteral("Username and password are required."));
        return;
    }
    show_status(*this,
                QStringLiteral("Connecting to %1...").arg(RemoteKaraokeClient::service_host()));
    try {
        // Cleared before each attempt. If it were still true from an earlier sign-in,
        // _on_remote_login_finished would return early and show neither the link nor the notice.
        _remote_link_shown_for_login = false;
        _remote_client->login_async(user, password);
    } catch (const std::exception& e) {
        message_box(this, QMessageBox::Warning, QStringLiteral("Login"), failure_text(e));
    }
}

// Receives the end of every sign-in that the client accepted. On failure the poll timer is left as
// it was, so a session that was already running goes on being polled.
void MainWindow::_on_remote_login_finished(bool ok, const QString& message) {
    _update_remote_menu_state();
    if (!ok) {
        message_box(this, QMessageBox::Warning, QStringLiteral("Login"),
                    message.isEmpty() ? QStringLiteral("Could not sign in.")
                                      : strip_control_characters(message, true));
        show_status(*this, QStringLiteral("Remote login failed"));
        return;
    }
    show_status(*this, QString::fromUtf8("Login OK — waiting for tablet karaoke requests"));
    // When the operator switches accounts the timer is already running; calling start() again
    // would restart its interval.
    if (!_remote_poll_timer->isActive()) _remote_poll_timer->start(kRemotePollMs);
    // The client queues session_ready before login_finished, so if this sign-in brought a link the
    // flag is already true. Without this test, the same dialog would open a second time on top of
    // the first.
    if (_remote_link_shown_for_login) return;
    _remote_link_shown_for_login = true;
    // Reached when no session_ready came. The store can still hold a link from an earlier session
    // if the session request failed, since only a successful session reply overwrites it; that
    // link is then shown.
    const QString url = _remote_store->data().public_url;
    if (!url.isEmpty()) {
        _on_remote_session_ready(url);
        return;
    }
    message_box(
        this, QMessageBox::Information, QStringLiteral("Login OK"),
        QString::fromUtf8("Session started.\n\nWhen your website provides the tablet URL "
                          "(remote_karaoke/session API), it will appear under MENU → Tablet "
                          "link."));
}

// Shared by a new sign-in and the menu's link entry. The external screen gets the link before the
// dialog opens, because exec() does not return until the operator closes it. Events still run
// meanwhile, so polling continues behind the dialog.
void MainWindow::_on_remote_session_ready(const QString& public_url) {
    if (public_url.isEmpty()) return;
    if (dual_screen) {
        try {
            dual_screen->set_qr_url(public_url);
        } catch (const std::exception& e) {
            console_log(QStringLiteral("[QR] session url: ") + failure_text(e));
        }
    }
    const QString name = _remote_store ? _remote_store->data().display_name : QString();
    RemoteSessionDialog dialog(this, public_url, name);
    dialog.exec();
}

void MainWindow::_remote_karaoke_show_link() {
    const QString url = _remote_store ? _remote_store->data().public_url : QString();
    if (url.isEmpty()) {
        message_box(
            this, QMessageBox::Information, QStringLiteral("Tablet link"),
            QStringLiteral("No link yet. Sign in first; the server must return public_url."));
        return;
    }
    _on_remote_session_ready(url);
}

// Switches the QR on the external screen and then sets both controls to what the screen reports.
// For example, if the menu entry was just ticked, wanted is true; should show_qr answer false,
// both controls are unticked and the status reads "QR OFF".
void MainWindow::_toggle_qr_on_screen(bool from_menu) {
    QPushButton* button = super_dj ? super_dj->btn_qr : nullptr;
    // Both controls follow the result without sending their signals again.
    const auto set_controls = [this, button](bool on) {
        if (button) {
            const QSignalBlocker block(button);
            button->setChecked(on);
        }
        if (_menu_qr_action) {
            const QSignalBlocker block(_menu_qr_action);
            _menu_qr_action->setChecked(on);
        }
    };
    const QString url = _remote_store ? _remote_store->data().public_url : QString();
    if (url.isEmpty()) {
        // The click has already changed the control's own mark, so it is taken back when there is
        // no link to show.
        set_controls(false);
        message_box(
            this, QMessageBox::Information, QStringLiteral("QR code"),
            QString::fromUtf8("No tablet link yet.\n\nSign in under MENU → Login first. When the "
                              "server returns the public URL, you can show the QR on the "
                              "external screen."));
        return;
    }
    if (!dual_screen) return;
    // The link is refreshed before the QR is shown, so that the screen uses the address of the
    // current session.
    dual_screen->set_qr_url(url);
    bool wanted;
    if (from_menu && _menu_qr_action)
        wanted = _menu_qr_action->isChecked();
    else if (button)
        wanted = button->isChecked();
    else
        wanted = !dual_screen->is_qr_visible();
    // The returned state is used from here on instead of the wish, so the controls, the status bar
    // and the log agree with the screen.
    const bool shown = dual_screen->show_qr(wanted);
    set_controls(shown);
    if (shown) {
        show_status(*this,
                    QString::fromUtf8("QR ON — tablet link on external screen (bottom-left)"));
        console_log(QStringLiteral("[QR] ON external screen"));
    } else {
        show_status(*this, QStringLiteral("QR OFF"));
        console_log(QStringLiteral("[QR] OFF"));
    }
}

// Closes the session on this computer in separate steps. Each step has its own catch, so an error
// in one, such as the external screen failing, does not keep the later ones from running.
void MainWindow::_remote_karaoke_logout() {
    const auto quietly = [](auto step) {
        try {
            step();
        } catch (...) {
        }
    };
    quietly([this] {
        if (_remote_poll_timer) _remote_poll_timer->stop();
    });
    quietly([this] {
        if (_remote_store) _remote_store->clear_session();
    });
    quietly([this] {
        if (!dual_screen) return;
        // The QR is hidden before its link is emptied, so the screen is not asked to show a QR for
        // an empty address.
        dual_screen->show_qr(false);
        dual_screen->set_qr_url(QString());
    });
    quietly([this] {
        if (super_dj && super_dj->btn_qr) {
            const QSignalBlocker block(super_dj->btn_qr);
            super_dj->btn_qr->setChecked(false);
        }
        if (_menu_qr_action) {
            const QSignalBlocker block(_menu_qr_action);
            _menu_qr_action->setChecked(false);
        }
    });
    // Has to follow clear_session(), because the menu state is read from the store.
    _update_remote_menu_state();
    show_status(*this, QStringLiteral("Remote session closed"));
    message_box(this, QMessageBox::Information, QStringLiteral("Log out"),
                QStringLiteral("Session closed. The tablet will no longer add to "
                               "this PC."));
}

// Called on each timer tick. Being signed out is a normal case and ends quietly; the timer itself
// keeps running.
void MainWindow::_poll_remote_karaoke() {
    if (!_remote_store || !_remote_client || !_remote_store->is_logged_in()) return;
    try {
        _remote_client->poll_queue_async();
    } catch (const std::exception& e) {
        console_log(QStringLiteral("[REMOTE K] poll timer: ") + failure_text(e));
    }
}

// Turns one poll's items into queue entries. sort_tablet_requests receives the ids seen so far and
// splits the items into log lines, accepted requests and ids to acknowledge. Without a config
// there is no queue to add to, so the items are left neither sorted nor acknowledged.
void MainWindow::_on_remote_karaoke_items(const QList<RemoteQueueItem>& items) {
    if (items.isEmpty() || !config) return;
    TabletRequestBatch batch = sort_tablet_requests(items, _remote_seen_ids);
    for (const QString& line : batch.log_lines)
        console_log(line);
    int added = 0;
    for (const TabletRequest& request : batch.accepted) {
        try {
            // An entry needs an id even if the request has no video id, so a random one is made.
            // The same id goes into the entry and to _prepare_karaoke_entry, which ties the
            // preparation to this song.
            const QString entry_id = request.video_id.isEmpty()
                                         ? QUuid::createUuid().toString(QUuid::WithoutBraces)
                                         : request.video_id;
            const std::string link = request.link.toStdString();
            ordered_json entry{{"id", entry_id.toStdString()},
                               {"title", request.title.toStdString()},
                               {"artist", request.artist.toStdString()},
                               {"path", link},
                               {"webpage_url", link},
                               {"youtube_url", link},
                               {"is_youtube", true},
                               {"has_cdg", false},
                               {"pitch", 0},
                               {"remote_id", request.request_id.toStdString()},
                               {"source", "remote_tablet"}};
            // Each accepted request becomes a singer of its own with one song. No earlier singer
            // of the same name is looked up, so two requests from "Ana" give two places in the
            // queue.
            SingerPtr singer = Singer::make(request.singer);
            singer->songs.push_back(entry);
            config->add_singer(singer);
            // Counted as soon as the singer is in the queue. A failure in the preparation below is
            // only logged, and the song stays queued and counted.
            ++added;
            console_log(QString::fromUtf8("[REMOTE K] +Karaoke: %1 — %2")
                            .arg(request.singer, truncate_code_points(request.title, 40)));
            try {
                _prepare_karaoke_entry(karaoke_prefetch_item(entry, request.singer, request.link),
                                       singer->id, entry_id);
            } catch (const std::exception& e) {
                console_log(QStringLiteral("[REMOTE K] cache prep: ") + failure_text(e));
            }
        } catch (const std::exception& e) {
            // One bad request is logged and the loop goes on, so it cannot hold back the others in
            // the batch.
            console_log(QStringLiteral("[REMOTE K] item: ") + failure_text(e));
        }
    }
    // The list is reloaded once for the whole batch, not once per song.
    if (added > 0) {
        try {
            _load_karaoke();
        } catch (const std::exception& e) {
            console_log(QStringLiteral("[REMOTE K] refresh list: ") + failure_text(e));
        }
        show_status(*this,
                    QStringLiteral("Tablet: %1 karaoke song(s) added to the queue").arg(added));
    }
    // Sent last, after every accepted request has been tried. It stands outside the block above
    // because a batch can have ids to acknowledge even when nothing was added. An error here must
    // not disturb the queue, which is already updated.
    if (!batch.ack_ids.isEmpty()) {
        try {
            _remote_client->ack_async(batch.ack_ids);
        } catch (...) {
        }
    }
}

} // namespace morvelin
