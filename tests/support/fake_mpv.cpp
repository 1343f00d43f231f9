/*
 * Makes players start the fake-mpv test program and reads back what that program logged. The
 * constructor writes an empty script, removes the old log and puts both paths into the
 * environment, so it must run before a player starts its process. The readers parse the log file
 * anew on each call and pick entries by their keys, with commands built on received.
 */
#include "support/fake_mpv.h"

#include "core/discovery.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>

namespace morvelin::test {

FakeMpv::FakeMpv(const QString& dir) : _dir(dir) {
    QDir().mkpath(dir);
    set_script(ordered_json::object());
    QFile::remove(_dir + "/log.jsonl");
    qputenv("FAKE_MPV_SCRIPT", QFile::encodeName(_dir + "/script.json"));
    qputenv("FAKE_MPV_LOG", QFile::encodeName(_dir + "/log.jsonl"));
    tools().MPV_EXECUTABLE = program();
    tools().MPV_AVAILABLE = true;
    tools().VLC_AVAILABLE = false;
}

FakeMpv::~FakeMpv() {
    // Only the environment is undone here; the tool settings made by the constructor stay.
    qunsetenv("FAKE_MPV_SCRIPT");
    qunsetenv("FAKE_MPV_LOG");
}

QString FakeMpv::program() const {
    return test_program(QStringLiteral("fake-mpv"));
}

void FakeMpv::set_script(const ordered_json& script) {
    write_text(_dir + "/script.json", dump_json(script));
}

QVector<ordered_json> FakeMpv::_log() const {
    QVector<ordered_json> out;
    const QList<QByteArray> lines = read_all(_dir + "/log.jsonl").split('\n');
    for (const QByteArray& line : lines) {
        if (line.trimmed().isEmpty()) continue;
        // Parsing without exceptions marks a bad line as discarded, so a line still being written
        // is skipped.
        ordered_json entry = ordered_json::parse(line.toStdString(), nullptr, false);
        if (!entry.is_discarded()) out.append(entry);
    }
    return out;
}

QVector<QStringList> FakeMpv::starts() const {
    QVector<QStringList> out;
    for (const ordered_json& entry : _log()) {
        if (!entry.contains("args")) continue;
        QStringList args;
        for (const auto& a : entry["args"])
            args << QString::fromStdString(a.get<std::string>());
        out.append(args);
    }
    return out;
}

QVector<ordered_json> FakeMpv::received() const {
    QVector<ordered_json> out;
    for (const ordered_json& entry : _log()) {
        if (entry.contains("raw")) out.append(entry);
    }
    return out;
}

QVector<ordered_json> FakeMpv::commands() const {
    QVector<ordered_json> out;
    for (const ordered_json& entry : received()) {
        // Input that was not a JSON object is left out; an object without a command still adds an
        // empty array.
        if (entry["request"].is_object())
            out.append(entry["request"].value("command", ordered_json::array()));
    }
    return out;
}

} // namespace morvelin::test
