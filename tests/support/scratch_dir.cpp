/*
 * Holds the process's scratch path in one static string: enter_scratch_dir fills it, and it stays
 * set after removal.
 */
#include "scratch_dir.h"

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace kit::test {
namespace {
std::string& path_slot() {
  static std::string path;
  return path;
}
}  // namespace

const std::string& scratch_dir() { return path_slot(); }

void enter_scratch_dir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/kit-test-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_slot() = pattern;
  std::filesystem::current_path(pattern);
}

void remove_scratch_dir() {
  if (path_slot().empty()) return;
  std::error_code ignored;
  // Leaves the directory before deleting it, so the process is not left in a removed one; errors
  // go to `ignored` instead of throwing.
  std::filesystem::current_path("/", ignored);
  std::filesystem::remove_all(path_slot(), ignored);
}

}  // namespace kit::test
