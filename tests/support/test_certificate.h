#pragma once
// A self-signed certificate for 127.0.0.1 and localhost, made at test time with the openssl
// program, for the TLS stand-in servers and the extra-CA setting that trusts them.

#include "support/stub_http_server.h"

#include <QString>
#include <optional>

namespace morvelin::test {

struct TestCertificate {
    QString certificate_path; // PEM; also the CA file that trusts it
    QString key_path;         // PEM, unencrypted
    StubTls tls() const { return {certificate_path, key_path}; }
};

// Writes "cert.pem" and "key.pem" into `dir`. None, with the reason, when openssl fails.
std::optional<TestCertificate> make_test_certificate(const QString& dir, QString* error = nullptr);

} // namespace morvelin::test
