/*
 * Turns YAML nodes into checked C++ values, and whatever does not fit into errors that carry a
 * position. The typed readers fetch their value through ScalarAt, which settles absence and shape,
 * so each adds only its own conversion and range check. A failure leaves as a ConfigError; a
 * caller that wants to go on wraps the reading in ConfigMistakes::Try and ends with ThrowIfAny,
 * which throws everything noted as one error. A node that is not a mapping counts as having no
 * keys here, so RequireMap has to be called for that to be reported.
 */
#include "core/config_reader.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

#include "host/type_catalog.h"

namespace kit::gateway {

ConfigError::ConfigError(const YAML::Node& at, const std::string& message)
    : ConfigError(at.IsDefined() ? at.Mark().line + 1 : 0,
                  at.IsDefined() ? at.Mark().column + 1 : 0, message) {}

ConfigError::ConfigError(int line, int column, const std::string& message)
    : ConfigError(std::vector<ConfigMistake>{{line, column, message}}) {}

// The base class is initialised before the member, so the first message is copied out before the
// vector is moved. An empty vector makes at(0) throw std::out_of_range instead of building an
// error without a mistake.
ConfigError::ConfigError(std::vector<ConfigMistake> mistakes)
    : std::runtime_error(mistakes.at(0).message), mistakes_(std::move(mistakes)) {}

std::string ConfigError::Describe(const std::string& file) const {
  std::string text;
  for (size_t i = 0; i < mistakes_.size() && i < kShownMistakes; ++i) {
    const ConfigMistake& m = mistakes_[i];
    if (!text.empty()) text += '\n';
    text += file + ":";
    if (m.line > 0) text += std::to_string(m.line) + ":" + std::to_string(m.column) + ":";
    text += " " + m.message;
  }
  // With 23 mistakes the loop prints 20 lines and this adds "and 3 more mistakes".
  if (mistakes_.size() > kShownMistakes)
    text += "\n" + file + ": and " + std::to_string(mistakes_.size() - kShownMistakes) +
            " more mistakes";
  return text;
}

// Only ConfigError is caught; any other exception passes through to the caller. What `read` stored
// before it threw stays as it is.
bool ConfigMistakes::Try(const std::function<void()>& read) {
  try {
    read();
    return true;
  } catch (const ConfigError& e) {
    Add(e);
    return false;
  }
}

// Takes over each mistake the error holds, so one from CheckKeys with three unknown keys adds
// three entries, not one nested error.
void ConfigMistakes::Add(const ConfigError& error) {
  mistakes_.insert(mistakes_.end(), error.mistakes().begin(), error.mistakes().end());
}

void ConfigMistakes::ThrowIfAny() const {
  if (mistakes_.empty()) return;
  std::vector<ConfigMistake> sorted = mistakes_;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const ConfigMistake& a, const ConfigMistake& b) {
                     return a.line != b.line ? a.line < b.line : a.column < b.column;
                   });
  throw ConfigError(std::move(sorted));
}

void CheckKeys(const YAML::Node& node, const std::vector<std::string>& allowed,
               const std::string& what) {
  // An absent, empty or wrongly shaped section passes silently: its shape is RequireMap's concern.
  if (!node.IsDefined() || !node.IsMap()) return;
  ConfigMistakes mistakes;
  for (const auto& entry : node) {
    const std::string key = entry.first.Scalar();
    if (std::find(allowed.begin(), allowed.end(), key) != allowed.end()) continue;
    const std::string meant = host::NearestName(key, allowed);
    mistakes.Add(
        ConfigError(entry.first, "unknown key \"" + key + "\" in " + what +
                                     (meant.empty() ? "" : " (did you mean \"" + meant + "\"?)")));
  }
  mistakes.ThrowIfAny();
}

void CheckKeys(const YAML::Node& node, std::initializer_list<const char*> allowed,
               const std::string& what) {
  CheckKeys(node, std::vector<std::string>(allowed.begin(), allowed.end()), what);
}

// A section written as a bare `http:` parses as null and is let through, like an absent one; the
// readers then give their fallbacks.
void RequireMap(const YAML::Node& node, const std::string& what) {
  if (node.IsDefined() && !node.IsNull() && !node.IsMap())
    throw ConfigError(node, what + " must be a mapping");
}

