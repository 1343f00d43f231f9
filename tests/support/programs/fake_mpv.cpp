// A stand-in for the mpv program: it serves the Unix socket named by --input-ipc-server= and
// answers JSON IPC requests one line at a time on a single thread with blocking writes, as mpv's
// client handler does (so a client that never reads makes it stop reading too).
//
// $FAKE_MPV_LOG gets one JSON object per line: {"args": [...]} at start, then
// {"raw": "<line as received>", "request": {...}} per request ("request" is null when the line
// was not JSON). $FAKE_MPV_SCRIPT is a JSON file:
//   {"exit_at_start": 3,          exit with this code before serving
//    "no_ipc": true,              never create the socket
//    "socket_after_ms": 0,        wait this long before creating the socket
//    "send_buffer": 4096,         SO_SNDBUF of the client connection
//    "reply_padding": 0,          bytes of filler added to every reply (key "pad")
//    "properties": {"duration": 12.5},   what get_property answers; set_property stores
//    "rules": [{"when": ["get_property", "duration"],   leading words to match
//               "times": 1,                           apply at most this often
//               "before": ["<line>", ...],            written first; $ID is the request id,
//                                                     $PREV the one before
//               "error": "property unavailable",      an error reply instead of success
//               "data": 1.5,                          the reply's data
//               "split_ms": 100,                      the reply in two writes, this far apart
//               "delay_ms": 0,                        wait before answering
//               "stall": true,                        never answer and never read again
//               "stop_reading": true,                 answer, then never read again
//               "close": true,                        close the connection instead of answering
//               "exit": 0}]}                          end the process instead of answering
// Requests without a rule get mpv's answers: get_property from "properties" (error "property
// unavailable" when absent), set_property stores, "quit" answers and exits; others succeed.
#include <QCoreApplication>
#include <QFile>
#include <QStringList>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using json = nlohmann::json;

namespace {

json g_script = json::object();
json g_properties = json::object();
std::string g_log_path;

void sleep_ms(long ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

[[noreturn]] void sleep_forever() {
    for (;;)
        sleep_ms(1000);
}

void log_line(const json& entry) {
    if (g_log_path.empty()) return;
    QFile file(QString::fromStdString(g_log_path));
    if (file.open(QIODevice::Append | QIODevice::WriteOnly))
        file.write(QByteArray::fromStdString(entry.dump() + "\n"));
}

json load_script() {
    QFile file(qEnvironmentVariable("FAKE_MPV_SCRIPT"));
    if (!file.open(QIODevice::ReadOnly)) return json::object();
    json script = json::parse(file.readAll().toStdString(), nullptr, false);
    return script.is_object() ? script : json::object();
}

bool write_all(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

json* find_rule(const json& words) {
    if (!g_script.contains("rules")) return nullptr;
    for (json& rule : g_script["rules"]) {
        if (rule.contains("times") && rule["times"].get<int>() <= 0) continue;
        bool match = true;
        const json& when = rule.value("when", json::array());
        for (size_t i = 0; i < when.size() && match; ++i)
            match = i < words.size() && words[i] == when[i];
        if (match) return &rule;
    }
    return nullptr;
}

enum class After { Serve, StopReading, Close };

After answer(int fd, const json& request) {
    const json words = request.value("command", json::array());
    const json id = request.value("request_id", json(nullptr));
    json reply = {{"request_id", id}, {"error", "success"}};
    const std::string verb =
        words.empty() || !words[0].is_string() ? "" : words[0].get<std::string>();
    bool quit = false;
    if (verb == "get_property" && words.size() > 1) {
        const std::string name = words[1].get<std::string>();
        if (g_properties.contains(name))
            reply["data"] = g_properties[name];
        else
            reply["error"] = "property unavailable";
    } else if (verb == "set_property" && words.size() > 2) {
        g_properties[words[1].get<std::string>()] = words[2];
    } else if (verb == "loadfile" && words.size() > 1) {
        g_properties["path"] = words[1];
    } else if (verb == "quit") {
        quit = true;
    }

    After after = After::Serve;
    if (json* rule = find_rule(words)) {
        if (rule->contains("times")) (*rule)["times"] = (*rule)["times"].get<int>() - 1;
        if (rule->contains("delay_ms")) sleep_ms(rule->at("delay_ms").get<long>());
        const long long n = id.is_number_integer() ? id.get<long long>() : 0;
        for (const auto& line : rule->value("before", json::array())) {
            std::string text = replace_all(line.get<std::string>(), "$ID", std::to_string(n));
            text = replace_all(text, "$PREV", std::to_string(n - 1));
            write_all(fd, text + "\n");
        }
        if (rule->value("stall", false)) sleep_forever();
        if (rule->contains("exit")) std::exit(rule->at("exit").get<int>());
        if (rule->value("close", false)) return After::Close;
        if (rule->contains("error")) reply["error"] = rule->at("error");
        if (rule->contains("data")) reply["data"] = rule->at("data");
        if (rule->value("stop_reading", false)) after = After::StopReading;
        const int padding = g_script.value("reply_padding", 0);
        if (padding > 0) reply["pad"] = std::string(static_cast<size_t>(padding), 'p');
        const std::string text = reply.dump() + "\n";
        if (rule->contains("split_ms")) {
            const size_t half = text.size() / 2;
            write_all(fd, text.substr(0, half));
            sleep_ms(rule->at("split_ms").get<long>());
            write_all(fd, text.substr(half));
        } else {
            write_all(fd, text);
        }
        return after;
    }
    const int padding = g_script.value("reply_padding", 0);
    if (padding > 0) reply["pad"] = std::string(static_cast<size_t>(padding), 'p');
    write_all(fd, reply.dump() + "\n");
    if (quit) std::exit(0);
    return after;
}

void serve(int fd) {
    if (g_script.contains("send_buffer")) {
        const int size = g_script["send_buffer"].get<int>();
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    }
    std::string pending;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        pending.append(chunk, static_cast<size_t>(n));
        for (size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            json request = json::parse(line, nullptr, false);
            const bool parsed = !request.is_discarded() && request.is_object();
            log_line({{"raw", line}, {"request", parsed ? request : json(nullptr)}});
            if (!parsed) continue;
            const After after = answer(fd, request);
            if (after == After::StopReading) sleep_forever();
            if (after == After::Close) return;
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    g_log_path = qEnvironmentVariable("FAKE_MPV_LOG").toStdString();
    g_script = load_script();
    g_properties = g_script.value("properties", json::object());

    json args = json::array();
    std::string socket_path;
    for (const QString& arg : QCoreApplication::arguments()) {
        args.push_back(arg.toStdString());
        if (arg.startsWith(QLatin1String("--input-ipc-server=")))
            socket_path = arg.mid(19).toStdString();
    }
    log_line({{"args", args}});

    if (g_script.contains("exit_at_start")) return g_script["exit_at_start"].get<int>();
    if (g_script.value("no_ipc", false) || socket_path.empty()) sleep_forever();
    if (g_script.contains("socket_after_ms")) sleep_ms(g_script["socket_after_ms"].get<long>());

    const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    if (server < 0 || ::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(server, 4) != 0)
        return 2;
    for (;;) {
        const int client = ::accept(server, nullptr, nullptr);
        if (client < 0) {
            if (errno == EINTR) continue;
            return 2;
        }
        serve(client);
        ::close(client);
    }
}
