#pragma once
// What the Stravo tests share: the library's load-time objects for each
// test (in its scratch directory), short time-outs, the exception log and
// the trace.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "interface/core_api.h"
#include "network/timeouts.h"

namespace stravo_test {

// The product's waits, cut down so that every case takes well under a
// second.
inline stravo::NetworkTimeouts FastTimeouts() {
  stravo::NetworkTimeouts timeouts;
  timeouts.reply_ms = 300;
  timeouts.idle_ms = 3000;
  timeouts.stream_description_ms = 400;
  timeouts.stream_error_pause_ms = 10;
  timeouts.beep_ms = 1;
  return timeouts;
}

inline std::string ExceptionLogText() {
  std::ifstream log("ExceptionLog.txt");
  std::stringstream text;
  text << log.rdbuf();
  return text.str();
}

// Polls condition every few milliseconds until it holds or time runs out.
inline bool Eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(3)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Collects what the library writes to standard output while it lives.
class TraceCapture {
 public:
  TraceCapture() { testing::internal::CaptureStdout(); }
  ~TraceCapture() {
    if (!taken) testing::internal::GetCapturedStdout();
  }
  std::string Text() {
    taken = true;
    return testing::internal::GetCapturedStdout();
  }

 private:
  bool taken = false;
};

class StravoTest : public testing::Test {
 protected:
  void SetUp() override { library = std::make_unique<stravo::StravoLibrary>(); }
  void TearDown() override { library.reset(); }

  std::unique_ptr<stravo::StravoLibrary> library;
};

}  // namespace stravo_test
