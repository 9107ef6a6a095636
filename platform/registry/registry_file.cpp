/*
 * Runs a read-change-write cycle on a text file that several processes may share.
 * UpdateRegistryFile makes the folder, takes the FileLock, fills a fresh RegistryStore through
 * ReadRegistryFile, lets the callback edit it and hands its text to WriteWhole. The order matters:
 * reading before the lock is held could lose another process's update.
 */
#include "registry/registry_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kit::platform {

std::string DefaultRegistryPath() {
  if (const char* set = std::getenv(kRegistryPathVariable); set && *set) return set;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
    return std::string(xdg) + "/vistrel/registry";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : ".") + "/.config/vistrel/registry";
}

namespace {

// An exclusive lock on "<path>.lock" for the object's life.
class FileLock {
 public:
  // The lock sits on a companion file because the rename replaces the registry file itself, and a
  // lock on the replaced one would not stop newcomers.
  explicit FileLock(const std::string& path)
      : fd_(::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (fd_ < 0) return;
    int rc;
    do rc = ::flock(fd_, LOCK_EX);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing drops the lock
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_;
};

bool WriteWhole(const std::string& path, const std::string& text) {
  // One fixed name is enough, since the caller holds the lock; staying in the same folder keeps
  // the rename within one file system.
  const std::string temporary = path + ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << text;
    out.flush();
    if (!out) return false;
  }
  std::error_code ec;
  std::filesystem::rename(temporary, path, ec);
  if (ec) std::filesystem::remove(temporary, ec);
  return !ec;
}

}  // namespace

bool ReadRegistryFile(const std::string& path, RegistryStore& store) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    store = RegistryStore{};
    // A file that exists but will not open is a failure, so an update stops before it writes an
    // empty registry over it.
    return !std::filesystem::exists(path);
  }
  std::ostringstream text;
  text << in.rdbuf();
  return store.FromText(text.str());
}

bool UpdateRegistryFile(const std::string& path,
                        const std::function<bool(RegistryStore&)>& change) {
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (!folder.empty()) std::filesystem::create_directories(folder, ec);
  FileLock lock(path);
  if (!lock.held()) return false;
  RegistryStore store;
  if (!ReadRegistryFile(path, store)) return false;
  if (!change(store)) return false;
  return WriteWhole(path, store.ToText());
}

}  // namespace kit::platform
