#pragma once
// Reading one YAML section with line-numbered errors. Every part of vsgate
// parses its own section (and its own keys of each camera) with these, so
// that `vsgate --check-config` explains every mistake the same way:
//   FILE:LINE:COLUMN: message
#include <yaml-cpp/yaml.h>

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

namespace kit::gateway {

class ConfigError : public std::runtime_error {
 public:
  // At a node's position (lines and columns counted from 1).
  ConfigError(const YAML::Node& at, const std::string& message);
  ConfigError(int line, int column, const std::string& message);

  int line() const { return line_; }
  int column() const { return column_; }
  // "FILE:LINE:COLUMN: message" (no position when none is known).
  std::string Describe(const std::string& file) const;

 private:
  int line_;
  int column_;
};

// Refuses any key of the mapping `node` that is not in `allowed`.
void CheckKeys(const YAML::Node& node, std::initializer_list<const char*> allowed,
               const std::string& what);
void CheckKeys(const YAML::Node& node, const std::vector<std::string>& allowed,
               const std::string& what);
// Refuses a node that is neither absent nor a mapping.
void RequireMap(const YAML::Node& node, const std::string& what);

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

// A secret given either inline (`key`) or as a file (`key_file`, whose first
// line is the secret). Both at once is an error; neither gives `fallback`.
std::string ReadSecret(const YAML::Node& node, const char* key, const char* file_key,
                       const std::string& fallback);

}  // namespace kit::gateway
