#pragma once
// The TLS side of a server's certificate: its files opened as the servers
// open them, so that --check-config and a reload find what the server would.
//
//   auto context = MakeServerTlsContext(config.http.tls, "http.tls");
//
// Settings of every context made here: TLS 1.2 and 1.3 only, ECDHE with AEAD
// ciphers for TLS 1.2, the server's order of preference, no compression, no
// renegotiation. A key is never decrypted with a prompt: an encrypted key is
// refused. The key's bytes are never part of a message.
#include <boost/asio/ssl/context.hpp>
#include <memory>
#include <string>

#include "core/config.h"

namespace kit::gateway {

// The files of `files` (named `what` in messages, "http.tls"), opened and
// checked: readable, PEM, the key the certificate's. Throws ConfigError at
// the key's line, naming the file and why.
std::shared_ptr<boost::asio::ssl::context> MakeServerTlsContext(const TlsFiles& files,
                                                                const std::string& what);

// The same check alone (for --check-config and a reload), with a warning
// in the log for a key file that others than its owner may read.
void CheckTlsFiles(const TlsFiles& files, const std::string& what);

}  // namespace kit::gateway
