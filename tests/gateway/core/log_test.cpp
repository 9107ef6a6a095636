// The log's levels per component: what --log-level and log_level read, and
// which lines they let through.
#include "core/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace kit::gateway {
namespace {

// Runs the level parser over a table of accepted and refused texts, then logs real lines with
// standard error sent to a file to see which ones pass the filter. Both tests read their levels
// with ParseLogLevels. The second one changes the levels in force, so it saves the current ones
// first and puts them back before it checks what was captured.
TEST(LogLevels, TheWordsReadAsAFallbackAndLevelsOfTheirOwn) {
  struct Case {
    const char* text;
    const char* read;  // LogLevelsText of the result; nullptr: refused
    const char* why;   // part of the reason when refused
  };
  const Case cases[] = {
      {"info", "info", nullptr},
      {"debug", "debug", nullptr},
      {"warn", "warning", nullptr},
      {"mqtt=debug", "mqtt=debug,info", nullptr},
      {"mqtt=debug,info", "mqtt=debug,info", nullptr},
      {"error,mqtt=debug,rtsp=warning", "mqtt=debug,rtsp=warning,error", nullptr},
      {"mqtt=debug,mqtt=error", "mqtt=error,info", nullptr},
      {"loud", nullptr, "\"loud\" is no level"},
      {"mqtt=loud", nullptr, "\"loud\" is no level: debug, info, warning or error"},
      {"=debug", nullptr, "names no component"},
      {"", nullptr, "\"\" is no level"},
      {"info,", nullptr, "\"\" is no level"},
      {"mqtt debug", nullptr, "\"mqtt debug\" is no level"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string why;
    const auto levels = ParseLogLevels(c.text, &why);
    if (c.read == nullptr) {
      EXPECT_FALSE(levels);
      EXPECT_NE(why.find(c.why), std::string::npos) << why;
    } else {
      ASSERT_TRUE(levels) << why;
      EXPECT_EQ(LogLevelsText(*levels), c.read);
      // The printed form has to parse back to an equal value. "mqtt=debug" prints as
      // "mqtt=debug,info", and reading that again must give the same levels, with the fallback now
      // spelled out.
      EXPECT_EQ(ParseLogLevels(LogLevelsText(*levels)), levels);
    }
  }
}

// Standard error into a file while it lives.
class CapturedStderr {
 public:
  CapturedStderr() : file_(std::tmpfile()), saved_(dup(STDERR_FILENO)) {
    dup2(fileno(file_), STDERR_FILENO);
  }
  ~CapturedStderr() {
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    std::fclose(file_);
  }
  std::string Text() {
    std::string text;
    // Descriptor 2 is a duplicate of the file's own and shares its offset, which the logged lines
    // have moved to the end. Without rewinding, the read would find nothing.
    std::rewind(file_);
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;) text.append(buffer, n);
    return text;
  }

 private:
  std::FILE* file_;
  int saved_;
};

TEST(LogLevels, EachComponentLogsFromItsOwnLevel) {
  const LogLevels before = CurrentLogLevels();
  SetLogLevels(*ParseLogLevels("mqtt=debug,rtsp=error,info"));
  std::string text;
  {
    CapturedStderr captured;
    LogDebug("mqtt", "mqtt debug");
    LogDebug("http", "http debug");
    LogInfo("http", "http info");
    LogWarning("rtsp", "rtsp warning");
    LogError("rtsp", "rtsp error");
    LogDebug("mqtt", "door", "about a camera");
    // Taken inside the scope, because the destructor closes the temporary file and its contents go
    // with it.
    text = captured.Text();
  }
  SetLogLevels(before);
  for (const char* shown : {"debug mqtt: mqtt debug\n", "info http: http info\n",
                            "error rtsp: rtsp error\n", "debug mqtt [door]: about a camera\n"})
    EXPECT_NE(text.find(shown), std::string::npos) << shown << " in\n" << text;
  for (const char* hidden : {"http debug", "rtsp warning"})
    EXPECT_EQ(text.find(hidden), std::string::npos) << hidden << " in\n" << text;
  // With the saved levels back, debug for mqtt is enabled exactly when it was before the test.
  EXPECT_TRUE(LogEnabled("mqtt", LogLevel::Debug) == (before.For("mqtt") == LogLevel::Debug));
}

}  // namespace
}  // namespace kit::gateway
