/*
 * Keeps the remote karaoke sign-in in memory and mirrors it to two places, a JSON file for the
 * account fields and a credential store for the tokens. The constructor loads the file at once and
 * then either moves tokens found in it to the credential store or asks that store for them, with
 * the answer arriving later in _on_read. Changes are made in the data and take effect on disk
 * through save(). Two flags and a write counter settle what happens when answers arrive late or
 * out of order.
 */
#include "karaoke/remote_karaoke_store.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QPointer>

#include "core/json_file.h"
#include "core/log.h"
#include "core/scheduler.h"

namespace morvelin {

namespace {

using json = nlohmann::ordered_json;

const char* const kFileName = "remote_karaoke.json";
// The keys that have a field of their own. A key added to _write_file belongs here and in _load as
// well; otherwise _load files it under the extra keys, and its old value overwrites the new one at
// the next write.
const char* const kFileKeys[] = {"user", "display_name", "public_url", "hw_id", "last_login"};

// Missing and null both read as "". Other types keep their JSON form, so a number 5 becomes "5"
// and true becomes "true".
QString text_field(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return {};
    if (it->is_string()) return QString::fromStdString(it->get<std::string>());
    if (it->is_null()) return {};
    return QString::fromStdString(it->dump());
}

} // namespace

RemoteKaraokeStore::RemoteKaraokeStore(const QString& data_dir,
                                       std::unique_ptr<RemoteTokenVault> vault, QObject* parent)
    : QObject(parent), _dir(data_dir),
      _path(QDir(data_dir).filePath(QString::fromLatin1(kFileName))), _vault(std::move(vault)) {
    // The unique_ptr owns the vault; with a QObject parent left in place, both would delete it.
    if (_vault) _vault->setParent(nullptr);
    // Has to run first, as it sets the flag that decides between moving tokens out of the file and
    // reading them from the credential store.
    _load();
    if (_legacy_tokens_in_file) {
        // An older file kept the tokens itself: move them over, and rewrite the file only once
        // the credential store holds them.
        _write_tokens(true);
        return;
    }
    if (!_vault || !_vault->available()) return;
    _read_pending = true;
    // The answer can come after this object is gone; the guarded pointer is then null and the
    // answer is ignored.
    QPointer<RemoteKaraokeStore> self(this);
    _vault->read([self](bool ok, const RemoteTokens& tokens, const QString& error) {
        if (self) self->_on_read(ok, tokens, error);
    });
    // Passing the deadline only logs. The read stays pending, and a late answer still signs the
    // user in.
    schedule(kTokenReadDeadlineMs, this, [this] {
        if (_read_pending)
            console_log(QStringLiteral(
                "[REMOTE K] credential store did not answer; signed out until it does"));
    });
}

RemoteKaraokeStore::~RemoteKaraokeStore() = default;

void RemoteKaraokeStore::_load() {
    QFile file(_path);
    // No file is the normal state of a first run, so it is not logged; the fields stay empty.
    if (!file.exists()) return;
    if (!file.open(QIODevice::ReadOnly)) {
        console_log(QStringLiteral("[REMOTE K] load store: ") + file.errorString());
        return;
    }
    const QByteArray bytes = file.readAll();
    // Parsed here rather than through the kept-copy reader: an older file may hold tokens, and
    // no copy of it may be left behind.
    JsonParse parsed = parse_json(bytes, JsonBounds::state_file());
    if (!parsed.ok) {
        console_log(QStringLiteral("[REMOTE K] load store: not valid JSON"));
        return;
    }
    const json value = std::move(parsed.value);
    if (!value.is_object()) return;
    _data.user = text_field(value, "user");
    _data.display_name = text_field(value, "display_name");
    _data.public_url = text_field(value, "public_url");
    _data.hw_id = text_field(value, "hw_id");
    _data.last_login = text_field(value, "last_login");
    const QString token = text_field(value, "token");
    const QString session_token = text_field(value, "session_token");
    // Tests for the keys, not their values, so a file with empty token entries is also rewritten
    // without them.
    _legacy_tokens_in_file = value.contains("token") || value.contains("session_token");
    if (!token.isEmpty() || !session_token.isEmpty()) {
        _data.token = token;
        _data.session_token = session_token;
    }
    // Keys this program does not know are carried along, so that a save does not lose them: with
    // {"user": "ana", "volume": 3}, "volume" goes to the extra keys and is written back unchanged.
    for (auto it = value.begin(); it != value.end(); ++it) {
        const std::string& key = it.key();
        bool known = key == "token" || key == "session_token";
        for (const char* k : kFileKeys)
            known = known || key == k;
        if (!known) _data.extra[key] = it.value();
    }
}

// Builds the whole object anew from the fields. The tokens are left out and _load keeps their keys
// out of the extra ones, so one successful write removes them from an older file.
bool RemoteKaraokeStore::_write_file(QString* error) {
    json object = json::object();
    object["user"] = _data.user.toStdString();
    object["display_name"] = _data.display_name.toStdString();
    object["public_url"] = _data.public_url.toStdString();
    object["hw_id"] = _data.hw_id.toStdString();
    object["last_login"] = _data.last_login.toStdString();
    for (auto it = _data.extra.begin(); it != _data.extra.end(); ++it)
        object[it.key()] = it.value();
    return write_json_atomic(_path, object, 2, true, error);
}

void RemoteKaraokeStore::_write_tokens(bool rewrite_legacy_file) {
    // Set before the availability check and not reset, so that a start read still under way cannot
    // bring back tokens that were replaced or cleared meanwhile.
    _tokens_changed_since_read = true;
    if (!_vault || !_vault->available()) {
        if (rewrite_legacy_file)
            console_log(
                QStringLiteral("[REMOTE K] no credential store: tokens kept for this run only"));
        return;
    }
    // Numbers the writes so that each answer knows whether it is still current: if write 2 starts
    // before write 1 is answered, the answer to 1 finds the counter at 2 and leaves the file
    // alone.
    const quint64 seq = ++_write_seq;
    QPointer<RemoteKaraokeStore> self(this);
    _vault->write({_data.token, _data.session_token},
                  [self, seq, rewrite_legacy_file](bool ok, const QString& error) {
                      if (!self) return;
                      if (!ok) console_log(QStringLiteral("[REMOTE K] save store: ") + error);
                      // Only the newest write's answer decides the legacy file's rewrite.
                      if (ok && (rewrite_legacy_file || self->_legacy_tokens_in_file) &&
                          seq == self->_write_seq) {
                          QString why;
                          if (self->_write_file(&why))
                              self->_legacy_tokens_in_file = false;
                          else
                              console_log(QStringLiteral("[REMOTE K] save store: ") + why);
                      }
                      // Sent for every answer, including one that a newer write has overtaken.
                      Q_EMIT self->tokens_written(ok);
                  });
}

void RemoteKaraokeStore::_on_read(bool ok, const RemoteTokens& tokens, const QString& error) {
    _read_pending = false;
    if (!ok) {
        console_log(QStringLiteral("[REMOTE K] load store: ") + error);
        return;
    }
    // A sign-in or log out during the wait is newer than what the store kept.
    if (_tokens_changed_since_read || tokens.token.isEmpty()) return;
    // The account fields came from the file already, so with the tokens the sign-in is complete
    // before the signal goes out.
    _data.token = tokens.token;
    _data.session_token = tokens.session_token;
    Q_EMIT tokens_restored();
}

void RemoteKaraokeStore::save() {
    QString error;
    // With tokens in memory, the older file may be their only lasting copy, so it is not replaced
    // here; the answer to the token write below does that. Once the tokens are cleared there is
    // nothing to protect, and the file is rewritten at once, which takes the old tokens off the
    // disk.
    if (_legacy_tokens_in_file && !RemoteTokens{_data.token, _data.session_token}.empty()) {
        // Keep the older file as it is until the credential store has the tokens.
    } else if (!QDir().mkpath(_dir)) {
        console_log(QStringLiteral("[REMOTE K] save store: cannot create ") + _dir);
    } else if (!_write_file(&error)) {
        console_log(QStringLiteral("[REMOTE K] save store: ") + error);
    } else {
        _legacy_tokens_in_file = false;
    }
    // Runs even if the file could not be written, so a log out still reaches the credential store.
    _write_tokens(false);
}

// Saving with both tokens empty makes the credential store remove its entry. The extra keys of the
// file are kept too.
void RemoteKaraokeStore::clear_session() {
    _data.token.clear();
    _data.session_token.clear();
    _data.public_url.clear();
    _data.user.clear();
    _data.display_name.clear();
    save();
}

QString RemoteKaraokeStore::local_timestamp() {
    const QDateTime now = QDateTime::currentDateTime();
    QString text = now.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    const int ms = now.time().msec();
    // Milliseconds are scaled to microseconds and padded to six digits: 45 ms becomes 45000 and
    // then ".045000". Without the padding it would read as .45 of a second.
    if (ms != 0) text += QStringLiteral(".%1").arg(ms * 1000, 6, 10, QLatin1Char('0'));
    return text;
}

} // namespace morvelin
