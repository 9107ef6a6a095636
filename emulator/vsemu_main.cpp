// vsemu: the simulated video server as a program.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

#include "emulator/emulator.h"
#include "emulator/traffic_log.h"
#include "emulator/vsemu_console.h"
#include "emulator/vsemu_options.h"

namespace {

// Commands from standard input while the server runs.
void Console(emulator::Server& server) {
  std::string line;
  while (std::getline(std::cin, line)) {
    const emulator::ConsoleReply reply = emulator::RunConsoleLine(server, line);
    std::cout << reply.output << std::flush;
    if (!reply.error.empty()) std::cerr << "vsemu: " << reply.error << "\n";
    if (reply.quit) {
      kill(getpid(), SIGTERM);
      return;
    }
  }
  // End of input (vsemu in the background): keep serving until a signal.
}

}  // namespace

int main(int argc, char** argv) {
  emulator::CommandLine cl =
      emulator::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (!cl.error.empty()) {
    std::cerr << "vsemu: " << cl.error << "\nTry 'vsemu --help'.\n";
    return 2;
  }
  if (cl.help) {
    std::cout << emulator::HelpText();
    return 0;
  }
  if (cl.version) {
    std::cout << "vsemu " KIT_VERSION " (video server client kit)\n";
    return 0;
  }

  std::ofstream log_file;
  std::ostream* log = nullptr;
  if (cl.log_path == "-") {
    log = &std::cout;
  } else if (!cl.log_path.empty()) {
    log_file.open(cl.log_path, std::ios::app);
    if (!log_file) {
      std::cerr << "vsemu: cannot open " << cl.log_path << "\n";
      return 1;
    }
    log = &log_file;
  }
  cl.options.keep_records = false;  // the log is where records go; memory stays flat
  std::mutex log_mutex;
  if (log) {
    cl.options.on_record = [&](const emulator::Record& r) {
      std::lock_guard lock(log_mutex);
      *log << emulator::RecordToJson(r) << std::endl;
    };
  }

  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  // Started with & from a terminal, a read of the console would stop the
  // whole server; ignored, the read fails and the server serves on.
  signal(SIGTTIN, SIG_IGN);

  emulator::Server server(cl.options);
  try {
    server.Start();
  } catch (const std::exception& e) {
    std::cerr << "vsemu: " << e.what() << "\n";
    if (getuid() != 0)
      std::cerr << "vsemu: low ports need root; see 'vsemu --help' for unshare -rn\n";
    return 1;
  }
  if (!cl.quiet) {
    const emulator::Options& o = server.options();
    std::cerr << "vsemu: serving on " << o.bind << " (http " << server.port(emulator::Channel::ptz)
              << ", command " << server.port(emulator::Channel::command) << ", event "
              << server.port(emulator::Channel::event) << ", motion "
              << server.port(emulator::Channel::motion) << ", rs485 "
              << server.port(emulator::Channel::rs485) << ")\n";
  }
  std::thread(Console, std::ref(server)).detach();
  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  server.Stop();
  return 0;
}
