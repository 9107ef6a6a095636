#include "http/tls_context.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "core/config_reader.h"
#include "core/log.h"

namespace kit::gateway {
namespace {

namespace ssl = boost::asio::ssl;

// TLS 1.2's suites with forward secrecy and authenticated encryption;
// TLS 1.3's are OpenSSL's own, all of them such.
constexpr const char* kTls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

YAML::Node At(const TlsFiles& files, const char* key) {
  const YAML::Node node = files.node.IsDefined() ? files.node[key] : YAML::Node();
  return node.IsDefined() ? node : files.node;
}

ConfigError Mistake(const TlsFiles& files, const char* key, const std::string& what,
                    const std::string& why) {
  const YAML::Node at = At(files, key);
  const std::string text = what + "." + key + ": " + why;
  if (!at.IsDefined()) return ConfigError(0, 0, text);
  return ConfigError(at, text);
}

// Why `path` cannot be opened, or "".
std::string Unreadable(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (in) {
    struct stat info {};
    if (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) return "not a regular file";
    return "";
  }
  return std::strerror(errno);
}

// OpenSSL's first reason for the last failure, when it says more than that
// PEM reading failed (never the data it read).
std::string OpenSslReason() {
  const unsigned long code = ERR_peek_error();
  ERR_clear_error();
  const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
  if (reason == nullptr || std::strcmp(reason, "PEM lib") == 0 ||
      std::strcmp(reason, "no start line") == 0)
    return "";
  return std::string(" (") + reason + ")";
}

// The private key of `path`; null when it holds none or only an encrypted
// one (no pass phrase is asked for).
EVP_PKEY* ReadKey(const std::string& path) {
  BIO* bio = BIO_new_file(path.c_str(), "r");
  if (bio == nullptr) return nullptr;
  EVP_PKEY* key = PEM_read_bio_PrivateKey(
      bio, nullptr, [](char*, int, int, void*) { return 0; }, nullptr);
  BIO_free(bio);
  return key;
}

void Check(const TlsFiles& files, const char* key, const std::string& path,
           const std::string& what) {
  if (const std::string why = Unreadable(path); !why.empty())
    throw Mistake(files, key, what, "cannot read " + path + ": " + why);
}

}  // namespace

std::shared_ptr<ssl::context> MakeServerTlsContext(const TlsFiles& files, const std::string& what) {
  auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
  SSL_CTX* native = context->native_handle();
  context->set_options(ssl::context::default_workarounds | ssl::context::no_compression |
                       ssl::context::no_sslv2 | ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                       ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
  SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
  SSL_CTX_set_options(native, SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_RENEGOTIATION);
  SSL_CTX_set_cipher_list(native, kTls12Ciphers);
  // An encrypted key would make OpenSSL ask on the terminal.
  context->set_password_callback([](std::size_t, ssl::context::password_purpose) { return ""; });
  ERR_clear_error();

  Check(files, "certificate", files.certificate, what);
  boost::system::error_code ec;
  context->use_certificate_chain_file(files.certificate, ec);
  if (ec)
    throw Mistake(files, "certificate", what,
                  files.certificate + " holds no PEM certificate" + OpenSslReason());
  Check(files, "key", files.key, what);
  EVP_PKEY* key = ReadKey(files.key);
  if (key == nullptr)
    throw Mistake(files, "key", what, files.key + " holds no unencrypted PEM private key");
  const bool taken = SSL_CTX_use_PrivateKey(native, key) == 1;
  EVP_PKEY_free(key);
  if (!taken || SSL_CTX_check_private_key(native) != 1) {
    ERR_clear_error();
    throw Mistake(files, "key", what,
                  files.key + " is not the key of the certificate in " + files.certificate);
  }
  if (!files.ca.empty()) {
    Check(files, "ca", files.ca, what);
    context->load_verify_file(files.ca, ec);
    if (ec)
      throw Mistake(files, "ca", what, files.ca + " holds no PEM certificate" + OpenSslReason());
  }
  return context;
}

void CheckTlsFiles(const TlsFiles& files, const std::string& what) {
  if (!files.enabled()) return;
  MakeServerTlsContext(files, what);
  // ssh refuses such a key; a server that would not start is worse here
  // (containers mount keys as they come): it is said, not refused. A group
  // (Debian's ssl-cert) is the usual way to share a key with a service.
  struct stat info {};
  if (stat(files.key.c_str(), &info) == 0 && (info.st_mode & S_IRWXO) != 0)
    LogWarning("tls", what + ".key: every user may read " + files.key + " (chmod o-rwx it)");
}

}  // namespace kit::gateway
