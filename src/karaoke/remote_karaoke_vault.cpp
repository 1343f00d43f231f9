// The credential store behind RemoteKaraokeStore: the desktop session's secrets service through
// qtkeychain, its plain-file fallback never enabled.

#include <QJsonDocument>
#include <QJsonObject>

#include "core/json_file.h"
#include "karaoke/remote_karaoke_store.h"

#ifdef MORVELIN_HAVE_KEYCHAIN
#include <qt6keychain/keychain.h>
#endif

namespace morvelin {

namespace {

#ifdef MORVELIN_HAVE_KEYCHAIN
const char* const kService = "morvelin-dj remote karaoke";
const char* const kEntry = "tokens";

// Both tokens live in one keychain entry, as one JSON object, so a write or delete changes them
// together. Jobs report through their finished signal, and `done` is called from there.
class KeychainVault : public RemoteTokenVault {
public:
    bool available() const override { return true; }

    void read(ReadDone done) override {
        auto* job = new QKeychain::ReadPasswordJob(QString::fromLatin1(kService));
        prepare(job);
        // With `this` as the context the connection ends with the vault: a job that finishes later
        // frees itself and leaves `done` uncalled.
        connect(job, &QKeychain::Job::finished, this, [job, done](QKeychain::Job*) {
            // No entry is the normal state before the first write and after a delete: a successful
            // read of empty tokens, kept apart from a service that failed.
            if (job->error() == QKeychain::EntryNotFound) {
                done(true, {}, {});
                return;
            }
            if (job->error() != QKeychain::NoError) {
                done(false, {}, job->errorString());
                return;
            }
            const JsonParse entry =
                parse_json(job->textData().toUtf8(), JsonBounds::state_file());
            done(true,
                 {json_text_at(entry.value, "token"), json_text_at(entry.value, "session_token")},
                 {});
        });
        job->start();
    }

    void write(const RemoteTokens& tokens, WriteDone done) override {
        QKeychain::Job* job = nullptr;
        // Empty tokens are kept as no entry at all, which read() turns back into empty tokens.
        if (tokens.empty()) {
            job = new QKeychain::DeletePasswordJob(QString::fromLatin1(kService));
        } else {
            auto* write_job = new QKeychain::WritePasswordJob(QString::fromLatin1(kService));
            QJsonObject object{{QLatin1String("token"), tokens.token},
                               {QLatin1String("session_token"), tokens.session_token}};
            write_job->setTextData(
                QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
            job = write_job;
        }
        prepare(job);
        // Copied now, because the caller's `tokens` may be gone when the job finishes.
        const bool removing = tokens.empty();
        connect(job, &QKeychain::Job::finished, this, [job, done, removing](QKeychain::Job*) {
            // Deleting an entry that is not there has reached its goal and counts as done; for a
            // write the same answer is an error.
            const bool ok = job->error() == QKeychain::NoError ||
                            (removing && job->error() == QKeychain::EntryNotFound);
            done(ok, ok ? QString() : job->errorString());
        });
        job->start();
    }

private:
    // Jobs have no parent: the secrets service may answer after the vault is gone, and a job
    // deleted with it would be called back (autoDelete frees it once it has finished).
    static void prepare(QKeychain::Job* job) {
        job->setAutoDelete(true);
        job->setInsecureFallback(false);
        job->setKey(QString::fromLatin1(kEntry));
    }
};
#else
// For builds without the keychain: reads give empty tokens and writes keep nothing, both reported
// as successes, so available() is what tells the caller that tokens do not persist. `done` runs
// before the call returns.
class MissingVault : public RemoteTokenVault {
public:
    bool available() const override { return false; }
    void read(ReadDone done) override { done(true, {}, {}); }
    void write(const RemoteTokens&, WriteDone done) override { done(true, {}); }
};
#endif

} // namespace

std::unique_ptr<RemoteTokenVault> make_platform_token_vault() {
#ifdef MORVELIN_HAVE_KEYCHAIN
    return std::make_unique<KeychainVault>();
#else
    return std::make_unique<MissingVault>();
#endif
}

} // namespace morvelin
