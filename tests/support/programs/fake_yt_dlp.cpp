// A stand-in for the yt-dlp program. It appends its argument list as one JSON array per line to
// $FAKE_YTDLP_LOG and behaves as the JSON file $FAKE_YTDLP_SCRIPT says:
//   {"version": "2099.01.01",
//    "rules": [{"when": ["-g"], "stdout": "...", "stderr": "...", "exit": 0, "sleep_ms": 0,
//               "write": {"source": "/file", "bytes": 0, "id": "abc", "ext": "mp4"}}],
//    "default": {"exit": 1, "stderr": "ERROR: no rule"}}
// A rule applies when every text of "when" occurs in some argument; the first one wins.
// "wait_for" names a file the run waits for before it acts (a gate the test opens).
// "write" fills the "-o" output template (%(id)s, %(ext)s) with a copy of "source" or "bytes"
// bytes; with "mtime" (seconds since the epoch) the file is dated then unless "--no-mtime" was
// given, as yt-dlp dates a download by the server's upload time.
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <cstdio>
#include <nlohmann/json.hpp>

using json = nlohmann::json;

static json load_script() {
    const QString path = qEnvironmentVariable("FAKE_YTDLP_SCRIPT");
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return json::object();
    try {
        return json::parse(file.readAll().toStdString());
    } catch (...) {
        return json::object();
    }
}

static void log_arguments(const QStringList& args) {
    const QString path = qEnvironmentVariable("FAKE_YTDLP_LOG");
    if (path.isEmpty())
        return;
    json line = json::array();
    for (const QString& a : args)
        line.push_back(a.toStdString());
    QFile file(path);
    if (file.open(QIODevice::Append | QIODevice::WriteOnly))
        file.write(QByteArray::fromStdString(line.dump() + "\n"));
}

static bool matches(const json& rule, const QStringList& args) {
    if (!rule.contains("when"))
        return true;
    for (const auto& needle : rule["when"]) {
        const QString text = QString::fromStdString(needle.get<std::string>());
        bool found = false;
        for (const QString& a : args)
            found = found || a.contains(text);
        if (!found)
            return false;
    }
    return true;
}

static int act(const json& rule, const QStringList& args) {
    if (rule.contains("sleep_ms"))
        QThread::msleep(rule["sleep_ms"].get<unsigned long>());
    // A gate the test opens: the run waits (at most a minute) until the file exists.
    if (rule.contains("wait_for")) {
        const QString gate = QString::fromStdString(rule["wait_for"].get<std::string>());
        for (int i = 0; i < 3000 && !QFileInfo::exists(gate); ++i)
            QThread::msleep(20);
    }
    if (rule.contains("write")) {
        const json& w = rule["write"];
        const int o = std::max(args.indexOf("-o"), args.indexOf("--output"));
        if (o >= 0 && o + 1 < args.size()) {
            QString out = args.at(o + 1);
            out.replace("%(id)s", QString::fromStdString(w.value("id", std::string("fakeid"))));
            out.replace("%(ext)s", QString::fromStdString(w.value("ext", std::string("mp4"))));
            QDir().mkpath(QFileInfo(out).absolutePath());
            QFile::remove(out);
            if (w.contains("source"))
                QFile::copy(QString::fromStdString(w["source"].get<std::string>()), out);
            else {
                QFile f(out);
                if (f.open(QIODevice::WriteOnly))
                    f.write(QByteArray(w.value("bytes", 0), 'x'));
            }
            if (w.contains("mtime") && !args.contains("--no-mtime")) {
                QFile f(out);
                if (f.open(QIODevice::ReadWrite))
                    f.setFileTime(QDateTime::fromSecsSinceEpoch(w["mtime"].get<qint64>()),
                                  QFileDevice::FileModificationTime);
            }
        }
    }
    const std::string out = rule.value("stdout", std::string());
    const std::string err = rule.value("stderr", std::string());
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fwrite(err.data(), 1, err.size(), stderr);
    return rule.value("exit", 0);
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    args.removeFirst();
    log_arguments(args);
    const json script = load_script();
    if (args.contains("--version")) {
        std::printf("%s\n", script.value("version", std::string("2099.01.01")).c_str());
        return 0;
    }
    if (script.contains("rules"))
        for (const auto& rule : script["rules"])
            if (matches(rule, args))
                return act(rule, args);
    if (script.contains("default"))
        return act(script["default"], args);
    std::fprintf(stderr, "ERROR: fake yt-dlp has no rule for these arguments\n");
    return 1;
}
