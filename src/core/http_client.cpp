/*
 * Keeps each request as a Pending record in a map and drives it with reply signals and timers.
 * send() checks the address and starts the first hop; every hop ends in _on_finished(), which
 * either follows a redirect with a new reply or settles the result and queues the callback.
 * Handlers capture the id and look the record up again, so one that was cancelled is simply not
 * found. Once `done` is set, late signals change nothing. fetch() runs the same path on a private
 * client inside a local event loop.
 */
#include "core/http_client.h"

#include "core/log.h"
#include "core/settings.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QStringList>
#include <QThread>
#include <QTimer>

namespace morvelin {

// State of one request across all its hops. The map owns it until delivery or cancel; the timers
// are children of the client, so _on_finished() or _drop() must retire them by hand.
struct HttpClient::Pending {
    quint64 id = 0;
    Request request;
    Callback callback;
    QPointer<QNetworkReply> reply;
    QTimer* deadline = nullptr;
    QTimer* idle = nullptr;
    std::unique_ptr<QFile> file;
    // Fed only when the body goes to a file.
    QCryptographicHash hash{QCryptographicHash::Sha256};
    QStringList ssl_errors;
    QUrl current_url; // where the request stands after the redirects followed so far
    // Starts as the request's method and may turn from Post to Get on a redirect; the request
    // itself stays as asked.
    Method method = Method::Get;
    int redirects = 0;
    // The result is final. Set before delivery is queued, which skips a record without it.
    bool done = false;
    // A failure decided by this client. It outranks the error Qt reports, which after an abort
    // would only say that the operation was cancelled.
    Error forced = Error::None;
    QString forced_text;
    Reply result;
};

namespace {

// What Qt's network thread holds of a reply before this client has taken it.
constexpr qint64 kReadBufferBytes = 1024 * 1024;

// Other 3xx codes, such as 304, are final answers and end as HttpStatus.
bool is_redirect_status(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool has_credentials(const HttpClient::Request& request) {
    return !request.bearer_token.isEmpty() || request.carries_secret;
}

int effective_port(const QUrl& url) {
    return url.port(url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443
                                                                                           : 80);
}

// Four significant digits without trailing zeros: 12000 gives "12" and 1500 gives "1.5".
QString seconds_text(int ms) {
    return QString::number(ms / 1000.0, 'g', 4);
}

} // namespace

// Judges the text alone and resolves nothing: a host name other than localhost gives false even if
// it leads to 127.0.0.1.
bool HttpClient::is_loopback_host(const QString& host) {
    QString name = host.toLower();
    // An IPv6 host may come in brackets, which QHostAddress does not parse: "[::1]" becomes "::1".
    if (name.startsWith(QLatin1Char('[')) && name.endsWith(QLatin1Char(']')))
        name = name.mid(1, name.size() - 2);
    if (name == QLatin1String("localhost")) return true;
    const QHostAddress address(name);
    return !address.isNull() && address.isLoopback();
}

// Runs for the first address and again for every redirect target. The first rule broken decides
// the error, and `why` is written only on a refusal.
HttpClient::Error HttpClient::check_address(const QUrl& url, const Request& request, QString* why) {
    auto refuse = [why](Error error, const QString& text) {
        if (why) *why = text;
        return error;
    };
    // The texts leave out the user info, so a password inside an address does not reach a log.
    if (!url.isValid() || url.isRelative())
        return refuse(
            Error::InvalidUrl,
            QStringLiteral("invalid address: %1").arg(url.toDisplayString(QUrl::RemoveUserInfo)));
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return refuse(Error::SchemeRefused,
                      QStringLiteral("unsupported address scheme: %1").arg(scheme));
    if (url.host().isEmpty())
        return refuse(Error::InvalidUrl, QStringLiteral("address without a host: %1")
                                             .arg(url.toDisplayString(QUrl::RemoveUserInfo)));
    if (request.https_only && scheme != QLatin1String("https"))
        return refuse(Error::SchemeRefused,
                      QStringLiteral("plain http refused, https required: %1").arg(url.host()));
    if (has_credentials(request) && scheme == QLatin1String("http") &&
        !is_loopback_host(url.host()))
        return refuse(Error::InsecureCredentials,
                      QStringLiteral("credentials are sent only over https, not to http://%1")
                          .arg(url.host()));
    return Error::None;
}

HttpClient::HttpClient(QObject* parent) : QObject(parent), _nam(new QNetworkAccessManager(this)) {}

// Aborts the replies while their manager still exists. Deliveries already queued are discarded by
// Qt together with this object.
HttpClient::~HttpClient() {
    cancel_all();
}

quint64 HttpClient::get(const QUrl& url, Callback done) {
    Request request;
    request.url = url;
    return send(request, std::move(done));
}

HttpClient::Pending* HttpClient::_find(quint64 id) {
    const auto it = _pending.find(id);
    return it == _pending.end() ? nullptr : it->second.get();
}

// A request that is refused at once still gets an id and reports through its callback, so callers
// have a single failure path.
quint64 HttpClient::send(const Request& request, Callback done) {
    const quint64 id = ++_next_id;
    auto pending = std::make_unique<Pending>();
    pending->id = id;
    pending->request = request;
    pending->callback = std::move(done);
    Pending& p = *pending;
    // Stored before anything can fail, because delivery finds the record by id. `p` stays valid
    // after the move, as it refers to the heap object and not to the pointer.
    _pending.emplace(id, std::move(pending));

    QString why;
    const Error refused = check_address(request.url, request, &why);
    if (refused != Error::None) {
        p.done = true;
        p.result.error = refused;
        p.result.error_text = why;
        _deliver_later(id);
        return id;
    }
    _start(p);
    return id;
}

QSslConfiguration HttpClient::_ssl_configuration() {
    // Read once per client: Qt keeps a connection to a host with the TLS settings it began with.
    if (!_ssl) {
        const QString path = _extra_ca_file();
        _ssl = std::make_unique<QSslConfiguration>(QSslConfiguration::defaultConfiguration());
        if (!path.isEmpty()) {
            const QList<QSslCertificate> extra = QSslCertificate::fromPath(path, QSsl::Pem);
            // A missing or empty file is only logged; requests then go on with the default
            // certificates.
            if (extra.isEmpty()) {
                console_log(QStringLiteral("[HTTP] extra CA file holds no certificate: ") + path);
            } else {
                // Setting any CA list turns off the on-demand system roots, so keep them in it.
                QList<QSslCertificate> all = QSslConfiguration::systemCaCertificates();
                all += extra;
                _ssl->setCaCertificates(all);
            }
        }
    }
    return *_ssl;
}

QString HttpClient::_extra_ca_file() {
    // The optional tells "not read yet" from "read and empty", so an empty setting is not read
    // again either.
    if (!_extra_ca_path) _extra_ca_path = settings::extra_ca_file();
    return *_extra_ca_path;
}

// Runs once per request, before the first hop: opens the file, then starts the timers. A file that
// cannot be opened therefore costs no network traffic.
void HttpClient::_start(Pending& p) {
    const quint64 id = p.id;
    const Request& r = p.request;

    if (!r.save_to.isEmpty()) {
        p.file = std::make_unique<QFile>(r.save_to);
        if (!p.file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            p.done = true;
            p.result.error = Error::File;
            p.result.error_text =
                QStringLiteral("cannot write %1: %2").arg(r.save_to, p.file->errorString());
            // Dropped only after its error text was read. With no file held, a cancel before
            // delivery cannot remove something this request never opened.
            p.file.reset();
            _deliver_later(id);
            return;
        }
    }
    p.current_url = r.url;
    p.method = r.method;

    // Started here and not per hop, so all redirects share one deadline: with 30000 ms, a hop that
    // took 20 s leaves 10 s for the rest.
    p.deadline = new QTimer(this);
    p.deadline->setSingleShot(true);
    connect(p.deadline, &QTimer::timeout, this, [this, id, ms = r.deadline_ms] {
        _fail(id, Error::Timeout, QStringLiteral("timed out after %1 s").arg(seconds_text(ms)));
    });
    // A zero or negative deadline becomes 1 ms, so the request times out almost at once instead of
    // running unbounded.
    p.deadline->start(qMax(1, r.deadline_ms));
    if (r.idle_timeout_ms > 0) {
        p.idle = new QTimer(this);
        p.idle->setSingleShot(true);
        connect(p.idle, &QTimer::timeout, this, [this, id, ms = r.idle_timeout_ms] {
            _fail(id, Error::Timeout, QStringLiteral("no data for %1 s").arg(seconds_text(ms)));
        });
        p.idle->start(r.idle_timeout_ms);
    }
    _send_current(p);
}

// Sends one hop, for _start() and _follow_redirect(). It must use current_url and p.method, since
// the request's own url and method describe only the first hop.
void HttpClient::_send_current(Pending& p) {
    const quint64 id = p.id;
    const Request& r = p.request;
    QNetworkRequest nr(p.current_url);
    for (const auto& [name, value] : r.headers)
        nr.setRawHeader(name, value);
    // Set after the caller's headers, so the token replaces an Authorization header given among
    // them.
    if (!r.bearer_token.isEmpty())
        nr.setRawHeader("Authorization", "Bearer " + r.bearer_token.toUtf8());
    const bool post = p.method == Method::Post;
    if (post && !r.content_type.isEmpty())
        nr.setHeader(QNetworkRequest::ContentTypeHeader, r.content_type);
    // Redirects are followed here, one request per hop, with the address rules applied to each.
    nr.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                    QNetworkRequest::ManualRedirectPolicy);
    // Asked for only with https, so a client that speaks plain http never reads the CA setting.
    if (p.current_url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0)
        nr.setSslConfiguration(_ssl_configuration());

