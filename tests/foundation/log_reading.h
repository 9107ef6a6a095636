#pragma once
// Reading back what the library wrote to files in the scratch directory.
#include <fstream>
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
  static const char kShape[] = "<9999/99/99 99:99:99> ";  // 9: any digit
  const size_t prefix = sizeof kShape - 1;
  if (line.size() < prefix) return false;
  for (size_t i = 0; i < prefix; ++i) {
    const bool digit = line[i] >= '0' && line[i] <= '9';
    if (kShape[i] == '9' ? !digit : line[i] != kShape[i]) return false;
  }
  return line.compare(prefix, std::string::npos, text) == 0;
}

inline void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

}  // namespace foundation_test
