// Every test binary runs in a scratch directory of its own: the library
// writes "ExceptionLog.txt" into the current directory, and tests must never
// leave one in the source or build tree. KIT_KEEP_SCRATCH=1 keeps it.
#include <cstdlib>

#include <gtest/gtest.h>

#include "scratch_dir.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  kit::test::enter_scratch_dir();
  const int result = RUN_ALL_TESTS();
  const char* keep = std::getenv("KIT_KEEP_SCRATCH");
  if (!(keep && *keep == '1')) kit::test::remove_scratch_dir();
  return result;
}
