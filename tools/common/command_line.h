#pragma once
// Option parsing shared by the tools: long options with values, switches,
// positional words, and the server credentials, which come from options or
// from the environment (VS_USER, VS_PASSWORD) and are never echoed.
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kit::tools {

struct OptionSpec {
  const char* name;   // "--seconds"
  const char* value;  // "N", or null for a switch
  const char* help;
};

class CommandLine {
 public:
  // Parses argv against `specs` (the credential options are always known).
  // False with `error` set on an unknown option or a missing value.
  bool Parse(int argc, char** argv, const std::vector<OptionSpec>& specs, std::string& error);

  bool has(const std::string& name) const { return values_.count(name) != 0; }
  std::string value(const std::string& name, const std::string& fallback = "") const;
  // A whole number within [lo, hi]; nullopt (and `error`) when it is not.
  std::optional<long> number(const std::string& name, long fallback, long lo, long hi,
                             std::string& error) const;
  const std::vector<std::string>& words() const { return words_; }

  // --user / VS_USER, else "admin"; --password / --password-file (first
  // line of the file) / VS_PASSWORD, else "admin": the account the device
  // comes with and the simulated server's default.
  std::string user() const;
  std::string password() const;
  // False with `error` set when --password-file cannot be read; tools check
  // it before they connect.
  bool CheckPassword(std::string& error) const;

 private:
  std::map<std::string, std::string> values_;
  std::vector<std::string> words_;
};

// The credential options every tool takes, for its --help page.
const std::vector<OptionSpec>& CredentialOptions();
// One help line per option: "  --name VALUE   text".
std::string OptionHelp(const std::vector<OptionSpec>& specs);

// "vsctl 1.0.0 (video server client kit)" for --version.
std::string VersionLine(const char* program);

// The hint that follows every usage error.
std::string TryHelp(const char* program);

}  // namespace kit::tools
