#pragma once
// JSON text for the tools' --json output: a variant as a JSON value and a
// string quoted and escaped.
#include <string>

#include "host/type_catalog.h"
#include "host/variant.h"

namespace kit::tools {

// Numbers and booleans bare, text quoted, nothing as null; with the value's
// type from the type library, an enumeration's value as its constant's name
// (as vsgate's API gives it), when it has one.
std::string JsonValue(const host::Variant& value, const host::ValueType* type = nullptr);
std::string JsonString(const std::string& text);

}  // namespace kit::tools
