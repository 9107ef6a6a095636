#pragma once
// Certificates for tests of TLS, made with the openssl command: a CA of the
// test's own and certificates it signs for a loopback address (its
// subjectAltName). P-256 keys: the search for an RSA key's primes can
// outlast any budget on a loaded machine.
//
//   const TestCa ca = MakeTestCa(dir);
//   const TestCertificate server = IssueTestCertificate(ca, "server", "127.0.0.5");
#include <string>

namespace kit::test {

struct TestCa {
  std::string dir;          // where its files and those it signs are
  std::string certificate;  // PEM
  std::string key;
};

struct TestCertificate {
  std::string certificate;  // PEM
  std::string key;          // PEM, readable by its owner alone
  // The SHA-256 of its public key, base64 (what Chromium's
  // --ignore-certificate-errors-spki-list takes).
  std::string spki_sha256;
};

// A CA named `name` in `dir` (made if missing); throws when openssl fails.
TestCa MakeTestCa(const std::string& dir, const std::string& name = "ca");
// A certificate for `address` (an IPv4 address: subject and
// subjectAltName) signed by `ca`, in ca.dir as WHO.pem and WHO.key.
TestCertificate IssueTestCertificate(const TestCa& ca, const std::string& who,
                                     const std::string& address);

}  // namespace kit::test