    QNetworkReply* reply = post ? _nam->post(nr, r.body) : _nam->get(nr);
    // With no bound, Qt's network thread reads a sender that outruns it without ever going
    // back to its event loop, so it never sees the abort of a reply cut at its size cap, and
    // every later request of this client waits behind it for its deadline. Bounded, it stops
    // reading until the chunk before has been taken here.
    reply->setReadBufferSize(kReadBufferBytes);
    p.reply = reply;
    // Errors left from an earlier hop would make a later connection failure look like a TLS one.
    p.ssl_errors.clear();
    connect(reply, &QNetworkReply::readyRead, this, [this, id] { _on_ready_read(id); });
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, id] { _on_meta_data(id); });
    // Only collects the texts for _on_finished(). As nothing here ignores the errors, Qt itself
    // ends the connection.
    connect(reply, &QNetworkReply::sslErrors, this, [this, id](const QList<QSslError>& errors) {
        if (Pending* q = _find(id))
            for (const QSslError& e : errors)
                q->ssl_errors << e.errorString();
    });
    connect(reply, &QNetworkReply::finished, this, [this, id] { _on_finished(id); });
    // Progress in either direction restarts the idle time, so a slow upload is not cut while it
    // moves. The timer is the context object, so these connections end with it.
    if (p.idle) {
        auto touch = [this, id] {
            if (Pending* q = _find(id); q && q->idle) q->idle->start();
        };
        connect(reply, &QNetworkReply::uploadProgress, p.idle, touch);
        connect(reply, &QNetworkReply::downloadProgress, p.idle, touch);
    }
}

