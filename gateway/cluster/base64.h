#pragma once
// Base64 (RFC 4648, with padding), as etcd's JSON gateway carries bytes.
#include <optional>
#include <string>
#include <string_view>

namespace kit::gateway::cluster {

std::string Base64Encode(std::string_view bytes);
// nullopt for text that is not base64.
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace kit::gateway::cluster
