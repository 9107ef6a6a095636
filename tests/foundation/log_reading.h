#pragma once
// Reading back what the library wrote to files in the scratch directory.
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace foundation_test {

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A stamped line "<date time> text" in the default year-first date order.
inline bool IsStamped(const std::string& line, const std::string& text) {
  static const std::regex stamp(R"(<\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}> )");
  std::smatch match;
  return std::regex_search(line, match, stamp) && match.position(0) == 0 &&
         line.substr(static_cast<size_t>(match.length(0))) == text;
}

inline void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

}  // namespace foundation_test
