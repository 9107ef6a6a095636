#pragma once
// Error lines for a terminal that a stream in trouble does not flood: one
// line per kind of error and second at most, the ones held back counted in
// the next line of that kind.
#include <chrono>
#include <map>
#include <string>

namespace kit::tools {

class ErrorLines {
 public:
  explicit ErrorLines(std::chrono::steady_clock::duration period = std::chrono::seconds(1))
      : period_(period) {}

  // The line to print for an error of kind `key` now, or empty while that
  // kind is held back.
  std::string Admit(int key, const std::string& text, std::chrono::steady_clock::time_point now);

 private:
  struct Kind {
    std::chrono::steady_clock::time_point last;
    long held = 0;
  };
  std::chrono::steady_clock::duration period_;
  std::map<int, Kind> kinds_;
};

}  // namespace kit::tools
