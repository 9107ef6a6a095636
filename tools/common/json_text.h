#pragma once
// JSON text for the tools' --json output: a variant as a JSON value and a
// string quoted and escaped.
#include <string>

#include "host/variant.h"

namespace kit::tools {

// Numbers and booleans bare, text quoted, nothing as null.
std::string JsonValue(const host::Variant& value);
std::string JsonString(const std::string& text);

}  // namespace kit::tools