// A 3xx without a Location, or with redirects turned off, is an ordinary final reply and its body
// is kept. The count of hops is checked later, in _follow_redirect().
bool HttpClient::_is_redirect(const Pending& p) const {
    if (!p.reply || p.request.max_redirects <= 0) return false;
    const int status = p.reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return is_redirect_status(status) && p.reply->hasRawHeader("Location");
}

// Fails early on the announced size: with a limit of 1000, a Content-Length of 1001 ends the
// request and 1000 passes. A redirect's length is ignored, as its body is thrown away. Without the
// header, _take() alone enforces the limit by counting what arrives.
void HttpClient::_on_meta_data(quint64 id) {
    Pending* p = _find(id);
    if (!p || p->done || !p->reply || _is_redirect(*p)) return;
    bool known = false;
    const qint64 announced =
        p->reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    if (known && announced > p->request.max_bytes)
        _fail(id, Error::TooLarge,
              QStringLiteral("reply too large: %1 bytes announced, the limit is %2")
                  .arg(announced)
                  .arg(p->request.max_bytes));
}

// Empties the reply each time, which the bounded read buffer needs to go on receiving. When
// _take() refuses a chunk it has already set the forced error, so only the abort is left to do.
void HttpClient::_on_ready_read(quint64 id) {
    Pending* p = _find(id);
    if (!p || p->done || !p->reply) return;
    if (_is_redirect(*p)) {
        p->reply->readAll(); // a redirect's own body is not the reply
        return;
    }
    if (!_take(*p, p->reply->readAll())) _abort(*p);
}

