#pragma once
// RemoteKaraokeStore: the remote karaoke sign-in kept between runs. The account fields live in
// "remote_karaoke.json" of the data directory; the two tokens only in the credential store.

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

namespace morvelin {

// The two secrets of a sign-in.
struct RemoteTokens {
    QString token;
    QString session_token;
    bool empty() const { return token.isEmpty() && session_token.isEmpty(); }
};

// Where the tokens are kept between runs. Every answer comes later, on the caller's thread.
class RemoteTokenVault : public QObject {
    Q_OBJECT
public:
    using ReadDone = std::function<void(bool ok, const RemoteTokens& tokens, const QString& error)>;
    using WriteDone = std::function<void(bool ok, const QString& error)>;
    explicit RemoteTokenVault(QObject* parent = nullptr) : QObject(parent) {}
    // False when this platform has no credential store: tokens then live only in memory.
    virtual bool available() const = 0;
    // No entry reads as ok with empty tokens.
    virtual void read(ReadDone done) = 0;
    // Empty tokens remove the entry.
    virtual void write(const RemoteTokens& tokens, WriteDone done) = 0;
};

// The platform's credential store (the secrets service of the desktop session), or one that is
// not available when the program was built without it.
std::unique_ptr<RemoteTokenVault> make_platform_token_vault();

struct RemoteKaraokeData {
    QString token;
    QString user;
    QString display_name;
    QString session_token;
    QString public_url;
    QString hw_id;
    QString last_login;
    nlohmann::ordered_json extra = nlohmann::ordered_json::object(); // other keys of the file
};

class RemoteKaraokeStore : public QObject {
    Q_OBJECT
public:
    // How long the start waits for the credential store before it logs that it did not answer.
    static constexpr int kTokenReadDeadlineMs = 3000;

    // Reads the file at once and asks the credential store for the tokens; until they arrive
    // the store counts as signed out.
    explicit RemoteKaraokeStore(
        const QString& data_dir,
        std::unique_ptr<RemoteTokenVault> vault = make_platform_token_vault(),
        QObject* parent = nullptr);
    ~RemoteKaraokeStore() override;

    QString file_path() const { return _path; }
    const RemoteKaraokeData& data() const { return _data; }
    RemoteKaraokeData& data() { return _data; }
    bool is_logged_in() const { return !_data.token.isEmpty(); }
    // True while the credential store has not answered the start's read.
    bool tokens_pending() const { return _read_pending; }

    // Writes the file (never the tokens) and hands the tokens to the credential store.
    void save();
    // Forgets the sign-in (keeps hw_id and last_login) and saves; the service is not told.
    void clear_session();

    // "yyyy-MM-ddTHH:mm:ss" with six decimals of the second, left out when zero.
    static QString local_timestamp();

Q_SIGNALS:
    // The tokens of an earlier sign-in arrived from the credential store.
    void tokens_restored();
    // The credential store confirmed (ok) or refused a write.
    void tokens_written(bool ok);

private:
    void _load();
    bool _write_file(QString* error);
    void _write_tokens(bool rewrite_legacy_file);
    void _on_read(bool ok, const RemoteTokens& tokens, const QString& error);

    QString _dir;
    QString _path;
    RemoteKaraokeData _data;
    std::unique_ptr<RemoteTokenVault> _vault;
    bool _read_pending = false;
    bool _tokens_changed_since_read = false;
    bool _legacy_tokens_in_file = false;
    quint64 _write_seq = 0;
};

} // namespace morvelin
