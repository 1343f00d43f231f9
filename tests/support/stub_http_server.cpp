/*
 * Answers HTTP requests on the loopback address from a worker object that lives on its own thread.
 * The public class starts that worker and blocks until the port is known. For each complete
 * request the worker calls handle, which records it and asks the current handler for a response;
 * answer then writes that response in the shape its fields ask for. The handler and the request
 * list are shared between threads and guarded by the mutex, while sockets and timers stay on the
 * worker's thread.
 */
#include "support/stub_http_server.h"

#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QMutexLocker>
#include <QPointer>
#include <QSemaphore>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <memory>

namespace morvelin::test {

namespace {

QByteArray reason_phrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

constexpr qint64 kEndlessChunk = 64 * 1024;
constexpr qint64 kTricklePiece = 16;

} // namespace

class StubHttpWorker : public QObject {
public:
    explicit StubHttpWorker(StubHttpServer* owner) : _owner(owner) {}

    // Runs on the worker's thread, so the server and its sockets belong there. Returns 0 when a
    // PEM file cannot be read or parsed or when listening fails, otherwise the port the system
    // picked.
    quint16 start(const StubTls* tls) {
        if (tls) {
            auto* server = new QSslServer(this);
            QFile cert_file(tls->certificate_path);
            QFile key_file(tls->key_path);
            if (!cert_file.open(QIODevice::ReadOnly) || !key_file.open(QIODevice::ReadOnly))
                return 0;
            const QSslCertificate certificate(cert_file.readAll(), QSsl::Pem);
            const QSslKey key(key_file.readAll(), QSsl::Rsa, QSsl::Pem);
            if (certificate.isNull() || key.isNull()) return 0;
            QSslConfiguration config = QSslConfiguration::defaultConfiguration();
            config.setLocalCertificate(certificate);
            config.setPrivateKey(key);
            config.setPeerVerifyMode(QSslSocket::VerifyNone);
            server->setSslConfiguration(config);
            _server = server;
        } else {
            _server = new QTcpServer(this);
        }
        if (!_server->listen(QHostAddress::LocalHost, 0)) return 0;
        // Takes every waiting connection, so a further call with nothing waiting does no harm.
        // Both signals are connected because newConnection can come before a TLS socket has
        // finished its handshake and been queued.
        auto drain = [this] {
            while (QTcpSocket* socket = _server->nextPendingConnection())
                serve(socket);
        };
        QObject::connect(_server, &QTcpServer::newConnection, this, drain);
        QObject::connect(_server, &QTcpServer::pendingConnectionAvailable, this, drain);
        return _server->serverPort();
    }

private:
    void serve(QTcpSocket* socket) {
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // Each call adds what has arrived and returns until the request is whole. For "POST /
        // HTTP/1.1", "Content-Length: 5" and the body "hello", the blank line is found at 34, so
        // nothing is answered before 34 + 4 + 5 = 43 bytes are there. A missing length counts as
        // 0.
        auto on_data = [this, socket, buffer] {
            buffer->append(socket->readAll());
            const int end = buffer->indexOf("\r\n\r\n");
            if (end < 0) return;
            HttpRequest request;
            const QList<QByteArray> lines = buffer->left(end).split('\n');
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            request.method = QString::fromLatin1(first.value(0));
            request.path = QString::fromLatin1(first.value(1));
            for (int i = 1; i < lines.size(); ++i) {
                const int colon = lines[i].indexOf(':');
                // A line with no colon, or no name before it, is skipped; a repeated header keeps
                // its last value.
                if (colon > 0)
                    request.headers.insert(
                        QString::fromLatin1(lines[i].left(colon)).trimmed().toLower(),
                        QString::fromLatin1(lines[i].mid(colon + 1)).trimmed());
            }
            const int length = request.headers.value("content-length", "0").toInt();
            if (buffer->size() < end + 4 + length) return;
            request.body = buffer->mid(end + 4, length);
            buffer->clear();
            const HttpResponse response = _owner->handle(request);
            // A client can leave before a delayed answer is due: guard turns null when the socket
            // is deleted, and the timer, bound to the socket, is dropped with it.
            QPointer<QTcpSocket> guard(socket);
            auto reply = [guard, response] {
                if (guard) answer(guard, response);
            };
            if (response.delay_ms > 0)
                QTimer::singleShot(response.delay_ms, socket, reply);
            else
                reply();
        };
        QObject::connect(socket, &QTcpSocket::readyRead, socket, on_data);
        // A TLS socket is handed over after its handshake; the request may already be waiting.
        if (socket->bytesAvailable() > 0) on_data();
    }

