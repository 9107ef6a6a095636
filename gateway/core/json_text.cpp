/*
 * Depth is measured by a flat scan that allocates nothing and checks no grammar, and only text
 * within the limit goes on to nlohmann::json. Whether the text is JSON at all is left to that
 * parser.
 */
#include "core/json_text.h"

namespace kit::gateway {

std::size_t JsonNesting(std::string_view text, std::size_t stop_at) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{':
        if (++depth > deepest) deepest = depth;
        // ParseJsonText passes max_depth + 1, so with 64 the scan ends at the 65th open bracket.
        if (deepest >= stop_at) return deepest;
        break;
      case ']':
      case '}':
        // Without the test a stray closing bracket would wrap the unsigned depth.
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return deepest;
}

bool ParseJsonText(std::string_view text, nlohmann::json& out, std::string& why,
                   std::size_t max_depth) {
  if (JsonNesting(text, max_depth + 1) > max_depth) {
    why = "JSON nested deeper than " + std::to_string(max_depth) + " levels";
    return false;
  }
  try {
    out = nlohmann::json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception&) {
    why = "not JSON";
    return false;
  }
  return true;
}

}  // namespace kit::gateway
