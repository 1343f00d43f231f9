/*
 * Asks the web service for notices and passes on those the operator has not put aside. fetch_async
 * starts a worker thread that runs _run_check: it tries the known addresses in turn, parses the
 * first JSON answer into messages and emits message_ready for the ones the store lets through. The
 * worker and the owning thread share _busy, which admits one check at a time, _stop, which ends it
 * early, and _working_url under its lock. The _thread pointer has no lock, so fetch_async and the
 * destructor need to run on the same thread.
 */
#include "karaoke/server_message_checker.h"

#include "core/http_client.h"
#include "core/json_reader.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/settings.h"

#include <QCryptographicHash>
#include <QDir>
#include <QMutexLocker>
#include <QThread>
#include <QUrl>
#include <optional>

namespace morvelin {

namespace {

// Emptiness by JSON type: null, false, 0, "", [] and {} are empty, while the string "0" is not.
bool truthy(const ordered_json& value) {
    if (value.is_null()) return false;
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) return value.get<double>() != 0.0;
    if (value.is_string()) return !value.get_ref<const std::string&>().empty();
    return (value.is_array() || value.is_object()) && !value.empty();
}

// A number keeps its JSON form, so an id of 42 becomes "42" and matches the same id sent as a
// string. The replace handler keeps dump from throwing on bytes that are not UTF-8.
QString text_of(const ordered_json& value) {
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    if (value.is_boolean())
        return value.get<bool>() ? QStringLiteral("True") : QStringLiteral("False");
    return QString::fromStdString(
        value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// The field's text when it is present and not empty, 0 or false.
QString field(const ordered_json& message, const char* key) {
    const auto it = message.find(key);
    return it != message.end() && truthy(*it) ? text_of(*it) : QString();
}

QStringList api_urls() {
    const QString base = settings::web_service_base();
    return {base + QStringLiteral("/api/app_messages.php"),
            base + QStringLiteral("/api/app_messages")};
}

} // namespace

// Hashing the text gives a notice without an id the same id at the next check, so a dismissal or
// snooze still finds it.
QString server_message_id(const ordered_json& message) {
    QString id = field(message, "id");
    if (id.isEmpty()) id = field(message, "msg_key");
    if (!id.isEmpty()) return id;
    const QString basis = field(message, "title") + QLatin1Char('|') + field(message, "body");
    return QString::fromLatin1(
        QCryptographicHash::hash(basis.toUtf8(), QCryptographicHash::Sha1).toHex().left(16));
}

std::vector<ServerMessage> parse_server_messages(const ordered_json& reply) {
    ordered_json list = ordered_json::array();
    if (reply.is_object()) {
        const auto it = reply.find("messages");
        if (it == reply.end()) return {};
        if (it->is_array())
            list = *it;
        else if (it->is_object())
            list.push_back(*it);
        else
            return {};
    } else if (reply.is_array()) {
        list = reply;
    } else {
        return {};
    }
    std::vector<ServerMessage> out;
    for (const ordered_json& entry : list) {
        if (!entry.is_object()) continue;
        ServerMessage message;
        message.id = server_message_id(entry);
        message.title = field(entry, "title");
        if (message.title.isEmpty()) message.title = QStringLiteral("Mensaje Morvelin");
        message.body = field(entry, "body");
        if (message.body.isEmpty()) message.body = field(entry, "text");
        out.push_back(message);
    }
    return out;
}

ServerMessageChecker::ServerMessageChecker(const QString& machine_id, const QString& data_dir,
                                           QObject* parent)
    : QObject(parent), API_URLS(api_urls()),
      store(std::make_shared<ServerMessageStore>(
          data_dir.isEmpty() ? QDir(home_dir()).filePath(QStringLiteral(".trevasko")) : data_dir)),
      _machine_id(machine_id) {
    // The signal crosses threads, and a queued delivery needs the type registered.
    qRegisterMetaType<ServerMessage>();
}

ServerMessageChecker::~ServerMessageChecker() {
    // Set before the wait: the running request polls this flag, and without it the wait could last
    // as long as the request's timeout.
    _stop = true;
    if (_thread) {
        _thread->wait();
        // The check's last step clears the flag: reading it orders everything the check did
        // before the members go, in a way race checkers see (Qt's own wait is not built for them).
        _busy.load(std::memory_order_acquire);
        delete _thread;
    }
}

QString ServerMessageChecker::working_url() const {
    QMutexLocker lock(&_url_lock);
    return _working_url;
}

void ServerMessageChecker::fetch_async() {
    // Test and set in one step, so two calls close together cannot both start a check.
    if (_busy.exchange(true)) return;
    try {
        if (_thread) {
            _thread->wait(); // the last check has ended; its thread is only winding down
            delete _thread;
            _thread = nullptr;
        }
        _thread = QThread::create([this] {
            _run_check();
            // The last thing the worker does; a std::exception inside the check is caught there,
            // so a failed check clears the flag too.
            _busy = false;
        });
        _thread->start();
    } catch (const std::exception& e) {
        // With no thread running nothing else would clear the flag, and later checks would be
        // refused.
        _busy = false;
        console_log(QStringLiteral("[MSG] thread: ") + QString::fromUtf8(e.what()));
    }
}

void ServerMessageChecker::_run_check() {
    try {
        QStringList order;
        const QString working = working_url();
        // The address that answered last goes first and is not tried twice.
        if (!working.isEmpty()) order << working;
        for (const QString& url : API_URLS)
            if (!order.contains(url)) order << url;

        const QByteArray query =
            "app=dadaziv_uz&hw_id=" + QUrl::toPercentEncoding(_machine_id, "/");
        std::optional<ordered_json> document;
        for (const QString& address : order) {
            HttpClient::Request request;
            request.url = QUrl(address + QLatin1Char('?') + QString::fromLatin1(query));
            request.headers = {{"User-Agent", "Morvelin-DadazivUZ/1.0"},
                               {"Accept", "application/json"}};
            request.deadline_ms = request_timeout_ms;
            request.max_bytes = reply_limit_bytes;
            const HttpClient::Reply reply =
                HttpClient::fetch(request, [this] { return _stop.load(); });
            // Stopping ends the whole check; a plain failure goes on to the next address.
            if (reply.error == HttpClient::Error::Cancelled || _stop) return;
            if (!reply.ok) {
                console_log(QStringLiteral("[MSG] try %1: %2").arg(address, reply.error_text));
                continue;
            }
            const QString text = QString::fromUtf8(reply.body).trimmed();
            // An HTML page sent with a success status fails here on its first character and counts
            // as a failed try.
            if (text.isEmpty() ||
                !(text.startsWith(QLatin1Char('{')) || text.startsWith(QLatin1Char('[')))) {
                console_log(QStringLiteral("[MSG] non-JSON from ") + address);
                continue;
            }
            JsonParse parsed = parse_json(text.toUtf8(), JsonBounds::web_reply());
            if (!parsed.ok) {
                console_log(QStringLiteral("[MSG] try %1: %2").arg(address, parsed.error));
                continue;
            }
            // JSON that parses settles the address, even if it turns out to hold no messages.
            document = std::move(parsed.value);
            {
                QMutexLocker lock(&_url_lock);
                _working_url = address;
            }
            console_log(QStringLiteral("[MSG] OK from ") + address);
            break;
        }
        if (!document) return;
        const std::vector<ServerMessage> messages = parse_server_messages(*document);
        console_log(QStringLiteral("[MSG] received %1 message(s)").arg(messages.size()));
        for (const ServerMessage& message : messages) {
            if (_stop) return;
            // Runs on the worker: the store locks itself, and the question can also remove an
            // expired snooze and save the file. The signal is emitted here too, so a receiver
            // living in the GUI thread gets it through that thread's event loop.
            if (store->is_blocked(message.id))
                console_log(QStringLiteral("[MSG] skipped (dismissed/snoozed): ") + message.id);
            else
                Q_EMIT message_ready(message);
        }
    } catch (const std::exception& e) {
        console_log(QStringLiteral("[MSG] fetch: ") + QString::fromUtf8(e.what()));
    }
}

} // namespace morvelin
