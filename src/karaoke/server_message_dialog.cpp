/*
 * Shows one notice as a modal dialog and records the operator's answer in the shared store. The
 * constructor cleans the texts and wires the two buttons; _on_snooze and _on_close each update the
 * store for _id and then accept the dialog. The result code is the same for both, so what was
 * chosen shows in the store and not in the dialog's result.
 */
#include "karaoke/server_message_dialog.h"

#include "core/text_utils.h"
#include "karaoke/server_message_store.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace morvelin {

ServerMessageDialog::ServerMessageDialog(QWidget* parent, const QString& title, const QString& body,
                                         const QString& id,
                                         std::shared_ptr<ServerMessageStore> store)
    : QDialog(parent), _id(id), _store(std::move(store)) {
    // Titles and bodies come from the web service: plain text only, since a rich-text label
    // would fetch whatever an <img> tag names.
    const QString clean_title = strip_control_characters(title);
    const QString clean_body = strip_control_characters(body, true);
    setModal(true);
    setMinimumWidth(420);
    // Tested after the control characters are stripped, so a title made of nothing else also gets
    // the fallback.
    setWindowTitle(clean_title.isEmpty() ? QStringLiteral("Morvelin") : clean_title);

    auto* layout = new QVBoxLayout(this);
    title_label = new QLabel(this);
    set_plain_text(title_label, clean_title.isEmpty() ? QStringLiteral("Mensaje") : clean_title);
    title_label->setWordWrap(true);
    title_label->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 15px;"));
    layout->addWidget(title_label);

    body_label = new QLabel(this);
    set_plain_text(body_label, clean_body);
    body_label->setWordWrap(true);
    body_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(body_label);

    auto* row = new QHBoxLayout;
    row->addStretch(1);
    snooze_button = new QPushButton(QString::fromUtf8("Recordar más tarde"), this);
    // Qt makes dialog buttons auto-default, which lets a focused one take over Enter; with that
    // switched off, Enter stays with close_button.
    snooze_button->setAutoDefault(false);
    close_button = new QPushButton(QStringLiteral("Close"), this);
    close_button->setDefault(true);
    row->addWidget(snooze_button);
    row->addWidget(close_button);
    layout->addLayout(row);

    connect(snooze_button, &QPushButton::clicked, this, &ServerMessageDialog::_on_snooze);
    connect(close_button, &QPushButton::clicked, this, &ServerMessageDialog::_on_close);
}

void ServerMessageDialog::_on_snooze() {
    // A null store or one that throws must not keep the dialog open, nor let an exception escape
    // into Qt's event handling.
    try {
        if (_store) _store->snooze(_id, ServerMessageStore::default_snooze_hours);
    } catch (...) {
    }
    accept();
}

void ServerMessageDialog::_on_close() {
    try {
        if (_store) _store->dismiss(_id);
    } catch (...) {
    }
    accept();
}

} // namespace morvelin
