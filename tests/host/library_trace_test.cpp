// The libraries' trace lines reach a host's function while a LibraryTrace
// lives, with their topics, and go back to standard output after it.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "emulator/emulator.h"
#include "host/connect_report.h"
#include "host/library_trace.h"
#include "host/stream_session.h"
#include "loopback.h"

namespace {

using kit::host::ConnectWithNotice;
using kit::host::LibraryTrace;
using kit::host::StreamSession;
using kit::host::TraceLine;

// Holds its own copies of a line's three fields, so they can be checked long after the sink call
// has returned.
struct Seen {
  std::string library, topic, text;
};

// Collects trace lines under a mutex, so one thread may add a line while another copies the list.
// The sink captures `this`, so the object has to outlive the LibraryTrace that uses it.
class Lines {
 public:
  LibraryTrace::Sink Sink() {
    return [this](const TraceLine& line) {
      std::lock_guard lock(mutex_);
      seen_.push_back({std::string(line.library), std::string(line.topic), std::string(line.text)});
    };
  }
  // Returns a copy and leaves the list as it is, so a second call gives the earlier lines again.
  std::vector<Seen> Taken() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::vector<Seen> seen_;
};

class LibraryTraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    options_.bind = kit::test::unique_loopback_address();
    server_ = std::make_unique<emulator::Server>(options_);
    server_->Start();
  }

  bool Open(StreamSession& session, std::string& why) {
    return session.Open(options_.bind, "admin", options_.password, why);
  }

  emulator::Options options_;
  std::unique_ptr<emulator::Server> server_;
};

TEST_F(LibraryTraceTest, LinesComeWithTheirTopicsInsteadOfOnStandardOutput) {
  Lines lines;
  testing::internal::CaptureStdout();
  {
    // The session is declared after the trace and so destroyed before it: lines written while the
    // session closes still go to the sink, not to the captured output.
    LibraryTrace trace(lines.Sink());
    StreamSession session;
    std::string why;
    ASSERT_TRUE(Open(session, why)) << why;
    EXPECT_EQ(trace.logins_answered(), 1u);
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  const std::vector<Seen> seen = lines.Taken();
  // rfind with position 0 can match only at the start of the text, making this a prefix test. An
  // empty start matches any text, so the "thread" check asks for the topic alone.
  auto has = [&](const std::string& topic, const std::string& start) {
    for (const Seen& s : seen)
      if (s.library == "stravo" && s.topic == topic && s.text.rfind(start, 0) == 0) return true;
    return false;
  };
  EXPECT_TRUE(has("connection", "Trying connect to: \"" + options_.bind + ":80\""));
  EXPECT_TRUE(has("login", "Retrieved MAC string: <<"));
  EXPECT_TRUE(has("stream", "VOL: data size: "));
  EXPECT_TRUE(has("thread", ""));
  for (const Seen& s : seen) EXPECT_EQ(s.text.find('\n'), std::string::npos) << s.text;
}

TEST_F(LibraryTraceTest, WithoutOneTheLibraryWritesToStandardOutputAgain) {
  { LibraryTrace gone({}); }
  // The temporary trace above is already destroyed here, so the login line shows up only if its
  // end gave standard output back.
  testing::internal::CaptureStdout();
  {
    StreamSession session;
    std::string why;
    ASSERT_TRUE(Open(session, why)) << why;
  }
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Retrieved MAC string: <<"),
            std::string::npos);
}

// The notice of a slow connect waits for the login's answer: a device that
// never answers the login gets none, one that answers and then sends no
// stream description does.
TEST_F(LibraryTraceTest, TheSlowConnectNoticeFollowsTheLogin) {
  struct Case {
    const char* what;
    bool login_never_answered;
    bool noticed;
  };
  for (const Case c : {Case{"silent login", true, false}, Case{"no description", false, true}}) {
    SCOPED_TRACE(c.what);
    // Both rounds use the same address, so the running server has to stop before its successor
    // starts there.
    server_->Stop();
    options_.faults.login_never_answered = c.login_never_answered;
    // Exactly one fault is set in each round: the silent login leaves the description on, and the
    // answered login turns it off.
    options_.faults.no_stream_description = !c.login_never_answered;
    server_ = std::make_unique<emulator::Server>(options_);
    server_->Start();
    LibraryTrace trace({});
    std::vector<std::string> notices;
    StreamSession session;
    std::string why;
    const auto started = std::chrono::steady_clock::now();
    // Stopped from outside once the notice had its chance.
    std::thread stop([&] {
      // Stopping the server at about 3.5 s ends an Open that could otherwise wait far longer.
      std::this_thread::sleep_for(std::chrono::milliseconds(3500));
      server_->Stop();
    });
    ConnectWithNotice([&] { return Open(session, why); }, trace,
                      [&](const std::string& text) { notices.push_back(text); });
    // Joined before any ASSERT can return, since destroying a joinable std::thread terminates the
    // program.
    stop.join();
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    ASSERT_EQ(notices.size(), c.noticed ? 1u : 0u);
    if (c.noticed) {
      EXPECT_EQ(notices[0], "waiting for the stream description (up to 180 s)");
    }
  }
}

}  // namespace
