/*
 * Sends the console's requests to the remote karaoke web API: sign-in, tablet session, queue
 * polling and acknowledgement. A shared Call object carries a request through _start, _next_base,
 * _send and _after_reply until one base address answers with JSON or the list runs out, and then
 * its done callback runs. The base that last answered is kept for later calls and tried first.
 * Signing in takes two requests in a row, login and then session, with the results kept in the
 * store. Poll replies are parsed on a worker thread, which emits the items found; other replies
 * are read where they arrive.
 */
#include "karaoke/remote_karaoke_client.h"

#include <QMetaObject>
#include <QUrl>

#include "core/http_client.h"
#include "core/json_file.h"
#include "core/json_reader.h"
#include "core/log.h"
#include "core/settings.h"
#include "karaoke/remote_karaoke_store.h"

namespace morvelin {

namespace {

using json = nlohmann::ordered_json;

const char* const kApp = "dadaziv_uz";
const QByteArray kUserAgent = QByteArrayLiteral("Morvelin-DadazivUZ/1.2");

// Reads a field as text whatever simple type the server used: the number 42 becomes "42" and true
// becomes "true". A missing key, null, an array or an object gives an empty string, which callers
// treat as not provided.
QString text_of(const json& object, const char* key) {
    if (!object.is_object()) return {};
    auto it = object.find(key);
    if (it == object.end()) return {};
    if (it->is_string()) return QString::fromStdString(it->get<std::string>());
    if (it->is_number() || it->is_boolean()) return QString::fromStdString(it->dump());
    return {};
}

// The second key is also used when the first is present but empty: {"error": "", "message": "Wrong
// password"} gives "Wrong password".
QString first_text(const json& object, const char* first, const char* second) {
    QString text = text_of(object, first);
    return text.isEmpty() ? text_of(object, second) : text;
}

// Accepts a boolean or a number, so both true and 1 mean success. A missing field or a string such
// as "true" counts as failure.
bool ok_flag(const json& value) {
    if (!value.is_object()) return false;
    auto it = value.find("ok");
    if (it == value.end()) return false;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number()) return it->get<double>() != 0.0;
    return false;
}

QString without_trailing_slash(QString text) {
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}

QString strip_slashes(QString text) {
    while (text.startsWith(QLatin1Char('/')))
        text.remove(0, 1);
    return without_trailing_slash(text);
}

// Form encoding: spaces as "+", everything but unreserved characters percent-encoded.
QString form_encode(const QString& text) {
    // The second argument forces spaces to be encoded as %20, which then become "+". A real plus
    // sign is already %2B by then, so the two stay distinct: "a b+c" becomes "a+b%2Bc".
    return QString::fromLatin1(
        text.toUtf8().toPercentEncoding(QByteArray(), " ").replace("%20", "+"));
}

} // namespace

// Everything one request needs across its attempts. It is held by shared_ptr because the network
// callbacks, the worker and the queued calls outlive the function that started it.
struct RemoteKaraokeClient::Call {
    HttpClient::Method method = HttpClient::Method::Get;
    QString suffix;
    QByteArray body;
    QString query;
    QString token;
    // Set for the login request only, whose body contains the password; _send passes it on to the
    // HTTP client.
    bool secret = false;
    QStringList bases;
    // Position of the next base to try. It moves forward before the request is sent, so a failed
    // attempt continues with the following base.
    int index = 0;
    // The most recent failure, reported to done only when every base has been tried.
    QString last_error;
    Done done;
    Digest digest; // when set, runs on a worker with the parsed reply, before `done`
};

// Both bases lead to the same API, once as a plain path and once as a PHP script, and are tried in
// this order until one has answered. Trailing slashes are cut from the configured address so that
// joining does not produce a double slash.
RemoteKaraokeClient::RemoteKaraokeClient(RemoteKaraokeStore* store, const QString& hw_id,
                                         QObject* parent)
    : QObject(parent), API_BASES{without_trailing_slash(settings::web_service_base()) +
                                     QStringLiteral("/api/remote_karaoke"),
                                 without_trailing_slash(settings::web_service_base()) +
                                     QStringLiteral("/api/remote_karaoke.php")},
      _store(store), _hw_id(hw_id), _http(new HttpClient(this)) {}

RemoteKaraokeClient::~RemoteKaraokeClient() {
    // A worker still taking a reply apart calls back into this client.
    _workers.waitForDone();
}

