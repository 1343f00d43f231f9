#include "support/stub_http_server.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QMutexLocker>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace morvelin::test {

class StubHttpWorker : public QObject {
public:
    explicit StubHttpWorker(StubHttpServer* owner) : _owner(owner) {}

    quint16 start() {
        _server = new QTcpServer(this);
        _server->listen(QHostAddress::LocalHost, 0);
        QObject::connect(_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = _server->nextPendingConnection())
                serve(socket);
        });
        return _server->serverPort();
    }

private:
    void serve(QTcpSocket* socket) {
        auto* buffer = new QByteArray;
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [socket, buffer] {
            delete buffer;
            socket->deleteLater();
        });
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            const int end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            HttpRequest request;
            const QList<QByteArray> lines = buffer->left(end).split('\n');
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            request.method = QString::fromLatin1(first.value(0));
            request.path = QString::fromLatin1(first.value(1));
            for (int i = 1; i < lines.size(); ++i) {
                const int colon = lines[i].indexOf(':');
                if (colon > 0)
                    request.headers.insert(QString::fromLatin1(lines[i].left(colon)).trimmed().toLower(),
                                           QString::fromLatin1(lines[i].mid(colon + 1)).trimmed());
            }
            const int length = request.headers.value("content-length", "0").toInt();
            if (buffer->size() < end + 4 + length)
                return;
            request.body = buffer->mid(end + 4, length);
            buffer->clear();
            const HttpResponse response = _owner->handle(request);
            auto reply = [socket, response] {
                if (response.close_without_reply) {
                    socket->abort();
                    return;
                }
                QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + " OK\r\n";
                out += "Content-Type: " + response.content_type + "\r\n";
                if (!response.endless_body)
                    out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
                out += "Connection: close\r\n\r\n";
                out += response.body;
                socket->write(out);
                if (!response.endless_body) socket->disconnectFromHost();
            };
            if (response.delay_ms > 0)
                QTimer::singleShot(response.delay_ms, socket, reply);
            else
                reply();
        });
    }

    StubHttpServer* _owner;
    QTcpServer* _server = nullptr;
};

StubHttpServer::StubHttpServer(Handler handler) : _handler(std::move(handler)) {
    _worker = new StubHttpWorker(this);
    _worker->moveToThread(&_thread);
    _thread.start();
    QSemaphore ready;
    QMetaObject::invokeMethod(_worker, [this, &ready] {
        _port = _worker->start();
        ready.release();
    });
    ready.acquire();
}

StubHttpServer::~StubHttpServer() {
    QMetaObject::invokeMethod(_worker, [this] { delete _worker; }, Qt::BlockingQueuedConnection);
    _thread.quit();
    _thread.wait();
}

QString StubHttpServer::base_url() const { return QStringLiteral("http://127.0.0.1:%1").arg(_port); }

QList<HttpRequest> StubHttpServer::requests() const {
    QMutexLocker lock(&_mutex);
    return _requests;
}

void StubHttpServer::set_handler(Handler handler) {
    QMutexLocker lock(&_mutex);
    _handler = std::move(handler);
}

HttpResponse StubHttpServer::handle(const HttpRequest& request) {
    Handler handler;
    {
        QMutexLocker lock(&_mutex);
        _requests << request;
        handler = _handler;
    }
    return handler ? handler(request)
                   : HttpResponse{404, "text/plain", "no handler", 0, false, false};
}

} // namespace morvelin::test
