#pragma once
// Points the players at the stand-in mpv program and scripts what it answers.

#include "core/json_file.h"

#include <QString>
#include <QStringList>
#include <QVector>

namespace morvelin::test {

class FakeMpv {
public:
    // Writes an empty script in `dir`, sets FAKE_MPV_SCRIPT and FAKE_MPV_LOG, and makes the
    // stand-in the mpv the players start (MPV_EXECUTABLE, MPV_AVAILABLE; VLC_AVAILABLE false).
    explicit FakeMpv(const QString& dir);
    ~FakeMpv();

    QString program() const;
    // Replaces the whole script (see the stand-in's comment for its keys).
    void set_script(const ordered_json& script);
    // The argument lists of every start so far.
    QVector<QStringList> starts() const;
    // Every request line received so far, parsed ("request" null for a line that was not JSON).
    QVector<ordered_json> received() const;
    // The "command" arrays of the received requests.
    QVector<ordered_json> commands() const;

private:
    QVector<ordered_json> _log() const;
    QString _dir;
};

} // namespace morvelin::test
