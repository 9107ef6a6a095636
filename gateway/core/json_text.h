#pragma once
// JSON read from outside (HTTP bodies, MQTT commands, files): nesting is
// bounded before the parser sees the text, so that no input's depth becomes
// the depth of a recursion or of a tree torn down recursively.
//
//   nlohmann::json value;
//   std::string why;
//   if (!ParseJsonText(body, value, why)) return Refuse(why);
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kit::gateway {

// Deeper than any document of ours; far below what a stack could hold.
constexpr std::size_t kJsonMaxDepth = 64;

// The deepest nesting of arrays and objects in `text` (strings skipped),
// counting at most up to `stop_at`.
std::size_t JsonNesting(std::string_view text, std::size_t stop_at);

// `text` as JSON into `out`; false with `why` ("not JSON", "JSON nested
// deeper than 64 levels") when it is not, `out` then unchanged.
bool ParseJsonText(std::string_view text, nlohmann::json& out, std::string& why,
                   std::size_t max_depth = kJsonMaxDepth);

}  // namespace kit::gateway
