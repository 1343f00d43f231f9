// ctest-labels: unit
// The remote karaoke tokens in the real credential store: a private D-Bus session of the test's
// own, with or without a secrets service (gnome-keyring), each run of the store a fresh process.

#include "support/private_session.h"
#include "support/test_env.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QtTest/QtTest>
#include <csignal>
#include <memory>

using namespace morvelin::test;

namespace {

// Finds the first "key=digits" in a probe's output and returns the number, or -1 when there is
// none. The pattern takes digits with no sign, so -1 cannot be mistaken for a printed value. The
// "=" right after the key keeps "signed_in" from matching "signed_in_at_start=1". The key goes
// into the pattern unescaped, so it must hold no regular expression characters.
int value_of(const QString& output, const QString& key) {
    const QRegularExpression re(QStringLiteral("\\b%1=(\\d+)").arg(key));
    const auto match = re.match(output);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

} // namespace

// Each test builds a PrivateSession and runs the probe in it several times against one folder.
// What a later run knows must therefore come from that folder's remote_karaoke.json or from the
// session's secrets service, and the tests read the file in between to tell the two apart.
class TestRemoteKaraokeKeyring : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void tokens_kept_in_the_keyring_and_restored_by_the_next_run() {
        PrivateSession session(true);
        QVERIFY(session.bus_ready());
        QVERIFY(session.wait_for_secrets());
        const QString dir = env().make_dir(QStringLiteral("kept"));
        const QString saved = session.probe(
            dir, {QStringLiteral("save"), QStringLiteral("tok-A"), QStringLiteral("sess-A")});
        QVERIFY2(saved.contains(QStringLiteral("written=1")), qPrintable(saved));
        // The user name belongs in the file and the tokens do not. This also makes the next run
        // meaningful: tokens it prints cannot have come from the file.
        const QByteArray file = read_all(dir + "/remote_karaoke.json");
        QVERIFY(file.contains("\"user\": \"probe\""));
        QVERIFY(!file.contains("tok-A") && !file.contains("sess-A"));

        const QString loaded = session.probe(dir, {QStringLiteral("load"), QStringLiteral("4000")});
        // Starts at 0 and ends at 1 within the same run, because the keyring's answer comes after
        // construction.
        QCOMPARE(value_of(loaded, QStringLiteral("signed_in_at_start")),
                 0); // signed out until they arrive
        QVERIFY2(loaded.contains(QStringLiteral("token=tok-A session_token=sess-A")),
                 qPrintable(loaded));
        QCOMPARE(value_of(loaded, QStringLiteral("signed_in")), 1);
    }

    void older_file_with_tokens_moves_them_into_the_keyring() {
        PrivateSession session(true);
        QVERIFY(session.bus_ready());
        QVERIFY(session.wait_for_secrets());
        const QString dir = env().make_dir(QStringLiteral("legacy"));
        write_text(dir + "/remote_karaoke.json",
                   "{\"user\": \"old\", \"token\": \"tok-L\", \"session_token\": \"sess-L\"}");
        const QString first = session.probe(dir, {QStringLiteral("load"), QStringLiteral("3000")});
        // Unlike tokens from the keyring, those in the file are there at construction, so this run
        // is signed in from the start.
        QCOMPARE(value_of(first, QStringLiteral("signed_in_at_start")), 1);
        const QByteArray file = read_all(dir + "/remote_karaoke.json");
        // The move rewrites the file without the tokens but must keep the user name.
        QVERIFY2(!file.contains("tok-L") && !file.contains("sess-L") && file.contains("\"old\""),
                 file.constData());
        // Shows that the tokens were moved and not just deleted: the file no longer has them, yet
        // they come back.
        const QString second = session.probe(dir, {QStringLiteral("load"), QStringLiteral("4000")});
        QVERIFY2(second.contains(QStringLiteral("token=tok-L session_token=sess-L")),
                 qPrintable(second));
    }

    void keyring_that_does_not_answer_never_holds_up_the_start() {
        PrivateSession session(true);
        QVERIFY(session.bus_ready());
        QVERIFY(session.wait_for_secrets());
        const QString dir = env().make_dir(QStringLiteral("stopped"));
        // A token has to be stored first, or being signed out at the end would prove nothing about
        // the silent keyring.
        QVERIFY(
            session
                .probe(dir, {QStringLiteral("save"), QStringLiteral("tok-S"), QStringLiteral("s")})
                .contains(QStringLiteral("written=1")));
        session.stop_keyring();
        const QString out = session.probe(dir, {QStringLiteral("load"), QStringLiteral("4000")});
        // The lower bound matters: a missing figure reads as -1, which would pass the "< 1000"
        // check by itself.
        QVERIFY2(value_of(out, QStringLiteral("constructed_ms")) >= 0 &&
                     value_of(out, QStringLiteral("constructed_ms")) < 1000,
                 qPrintable(out));
        QCOMPARE(value_of(out, QStringLiteral("signed_in")), 0);
        // The request is still open. Without a secrets service, the test below expects 0 here, as
        // there is no answer to wait for.
        QCOMPARE(value_of(out, QStringLiteral("pending")), 1);
        QVERIFY2(out.contains(QStringLiteral("[REMOTE K] credential store did not answer")),
                 qPrintable(out));
        QVERIFY(!out.contains(QStringLiteral("tok-S")));
    }

    void no_secrets_service_keeps_tokens_for_the_run_only() {
        PrivateSession session(false);
        QVERIFY(session.bus_ready());
        const QString dir = env().make_dir(QStringLiteral("none"));
        const QString saved = session.probe(
            dir, {QStringLiteral("save"), QStringLiteral("tok-N"), QStringLiteral("s")});
        QVERIFY2(saved.contains(QStringLiteral("written=0")), qPrintable(saved));
        QVERIFY(saved.contains(QStringLiteral("[REMOTE K] save store: ")));
        QVERIFY(!read_all(dir + "/remote_karaoke.json").contains("tok-N"));
        // The session's own data folder is checked, so a keyring on the developer's machine has no
        // effect on the result.
        QVERIFY(!QFileInfo::exists(session.environment().value("XDG_DATA_HOME") + "/keyrings"));
        const QString loaded = session.probe(dir, {QStringLiteral("load"), QStringLiteral("1500")});
        QCOMPARE(value_of(loaded, QStringLiteral("signed_in")), 0);
        QCOMPARE(value_of(loaded, QStringLiteral("pending")), 0);

        // An older file's tokens still sign in, and stay in the file while nothing else can hold
        // them.
        write_text(dir + "/remote_karaoke.json", "{\"user\": \"old\", \"token\": \"tok-L\"}");
        const QString legacy = session.probe(dir, {QStringLiteral("load"), QStringLiteral("1500")});
        QCOMPARE(value_of(legacy, QStringLiteral("signed_in")), 1);
        // The opposite of the move tested above: with nowhere to put the tokens, removing them
        // from the file would lose them.
        QVERIFY(read_all(dir + "/remote_karaoke.json").contains("tok-L"));
    }
};

MORVELIN_TEST_MAIN_CORE(TestRemoteKaraokeKeyring)
#include "tst_remote_karaoke_keyring.moc"
