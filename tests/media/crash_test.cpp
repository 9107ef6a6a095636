// A recording whose process is killed: the file on disk still opens and
// plays up to about a second before the kill.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "media_fixture.h"

extern char** environ;

namespace {

TEST(RecordingCrash, KilledRecorderLeavesAPlayableFile) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  char program[] = RECORD_VICTIM;
  char file[] = "crash.avi";
  char* args[] = {program, file, nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, program, &actions, nullptr, args, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);

  // Wait for the file to open, let it record for 2.5 s, then kill it.
  FILE* from_child = fdopen(out[0], "r");
  char line[64] = {};
  const bool started = fgets(line, sizeof line, from_child) != nullptr;
  if (started) std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  fclose(from_child);
  ASSERT_TRUE(started);
  ASSERT_TRUE(WIFSIGNALED(status));

  const auto streams = media_test::probe_streams(file);
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(streams[0].at("codec_tag_string"), "MP4V");
  EXPECT_EQ(streams[1].at("codec_name"), "pcm_s16le");
  // 2.5 s at about 30 frames a second, less at most a second not yet
  // committed to the headers.
  const auto video = media_test::probe_packets(file, 0);
  EXPECT_GE(video.size(), 30u);
  EXPECT_GE(media_test::probe_packets(file, 1).size(), 30u);
  std::string errors;
  EXPECT_TRUE(media_test::decodes_cleanly(file, &errors)) << errors;
}

}  // namespace
