#include "support/fake_ytdlp.h"

#include "core/discovery.h"
#include "support/test_env.h"

#include <QFile>

namespace morvelin::test {

FakeYtDlp::FakeYtDlp(const QString& dir) : _dir(dir) {
    _script = ordered_json::object();
    _script["rules"] = ordered_json::array();
    save();
    qputenv("FAKE_YTDLP_SCRIPT", QFile::encodeName(_dir + "/script.json"));
    qputenv("FAKE_YTDLP_LOG", QFile::encodeName(_dir + "/calls.jsonl"));
    // Set once: the extraction workers of earlier tests read it, and a write that keeps the
    // same value would be a hand-over the thread sanitizer cannot see ordered.
    if (tools().YTDLP_EXECUTABLE != program()) tools().YTDLP_EXECUTABLE = program();
    if (!tools().YTDLP_AVAILABLE) tools().YTDLP_AVAILABLE = true;
}

FakeYtDlp::~FakeYtDlp() = default;

QString FakeYtDlp::program() const { return test_program("fake-yt-dlp"); }

void FakeYtDlp::add_rule(const ordered_json& rule) {
    _script["rules"].push_back(rule);
    save();
}

void FakeYtDlp::set_default(const ordered_json& rule) {
    _script["default"] = rule;
    save();
}

void FakeYtDlp::save() const { write_json_atomic(_dir + "/script.json", _script, 2, false); }

QVector<QStringList> FakeYtDlp::calls() const {
    QVector<QStringList> out;
    for (const QByteArray& line : read_all(_dir + "/calls.jsonl").split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        QStringList args;
        try {
            for (const auto& a : ordered_json::parse(line.toStdString()))
                args << QString::fromStdString(a.get<std::string>());
        } catch (...) {
        }
        out << args;
    }
    return out;
}

} // namespace morvelin::test