QString RemoteKaraokeClient::service_host() {
    return QUrl(settings::web_service_base()).host();
}

// Delivers a signal from the event loop instead of from inside a reply callback. The main window's
// handlers open modal dialogs, which would otherwise hold up the callback until the operator
// closed them. Emissions are delivered in the order in which they were queued.
void RemoteKaraokeClient::_emit_later(std::function<void()> emission) {
    QMetaObject::invokeMethod(this, std::move(emission), Qt::QueuedConnection);
}

// The payload is turned into bytes once, and the same body is sent again for each base that is
// tried.
void RemoteKaraokeClient::_post_json(const QString& suffix, const Json& payload,
                                     const QString& token, bool secret, Done done) {
    auto call = std::make_shared<Call>();
    call->method = HttpClient::Method::Post;
    call->suffix = suffix;
    call->body = dump_json(payload, -1, true);
    call->token = token;
    call->secret = secret;
    call->done = std::move(done);
    _start(call);
}

// A digest, if given, takes the reply apart on a worker thread; done then receives only success or
// failure, with an empty value.
void RemoteKaraokeClient::_get_json(const QString& suffix,
                                    const QList<QPair<QString, QString>>& query,
                                    const QString& token, Done done, Digest digest) {
    auto call = std::make_shared<Call>();
    call->method = HttpClient::Method::Get;
    call->suffix = suffix;
    QStringList parts;
    for (const auto& [key, value] : query)
        parts.append(form_encode(key) + QLatin1Char('=') + form_encode(value));
    call->query = parts.join(QLatin1Char('&'));
    call->token = token;
    call->done = std::move(done);
    call->digest = std::move(digest);
    _start(call);
}

// Puts the base that last worked in front and adds the others without repeating it. If the PHP
// base answered before, the list is the PHP base and then the plain one; before the first success
// it is the fixed order.
void RemoteKaraokeClient::_start(std::shared_ptr<Call> call) {
    if (!_working_base.isEmpty()) call->bases.append(_working_base);
    for (const QString& base : API_BASES)
        if (!call->bases.contains(base)) call->bases.append(base);
    _next_base(std::move(call));
}

// Tries the next base, or ends the call with the last error when none is left. The address depends
// on method and base: a POST appends the suffix to either base, as in "remote_karaoke.php/login",
// while a GET to the PHP base becomes "remote_karaoke.php?action=queue&app=..." and to the plain
// base "remote_karaoke/queue?app=...".
void RemoteKaraokeClient::_next_base(std::shared_ptr<Call> call) {
    if (call->index >= call->bases.size()) {
        const QString error =
            call->last_error.isEmpty() ? QStringLiteral("API unreachable") : call->last_error;
        call->done(false, Json(), error);
        return;
    }
    const QString base = call->bases.at(call->index++);
    QString address;
    if (call->method == HttpClient::Method::Post) {
        address = without_trailing_slash(base) + QLatin1Char('/') + strip_slashes(call->suffix);
    } else if (base.endsWith(QLatin1String(".php"))) {
        address = base + QStringLiteral("?action=") +
                  QString::fromLatin1(QUrl::toPercentEncoding(call->suffix, "/")) +
                  QLatin1Char('&') + call->query;
    } else {
        address = base + QLatin1Char('/') + call->suffix;
        if (!call->query.isEmpty()) address += QLatin1Char('?') + call->query;
    }
    _send(std::move(call), base, address, false);
}

