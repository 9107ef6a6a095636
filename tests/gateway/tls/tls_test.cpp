// HTTPS and RTSPS as clients meet them, on certificates of the test's own CA:
// curl, openssl s_client, ffprobe and rtspsrc against vsgate as a program,
// then the certificate read again on SIGHUP, and --check-config on files
// that cannot serve.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "command_output.h"
#include "gateway_fixture.h"
#include "loopback.h"
#include "raw_http.h"
#include "rtsp_clients.h"
#include "scratch_dir.h"
#include "test_certificates.h"

// This process's own rtspsrc (RtspsFailure) leaves one 16 KiB block of
// GLib's TLS backend, allocated through g_malloc from a library without
// frame pointers, so nothing narrower names it; vsgate, a process of its
// own, is checked as ever.
extern "C" const char* __lsan_default_suppressions() { return "leak:g_malloc\n"; }

namespace kit::gateway::test {
namespace {

using namespace std::chrono_literals;
using kit::test::CommandOutput;
using kit::test::RunCommand;
using kit::test::TestCa;
using kit::test::TestCertificate;

constexpr int kCurlUntrusted = 60;  // curl: the peer's certificate is not trusted
constexpr int kCurlTlsFailed = 35;  // curl: the handshake failed

std::string TlsYaml(const TestCertificate& c, const std::string& extra = {}) {
  return "  tls: {certificate: " + c.certificate + ", key: " + c.key + extra + "}\n";
}

// vsgate in HTTPS and RTSPS on its own address with one camera; the
// fixture's requests trust the CA.
struct TlsGateway {
  explicit TlsGateway(const std::string& rtsp_extra = {})
      : address(kit::test::unique_loopback_address()),
        ca(kit::test::MakeTestCa(kit::test::scratch_dir() + "/tls-" + address)),
        server(kit::test::IssueTestCertificate(ca, "server", address)),
        cameras(1),
        gateway(cameras, Options(rtsp_extra)) {}

  GatewayOptions Options(const std::string& rtsp_extra) const {
    GatewayOptions o;
    o.host = address;
    o.ca_file = ca.certificate;
    o.http_extra =
        TlsYaml(server) +
        "  request_timeout_ms: 1500\n  max_body: 4096\n  max_connections_per_address: 4\n";
    o.rtsp_extra = TlsYaml(server) + rtsp_extra;
    return o;
  }
  std::string https(const std::string& path) const {
    return "https://" + address + ":" + std::to_string(gateway.http_port()) + path;
  }
  std::string rtsps(const std::string& credentials, const std::string& camera) const {
    return "rtsps://" + credentials + address + ":8322/" + camera;
  }
  // curl's exit status and what it wrote (-w's text after the body).
  CommandOutput Curl(const std::string& args) const {
    return RunCommand("timeout 30 curl -sS " + args + " 2>&1");
  }

