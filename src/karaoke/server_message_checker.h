#pragma once
// ServerMessageChecker: asks the maker's web service for notices to the operators, on a worker
// thread of its own, and hands each one the store does not block to the GUI thread.

#include "core/json_file.h"
#include "karaoke/server_message_store.h"

#include <QMetaType>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>
#include <vector>

class QThread;

namespace morvelin {

// One notice as the service sent it (title and body are outside text).
struct ServerMessage {
    QString id;
    QString title;
    QString body;
};

// The messages of one reply, in reply order: {"messages": [..]}, {"messages": {..}} or [..];
// entries that are not objects are skipped, any other shape gives none.
std::vector<ServerMessage> parse_server_messages(const ordered_json& reply);

// A message object's id: "id", else "msg_key", as text; when both are missing or empty, 0 or
// false, the first 16 hex digits of the SHA-1 of "<title>|<body>".
QString server_message_id(const ordered_json& message);

class ServerMessageChecker : public QObject {
    Q_OBJECT
public:
    static constexpr int request_timeout_ms = 12000;
    // Notices are a few lines; a reply beyond this is not one.
    static constexpr qint64 reply_limit_bytes = 1024 * 1024;

    // `data_dir` empty: ".trevasko" in the home folder.
    explicit ServerMessageChecker(const QString& machine_id = QString(),
                                  const QString& data_dir = QString(), QObject* parent = nullptr);
    // Ends a running check at once (its request is aborted) and waits for its thread.
    ~ServerMessageChecker() override;

    // The two message addresses, ".php" form first.
    const QStringList API_URLS;
    std::shared_ptr<ServerMessageStore> store;

    // Starts one check on a new worker thread; does nothing while one runs.
    void fetch_async();
    bool busy() const { return _busy.load(); }
    // The address that last answered with JSON, empty before.
    QString working_url() const;

Q_SIGNALS:
    void message_ready(const morvelin::ServerMessage& message);

private:
    void _run_check();
    QString _machine_id;
    std::atomic<bool> _busy{false};
    std::atomic<bool> _stop{false};
    mutable QMutex _url_lock;
    QString _working_url;
    QThread* _thread = nullptr;
};

} // namespace morvelin

Q_DECLARE_METATYPE(morvelin::ServerMessage)