// Adds a chunk to the file or the body. False means that a forced error is set and the caller must
// end the request; it does not abort by itself, because _on_finished() also calls it on a reply
// that has ended.
bool HttpClient::_take(Pending& p, const QByteArray& chunk) {
    if (chunk.isEmpty()) return true;
    // Counted before the test: with a limit of 100 and 90 bytes held, a chunk of 20 makes this
    // 110, and none of that chunk is stored.
    p.result.bytes += chunk.size();
    if (p.result.bytes > p.request.max_bytes) {
        p.forced = Error::TooLarge;
        p.forced_text =
            QStringLiteral("reply too large: more than %1 bytes").arg(p.request.max_bytes);
        return false;
    }
    if (p.file) {
        p.hash.addData(chunk);
        if (p.file->write(chunk) != chunk.size()) {
            p.forced = Error::File;
            p.forced_text =
                QStringLiteral("cannot write %1: %2").arg(p.request.save_to, p.file->errorString());
            return false;
        }
    } else {
        p.result.body += chunk;
    }
    return true;
}

// True means the next hop is under way and the old reply is given up, so the caller must return.
// False means a forced error is set, with the old reply still in place for _on_finished() to
// settle.
bool HttpClient::_follow_redirect(Pending& p) {
    QNetworkReply* reply = p.reply;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QUrl target = p.current_url.resolved(QUrl::fromEncoded(reply->rawHeader("Location")));
    auto refuse = [&](Error error, const QString& text) {
        p.forced = error;
        p.forced_text = text;
        return false;
    };
    // With a limit of 5 the fifth redirect passes and the sixth is refused.
    if (++p.redirects > p.request.max_redirects)
        return refuse(Error::TooManyRedirects,
                      QStringLiteral("more than %1 redirects").arg(p.request.max_redirects));
    QString why;
    const Error refused = check_address(target, p.request, &why);
    if (refused != Error::None) return refuse(refused, QStringLiteral("redirect refused: ") + why);
    const bool from_https =
        p.current_url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    const bool to_https = target.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    if (from_https && !to_https)
        return refuse(
            Error::RedirectRefused,
            QStringLiteral("redirect from https to plain http refused: %1").arg(target.host()));
    const QUrl& origin = p.request.url;
    if (has_credentials(p.request) &&
        (target.host().compare(origin.host(), Qt::CaseInsensitive) != 0 ||
         effective_port(target) != effective_port(origin) ||
         target.scheme().compare(origin.scheme(), Qt::CaseInsensitive) != 0))
        return refuse(
            Error::RedirectRefused,
            QStringLiteral("redirect to another host refused for a request with credentials: %1")
                .arg(target.host()));

    // Handlers know only the id, so a late signal of the old reply would be taken for one of the
    // new reply. Deleted later because this runs inside that reply's finished signal.
    reply->disconnect(this);
    reply->deleteLater();
    p.reply = nullptr;
    // As browsers do: 303, and 301/302 after a POST, continue as a GET without the body.
    if (status == 303 || (p.method == Method::Post && (status == 301 || status == 302)))
        p.method = Method::Get;
    p.current_url = target;
    // Each hop starts empty, so the size limit, the file and the hash cover the final body alone.
    p.result.bytes = 0;
    p.result.body.clear();
    if (p.file) {
        p.file->resize(0);
        p.file->seek(0);
        p.hash.reset();
    }
    _send_current(p);
    return true;
}

