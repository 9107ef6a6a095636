#pragma once
// Reading one YAML section with line-numbered errors. Every part of vsgate
// parses its own section (and its own keys of each camera) with these, so
// that `vsgate --check-config` explains every mistake the same way:
//   FILE:LINE:COLUMN: message
#include <yaml-cpp/yaml.h>

#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

namespace kit::gateway {

struct ConfigMistake {
  int line = 0;  // 0: no position known
  int column = 0;
  std::string message;
};

// One mistake, or several gathered by ConfigMistakes; what(), line() and
// column() are the first one's.
class ConfigError : public std::runtime_error {
 public:
  // At a node's position (lines and columns counted from 1).
  ConfigError(const YAML::Node& at, const std::string& message);
  ConfigError(int line, int column, const std::string& message);
  // Several at once, in the file's order (at least one).
  explicit ConfigError(std::vector<ConfigMistake> mistakes);

  int line() const { return mistakes_.front().line; }
  int column() const { return mistakes_.front().column; }
  const std::vector<ConfigMistake>& mistakes() const { return mistakes_; }
  // "FILE:LINE:COLUMN: message" (no position when none is known), one line
  // per mistake up to kShownMistakes, then how many more there are.
  std::string Describe(const std::string& file) const;

  static constexpr size_t kShownMistakes = 20;

 private:
  std::vector<ConfigMistake> mistakes_;
};

// Reading that goes on past a mistake, so that one check explains them all:
// each independent piece of reading runs in Try, which notes the ConfigError
// it throws.
class ConfigMistakes {
 public:
  // True when `read` threw no ConfigError.
  bool Try(const std::function<void()>& read);
  void Add(const ConfigError& error);
  bool empty() const { return mistakes_.empty(); }
  // One ConfigError with every mistake noted, sorted by position; nothing
  // when there is none.
  void ThrowIfAny() const;

 private:
  std::vector<ConfigMistake> mistakes_;
};

// Refuses every key of the mapping `node` that is not in `allowed` (one
// mistake each, with the allowed key it most likely meant).
void CheckKeys(const YAML::Node& node, std::initializer_list<const char*> allowed,
               const std::string& what);
void CheckKeys(const YAML::Node& node, const std::vector<std::string>& allowed,
               const std::string& what);
// Refuses a node that is neither absent nor a mapping.
void RequireMap(const YAML::Node& node, const std::string& what);

// Notes every key given a second time in a mapping anywhere below `node`,
// at that second one (the parser itself keeps both and answers with the
// first).
void RefuseDuplicateKeys(const YAML::Node& node, ConfigMistakes& mistakes);

// Careful: a missing key of a const node is an invalid node in yaml-cpp,
// on which everything but IsDefined() throws; these readers check it first.
//
// Typed values of `node[key]`: the fallback when the key is absent, a
// ConfigError at the value when it does not fit.
std::string ReadString(const YAML::Node& node, const char* key, const std::string& fallback);
long ReadInteger(const YAML::Node& node, const char* key, long fallback, long lo, long hi);
bool ReadBool(const YAML::Node& node, const char* key, bool fallback);
// One of `choices`, spelled exactly.
std::string ReadChoice(const YAML::Node& node, const char* key, const std::string& fallback,
                       std::initializer_list<const char*> choices);
std::string ReadChoice(const YAML::Node& node, const char* key, const std::string& fallback,
                       const std::vector<std::string>& choices);

// Throws when `text`, the value of `at`, has the form of an IPv4 address
// (digits and dots only) without being one ("999.1.1.1", "10.1.1"): such a
// value would go to the name resolver. Host names stay allowed.
void CheckNotFalseIpv4(const YAML::Node& at, const std::string& text, const std::string& what);

// A secret given either inline (`key`) or as a file (`key_file`, whose first
// line is the secret: a regular file of at most 4 KiB up to that line's
// end). Both at once is an error; neither gives `fallback`. A relative file
// name is read from $CREDENTIALS_DIRECTORY when that is set.
std::string ReadSecret(const YAML::Node& node, const char* key, const char* file_key,
                       const std::string& fallback);

}  // namespace kit::gateway