// Sends one attempt and passes its outcome to _after_reply. action_form marks the second form of a
// POST to the PHP base, so that it is not tried again in the same form.
void RemoteKaraokeClient::_send(std::shared_ptr<Call> call, const QString& base,
                                const QString& address, bool action_form) {
    HttpClient::Request request;
    request.method = call->method;
    // The query is already percent-encoded, so the address is parsed as encoded text; a %2B in a
    // value must not turn into a bare plus sign.
    request.url = QUrl::fromEncoded(address.toUtf8(), QUrl::TolerantMode);
    request.headers = {{"User-Agent", kUserAgent}, {"Accept", "application/json"}};
    if (call->method == HttpClient::Method::Post) {
        request.body = call->body;
        request.content_type = "application/json";
    }
    request.bearer_token = call->token;
    request.carries_secret = call->secret;
    request.max_bytes = kMaxReplyBytes;
    request.deadline_ms = call->method == HttpClient::Method::Post ? kPostTimeoutMs : kGetTimeoutMs;

    _http->send(request, [this, call, base, address, action_form](const HttpClient::Reply& reply) {
        if (!reply.ok) {
            _after_reply(call, base, address, action_form,
                         {Outcome::Failed, Json(), reply.error_text});
            return;
        }
        // Without a digest the reply is small work and is read right here, and done gets the
        // parsed value.
        if (!call->digest) {
            _after_reply(call, base, address, action_form, read_reply(reply.body, address));
            return;
        }
        // A reply that is taken apart on a worker: the GUI thread only hears how it went.
        _workers.start([this, call, base, address, action_form, body = reply.body] {
            Reading reading = read_reply(body, address);
            // Runs on the worker, so a digest must not touch state that belongs to the client's
            // own thread. It is skipped for replies that are not valid JSON.
            if (reading.outcome == Outcome::Json) call->digest(reading.value);
            // The digest has used the value, so the tree is dropped here instead of being copied
            // along with the queued call. The outcome stays Json, and _after_reply still reports
            // success.
            reading.value = Json();
            // Back to the client's thread, because _after_reply changes _working_base and may send
            // the next attempt or clear a busy flag.
            QMetaObject::invokeMethod(
                this,
                [this, call, base, address, action_form, reading] {
                    _after_reply(call, base, address, action_form, reading);
                },
                Qt::QueuedConnection);
        });
    });
}

// Sorts a reply into three outcomes. Text that does not begin with a brace or bracket, such as an
// HTML page or an empty body, is NotJson; text that begins like JSON but does not parse is Failed;
// the rest is Json. It uses no member data, so it can run on a worker.
RemoteKaraokeClient::Reading RemoteKaraokeClient::read_reply(const QByteArray& body,
                                                             const QString& address) {
    const QString text = QString::fromUtf8(body).trimmed();
    if (text.isEmpty() ||
        !(text.startsWith(QLatin1Char('{')) || text.startsWith(QLatin1Char('['))))
        return {Outcome::NotJson, Json(), QString()};
    JsonParse parsed = parse_json(text.toUtf8(), JsonBounds::web_reply());
    if (!parsed.ok)
        return {Outcome::Failed, Json(), QStringLiteral("invalid JSON from ") + address};
    return {Outcome::Json, std::move(parsed.value), QString()};
}

// Decides whether a call is finished, gets a second form of address or moves to the next base.
void RemoteKaraokeClient::_after_reply(std::shared_ptr<Call> call, const QString& base,
                                       const QString& address, bool action_form,
                                       const Reading& reading) {
    if (reading.outcome == Outcome::Json) {
        // Any parsed JSON ends the search, even a refusal such as {"ok": false}: the server has
        // answered, and judging the content is left to the done callback.
        _working_base = base;
        call->done(true, reading.value, {});
        return;
    }
    if (reading.outcome == Outcome::NotJson) {
        // The "?action=" form answering something else leaves the last error as it was.
        if (!action_form) call->last_error = QStringLiteral("non-JSON from ") + address;
        _next_base(call);
        return;
    }
    call->last_error = reading.error;
    // A failed POST to the PHP base gets one more try with the action in the query:
    // "remote_karaoke.php/login" is followed by "remote_karaoke.php?action=login". If that fails
    // too, action_form is true and the call moves on to the next base.
    if (call->method == HttpClient::Method::Post && !action_form &&
        base.endsWith(QLatin1String(".php"))) {
        const QString form = base + QStringLiteral("?action=") +
                             QString::fromLatin1(QUrl::toPercentEncoding(
                                 QString(call->suffix).remove(QLatin1Char('/'))));
        _send(call, base, form, true);
        return;
    }
    _next_base(call);
}

