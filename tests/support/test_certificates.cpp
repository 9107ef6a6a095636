#include "test_certificates.h"

#include <fstream>
#include <stdexcept>

#include "command_output.h"

namespace kit::test {
namespace {

constexpr const char* kNewKey = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";

void Run(const std::string& command) {
  const CommandOutput out = RunCommand("timeout 60 " + command + " 2>&1");
  if (out.status != 0) throw std::runtime_error("openssl failed: " + command + "\n" + out.text);
}

}  // namespace

TestCa MakeTestCa(const std::string& dir, const std::string& name) {
  Run("mkdir -p '" + dir + "'");
  TestCa ca{dir, dir + "/" + name + ".pem", dir + "/" + name + ".key"};
  Run(std::string("openssl req -x509 ") + kNewKey + " -days 2 -subj '/CN=" + name +
      " test CA' -keyout '" + ca.key + "' -out '" + ca.certificate + "'");
  return ca;
}

TestCertificate IssueTestCertificate(const TestCa& ca, const std::string& who,
                                     const std::string& address) {
  const std::string base = ca.dir + "/" + who;
  TestCertificate out{base + ".pem", base + ".key", ""};
  Run(std::string("openssl req ") + kNewKey + " -subj '/CN=" + address + "' -keyout '" + out.key +
      "' -out '" + base + ".csr'");
  std::ofstream(base + ".ext") << "subjectAltName=IP:" << address << "\n";
  Run("openssl x509 -req -in '" + base + ".csr' -CA '" + ca.certificate + "' -CAkey '" + ca.key +
      "' -CAcreateserial -days 2 -extfile '" + base + ".ext' -out '" + out.certificate + "'");
  Run("chmod 600 '" + out.key + "'");
  const CommandOutput spki =
      RunCommand("openssl x509 -pubkey -noout -in '" + out.certificate +
                 "' | openssl pkey -pubin -outform der | openssl dgst -sha256 -binary | base64");
  if (spki.status != 0) throw std::runtime_error("openssl failed on the public key");
  out.spki_sha256 = spki.text.substr(0, spki.text.find('\n'));
  return out;
}

}  // namespace kit::test
