/*
 * Turns one text line of a device's event channel into an EventLine, reading it from left to
 * right. The line ending goes first, then the first word picks a rule from a small table or
 * becomes the kind itself, and the words after it are tried as a number and a level. One position,
 * `at`, moves through these steps, so their order matters. What does not parse leaves its field
 * unset; no line is refused.
 */
#include "camera/event_line.h"

#include <cctype>

namespace kit::gateway {
namespace {

// What the first word of a line tells, and the name of the number after it.
struct LineRule {
  std::string_view word;
  std::string_view kind;
  std::string_view number_name;
  bool internal;
};
// The words stand in upper case because EqualsNoCase folds only its first argument.
constexpr LineRule kLineRules[] = {
    {"MOTION", "motion", "region", false},
    {"GPIO", "gpio", "input", false},
    {"HEART", "heartbeat", {}, true},
};

struct Level {
  std::string_view word;
  bool on;
};
constexpr Level kLevels[] = {{"1", true},  {"ON", true},   {"HIGH", true},
                             {"0", false}, {"OFF", false}, {"LOW", false}};

// The largest number is thus 999999, which fits an int; a longer word leaves the number unset.
constexpr int kMostDigits = 6;

bool Is(std::string_view text, std::size_t at, int (*test)(int)) {
  return at < text.size() && test(static_cast<unsigned char>(text[at]));
}

bool EqualsNoCase(std::string_view a, std::string_view upper) {
  if (a.size() != upper.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != upper[i]) return false;
  return true;
}

const LineRule* RuleOf(std::string_view word) {
  for (const auto& rule : kLineRules)
    if (EqualsNoCase(word, rule.word)) return &rule;
  return nullptr;
}

std::string_view NextWord(std::string_view text, std::size_t& at) {
  while (at < text.size() && text[at] == ' ') ++at;
  const std::size_t start = at;
  while (at < text.size() && text[at] != ' ') ++at;
  return text.substr(start, at - start);
}

}  // namespace

EventLine ClassifyEventLine(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  EventLine event;
  event.text = std::string(line);
  // The first word: letters, digits and '_' after whatever comes before the
  // first letter (devices put control bytes in front now and then).
  std::size_t at = 0;
  while (at < line.size() && !Is(line, at, std::isalpha)) ++at;
  const std::size_t start = at;
  while (Is(line, at, std::isalnum) || (at < line.size() && line[at] == '_')) ++at;
  const std::string_view word = line.substr(start, at - start);

  if (const LineRule* rule = RuleOf(word)) {
    event.kind = std::string(rule->kind);
    // A view of a literal in the table, so it stays valid after `line` is gone.
    event.number_name = rule->number_name;
    event.internal = rule->internal;
  } else {
    for (char c : word)
      event.kind += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (event.kind.empty()) event.kind = "event";
  }

  const std::string_view number = NextWord(line, at);
  if (!number.empty() && number.size() <= kMostDigits) {
    int value = 0;
    bool digits = true;
    for (char c : number) {
      if (!std::isdigit(static_cast<unsigned char>(c))) digits = false;
      // Runs for non-digits too; the length limit keeps that sum within int as well, and `digits`
      // then discards it.
      value = value * 10 + (c - '0');
    }
    if (digits) event.number = value;
  }
  if (!event.number_name.empty()) {
    // In "GPIO 2 ON" `at` now stands behind the 2, so this word is ON; an unlisted word leaves the
    // level unset.
    const std::string_view level = NextWord(line, at);
    for (const auto& l : kLevels)
      if (EqualsNoCase(level, l.word)) event.level = l.on;
  }
  return event;
}

}  // namespace kit::gateway