// First of the two sign-in steps. A second call while one is running is ignored without a signal.
// Each path out of the callback leads to _finish_login, directly or through _login_step_session; a
// new path must do the same, or the busy flag would block later sign-ins.
void RemoteKaraokeClient::login_async(const QString& user, const QString& password) {
    if (_login_busy) return;
    _login_busy = true;
    const Json payload = {{"username", user.toStdString()},
                          {"password", password.toStdString()},
                          {"app", kApp},
                          {"hw_id", _hw_id.toStdString()}};
    _post_json(
        QStringLiteral("login"), payload, QString(), true,
        [this, user](bool ok, const Json& value, const QString& error) {
            if (!ok) {
                console_log(QStringLiteral("[REMOTE K] login: ") + error);
                _finish_login(false, QStringLiteral(
                                         "Could not connect to %1.\nWhen the remote_karaoke API is "
                                         "live on your site, login will work.\nDetail: %2")
                                         .arg(service_host(), error));
                return;
            }
            // The server was reached but refused; its own text is passed on when it gives one.
            if (!ok_flag(value)) {
                QString message = first_text(value, "error", "message");
                _finish_login(false, message.isEmpty() ? QStringLiteral("Login failed") : message);
                return;
            }
            const QString token = first_text(value, "token", "access_token");
            if (token.isEmpty()) {
                _finish_login(false, QStringLiteral("Server did not return a token"));
                return;
            }
            // Saved before the session step, so the sign-in stands even if no tablet session can
            // be opened.
            RemoteKaraokeData& data = _store->data();
            data.token = token;
            data.user = user;
            const QString name = first_text(value, "display_name", "name");
            data.display_name = name.isEmpty() ? user : name;
            data.hw_id = _hw_id;
            data.last_login = RemoteKaraokeStore::local_timestamp();
            _store->save();
            _login_step_session(token);
        });
}

// Second step, sent with the new token. A failure here is logged at most: the sign-in is still
// reported as successful, and the stored link then keeps its earlier value.
void RemoteKaraokeClient::_login_step_session(const QString& token) {
    const Json payload = {{"app", kApp}, {"hw_id", _hw_id.toStdString()}, {"action", "create"}};
    _post_json(QStringLiteral("session"), payload, token, false,
               [this](bool ok, const Json& value, const QString& error) {
                   if (!ok) {
                       console_log(QStringLiteral("[REMOTE K] session: ") + error);
                   } else if (ok_flag(value)) {
                       RemoteKaraokeData& data = _store->data();
                       data.public_url = first_text(value, "public_url", "url");
                       data.session_token = first_text(value, "session_token", "token");
                       _store->save();
                       if (!data.public_url.isEmpty()) {
                           const QString url = data.public_url;
                           // Queued before _finish_login queues login_finished. The main window
                           // depends on this order to know that the link has already been shown.
                           _emit_later([this, url] { Q_EMIT session_ready(url); });
                       }
                   }
                   _finish_login(true, QStringLiteral("Login OK"));
               });
}

// The busy flag is cleared before the signal goes out, so a handler can start a new sign-in at
// once.
void RemoteKaraokeClient::_finish_login(bool ok, const QString& message) {
    _login_busy = false;
    _emit_later([this, ok, message] { Q_EMIT login_finished(ok, message); });
}

// Lets only one poll run at a time: if a reply takes longer than the caller's timer interval, the
// ticks in between do nothing. The flag is cleared in done, which runs after success and failure
// alike and, for a parsed reply, after the digest.
void RemoteKaraokeClient::poll_queue_async() {
    if (_poll_busy || !_store->is_logged_in()) return;
    _poll_busy = true;
    const QList<QPair<QString, QString>> query = {
        {QStringLiteral("app"), QString::fromLatin1(kApp)},
        {QStringLiteral("hw_id"), _hw_id},
        {QStringLiteral("type"), QStringLiteral("karaoke")}};
    _get_json(
        QStringLiteral("queue"), query, _store->data().token,
        [this](bool ok, const Json&, const QString& error) {
            _poll_busy = false;
            if (!ok) console_log(QStringLiteral("[REMOTE K] poll: ") + error);
        },
        [this](const Json& reply) {
            // On the worker; receivers on the GUI thread get the signal queued.
            const QList<RemoteQueueItem> items = remote_queue_items_from_reply(reply);
            if (!items.isEmpty()) Q_EMIT queue_items(items);
        });
}

// Tells the server which requests have been handled. Nothing waits for the answer and a failure is
// only logged, with no retry beyond the other base addresses.
void RemoteKaraokeClient::ack_async(const QStringList& ids) {
    if (!_store->is_logged_in() || ids.isEmpty()) return;
    Json list = Json::array();
    for (const QString& id : ids)
        list.push_back(id.toStdString());
    const Json payload = {{"ids", list}, {"app", kApp}, {"hw_id", _hw_id.toStdString()}};
    _post_json(QStringLiteral("ack"), payload, _store->data().token, false,
               [](bool ok, const Json&, const QString& error) {
                   if (!ok) console_log(QStringLiteral("[REMOTE K] ack: ") + error);
               });
}

} // namespace morvelin
