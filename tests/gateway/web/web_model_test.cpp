// What the console keeps in memory: logins with their CSRF tokens, and the
// event list with its snapshots and live readers.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "web/event_feed.h"
#include "web/session_store.h"

namespace kit::gateway::web {
namespace {

using namespace std::chrono_literals;

// Exercises the session store and the event feed directly, without a server. Each takes its
// outside dependency as a function: the store a clock, the feed a camera picture source. The tests
// use these to move time by hand and to hold a picture back until they have seen the state before
// it arrives.
TEST(Sessions, AdmitReadsWithTheCookieAndChangesOnlyWithItsCsrfToken) {
  // The store reads this variable through the lambda, so adding to it ages the sessions without
  // sleeping.
  SessionStore::Clock::time_point now{};
  SessionStore sessions(std::chrono::hours(1), [&] { return now; });
  const std::string token = sessions.Create("ada");
  const std::string csrf = sessions.Find(token)->csrf;
  const std::string other = sessions.Find(sessions.Create("bob"))->csrf;
  // The session cookie sits between two others, so the store has to find it within the header.
  const std::string cookie = "theme=dark; " + std::string(kSessionCookie) + "=" + token + "; x=1";

  struct Case {
    const char* method;
    std::string cookie;
    std::string csrf;
    bool admitted;
  };
  // Reads need the cookie alone, while changes also need the token of that same session. The
  // substr rows cut characters off a real value, so a partial match must fail.
  const Case cases[] = {
      {"GET", cookie, "", true},
      {"HEAD", cookie, "", true},
      {"PUT", cookie, csrf, true},
      {"POST", cookie, "", false},     // a cross-site form carries the cookie, never the header
      {"POST", cookie, other, false},  // another session's token
      {"DELETE", cookie, csrf.substr(1), false},
      {"GET", "theme=dark", "", false},
      {"GET", std::string(kSessionCookie) + "=" + token.substr(2), "", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(sessions.Admits(c.method, c.cookie, c.csrf), c.admitted)
        << c.method << ' ' << c.cookie;

  // Use keeps a session alive; an hour unused ends it; a logout at once.
  now += 50min;
  EXPECT_TRUE(sessions.Admits("GET", cookie, ""));
  // Now 100 minutes after Create but 50 after the last admitted request, so this passes only if
  // Admits renewed the session.
  now += 50min;
  EXPECT_TRUE(sessions.Admits("GET", cookie, ""));
  // 61 minutes without use exceeds the one-hour lifetime.
  now += 61min;
  EXPECT_FALSE(sessions.Admits("GET", cookie, ""));
  const std::string again = sessions.Create("ada");
  sessions.Remove(again);
  EXPECT_FALSE(sessions.Find(again));
  EXPECT_NE(SessionStore::CookieFor(again).find("HttpOnly; SameSite=Strict"), std::string::npos);
}

TEST(EventFeedTest, ClassifiesLinesAndKeepsTheNewestFirst) {
  // With a null picture source the feed still takes events.
  EventFeed feed(nullptr);
  feed.Add("door", "MOTION 3\r\n", 1000);
  feed.Add("yard", "\x01\x02GPIO 2 ON", 2000);
  feed.Add("door", "  ", 3000);
  // Newest first, so all[0] is the blank line, which falls back to "event". The control bytes
  // before GPIO do not hinder its classification.
  const auto all = feed.Recent("", 10);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].kind, "event");
  EXPECT_EQ(all[1].kind, "gpio");
  EXPECT_EQ(all[1].region, 2);
  EXPECT_EQ(all[2].kind, "motion");
  EXPECT_EQ(all[2].region, 3);
  EXPECT_EQ(all[2].line, "MOTION 3");
  EXPECT_EQ(feed.Recent("door", 10).size(), 2u);
  EXPECT_EQ(feed.Recent("door", 1).front().time_ms, 3000);
  // With the three above this makes 603 events, yet a request for 1000 returns just kKeepEvents.
  for (int i = 0; i < 600; ++i) feed.Add("door", "MOTION 1", i);
  EXPECT_EQ(feed.Recent("", 1000).size(), EventFeed::kKeepEvents);
}

TEST(EventFeedTest, ALiveReaderHearsTheEventAtOnceAndAgainWithItsSnapshot) {
  std::atomic<int> taken{0};
  std::mutex gate;
  // The picture function blocks on this mutex until the test unlocks it, so Add must not call it
  // on the test's own thread, or the test would hang here.
  gate.lock();  // the camera is slow to give its picture
  EventFeed feed([&](const std::string& camera) -> std::optional<EventFeed::Jpeg> {
    std::lock_guard hold(gate);
    ++taken;
    return EventFeed::Jpeg(camera.begin(), camera.end());
  });
  // Taken before the first Add, so both events count as new. WaitAfter moves the cursor past what
  // it returns.
  std::uint64_t cursor = feed.Now();
  const FeedEvent first = feed.Add("door", "MOTION 1", 1);
  feed.Add("door", "MOTION 2", 2);  // the same burst: one picture serves both

  auto heard = feed.WaitAfter(cursor, 2s);
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_FALSE(heard[0].snapshot);
  EXPECT_FALSE(feed.Snapshot(first.id));
  gate.unlock();

  std::vector<FeedEvent> updates;
  // The two updates may come together or one by one. An empty answer means the wait ran out and
  // ends the test instead of looping forever.
  while (updates.size() < 2) {
    auto more = feed.WaitAfter(cursor, 5s);
    ASSERT_FALSE(more.empty());
    updates.insert(updates.end(), more.begin(), more.end());
  }
  EXPECT_EQ(updates[0].id, first.id);
  EXPECT_TRUE(updates[0].snapshot);
  EXPECT_EQ(taken.load(), 1);
  // The picture function returns the camera's name as its bytes, hence "door".
  EXPECT_EQ(*feed.Snapshot(first.id), EventFeed::Jpeg({'d', 'o', 'o', 'r'}));
  EXPECT_TRUE(feed.WaitAfter(cursor, 10ms).empty());
}

}  // namespace
}  // namespace kit::gateway::web
