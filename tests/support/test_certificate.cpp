/*
 * Has openssl write a self-signed certificate and its RSA key, valid for two days, and returns
 * their paths only when the program succeeded and both files exist. The caller is blocked
 * meanwhile, for a minute at most.
 */
#include "support/test_certificate.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

namespace morvelin::test {

std::optional<TestCertificate> make_test_certificate(const QString& dir, QString* error) {
    QDir().mkpath(dir);
    TestCertificate made{dir + "/cert.pem", dir + "/key.pem"};
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "rsa:2048", "-noenc", "-days", "2", "-subj",
                   "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
                   "-keyout", made.key_path, "-out", made.certificate_path});
    const bool finished = openssl.waitForFinished(60000);
    // Waiting also fails when openssl could not be started at all, which is why the message tells
    // that case apart from openssl's own error output.
    if (!finished || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0 ||
        !QFileInfo(made.certificate_path).isFile() || !QFileInfo(made.key_path).isFile()) {
        if (error)
            *error = QStringLiteral("openssl failed: ") +
                     (openssl.error() == QProcess::FailedToStart
                          ? QStringLiteral("not installed")
                          : QString::fromLocal8Bit(openssl.readAllStandardError()).trimmed());
        return std::nullopt;
    }
    return made;
}

} // namespace morvelin::test
