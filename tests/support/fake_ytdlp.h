#pragma once
// Points the console's yt-dlp at the stand-in program and scripts what it answers.

#include "core/json_file.h"

#include <QString>
#include <QStringList>
#include <QVector>

namespace morvelin::test {

class FakeYtDlp {
public:
    // Writes an empty script in `dir`, sets FAKE_YTDLP_SCRIPT and FAKE_YTDLP_LOG, and makes the
    // stand-in the program the console uses (tools().YTDLP_EXECUTABLE, YTDLP_AVAILABLE).
    explicit FakeYtDlp(const QString& dir);
    ~FakeYtDlp();

    QString program() const;
    // Adds a rule (see the stand-in's comment for the fields) and rewrites the script.
    void add_rule(const ordered_json& rule);
    void set_default(const ordered_json& rule);
    // Argument lists of every run so far.
    QVector<QStringList> calls() const;

private:
    void save() const;
    QString _dir;
    ordered_json _script;
};

} // namespace morvelin::test
