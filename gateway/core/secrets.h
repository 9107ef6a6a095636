#pragma once
// Secrets as vsgate makes and compares them: random tokens from the
// kernel's source, and a comparison whose time does not tell where two
// texts differ.
#include <string>

namespace kit::gateway {

// 32 random bytes as hexadecimal text.
std::string RandomToken();
// Equal texts; every byte of the longer one is looked at, whatever matches.
bool SameSecret(const std::string& a, const std::string& b);

}  // namespace kit::gateway
