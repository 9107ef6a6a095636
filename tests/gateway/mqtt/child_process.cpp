/*
 * Runs a program with its standard output on a pipe. The constructor spawns it and starts a thread
 * that cuts the output into lines under a mutex, where the line queries read them, while the wait
 * polls for the end and keeps the exit status for later calls. The destructor kills before it
 * joins, because the reader ends only when read() reports end of output or an error.
 */
#include "child_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

extern char** environ;

namespace kit::test {

ChildProcess::ChildProcess(std::vector<std::string> argv) {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  const int rc = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy of the write end has to go, or the reader would never see end of file after
  // the child exits.
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    throw std::runtime_error("cannot start " + argv[0]);
  }
  reader_ = std::thread([this, fd = out[0]] { ReadOutput(fd); });
}

ChildProcess::~ChildProcess() {
  Kill();
  if (reader_.joinable()) reader_.join();
}

void ChildProcess::ReadOutput(int fd) {
  std::string partial;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    partial.append(buffer, static_cast<size_t>(n));
    size_t start = 0;
    std::vector<std::string> complete;
    // A read may stop in the middle of a line: "ab\ncd" stores "ab" and leaves "cd" to be
    // completed by the next read. Text after the last newline is not stored when the output ends.
    for (size_t nl; (nl = partial.find('\n', start)) != std::string::npos; start = nl + 1)
      complete.push_back(partial.substr(start, nl - start));
    partial.erase(0, start);
    if (complete.empty()) continue;
    std::lock_guard lock(mutex_);
    for (auto& line : complete) lines_.push_back(std::move(line));
    grew_.notify_all();
  }
  close(fd);
}

// Once waitpid has collected the child, its pid may be given to another process, so nothing is
// sent after that.
void ChildProcess::Signal(int signal) {
  if (!reaped_) kill(pid_, signal);
}

int ChildProcess::Wait(std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!reaped_) {
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      // Death by a signal becomes 128 plus its number, as in a shell: SIGKILL (9) gives 137, which
      // cannot be confused with the -1 of a time-out.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (std::chrono::steady_clock::now() >= until) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status_;
}

void ChildProcess::Kill() {
  if (reaped_) return;
  kill(pid_, SIGKILL);
  Wait(std::chrono::seconds(10));
}

std::vector<std::string> ChildProcess::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::string ChildProcess::WaitForLine(const std::function<bool(const std::string&)>& match,
                                      std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  std::string found;
  // The predicate runs before the first wait, so a line that arrived earlier counts too. It runs
  // with the mutex held, so `match` must not call lines() on the same object.
  grew_.wait_for(lock, timeout, [&] {
    for (const auto& line : lines_)
      if (match(line)) {
        found = line;
        return true;
      }
    return false;
  });
  return found;
}

}  // namespace kit::test