namespace {

// A secret file holds one short line; anything else (a device, a FIFO, a
// huge file) is a mistake that must not hang or fill the memory.
constexpr std::size_t kLongestSecretFile = 4096;

// Under systemd's LoadCredential= a secret is handed over in the service's
// credentials folder, readable by its dynamic user when the original is not:
// a relative name is looked up there when the folder is given.
std::string SecretFilePath(const std::string& name) {
  const char* credentials = std::getenv("CREDENTIALS_DIRECTORY");
  if (name.empty() || name.front() == '/' || credentials == nullptr || *credentials == '\0')
    return name;
  return std::string(credentials) + "/" + name;
}

std::string ReadFirstLine(const YAML::Node& at) {
  const std::string path = SecretFilePath(at.Scalar());
  struct stat info {};
  // The type is checked before opening because merely opening a device can have effects. stat
  // follows symbolic links, so a link to a regular file is accepted.
  if (stat(path.c_str(), &info) != 0)
    throw ConfigError(at, "cannot read \"" + path + "\": " + std::strerror(errno));
  if (!S_ISREG(info.st_mode)) throw ConfigError(at, "\"" + path + "\" is not a regular file");
  // Not blocking: the file could have become a FIFO since.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw ConfigError(at, "cannot read \"" + path + "\": " + std::strerror(errno));
  // The one byte beyond the limit tells a full file from one too long: 4096 bytes without a
  // newline pass, 4097 are refused. A longer file is still accepted when its first newline lies
  // within these 4097 bytes.
  std::string text(kLongestSecretFile + 1, '\0');
  std::size_t used = 0;
  // Asks again through the descriptor, since the path may name another file by now than the one
  // stat saw.
  bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  // read may return fewer bytes than asked for, so it is repeated until the buffer is full or
  // nothing more comes; a call interrupted by a signal is simply retried.
  while (regular && used < text.size()) {
    const ssize_t n = read(fd, text.data() + used, text.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    used += static_cast<std::size_t>(n);
  }
  // Closed ahead of the checks below, so that their exceptions cannot leak the descriptor.
  close(fd);
  if (!regular) throw ConfigError(at, "\"" + path + "\" is not a regular file");
  text.resize(used);
  const std::size_t end = text.find('\n');
  if (end == std::string::npos && used > kLongestSecretFile)
    throw ConfigError(at, "\"" + path + "\" is longer than " + std::to_string(kLongestSecretFile) +
                              " bytes: it holds the secret on its first line");
  if (used == 0) throw ConfigError(at, "\"" + path + "\" is empty");
  // Without a newline `end` is npos and substr takes the whole text. A file with Windows line
  // ends, "abc\r\n", gives "abc".
  std::string line = text.substr(0, end);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// The result is undefined, null or a scalar, never a list or mapping; callers test for the first
// two before using the value.
YAML::Node ScalarAt(const YAML::Node& node, const char* key) {
  // A missing key of a const node is an invalid node in yaml-cpp: every
  // question but IsDefined() throws on it.
  if (!node.IsDefined() || !node.IsMap()) return YAML::Node(YAML::NodeType::Undefined);
  YAML::Node value = node[key];
  if (value.IsDefined() && !value.IsNull() && !value.IsScalar())
    throw ConfigError(value, std::string("\"") + key + "\" must be a single value");
  return value;
}

}  // namespace

std::string ReadString(const YAML::Node& node, const char* key, const std::string& fallback) {
  const YAML::Node value = ScalarAt(node, key);
  // A key with nothing after it is null and takes the fallback, while a quoted empty string is a
  // scalar and is returned as such.
  if (!value.IsDefined() || value.IsNull()) return fallback;
  return value.Scalar();
}

// The bounds are inclusive and apply to the written value only; `fallback` is returned unchecked.
long ReadInteger(const YAML::Node& node, const char* key, long fallback, long lo, long hi) {
  const YAML::Node value = ScalarAt(node, key);
  if (!value.IsDefined() || value.IsNull()) return fallback;
  const std::string& text = value.Scalar();
  size_t used = 0;
  long number = 0;
  try {
    number = std::stol(text, &used, 10);
  } catch (const std::exception&) {
    used = 0;
  }
  // stol stops at the first character it cannot use, so the count must cover the whole text:
  // "8080x" uses 4 of 5 characters and is refused. A number too large for long throws in stol and
  // ends up here too, with `used` at 0. Base 10 reads "010" as ten.
  if (used == 0 || used != text.size())
    throw ConfigError(value,
                      std::string("\"") + key + "\" must be a whole number, not \"" + text + "\"");
  if (number < lo || number > hi)
    throw ConfigError(value, std::string("\"") + key + "\" must lie within " + std::to_string(lo) +
                                 ".." + std::to_string(hi));
  return number;
}

bool ReadBool(const YAML::Node& node, const char* key, bool fallback) {
  const YAML::Node value = ScalarAt(node, key);
  if (!value.IsDefined() || value.IsNull()) return fallback;
  bool result = false;
  // yaml-cpp's own conversion decides, so yes/no and on/off are accepted beside true/false.
  if (!YAML::convert<bool>::decode(value, result))
    throw ConfigError(value, std::string("\"") + key + "\" must be true or false");
  return result;
}

std::string ReadChoice(const YAML::Node& node, const char* key, const std::string& fallback,
                       std::initializer_list<const char*> choices) {
  return ReadChoice(node, key, fallback, std::vector<std::string>(choices.begin(), choices.end()));
}

// The fallback is matched like a written value, so it must itself be one of `choices`. The list
// for the message grows during the search and is complete once no choice has matched.
std::string ReadChoice(const YAML::Node& node, const char* key, const std::string& fallback,
                       const std::vector<std::string>& choices) {
  const std::string text = ReadString(node, key, fallback);
  std::string list;
  for (const std::string& choice : choices) {
    if (text == choice) return text;
    list += list.empty() ? "" : ", ";
    list += choice;
  }
  const std::string meant = host::NearestName(text, choices);
  throw ConfigError(node[key], std::string("\"") + key + "\" must be one of " + list +
                                   (meant.empty() ? "" : " (did you mean \"" + meant + "\"?)"));
}

void CheckNotFalseIpv4(const YAML::Node& at, const std::string& text, const std::string& what) {
  // A single other character, as in "cam1.lan", marks a host name and ends the check; an empty
  // text is left to the caller. "10.1.1" goes on to inet_pton, which wants all four numbers, and
  // is refused.
  if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return;
  in_addr address{};
  if (inet_pton(AF_INET, text.c_str(), &address) == 1) return;
  throw ConfigError(at,
                    what + " \"" + text +
                        "\" is not an IPv4 address: four numbers of 0 to 255 with dots between");
}

std::string ReadSecret(const YAML::Node& node, const char* key, const char* file_key,
                       const std::string& fallback) {
  const YAML::Node inline_value = ScalarAt(node, key);
  const YAML::Node file_value = ScalarAt(node, file_key);
  // A null counts as not given, so a blank `password:` beside a password_file is no conflict.
  const bool has_inline = inline_value.IsDefined() && !inline_value.IsNull();
  const bool has_file = file_value.IsDefined() && !file_value.IsNull();
  if (has_inline && has_file)
    throw ConfigError(file_value,
                      std::string("give either \"") + key + "\" or \"" + file_key + "\", not both");
  if (has_inline) return inline_value.Scalar();
  if (!has_file) return fallback;
  return ReadFirstLine(file_value);
}

// Walks the tree with its own stack instead of recursion, so deep nesting does not use up the call
// stack. The last item pushed is visited first, so mistakes are noted out of file order and rely
// on ThrowIfAny to sort them.
void RefuseDuplicateKeys(const YAML::Node& node, ConfigMistakes& mistakes) {
  // An alias names a node already walked: each mapping is looked at once,
  // by its place in the text, however often it is referred to.
  std::set<std::pair<int, int>> seen;
  std::vector<YAML::Node> pending = {node};
  while (!pending.empty()) {
    const YAML::Node current = pending.back();
    pending.pop_back();
    if (!current.IsDefined() || current.IsScalar() || current.IsNull()) continue;
    // The type belongs to the key so that a sequence and a mapping starting at the same offset are
    // not taken for one node. Skipping what was seen also ends the walk when an alias points back
    // to a node enclosing it.
    if (!seen.insert({current.Mark().pos, static_cast<int>(current.Type())}).second) continue;
    if (current.IsSequence()) {
      for (const auto& item : current) pending.push_back(item);
      continue;
    }
    std::set<std::string> keys;
    for (const auto& entry : current) {
      // A key given three times is noted twice, at its second and third place. The values of
      // repeated keys are still walked, so mistakes inside them are found as well.
      if (entry.first.IsScalar() && !keys.insert(entry.first.Scalar()).second)
        mistakes.Add(ConfigError(entry.first, "the key \"" + entry.first.Scalar() +
                                                  "\" is given twice in this mapping"));
      pending.push_back(entry.second);
    }
  }
}

}  // namespace kit::gateway
