/*
 * Turns a raw event-channel line into a classified record, and that record into JSON. The first
 * word picks a rule from a fixed table; the rule decides the kind, whether the line is internal
 * and whether a number and a level are read after it. An unknown first word is no error: it
 * becomes the kind itself, in lower case. Nothing is kept between calls, so the caller supplies
 * the time and the sequence number.
 */
#include "mqtt/event_message.h"

#include <cctype>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

namespace kit::gateway::mqtt {
namespace {

// What the first word of a line tells, and the JSON name of the number after it.
struct LineRule {
  std::string_view word;
  std::string_view kind;
  std::string_view number_field;
  bool internal;
};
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

// Takes the next word off the front of `rest`, which shrinks with each call; a run of spaces
// counts as one gap, and an empty result means nothing is left.
std::string_view NextWord(std::string_view& rest) {
  const size_t start = rest.find_first_not_of(' ');
  if (start == std::string_view::npos) return rest = {};
  const size_t end = rest.find(' ', start);
  const std::string_view word =
      rest.substr(start, end == std::string_view::npos ? end : end - start);
  rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  return word;
}

std::optional<int> Number(std::string_view word) {
  // At most six digits keep the value at 999999 or below, so the sum cannot overflow an int.
  if (word.empty() || word.size() > 6) return std::nullopt;
  int value = 0;
  for (char c : word) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Only `a` is upper-cased, so `b` must already be in capitals, as the words in both tables are.
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != b[i]) return false;
  return true;
}

const LineRule* RuleOf(std::string_view word) {
  for (const auto& rule : kLineRules)
    if (EqualsNoCase(word, rule.word)) return &rule;
  return nullptr;
}

}  // namespace

EventLine ClassifyEventLine(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  EventLine event;
  event.text = std::string(line);
  std::string_view rest = line;
  const std::string_view word = NextWord(rest);
  const LineRule* rule = RuleOf(word);
  if (!rule) {
    for (char c : word)
      event.kind += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return event;
  }
  event.kind = std::string(rule->kind);
  event.internal = rule->internal;
  if (!rule->number_field.empty()) {
    // The view stays valid after the call because it points at the static rule table's text, not
    // at `line`.
    event.number_name = rule->number_field;
    event.number = Number(NextWord(rest));
    const std::string_view level = NextWord(rest);
    for (const auto& l : kLevels)
      if (EqualsNoCase(level, l.word)) event.level = l.on;
  }
  return event;
}

std::string EventJson(const EventLine& event, std::chrono::system_clock::time_point time,
                      uint64_t seq) {
  nlohmann::json json = {{"time", Iso8601Millis(time)}, {"line", event.text}, {"kind", event.kind}};
  if (event.number) json[std::string(event.number_name)] = *event.number;
  if (event.level) json["state"] = *event.level ? "ON" : "OFF";
  json["seq"] = seq;
  // Bytes that are not valid UTF-8 become replacement characters; the default handler would throw
  // on them.
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string Iso8601Millis(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto since = time.time_since_epoch();
  // Rounding down keeps the milliseconds non-negative for times before 1970: -0.25 s gives second
  // -1 and 750 ms.
  const auto secs = floor<seconds>(since);
  const auto millis = duration_cast<milliseconds>(since - secs).count();
  const std::time_t t = secs.count();
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(millis));
  return text;
}

}  // namespace kit::gateway::mqtt
