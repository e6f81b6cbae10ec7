// A certificate authority made at test time, and a server certificate it
// signed for "localhost" and 127.0.0.1, so HTTPS fakes can be reached with
// full verification on: a client trusts the CA through its CA setting
// (libcurl's CURLOPT_CAINFO with caCertPath, or CURLOPT_CAINFO_BLOB with
// caCertPem) and nothing else changes.
#pragma once

#include <filesystem>
#include <string>

namespace tevako::testing {

struct TestCa {
  std::filesystem::path caCertPath;      // PEM, 0644
  std::string caCertPem;
  std::filesystem::path serverCertPath;  // PEM, 0644
  std::string serverCertPem;
  std::filesystem::path serverKeyPath;   // PEM (PKCS#8, unencrypted), 0600
};

// Makes a fresh CA (EC P-256, X.509 v3, CA:TRUE, keyCertSign) and a server
// certificate it signed (serverAuth; subjectAltName DNS:localhost and
// IP:127.0.0.1), valid from an hour ago for 30 days, and writes them to
// `dir` (which must exist) as ca.pem, server.pem and server-key.pem.
// Throws std::runtime_error naming the failed step; test support, like
// TempDir, reports set-up faults as exceptions that fail the test.
TestCa makeTestCa(const std::filesystem::path& dir);

// The process's CA, made on first use (thread-safe) in a temporary folder
// that is removed at exit. Every HTTPS FakeServer presents its certificate.
// Throws like makeTestCa.
const TestCa& testCa();

}  // namespace tevako::testing
