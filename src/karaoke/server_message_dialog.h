#pragma once
// ServerMessageDialog: one web-service notice, with "Recordar más tarde" (snooze for 4 hours)
// and "Close" (put aside for good). Closing it any other way leaves the store unchanged.

#include <QDialog>
#include <QString>
#include <memory>

class QLabel;
class QPushButton;

namespace morvelin {

class ServerMessageStore;

class ServerMessageDialog : public QDialog {
    Q_OBJECT
public:
    ServerMessageDialog(QWidget* parent, const QString& title, const QString& body,
                        const QString& id, std::shared_ptr<ServerMessageStore> store);

    QLabel* title_label = nullptr;
    QLabel* body_label = nullptr;
    QPushButton* snooze_button = nullptr;
    QPushButton* close_button = nullptr;

private:
    void _on_snooze();
    void _on_close();
    QString _id;
    std::shared_ptr<ServerMessageStore> _store;
};

} // namespace morvelin
