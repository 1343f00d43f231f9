/*
 * Builds two modal dialogs of the remote karaoke feature, one that asks for an account and one
 * that shows a session link as text and as a QR picture. Both do all their work in the
 * constructor, top to bottom in the order the rows appear, and share the label and button helpers.
 * Neither sends a request or stores anything: the outcome is the dialog's accept or reject, and
 * the sign-in's input is read through credentials(). Outside text such as the account name has its
 * control characters stripped before it is shown.
 */
#include "karaoke/remote_karaoke_dialogs.h"

#include "core/log.h"
#include "core/qr.h"
#include "core/text_utils.h"
#include "karaoke/remote_karaoke_client.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <exception>
#include <tuple>

namespace morvelin {

namespace {

// Plain text format keeps a name or host that contains markup from being rendered as rich text,
// which a label would otherwise detect by itself. The parent owns the label, so callers need not
// delete it.
QLabel* plain_label(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// A right-aligned row of two buttons at the foot of `layout`; the second is the default.
QPair<QPushButton*, QPushButton*> button_row(QDialog* dialog, QVBoxLayout* layout,
                                             const QString& first, const QString& second) {
    auto* row = new QHBoxLayout();
    // The stretch takes all the spare width, which pushes both buttons to the right edge.
    row->addStretch(1);
    auto* a = new QPushButton(first, dialog);
    auto* b = new QPushButton(second, dialog);
    // The default button answers Enter from a text field, so the order of the two texts decides
    // what Enter does: Login in one dialog, closing in the other.
    b->setDefault(true);
    row->addWidget(a);
    row->addWidget(b);
    layout->addLayout(row);
    return {a, b};
}

} // namespace

RemoteLoginDialog::RemoteLoginDialog(QWidget* parent, const QString& default_user)
    : QDialog(parent) {
    const QString host = RemoteKaraokeClient::service_host();
    setWindowTitle(QString::fromUtf8("Morvelin — Login"));
    setModal(true);
    setMinimumWidth(380);
    auto* layout = new QVBoxLayout(this);

    QLabel* heading = plain_label(QStringLiteral("Sign in with your %1 account").arg(host), this);
    heading->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 13px;"));
    layout->addWidget(heading);
    QLabel* note = plain_label(QStringLiteral("This identifies your program so tablet guests can "
                                              "add karaoke songs only to your queue."),
                               this);
    note->setStyleSheet(QStringLiteral("color: #94a3b8; font-size: 11px;"));
    layout->addWidget(note);

    layout->addWidget(plain_label(QStringLiteral("Username / Email:"), this));
    // The last user name may come from stored data, so it is stripped before it is prefilled; the
    // placeholder below shows only when nothing remains.
    user_edit = new QLineEdit(strip_control_characters(default_user), this);
    user_edit->setPlaceholderText(QStringLiteral("your %1 username").arg(host));
    layout->addWidget(user_edit);
    layout->addWidget(plain_label(QStringLiteral("Password:"), this));
    password_edit = new QLineEdit(this);
    password_edit->setEchoMode(QLineEdit::Password);
    // Eight bullets as a hint in the empty field; they are not text, so credentials() still
    // returns an empty password.
    password_edit->setPlaceholderText(QString(8, QChar(0x2022)));
    layout->addWidget(password_edit);

    // The pair comes back in the order of the texts, so the cancel button must stay first in the
    // tie or the two connections below would swap their meaning.
    std::tie(cancel_button, login_button) =
        button_row(this, layout, QStringLiteral("Cancel"), QStringLiteral("Login"));
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
    connect(login_button, &QPushButton::clicked, this, &QDialog::accept);
}

// The user name loses stray spaces from typing or pasting, while the password is left alone
// because spaces can be part of it. Neither is checked for being empty, so the caller has to
// handle that.
QPair<QString, QString> RemoteLoginDialog::credentials() const {
    return {user_edit->text().trimmed(), password_edit->text()};
}

// Keeps the link as given for copying, while the edit field shows a stripped form of it.
RemoteSessionDialog::RemoteSessionDialog(QWidget* parent, const QString& link,
                                         const QString& display_name)
    : QDialog(parent), _link(link) {
    setWindowTitle(QString::fromUtf8("Tablet link — Remote karaoke"));
    setModal(true);
    setMinimumWidth(520);
    auto* layout = new QVBoxLayout(this);

    const QString name = strip_control_characters(display_name);
    // The name brings its own leading space and brackets, so the sentence reads well either way:
    // "Ana" gives "Session active (Ana). Share", no name gives "Session active. Share".
    const QString name_part = name.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(name);
    intro_label = plain_label(
        QStringLiteral("Session active%1. Share this link on the guest tablet:").arg(name_part),
        this);
    layout->addWidget(intro_label);

    auto* link_row = new QHBoxLayout();
    link_edit = new QLineEdit(strip_control_characters(link), this);
    link_edit->setReadOnly(true);
    link_row->addWidget(link_edit, 1);
    qr_label = new QLabel(this);
    qr_label->setTextFormat(Qt::PlainText);
    // The 2 px border leaves 136 px inside the 140 px square, enough for the 128 px picture with 4
    // px of white around it.
    qr_label->setFixedSize(140, 140);
    qr_label->setAlignment(Qt::AlignCenter);
    qr_label->setStyleSheet(
        QStringLiteral("background: #fff; border: 2px solid #00d4ff; border-radius: 6px;"));
    // A link that cannot be turned into a picture must not stop the dialog from opening: the label
    // then reads "QR", and the link can still be copied.
    try {
        qr_label->setPixmap(make_qr_qpixmap(link, 128));
    } catch (const std::exception& e) {
        console_log(QStringLiteral("[QR] dialog: ") + QString::fromUtf8(e.what()));
        qr_label->setText(QStringLiteral("QR"));
    }
    link_row->addWidget(qr_label);
    layout->addLayout(link_row);

    QLabel* tip = plain_label(
        QStringLiteral("Guests can only add karaoke (name + song). They cannot change DJ music or "
                       "any other controls.\nUse the QR button on Ruvid ED to show this code on "
                       "the external screen."),
        this);
    tip->setStyleSheet(QStringLiteral("color: #94a3b8; font-size: 11px;"));
    layout->addWidget(tip);

    std::tie(copy_button, close_button) =
        button_row(this, layout, QStringLiteral("Copy link"), QStringLiteral("Cerrar"));
    connect(copy_button, &QPushButton::clicked, this, [this] {
        // Copies the kept link, not the text of the edit field, so a selection or the stripping
        // there has no effect on it.
        if (QClipboard* clipboard = QApplication::clipboard()) clipboard->setText(_link.trimmed());
    });
    connect(close_button, &QPushButton::clicked, this, &QDialog::accept);
}

} // namespace morvelin
