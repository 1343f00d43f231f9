#pragma once
// RemoteKaraokeClient: the console's side of the remote karaoke web service (sign-in with the
// tablet session, polling of tablet requests, their acknowledgement). Every call runs on the
// HTTP helper's event-driven requests and returns at once; results come back as signals.

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "karaoke/remote_karaoke_requests.h"

namespace morvelin {

class HttpClient;
class RemoteKaraokeStore;

class RemoteKaraokeClient : public QObject {
    Q_OBJECT
public:
    static constexpr int kPostTimeoutMs = 15000;
    static constexpr int kGetTimeoutMs = 12000;
    static constexpr qint64 kMaxReplyBytes = 1024 * 1024;

    RemoteKaraokeClient(RemoteKaraokeStore* store, const QString& hw_id, QObject* parent = nullptr);
    ~RemoteKaraokeClient() override;

    // The web API base's two addresses, in the order they are tried.
    const QStringList API_BASES;
    // The base that last gave a JSON reply, "" before any did.
    QString working_base() const { return _working_base; }
    QString hw_id() const { return _hw_id; }
    bool login_busy() const { return _login_busy; }
    bool poll_busy() const { return _poll_busy; }

    // Host name of the web API base, as the texts name it.
    static QString service_host();

    // Dropped without a signal while another sign-in runs; a running poll does not hold it up.
    void login_async(const QString& user, const QString& password);
    // Nothing while a poll runs or nobody is signed in.
    void poll_queue_async();
    // Nothing without a sign-in or with no ids; may run beside the other calls.
    void ack_async(const QStringList& ids);

Q_SIGNALS:
    void login_finished(bool ok, const QString& message);
    void session_ready(const QString& public_url);
    void queue_items(const QList<morvelin::RemoteQueueItem>& items);

private:
    using Json = nlohmann::ordered_json;
    using Done = std::function<void(bool ok, const Json& value, const QString& error)>;
    using Digest = std::function<void(const Json& value)>;
    struct Call;
    enum class Outcome { Json, NotJson, Failed };
    struct Reading {
        Outcome outcome = Outcome::Failed;
        Json value;
        QString error;
    };
    static Reading read_reply(const QByteArray& body, const QString& address);

    void _post_json(const QString& suffix, const Json& payload, const QString& token, bool secret,
                    Done done);
    void _get_json(const QString& suffix, const QList<QPair<QString, QString>>& query,
                   const QString& token, Done done, Digest digest = nullptr);
    void _start(std::shared_ptr<Call> call);
    void _next_base(std::shared_ptr<Call> call);
    void _send(std::shared_ptr<Call> call, const QString& base, const QString& address,
               bool action_form);
    void _after_reply(std::shared_ptr<Call> call, const QString& base, const QString& address,
                      bool action_form, const Reading& reading);
    void _login_step_session(const QString& token);
    void _finish_login(bool ok, const QString& message);
    // Signals leave through the event loop, so their receivers run after the caller's step and
    // in the order they were emitted (a modal dialog in one does not hold up the next).
    void _emit_later(std::function<void()> emission);

    RemoteKaraokeStore* _store;
    QString _hw_id;
    HttpClient* _http;
    QString _working_base;
    bool _login_busy = false;
    bool _poll_busy = false;
    QThreadPool _workers;
};

} // namespace morvelin

Q_DECLARE_METATYPE(morvelin::RemoteQueueItem)
