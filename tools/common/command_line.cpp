/*
 * Splits a program's arguments into plain words and named option values, then answers typed
 * questions about them. Parse must run first, since the other lookups read the values it stores.
 * The credentials come from an option, then an environment variable, then a built-in default, and
 * CheckPassword reports an unreadable password file that password() itself would pass over.
 */
#include "common/command_line.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace kit::tools {

namespace {

constexpr char kDefaultAccount[] = "admin";

bool ReadPasswordFile(const std::string& path, std::string& password) {
  std::error_code ignored;
  // On Linux a directory can be opened as a stream, so it has to be refused before the open.
  if (std::filesystem::is_directory(path, ignored)) return false;
  std::ifstream in(path);
  if (!in) return false;
  std::getline(in, password);
  if (!password.empty() && password.back() == '\r') password.pop_back();
  // An empty file sets only the fail state, so it counts as read and gives an empty password.
  return !in.bad();
}

}  // namespace

const std::vector<OptionSpec>& CredentialOptions() {
  static const std::vector<OptionSpec> specs = {
      {"--user", "NAME", "server user name (default: $VS_USER, else admin)"},
      {"--password", "TEXT",
       "server password (default: $VS_PASSWORD, else admin; prefer the variable, options show in ps)"},
      {"--password-file", "FILE", "read the password from the first line of FILE"},
  };
  return specs;
}

std::string OptionHelp(const std::vector<OptionSpec>& specs) {
  std::string out;
  for (const auto& s : specs) {
    std::string left = std::string("  ") + s.name + (s.value ? std::string(" ") + s.value : "");
    // The help text starts at column 26: "  --user NAME" has 13 characters and gets 13 spaces. A
    // left part of 26 or more gets two spaces instead.
    if (left.size() < 26)
      left.resize(26, ' ');
    else
      left += "  ";
    out += left + s.help + "\n";
  }
  return out;
}

bool CommandLine::Parse(int argc, char** argv, const std::vector<OptionSpec>& specs,
                        std::string& error) {
  // The program's own options are searched first, so they win over a credential option of the same
  // name.
  auto find = [&](const std::string& name) -> const OptionSpec* {
    for (const auto& s : specs)
      if (name == s.name) return &s;
    for (const auto& s : CredentialOptions())
      if (name == s.name) return &s;
    return nullptr;
  };
  bool only_words = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (!only_words && arg == "-h") arg = "--help";
    if (only_words || arg.size() < 3 || arg.compare(0, 2, "--") != 0) {
      words_.push_back(arg);
      continue;
    }
    if (arg == "--") {
      only_words = true;
      continue;
    }
    std::string value;
    bool inline_value = false;
    // Only the first equals sign splits, so --password=a=b gives the value a=b.
    if (const size_t eq = arg.find('='); eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg.resize(eq);
      inline_value = true;
    }
    const OptionSpec* option = find(arg);
    if (option == nullptr) {
      error = "unknown option " + arg;
      return false;
    }
    if (option->value != nullptr && !inline_value) {
      if (i + 1 >= argc) {
        error = arg + " needs a value (" + option->value + ")";
        return false;
      }
      // The next argument is taken as it stands, even if it begins with dashes.
      value = argv[++i];
    } else if (option->value == nullptr && inline_value) {
      error = arg + " takes no value";
      return false;
    }
    // A repeated option keeps its last value.
    values_[arg] = value;
  }
  return true;
}

std::string CommandLine::value(const std::string& name, const std::string& fallback) const {
  auto it = values_.find(name);
  return it == values_.end() ? fallback : it->second;
}

std::optional<long> CommandLine::number(const std::string& name, long fallback, long lo, long hi,
                                        std::string& error) const {
  auto it = values_.find(name);
  // The fallback is returned without a check against lo and hi.
  if (it == values_.end()) return fallback;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(it->second.c_str(), &end, 10);
  // The end pointer rejects trailing text such as 12x, and errno catches a number too large for
  // long.
  if (it->second.empty() || *end != '\0' || errno != 0 || v < lo || v > hi) {
    error = name + " wants a number from " + std::to_string(lo) + " to " + std::to_string(hi);
    return std::nullopt;
  }
  return v;
}

std::string CommandLine::user() const {
  if (has("--user")) return value("--user");
  // An empty variable counts as unset here, whereas password() accepts an empty one as the
  // password.
  if (const char* env = std::getenv("VS_USER"); env != nullptr && *env != '\0') return env;
  return kDefaultAccount;
}

std::string CommandLine::password() const {
  if (has("--password")) return value("--password");
  if (has("--password-file")) {
    std::string line;
    // The result is ignored, so an unreadable file yields an empty password; CheckPassword is the
    // call that reports it.
    ReadPasswordFile(value("--password-file"), line);
    return line;
  }
  if (const char* env = std::getenv("VS_PASSWORD"); env != nullptr) return env;
  return kDefaultAccount;
}

// The file is checked even when --password is also given and would take precedence.
bool CommandLine::CheckPassword(std::string& error) const {
  std::string ignored;
  if (!has("--password-file") || ReadPasswordFile(value("--password-file"), ignored)) return true;
  error = "--password-file: cannot read " + value("--password-file");
  return false;
}

std::string VersionLine(const char* program) {
  return std::string(program) + " " + KIT_VERSION + " (video server client kit)\n";
}

std::string TryHelp(const char* program) { return std::string("Try '") + program + " --help'.\n"; }

}  // namespace kit::tools