// Ends a request for a reason found here: a timer or the announced size. It does nothing once the
// result is settled, so a late time-out cannot replace it.
void HttpClient::_fail(quint64 id, Error error, const QString& text) {
    Pending* p = _find(id);
    if (!p || p->done) return;
    p->forced = error;
    p->forced_text = text;
    _abort(*p);
}

// Expects `forced` to be set already. The record outlives the call, because even a settled one
// leaves the map only in a queued delivery.
void HttpClient::_abort(Pending& p) {
    const quint64 id = p.id;
    if (p.reply && !p.reply->isFinished())
        p.reply->abort(); // emits finished, which records the forced error
    // Settles the request directly when abort() was not called or brought no finished signal.
    if (Pending* q = _find(id); q && !q->done) _on_finished(id);
}

// The one place where a started request is settled: follow a redirect or take the last bytes,
// retire the timers, choose the error, close the file, queue the callback.
void HttpClient::_on_finished(quint64 id) {
    Pending* p = _find(id);
    if (!p || p->done) return;
    QNetworkReply* reply = p->reply;
    // A refused redirect falls through with its forced error set, which also skips reading the
    // rest below.
    if (reply && p->forced == Error::None && reply->error() == QNetworkReply::NoError &&
        _is_redirect(*p) && _follow_redirect(*p))
        return;
    if (reply && p->forced == Error::None)
        _take(*p, reply->readAll()); // may set a forced error (too large, file)
    p->done = true;
    // Deleted later because this may be running inside the timeout of one of them; the null
    // pointer tells _drop() that nothing is left to stop.
    for (QTimer** timer : {&p->deadline, &p->idle}) {
        if (*timer) {
            (*timer)->stop();
            (*timer)->deleteLater();
            *timer = nullptr;
        }
    }
    Reply& out = p->result;
    if (reply) {
        out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        out.content_type = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
        out.final_url = reply->url();
        const QNetworkReply::NetworkError code = reply->error();
        const QString reason =
            reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString().trimmed();
        const QString status_text = reason.isEmpty()
                                        ? QStringLiteral("HTTP %1").arg(out.status)
                                        : QStringLiteral("HTTP %1 %2").arg(out.status).arg(reason);
        if (p->forced != Error::None) {
            out.error = p->forced;
            out.error_text = p->forced_text;
        } else if (code == QNetworkReply::NoError) {
            // Reached by statuses Qt does not treat as errors, such as a 3xx that was not
            // followed.
            if (out.status < 200 || out.status > 299) {
                out.error = Error::HttpStatus;
                out.error_text = status_text;
            }
        } else if (code == QNetworkReply::SslHandshakeFailedError || !p->ssl_errors.isEmpty()) {
            out.error = Error::Tls;
            out.error_text = QStringLiteral("TLS: ") +
                             (p->ssl_errors.isEmpty() ? reply->errorString()
                                                      : p->ssl_errors.join(QStringLiteral("; ")));
        } else if (code == QNetworkReply::ProtocolUnknownError) {
            out.error = Error::SchemeRefused;
            out.error_text = reply->errorString();
        } else if (out.status > 0) {
            // Qt gives a 404 an error code of its own, but its status shows that the server
            // answered. A host that was not found leaves the status at 0 and becomes Network.
            out.error = Error::HttpStatus;
            out.error_text = status_text;
        } else {
            out.error = Error::Network;
            out.error_text = reply->errorString();
        }
        reply->disconnect(this);
        reply->deleteLater();
        p->reply = nullptr;
    } else if (p->forced != Error::None) {
        out.error = p->forced;
        out.error_text = p->forced_text;
    }
    out.ok = out.error == Error::None;
    // The body of an error status was written too, so a 404 also removes its file. The digest is
    // given only for a file that is kept.
    if (p->file) {
        p->file->close();
        if (out.ok)
            out.sha256 = p->hash.result().toHex();
        else
            p->file->remove();
        p->file.reset();
    }
    _deliver_later(id);
}