  std::string address;
  TestCa ca;
  TestCertificate server;
  SimulatedCameras cameras;
  GatewayProcess gateway;
};

// A count of `needle` in `text`.
size_t Count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST(Https, TheApiAndAStreamGoToClientsThatTrustTheCaAndPlainTextIsToldWhereItIs) {
  TlsGateway t;
  std::string why;
  ASSERT_TRUE(t.gateway.Start(why)) << why;
  ASSERT_TRUE(t.gateway.WaitForStreaming(1, 20s)) << t.gateway.Log();

  CommandOutput api = t.Curl("--cacert " + t.ca.certificate + " " + t.https("/api/cameras"));
  ASSERT_EQ(api.status, 0) << api.text;
  EXPECT_NE(api.text.find("\"cam0\""), std::string::npos) << api.text;

  const TestCa other = kit::test::MakeTestCa(t.ca.dir, "other");
  EXPECT_EQ(t.Curl(t.https("/healthz")).status, kCurlUntrusted);
  EXPECT_EQ(t.Curl("--cacert " + other.certificate + " " + t.https("/healthz")).status,
            kCurlUntrusted);

  // A stream keeps its pictures coming over TLS (curl ends it at --max-time).
  const CommandOutput stream = t.Curl("--cacert " + t.ca.certificate + " --max-time 3 " +
                                      t.https("/api/cameras/cam0/live.mjpeg"));
  EXPECT_GE(Count(stream.text, "Content-Type: image/jpeg"), 5u) << stream.text.substr(0, 300);

  // Plain HTTP on the TLS port: a plain answer saying where to go, then
  // the end of that connection; the server serves on.
  RawHttpConnection plain(t.address, t.gateway.http_port());
  ASSERT_TRUE(plain.Send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n", 2s));
  std::string answer;
  EXPECT_EQ(plain.ReadStatus(5s, &answer), 400);
  EXPECT_NE(answer.find("this port speaks HTTPS: https://" + t.address), std::string::npos)
      << answer;
  EXPECT_TRUE(plain.WaitForClose(5s));
  // A client that connects and says nothing is dropped at the request
  // time-out, handshake or not.
  RawHttpConnection silent(t.address, t.gateway.http_port());
  EXPECT_TRUE(silent.WaitForClose(6s));
  EXPECT_EQ(t.gateway.Get("/healthz").status, 200);
  EXPECT_TRUE(t.gateway.running());
}

TEST(Https, EveryLimitHoldsOverTlsAndOldProtocolsAreRefused) {
  TlsGateway t;
  std::string why;
  ASSERT_TRUE(t.gateway.Start(why)) << why;
  const std::string trust = "--cacert " + t.ca.certificate + " -o /dev/null -w '%{http_code}' ";
  const std::string big_header(20 * 1024, 'h');
  const std::string connect = "openssl s_client -quiet -CAfile " + t.ca.certificate + " -connect " +
                              t.address + ":" + std::to_string(t.gateway.http_port());
  const struct {
    const char* what;
    std::string command;
    int status;
    std::string says;
  } cases[] = {
      {"a header over the limit",
       "curl -sS " + trust + "-H 'X-Big: " + big_header + "' " + t.https("/healthz"), 0, "431"},
      {"a body over the limit",
       "head -c 100000 /dev/zero | curl -sS " + trust + "-X PUT --data-binary @- " +
           t.https("/api/cameras/cam0/settings"),
       0, "413"},
      // Half a request, then nothing until the request time-out.
      {"a request that does not come in time",
       "(printf 'GET /healthz HTTP/1.1\\r\\nHost: x\\r\\n'; sleep 4) | timeout 10 " + connect, -2,
       "408"},
      {"TLS 1.1", "curl -sS " + trust + "--tlsv1.1 --tls-max 1.1 " + t.https("/healthz"),
       kCurlTlsFailed, ""},
      {"TLS 1.2 with a suite without AEAD",
       "curl -sS " + trust + "--tlsv1.2 --tls-max 1.2 --ciphers ECDHE-ECDSA-AES128-SHA " +
           t.https("/healthz"),
       kCurlTlsFailed, ""},
      {"TLS 1.2 with ECDHE and AES-GCM",
       "curl -sS " + trust + "--tlsv1.2 --tls-max 1.2 --ciphers ECDHE-ECDSA-AES128-GCM-SHA256 " +
           t.https("/healthz"),
       0, "200"},
  };
  for (const auto& c : cases) {
    const CommandOutput out = RunCommand(c.command + " 2>&1");
    if (c.status >= 0) {
      EXPECT_EQ(out.status, c.status) << c.what << ": " << out.text;
    }
    EXPECT_NE(out.text.find(c.says), std::string::npos) << c.what << ": " << out.text;
  }
  // Over the per-address limit: the refusal comes over TLS too.
  std::vector<std::unique_ptr<RawHttpConnection>> held;
  for (int i = 0; i < 4; ++i)
    held.push_back(std::make_unique<RawHttpConnection>(t.address, t.gateway.http_port()));
  const CommandOutput full = RunCommand("curl -sS " + trust + t.https("/api/cameras") + " 2>&1");
  EXPECT_EQ(full.text, "503");
  held.clear();
  EXPECT_EQ(t.gateway.Get("/healthz").status, 200);
}

TEST(Rtsps, TheCamerasPlayOverTlsWithTheSameAccountsBesidePlainRtsp) {
  TlsGateway t("  users: [{user: viewer, password: view-secret}]\n");
  std::string why;
  ASSERT_TRUE(t.gateway.Start(why)) << why;
  ASSERT_TRUE(t.gateway.WaitForStreaming(1, 20s)) << t.gateway.Log();

  const Received probed = Probe(t.rtsps("viewer:view-secret@", "cam0"), "tcp", 2);
  EXPECT_NE(probed.codecs.find("mpeg4"), std::string::npos) << probed.raw;
  EXPECT_NE(probed.codecs.find("pcm_alaw"), std::string::npos) << probed.raw;
  EXPECT_GT(probed.video, 10) << probed.raw;
  const Received refused = Probe(t.rtsps("", "cam0"), "tcp", 1);
  EXPECT_EQ(refused.video, 0);
  EXPECT_NE(refused.raw.find("401"), std::string::npos) << refused.raw;

  // rtspsrc checks the certificate: with the CA it plays, without it not.
  EXPECT_EQ(RtspsFailure(t.rtsps("", "cam0"), t.ca.certificate, "viewer", "view-secret"), "");
  EXPECT_NE(RtspsFailure(t.rtsps("", "cam0"), "", "viewer", "view-secret"), "");

  // Plain RTSP is where it was.
  const Received plain = Probe("rtsp://viewer:view-secret@" + t.address + ":" +
                                   std::to_string(t.gateway.rtsp_port()) + "/cam0",
                               "tcp", 1);
  EXPECT_NE(plain.codecs.find("mpeg4"), std::string::npos) << plain.raw;
}

TEST(Tls, SighupReadsTheCertificateAgainForTheConnectionsThatFollow) {
  TlsGateway t;
  std::string why;
  ASSERT_TRUE(t.gateway.Start(why)) << why;
  ASSERT_TRUE(t.gateway.WaitForStreaming(1, 20s)) << t.gateway.Log();
  // A renewal in place, by another CA to tell them apart.
  const TestCa renewed = kit::test::MakeTestCa(t.ca.dir + "/renewed");
  const TestCertificate next = kit::test::IssueTestCertificate(renewed, "server", t.address);
  ASSERT_EQ(RunCommand("cp " + next.certificate + " " + t.server.certificate + " && cp " +
                       next.key + " " + t.server.key)
                .status,
            0);
  t.gateway.Signal(SIGHUP);
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (t.gateway.Log().find("read again") == std::string::npos &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(100ms);
  EXPECT_EQ(t.Curl("--cacert " + renewed.certificate + " " + t.https("/healthz")).status, 0)
      << t.gateway.Log();
  EXPECT_EQ(t.Curl("--cacert " + t.ca.certificate + " " + t.https("/healthz")).status,
            kCurlUntrusted);
  EXPECT_EQ(RtspsFailure(t.rtsps("", "cam0"), renewed.certificate), "");
  EXPECT_NE(RtspsFailure(t.rtsps("", "cam0"), t.ca.certificate), "");
}

TEST(Tls, CheckConfigNamesTheFileAndWhyForEveryFileThatCannotServe) {
  const std::string dir = kit::test::scratch_dir() + "/tls-check";
  const TestCa ca = kit::test::MakeTestCa(dir);
  const TestCertificate good = kit::test::IssueTestCertificate(ca, "good", "127.0.0.1");
  const TestCertificate other = kit::test::IssueTestCertificate(ca, "other", "127.0.0.1");
  const std::string garbage = WriteScratchFile("garbage.pem", "not a certificate\n");
  const std::string encrypted = dir + "/encrypted.key";
  ASSERT_EQ(
      RunCommand("openssl pkey -in " + good.key + " -aes256 -passout pass:secret -out " + encrypted)
          .status,
      0);
  const std::string shared_key = dir + "/shared.key";
  ASSERT_EQ(RunCommand("cp " + good.key + " " + shared_key + " && chmod 644 " + shared_key).status,
            0);
  const struct {
    const char* what;
    std::string certificate;
    std::string key;
    std::string says;
  } cases[] = {
      {"no certificate file", dir + "/missing.pem", good.key,
       ".tls.certificate: cannot read " + dir + "/missing.pem: No such file"},
      {"no key file", good.certificate, dir + "/missing.key",
       ".tls.key: cannot read " + dir + "/missing.key: No such file"},
      {"a directory", dir, good.key, ".tls.certificate: cannot read " + dir + ": not a regular"},
      {"not PEM", garbage, good.key, ".tls.certificate: " + garbage + " holds no PEM certificate"},
      {"a certificate as the key", good.certificate, good.certificate,
       ".tls.key: " + good.certificate + " holds no unencrypted PEM private key"},
      {"an encrypted key", good.certificate, encrypted,
       ".tls.key: " + encrypted + " holds no unencrypted PEM private key"},
      {"another certificate's key", good.certificate, other.key,
       ".tls.key: " + other.key + " is not the key of the certificate in " + good.certificate},
      {"a key every user may read", good.certificate, shared_key,
       ".tls.key: every user may read " + shared_key},
      {"good files", good.certificate, good.key, ": ok, 0 cameras"},
  };
  for (const char* section : {"http", "rtsp"}) {
    for (const auto& c : cases) {
      const std::string config =
          WriteScratchFile(std::string("check-") + section + ".yaml",
                           std::string(section) + ":\n  tls:\n    certificate: " + c.certificate +
                               "\n    key: " + c.key + "\ncameras: []\n");
      const CommandOutput out =
          RunCommand(std::string(VSGATE_PATH) + " --check-config " + config + " 2>&1");
      const bool ok =
          c.says.rfind(": ok", 0) == 0 || c.says.find("every user") != std::string::npos;
      EXPECT_EQ(out.status, ok ? 0 : 1) << section << ", " << c.what << ": " << out.text;
      const std::string says = c.says.front() == '.' ? section + c.says : c.says;
      EXPECT_NE(out.text.find(says), std::string::npos)
          << section << ", " << c.what << ": " << out.text;
      // The key's bytes never show.
      EXPECT_EQ(out.text.find("PRIVATE KEY"), std::string::npos) << out.text;
    }
  }
}

}  // namespace
}  // namespace kit::gateway::test
