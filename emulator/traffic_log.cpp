/*
 * Collects traffic records for tests to wait on and turns a record into a line of JSON. A record
 * given to Add is stamped, handed to the sink, then stored under the mutex, and the notify wakes
 * threads blocked in the waits. Queries return copies, so a result outlives a later Clear.
 * RecordToJson uses no log state and relies on the helpers above it for masking and escaping.
 */
#include "emulator/traffic_log.h"

#include <cctype>
#include <cstdio>
#include <ctime>

namespace emulator {

void TrafficLog::Add(Record record) {
  record.time = std::chrono::system_clock::now();
  // The sink runs outside the mutex, so concurrent Add calls can overlap in it and it must do its
  // own locking.
  if (sink_) sink_(record);
  // With keeping off nothing is stored or notified, so a wait runs to its timeout.
  if (!keep_) return;
  {
    std::lock_guard lock(mutex_);
    records_.push_back(std::move(record));
  }
  added_.notify_all();
}

std::vector<Record> TrafficLog::All() const {
  std::lock_guard lock(mutex_);
  return records_;
}

void TrafficLog::Clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

// The predicate runs with the mutex held, so it must not call back into this log.
std::optional<Record> TrafficLog::WaitFor(const std::function<bool(const Record&)>& match,
                                          std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // Counts the records already tested: after five misses, two new records cost two calls, for
  // indices 5 and 6.
  size_t seen = 0;
  // Fixed once, so wakeups for records that don't match cannot stretch the wait.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    for (; seen < records_.size(); ++seen)
      if (match(records_[seen])) return records_[seen];
    if (added_.wait_until(lock, deadline) == std::cv_status::timeout) {
      // A record may have arrived just as the time ran out, so the rest gets one last look.
      for (; seen < records_.size(); ++seen)
        if (match(records_[seen])) return records_[seen];
      return std::nullopt;
    }
    if (seen > records_.size()) seen = 0;  // cleared meanwhile
  }
}

bool TrafficLog::WaitForCount(const std::function<bool(const Record&)>& match, size_t count,
                              std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // Recounts from the start at each wakeup, so records removed by Clear no longer count.
  auto enough = [&] {
    size_t n = 0;
    for (const Record& r : records_)
      if (match(r) && ++n >= count) return true;
    return false;
  };
  return added_.wait_for(lock, timeout, enough);
}

namespace {

void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  // Unsigned matters: a negative char would print as eight hex digits and not fit esc.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c >= 0x7f) {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\u%04x", c);
          out += esc;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

// Login lines: the part after the colon. Command lines that set a password
// ("net set ftp password 1 secret"): the value after the word and its index.
std::string MaskPassword(const Record& record, std::string_view text) {
  if (record.kind == Kind::login) {
    size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::string(text);
    size_t end = text.find_first_of("\r\n", colon);
    std::string masked(text.substr(0, colon + 1));
    masked += "****";
    if (end != std::string_view::npos) masked += text.substr(end);
    return masked;
  }
  constexpr std::string_view kWord = " password ";
  size_t at = text.find(kWord);
  if (record.kind != Kind::line || !text.starts_with("net set ") || at == std::string_view::npos)
    return std::string(text);
  size_t value = at + kWord.size();
  // Skips a one-digit index: in "net set ftp password 1 secret" value moves from 21 to 23, giving
  // "net set ftp password 1 ****".
  if (value + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[value])) &&
      text[value + 1] == ' ')
    value += 2;
  size_t end = text.find_first_of("\r\n", value);
  std::string masked(text.substr(0, value));
  masked += "****";
  // Keeps the line ending, so the raw text still shows how the line was terminated.
  if (end != std::string_view::npos) masked += text.substr(end);
  return masked;
}

std::string Hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace

std::string RecordToJson(const Record& record) {
  auto since_epoch = record.time.time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char stamp[96];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(ms % 1000));
  std::string out = "{\"time\":\"";
  out += stamp;
  out += "\",\"channel\":\"";
  out += ChannelName(record.channel);
  out += "\",\"kind\":\"";
  out += KindName(record.kind);
  out += "\",\"connection\":" + std::to_string(record.connection);
  out += ",\"port\":" + std::to_string(record.port);
  out += ",\"peer\":";
  AppendJsonString(out, record.peer);
  if (record.kind == Kind::bytes) {
    out += ",\"hex\":\"" + Hex(record.raw) + "\"";
  } else {
    out += ",\"text\":";
    AppendJsonString(out, MaskPassword(record, record.text));
    out += ",\"raw\":";
    AppendJsonString(out, MaskPassword(record, record.raw));
  }
  out += '}';
  return out;
}

}  // namespace emulator