// Queues the callback on the client's thread, so it never runs inside send() or a network signal.
// A cancel before the event runs takes the record away, and the callback is skipped.
void HttpClient::_deliver_later(quint64 id) {
    QMetaObject::invokeMethod(
        this,
        [this, id] {
            const auto it = _pending.find(id);
            if (it == _pending.end() || !it->second->done) return;
            // Taken out of the map before the call, so the callback may send, cancel or delete the
            // client. Nothing after the callback may touch `this`.
            std::unique_ptr<Pending> p = std::move(it->second);
            _pending.erase(it);
            if (p->callback) p->callback(p->result);
        },
        Qt::QueuedConnection);
}

// Ends a request without a result. The caller has already taken the record out of the map.
void HttpClient::_drop(Pending& p) {
    for (QTimer** timer : {&p.deadline, &p.idle}) {
        if (*timer) {
            (*timer)->stop();
            (*timer)->deleteLater();
            *timer = nullptr;
        }
    }
    if (QNetworkReply* reply = p.reply) {
        // Disconnected first because abort() emits finished; unlike _abort(), nothing here wants
        // that signal.
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
        p.reply = nullptr;
    }
    // _on_finished() lets go of the file when it settles, so a cancel between settling and
    // delivery leaves a complete download in place.
    if (p.file) {
        p.file->close();
        p.file->remove();
        p.file.reset();
    }
}

void HttpClient::cancel(quint64 id) {
    const auto it = _pending.find(id);
    if (it == _pending.end()) return;
    std::unique_ptr<Pending> p = std::move(it->second);
    _pending.erase(it);
    _drop(*p);
}

void HttpClient::cancel_all() {
    std::map<quint64, std::unique_ptr<Pending>> all;
    // Empties the map first, so the loop walks a container that no other method can change.
    all.swap(_pending);
    for (auto& [id, p] : all)
        _drop(*p);
}

// The client, loop and timer all live on the calling thread. The callback runs only inside
// loop.exec(), while the locals it refers to still exist.
HttpClient::Reply HttpClient::fetch(const Request& request, const CancelCheck& cancelled) {
    Reply out;
    const QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread()) {
        out.error = Error::GuiThread;
        out.error_text = QStringLiteral("a blocking fetch is refused on the GUI thread");
        return out;
    }
    HttpClient client;
    QEventLoop loop;
    bool finished = false;
    client.send(request, [&](const Reply& reply) {
        out = reply;
        finished = true;
        loop.quit();
    });
    QTimer poll;
    if (cancelled) {
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            // A reply that has already arrived wins over a cancel.
            if (finished || !cancelled()) return;
            // Must come before the result is set: it also discards a queued delivery, which would
            // overwrite `out`.
            client.cancel_all();
            out = Reply{};
            out.error = Error::Cancelled;
            out.error_text = QStringLiteral("cancelled");
            finished = true;
            loop.quit();
        });
        // The check first runs one interval after sending, so a cancel that is already true still
        // lets the request start.
        poll.start(25);
    }
    if (!finished) loop.exec();
    return out;
}

} // namespace morvelin
