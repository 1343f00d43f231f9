#pragma once
// HttpClient: the program's one way to talk HTTP (web service, thumbnails, lists, the yt-dlp
// release). Every request is asynchronous, capped in size, bounded by an overall deadline and
// limited to plain http/https; credentials travel only over TLS and never to another host.
//
// Asynchronous use (any thread with an event loop, usually the GUI thread):
//
//     auto* http = new HttpClient(this);            // dies with its owner
//     HttpClient::Request request;
//     request.url = QUrl(base + "/api/queue");
//     request.headers = {{"Accept", "application/json"}};
//     request.max_bytes = 1 << 20;
//     request.deadline_ms = 12000;
//     http->send(request, [this](const HttpClient::Reply& reply) {
//         if (!reply.ok) { console_log("[X] " + reply.error_text); return; }
//         use(reply.body);
//     });
//
// - The callback always runs later, on the thread the client lives on, from its event loop
//   (never inside send(), never inside a network signal), so it may delete the client.
// - Destroying the client (or its owner) aborts every request at once; their callbacks never
//   run and their partial files are removed. cancel(id) does the same for one request.
// - Worker threads that want a plain call use HttpClient::fetch(), which blocks the calling
//   worker (never the GUI thread: there it refuses) and can be cancelled from outside.
//
// Rules applied to every request:
// - Only http and https addresses, also after a redirect; with `https_only` only https.
// - A bearer token, or a body marked `carries_secret` (a password), is sent only over https; a
//   loopback address (127.0.0.1, ::1, localhost) may use plain http, for tests. Such a request
//   never follows a redirect to another host, port or scheme.
// - A redirect from https to http is never followed; at most `max_redirects` are followed.
// - The reply body may not exceed `max_bytes`: a larger Content-Length fails before the body
//   arrives, and an endless body fails as soon as it passes the cap.
// - `deadline_ms` bounds the whole request, from send() to the last byte; `idle_timeout_ms`
//   (optional) also ends a request that receives nothing for that long.
// - TLS verification stays on. The setting settings::extra_ca_file() may name a PEM file of
//   extra trusted certificates (a test's self-signed one), added to the system's; a client reads
//   it once, when it first needs it.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QSslConfiguration;

namespace morvelin {

class HttpClient : public QObject {
    Q_OBJECT
public:
    enum class Method { Get, Post };

    // Why a request failed; `None` for a 2xx reply.
    enum class Error {
        None,
        InvalidUrl,          // not a valid absolute address with a host
        SchemeRefused,       // not http/https (or not https with https_only), also on redirect
        InsecureCredentials, // a token or password would go over plain http to a remote host
        RedirectRefused,     // a redirect to http from https, or to another host with credentials
        TooManyRedirects,
        TooLarge,   // the body passed max_bytes (or Content-Length announced more)
        Timeout,    // the overall deadline or the idle time-out passed
        Tls,        // handshake or certificate verification failed
        Network,    // no connection, connection lost, host not found, ...
        HttpStatus, // the server answered with a status outside 200-299
        File,       // the save_to file could not be written
        Cancelled,  // only from fetch(), when its cancel check said so
        GuiThread,  // fetch() was called on the GUI thread
    };

    struct Request {
        Method method = Method::Get;
        QUrl url;
        // Sent as given (e.g. {"User-Agent", "..."}, {"Accept", "application/json"}).
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;         // POST only
        QByteArray content_type; // POST only; empty sends none
        // Sends "Authorization: Bearer <token>" (https or loopback only, see above).
        QString bearer_token;
        // The body holds a password or similar: the same rules as a bearer token.
        bool carries_secret = false;
        // Refuse plain http, for the address and every redirect (no loopback exception).
        bool https_only = false;
        qint64 max_bytes = 1024 * 1024;
        int deadline_ms = 30000;
        int idle_timeout_ms = 0; // 0: none
        // Followed for 301, 302, 303, 307 and 308; 303 (and 301/302 after a POST) go on as a GET
        // without the body. 0: follow none (a 3xx reply then fails as HttpStatus).
        int max_redirects = 5;
        // When set, the body is written to this file as it arrives instead of into Reply::body;
        // the file is created (or truncated) and removed again when the request fails.
        QString save_to;
    };

    struct Reply {
        bool ok = false; // no error and a 2xx status
        Error error = Error::None;
        QString error_text; // a clear one-line reason, empty when ok
        int status = 0;     // HTTP status, 0 when no reply came
        QByteArray body;    // kept also for an error status (up to max_bytes); empty with save_to
        QByteArray content_type;
        QUrl final_url;    // after redirects
        qint64 bytes = 0;  // body bytes received
        QByteArray sha256; // hex digest of the saved file (save_to only)
    };

    using Callback = std::function<void(const Reply&)>;
    using CancelCheck = std::function<bool()>;

    explicit HttpClient(QObject* parent = nullptr);
    ~HttpClient() override;

    // Starts a request and returns its id (never 0). `done` runs exactly once, later, unless
    // the request is cancelled or the client is destroyed first.
    quint64 send(const Request& request, Callback done);
    quint64 get(const QUrl& url, Callback done);

    // Ends one request without calling its callback; unknown ids are ignored.
    void cancel(quint64 id);
    void cancel_all();
    // Requests whose callback has not run yet.
    int pending() const { return int(_pending.size()); }

    // The blocking form for worker threads: runs the request on a private client and an event
    // loop of the calling thread. `cancelled` is asked every 25 ms; true ends the request at
    // once with Error::Cancelled. On the GUI thread it refuses with Error::GuiThread.
    static Reply fetch(const Request& request, const CancelCheck& cancelled = {});

    // True for 127.0.0.1 (any 127/8 address), ::1 and "localhost".
    static bool is_loopback_host(const QString& host);
    // The reason `url` may not be requested under `request`'s rules, or Error::None.
    static Error check_address(const QUrl& url, const Request& request, QString* why = nullptr);

private:
    struct Pending;
    void _start(Pending& p);
    void _send_current(Pending& p);
    bool _is_redirect(const Pending& p) const;
    bool _follow_redirect(Pending& p);
    bool _take(Pending& p, const QByteArray& chunk);
    void _on_ready_read(quint64 id);
    void _on_meta_data(quint64 id);
    void _on_finished(quint64 id);
    void _fail(quint64 id, Error error, const QString& text);
    void _abort(Pending& p);
    void _deliver_later(quint64 id);
    void _drop(Pending& p);
    Pending* _find(quint64 id);
    QSslConfiguration _ssl_configuration();

    QString _extra_ca_file();

    QNetworkAccessManager* _nam = nullptr;
    std::map<quint64, std::unique_ptr<Pending>> _pending;
    quint64 _next_id = 0;
    std::optional<QString> _extra_ca_path;   // the setting, read on first use
    std::unique_ptr<QSslConfiguration> _ssl; // with the extra CA, made on first use
};

} // namespace morvelin
