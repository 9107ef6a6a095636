/*
 * Starts a program with fork and execve, its standard output and error joined in one pipe, and
 * collects what it prints on a reader thread. The reader appends to output_ under mutex_ and
 * signals changed_, which WaitForOutput sleeps on; closed_ marks the end of the pipe. The exit is
 * tracked separately: status_ stays -2 until Wait has reaped the child, and Wait and Signal use it
 * without a lock, so they belong on one thread.
 */
#include "child_program.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace tools_test {

ChildProgram::ChildProgram(const std::vector<std::string>& argv,
                           const std::vector<std::string>& environment) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env.insert(env.end(), environment.begin(), environment.end());
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  args.push_back(nullptr);
  envp.push_back(nullptr);
  int ends[2];
  if (pipe(ends) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    dup2(ends[1], STDOUT_FILENO);
    dup2(ends[1], STDERR_FILENO);
    close(ends[0]);
    close(ends[1]);
    const int null = open("/dev/null", 0);
    dup2(null, STDIN_FILENO);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  // With the parent's write end closed, the reader sees end of file once the child side has closed
  // its copies too.
  close(ends[1]);
  reader_ = std::thread([this, fd = ends[0]] { Read(fd); });
}

ChildProgram::~ChildProgram() {
  // A child not yet waited for gets a zero limit: it is killed unless it has already ended, which
  // lets the reader reach the end and be joined.
  if (status_ == -2 && pid_ > 0) Wait(std::chrono::seconds(0));
  if (reader_.joinable()) reader_.join();
}

void ChildProgram::Read(int fd) {
  char chunk[4096];
  ssize_t n;
  while ((n = read(fd, chunk, sizeof chunk)) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    std::lock_guard lock(mutex_);
    output_.append(chunk, static_cast<size_t>(n));
    changed_.notify_all();
  }
  close(fd);
  std::lock_guard lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

bool ChildProgram::WaitForOutput(const std::string& text, std::chrono::milliseconds limit,
                                 size_t from) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(
             lock, limit,
             [&] {
               // closed_ also ends the wait, so the text is searched for again afterwards: a
               // closed pipe without it gives false.
               return (output_.size() > from && output_.find(text, from) != std::string::npos) ||
                      closed_;
             }) &&
         output_.size() > from && output_.find(text, from) != std::string::npos;
}

int ChildProgram::Wait(std::chrono::milliseconds limit) {
  if (status_ != -2 || pid_ <= 0) return status_;
  const auto until = std::chrono::steady_clock::now() + limit;
  int raw = 0;
  for (;;) {
    const pid_t done = waitpid(pid_, &raw, WNOHANG);
    if (done == pid_) break;
    if (std::chrono::steady_clock::now() >= until) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &raw, 0);
      status_ = -1;
      return status_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // An exit status passes through, 127 among them when execve failed; death by SIGTERM (15) gives
  // 128 + 15 = 143.
  status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : -1;
  return status_;
}

void ChildProgram::Signal(int signal) {
  if (pid_ > 0 && status_ == -2) kill(pid_, signal);
}

std::string ChildProgram::output() {
  std::lock_guard lock(mutex_);
  return output_;
}

ProgramRun RunProgram(const std::vector<std::string>& argv,
                      const std::vector<std::string>& environment,
                      std::chrono::milliseconds limit) {
  ChildProgram child(argv, environment);
  ProgramRun run;
  run.status = child.Wait(limit);
  // The child can be reaped before the reader has emptied the pipe, so this gives it up to 2 s to
  // catch up.
  child.WaitForOutput("\x01", std::chrono::seconds(2));  // the output's end
  run.out = child.output();
  return run;
}

}  // namespace tools_test
