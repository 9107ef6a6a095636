#pragma once
// The Authorization header against the configured bearer tokens and basic
// users, compared in constant time.
#include <string>

#include "core/config.h"
#include "core/secrets.h"

namespace kit::gateway {

bool AuthorizationAdmits(const std::string& header, const HttpConfig& config);

std::string Base64Decode(const std::string& text, bool& ok);

}  // namespace kit::gateway
