#pragma once
// The two remote karaoke dialogs: the sign-in (user name and password) and the tablet link with
// its QR picture for guests to scan.

#include <QDialog>
#include <QPair>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;

namespace morvelin {

class RemoteLoginDialog : public QDialog {
    Q_OBJECT
public:
    RemoteLoginDialog(QWidget* parent, const QString& default_user);
    // The user name trimmed and the password as typed.
    QPair<QString, QString> credentials() const;

    QLineEdit* user_edit = nullptr;
    QLineEdit* password_edit = nullptr;
    QPushButton* login_button = nullptr;
    QPushButton* cancel_button = nullptr;
};

class RemoteSessionDialog : public QDialog {
    Q_OBJECT
public:
    RemoteSessionDialog(QWidget* parent, const QString& link, const QString& display_name);

    QLabel* intro_label = nullptr;
    QLineEdit* link_edit = nullptr;
    QLabel* qr_label = nullptr;
    QPushButton* copy_button = nullptr;
    QPushButton* close_button = nullptr;

private:
    QString _link;
};

} // namespace morvelin
