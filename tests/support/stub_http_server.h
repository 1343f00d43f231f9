#pragma once
// A stand-in HTTP server on 127.0.0.1 for the web-service tests. It runs on its own thread, so
// code under test may block the test's thread on a request.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QThread>
#include <functional>

namespace morvelin::test {

struct HttpRequest {
    QString method;
    QString path;   // with the query
    QMap<QString, QString> headers; // lower-case names
    QByteArray body;
};

struct HttpResponse {
    int status = 200;
    QByteArray content_type = "application/json";
    QByteArray body;
    int delay_ms = 0;           // answer late (time-out tests)
    bool close_without_reply = false;
    // Send the headers (no length) and the body, then keep the connection open without sending
    // anything more: a stream whose server stopped.
    bool endless_body = false;
};

class StubHttpServer {
public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;

    explicit StubHttpServer(Handler handler);
    ~StubHttpServer();

    quint16 port() const { return _port; }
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
    quint16 _port = 0;
    class StubHttpWorker* _worker = nullptr;
};

} // namespace morvelin::test
