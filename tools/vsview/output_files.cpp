/*
 * Picks output names that are free at the moment of asking, and tests a path without creating
 * anything. DatedName builds a name from the local time and passes it through FreeName, so a
 * second file within the same second gets a number once the first exists.
 */
#include "vsview/output_files.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace kit::tools::vsview {

namespace fs = std::filesystem;

std::string FreeName(const std::string& path) {
  std::error_code ignored;
  if (!fs::exists(path, ignored)) return path;
  const fs::path p(path);
  // For "out/a.avi" the stem is "out/a" and the extension ".avi", so the first candidate is
  // "out/a-2.avi".
  const std::string stem = (p.parent_path() / p.stem()).string();
  const std::string extension = p.extension().string();
  for (int n = 2;; ++n) {
    std::string candidate = stem + "-" + std::to_string(n) + extension;
    if (!fs::exists(candidate, ignored)) return candidate;
  }
}

std::string DatedName(const std::string& prefix, const std::string& extension, std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  return FreeName(prefix + "-" + stamp + extension);
}

bool CanCreate(const std::string& path, std::string& why) {
  std::error_code error;
  if (fs::is_directory(path, error)) {
    why = path + ": is a folder";
    return false;
  }
  // A bare name such as "x.avi" has an empty parent path, which stands for the current directory.
  fs::path folder = fs::path(path).parent_path();
  if (folder.empty()) folder = ".";
  if (!fs::is_directory(folder, error)) {
    why = path + ": no such folder " + folder.string();
    return false;
  }
  if (access(folder.c_str(), W_OK) != 0 ||
      (fs::exists(path, error) && access(path.c_str(), W_OK) != 0)) {
    why = path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace kit::tools::vsview