    // The order of the checks decides when several fields are set: closing without a reply wins
    // over trickling, trickling over endless, and endless over stalling.
    static void answer(QTcpSocket* socket, const HttpResponse& response) {
        if (response.close_without_reply) {
            socket->abort();
            return;
        }
        QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + " " +
                          reason_phrase(response.status) + "\r\n";
        head += "Content-Type: " + response.content_type + "\r\n";
        // The full length is announced even for a stalled answer, so with a body of 100 bytes and
        // stall_after 10 the client waits for 90 more.
        if (!response.endless && !response.omit_length)
            head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
        for (const auto& [name, value] : response.headers)
            head += name + ": " + value + "\r\n";
        head += "Connection: close\r\n\r\n";
        socket->write(head);

        const QByteArray unit =
            response.body.isEmpty() ? QByteArray(kEndlessChunk, 'x') : response.body;
        if (response.trickle_ms > 0) {
            // A few bytes at a time: the connection never goes quiet for long.
            auto* timer = new QTimer(socket);
            auto offset = std::make_shared<qint64>(0);
            QObject::connect(timer, &QTimer::timeout, socket,
                             [socket, timer, offset, unit, response] {
                                 if (!response.endless && *offset >= unit.size()) {
                                     timer->stop();
                                     socket->disconnectFromHost();
                                     return;
                                 }
                                 // A 40-byte body goes out as 16, 16 and 8 bytes, which brings the
                                 // offset to 40. An endless answer then starts again at 0; any
                                 // other disconnects on the next tick.
                                 const qint64 start = *offset % unit.size();
                                 socket->write(unit.mid(start, kTricklePiece));
                                 *offset += qMin<qint64>(kTricklePiece, unit.size() - start);
                             });
            timer->start(response.trickle_ms);
            return;
        }
        if (response.endless) {
            // Keep the socket's buffer topped up until the client goes away.
            auto feed = [socket, unit] {
                // A TLS socket hands its data on encrypted at once; count that buffer too.
                auto* ssl = qobject_cast<QSslSocket*>(socket);
                auto queued = [socket, ssl] {
                    return socket->bytesToWrite() + (ssl ? ssl->encryptedBytesToWrite() : 0);
                };
                // Writing only queues the data, so without a limit this loop would fill memory. It
                // stops at 4 * 64 KiB = 256 KiB and runs again as bytes leave.
                while (socket->state() == QAbstractSocket::ConnectedState &&
                       queued() < 4 * kEndlessChunk)
                    socket->write(unit);
            };
            QObject::connect(socket, &QTcpSocket::bytesWritten, socket, feed);
            if (auto* ssl = qobject_cast<QSslSocket*>(socket))
                QObject::connect(ssl, &QSslSocket::encryptedBytesWritten, socket, feed);
            feed();
            return;
        }
        if (response.stall_after >= 0) {
            socket->write(response.body.left(response.stall_after));
            return; // the rest never comes
        }
        socket->write(response.body);
        socket->disconnectFromHost();
    }

    StubHttpServer* _owner;
    QTcpServer* _server = nullptr;
};

StubHttpServer::StubHttpServer(Handler handler) : _handler(std::move(handler)) {
    _start(nullptr);
}

StubHttpServer::StubHttpServer(Handler handler, const StubTls& tls)
    : _handler(std::move(handler)), _tls(true) {
    _start(&tls);
}

void StubHttpServer::_start(const StubTls* tls) {
    _worker = new StubHttpWorker(this);
    _worker->moveToThread(&_thread);
    _thread.start();
    QSemaphore ready;
    // Queued, since the worker lives on the other thread. Waiting for the semaphore makes the port
    // readable once the constructor returns, and keeps tls and ready valid while the lambda uses
    // them.
    QMetaObject::invokeMethod(_worker, [this, tls, &ready] {
        _port = _worker->start(tls);
        ready.release();
    });
    ready.acquire();
}

StubHttpServer::~StubHttpServer() {
    // The worker and its sockets are deleted on their own thread while its event loop still runs,
    // so this comes before quit. Called from a handler, it would wait for itself.
    QMetaObject::invokeMethod(
        _worker, [this] { delete _worker; }, Qt::BlockingQueuedConnection);
    _thread.quit();
    _thread.wait();
}

QString StubHttpServer::base_url() const {
    return QStringLiteral("%1://127.0.0.1:%2").arg(_tls ? "https" : "http").arg(_port);
}

QList<HttpRequest> StubHttpServer::requests() const {
    QMutexLocker lock(&_mutex);
    return _requests;
}

void StubHttpServer::set_handler(Handler handler) {
    QMutexLocker lock(&_mutex);
    _handler = std::move(handler);
}

HttpResponse StubHttpServer::handle(const HttpRequest& request) {
    // The handler is copied and called outside the lock, so it may itself call requests() or
    // set_handler() without a deadlock. Recording comes first: a client that has its answer finds
    // its request in the list.
    Handler handler;
    {
        QMutexLocker lock(&_mutex);
        _requests << request;
        handler = _handler;
    }
    if (handler) return handler(request);
    HttpResponse missing;
    missing.status = 404;
    missing.content_type = "text/plain";
    missing.body = "no handler";
    return missing;
}

StubHttpServer::Handler serving(const QByteArray& body, const QByteArray& content_type) {
    return [body, content_type](const HttpRequest&) {
        HttpResponse reply;
        reply.content_type = content_type;
        reply.body = body;
        return reply;
    };
}

} // namespace morvelin::test
