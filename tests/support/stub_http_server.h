#pragma once
// A stand-in HTTP server on 127.0.0.1 for the web-service tests, over plain TCP or TLS. It runs
// on its own thread, so code under test may block the test's thread on a request.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QMutex>
#include <QPair>
#include <QString>
#include <QThread>
#include <functional>

namespace morvelin::test {

struct HttpRequest {
    QString method;
    QString path;                   // with the query
    QMap<QString, QString> headers; // lower-case names
    QByteArray body;
};

struct HttpResponse {
    int status = 200;
    QByteArray content_type = "application/json";
    QByteArray body;
    int delay_ms = 0; // answer late (time-out tests)
    bool close_without_reply = false;
    QList<QPair<QByteArray, QByteArray>> headers; // extra headers (Location, ...)
    bool endless = false;     // the body repeated without end and without a length
    int trickle_ms = 0;       // a few bytes every trickle_ms instead of all at once
    qint64 stall_after = -1;  // only this many body bytes (all announced), then silence
    bool omit_length = false; // no Content-Length: the body ends when the connection closes
};

// The certificate and private key (PEM files) a TLS server presents.
struct StubTls {
    QString certificate_path;
    QString key_path;
};

class StubHttpServer {
public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;

    explicit StubHttpServer(Handler handler);
    // A TLS server ("https://127.0.0.1:<port>"); port() is 0 when the identity cannot be loaded.
    StubHttpServer(Handler handler, const StubTls& tls);
    ~StubHttpServer();

    quint16 port() const { return _port; }
    // "http://127.0.0.1:<port>", or https for a TLS server.
    QString base_url() const;
    QList<HttpRequest> requests() const;
    void set_handler(Handler handler);

private:
    friend class StubHttpWorker;
    HttpResponse handle(const HttpRequest& request);
    QThread _thread;
    mutable QMutex _mutex;
    Handler _handler;
    QList<HttpRequest> _requests;
    void _start(const StubTls* tls);
    quint16 _port = 0;
    bool _tls = false;
    class StubHttpWorker* _worker = nullptr;
};

// Answers every request with `body` as `content_type`.
StubHttpServer::Handler serving(const QByteArray& body, const QByteArray& content_type);

} // namespace morvelin::test

// Responses can be rows of a data-driven test.
Q_DECLARE_METATYPE(morvelin::test::HttpResponse)
