#pragma once
// The brace form of a GUID, "{8695C111-9FB8-4C80-B27C-021064F9FFF3}", in
// 8-bit text (registry keys, type library descriptions, logs).
#include <string>
#include <string_view>

#include "vistrel_com.h"

namespace kit::platform {

constexpr std::size_t kGuidTextLength = 38;

// Upper-case hex digits, as the registry writes them.
std::string FormatGuid(const GUID& guid);
// Accepts exactly the brace form, hex digits in either case.
bool ParseGuid(std::string_view text, GUID* guid);

}  // namespace kit::platform
