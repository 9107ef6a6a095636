#pragma once
// The Authorization header against the configured bearer tokens and basic
// users, compared in constant time.
#include <string>

#include "core/config.h"

namespace kit::gateway {

bool AuthorizationAdmits(const std::string& header, const HttpConfig& config);

std::string Base64Decode(const std::string& text, bool& ok);
bool SameSecret(const std::string& a, const std::string& b);

}  // namespace kit::gateway
