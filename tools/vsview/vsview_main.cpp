// vsview: a live viewer. Hosts the control, plays its sound, shows a status
// line on the terminal and takes r (record), s (snapshot), q (quit).
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <thread>

#include "common/command_line.h"
#include "common/control_host.h"
#include "common/png_file.h"
#include "common/result_output.h"
#include "common/stream_session.h"
#include "vsview/status_line.h"
#include "vsview/viewer_window.h"

namespace kit::tools::vsview {
namespace {

const std::vector<OptionSpec>& Options() {
  static const std::vector<OptionSpec> specs = {
      {"--record", "FILE.avi", "record video and sound to FILE.avi from the start (r toggles)"},
      {"--seconds", "N", "quit after N seconds (default: run until q or Ctrl-C)"},
      {"--snapshot", "FILE.png", "write a snapshot to FILE.png at the end (s writes one at any time)"},
      {"--headless", nullptr, "no window (for servers and CI); sound and recording still work"},
      {"--no-status", nullptr, "no status line"},
      {"--trace", nullptr, "show the stream library's trace lines on standard error"},
      {"--help", nullptr, "show this page"},
  };
  return specs;
}

std::string Help() {
  return "Usage: vsview [OPTIONS] ADDRESS\n"
         "Shows the video server's live picture in a window, plays its sound and\n"
         "prints a status line (frames per second, kbit/s, audio blocks, queue\n"
         "depth, recording time).\n"
         "\n"
         "Keys (terminal or window): r starts and stops a recording, s writes a\n"
         "snapshot PNG, q quits.\n"
         "\n"
         "Options:\n" +
         OptionHelp(CredentialOptions()) + OptionHelp(Options()) +
         "\n"
         "Examples:\n"
         "  VS_PASSWORD=admin vsview 127.0.0.5\n"
         "  vsview --headless --seconds 10 --record demo.avi --snapshot shot.png 127.0.0.5\n"
         "\n"
         "Exit status: 0 success, 1 the connection or a file failed, 2 bad usage.\n";
}

std::atomic<bool> g_quit{false};
void OnSignal(int) { g_quit = true; }

// Puts the terminal into single-key mode while it lives.
class RawTerminal {
 public:
  RawTerminal() {
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    termios raw = saved_;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    active_ = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
  }
  ~RawTerminal() {
    if (active_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
  }
  // A key pressed on the terminal, or 0.
  char Key() const {
    if (!active_) return 0;
    pollfd p{STDIN_FILENO, POLLIN, 0};
    char c = 0;
    if (poll(&p, 1, 0) == 1 && read(STDIN_FILENO, &c, 1) == 1) return c;
    return 0;
  }

 private:
  termios saved_{};
  bool active_ = false;
};

struct Viewer {
  Viewer(std::ostream& o, ControlHost& h, StreamSession& s) : out(o), host(h), stream(s) {}
  std::ostream& out;
  ControlHost& host;
  StreamSession& stream;
  std::mutex print_mutex;
  bool status_shown = false;
  bool tty = isatty(STDOUT_FILENO) != 0;

  bool recording = false;
  std::chrono::steady_clock::time_point record_start;
  int snapshots = 0;

  // A message on its own line, the status line redrawn after it.
  void Message(std::ostream& to, const std::string& text) {
    std::lock_guard lock(print_mutex);
    if (status_shown && tty) out << "\r\033[K" << std::flush;
    to << text << std::endl;
  }

  void Status(const std::string& text) {
    if (text.empty()) return;
    std::lock_guard lock(print_mutex);
    if (tty) out << "\r\033[K" << text << std::flush;
    else out << text << "\n" << std::flush;
    status_shown = true;
  }

  bool StartRecording(const std::string& file) {
    BSTR name = vistrel::BstrFromText(file.c_str());
    host.TakeLastError();
    const HRESULT hr = host.control()->StartSaveFile(name, VARIANT_TRUE, VARIANT_TRUE);
    SysFreeString(name);
    if (FAILED(hr)) {
      const std::string why = host.TakeLastError();
      Message(std::cerr, "vsview: cannot record to " + file + ": " + (why.empty() ? HresultText(hr) : why));
      return false;
    }
    recording = true;
    record_start = std::chrono::steady_clock::now();
    Message(out, "recording to " + file);
    return true;
  }

  void StopRecording() {
    if (!recording) return;
    host.control()->StopSaveFile();
    recording = false;
    Message(out, "recording stopped");
  }

  bool Snapshot(const std::string& file) {
    std::vector<std::uint8_t> dib;
    int width = 0, height = 0;
    std::string why;
    if (!stream.WaitForPicture(3000) || !stream.Picture(dib, width, height)) {
      Message(std::cerr, "vsview: no picture yet for " + file);
      return false;
    }
    if (!WritePngFromDib24(file, dib.data(), width, height, why)) {
      Message(std::cerr, "vsview: " + why);
      return false;
    }
    Message(out, "snapshot " + file + " (" + std::to_string(width) + "x" + std::to_string(height) + ")");
    return true;
  }
};

int Run(int argc, char** argv, std::ostream& out) {
  CommandLine cl;
  std::string why;
  if (!cl.Parse(argc, argv, Options(), why)) {
    std::cerr << "vsview: " << why << "\nTry 'vsview --help'.\n";
    return 2;
  }
  if (cl.has("--help")) {
    out << Help();
    return 0;
  }
  if (cl.words().size() != 1) {
    std::cerr << "vsview: one server address is needed\nTry 'vsview --help'.\n";
    return 2;
  }
  auto seconds = cl.number("--seconds", 0, 0, 86400 * 365, why);
  if (!seconds) {
    std::cerr << "vsview: " << why << "\n";
    return 2;
  }
  const std::string address = cl.words()[0];

  auto host = ControlHost::Create(why);
  if (!host) {
    std::cerr << "vsview: " << why << "\n";
    return 1;
  }
  StreamSession stream;
  Viewer viewer(out, *host, stream);
  ControlEvents events;
  events.error = [&viewer](short code, const std::string& message) {
    viewer.Message(std::cerr, "vsview: error " + std::to_string(code) + ": " + message);
  };
  host->SetEvents(events);

  std::unique_ptr<ViewerWindow> window;
  if (!cl.has("--headless")) {
    window = ViewerWindow::Open(*host, "vsview " + address, why);
    if (!window) viewer.Message(std::cerr, "vsview: window: " + why + "; running without one");
  }
  if (!host->Connect(address, cl.user(), cl.password(), why)) {
    // The Error event has printed the reason already.
    std::cerr << "vsview: cannot connect to " << address << "\n";
    return 1;
  }
  if (!stream.Open(address, cl.user(), cl.password(), why)) {
    std::cerr << "vsview: " << why << "\n";
    return 1;
  }
  out << "stream: " << stream.description().text() << "\n";
  out << "mac: " << stream.description().mac_text() << "\n" << std::flush;
  stream.Start(true);

  int status = 0;
  if (cl.has("--record") && !viewer.StartRecording(cl.value("--record"))) status = 1;

  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  RawTerminal terminal;
  StatusLine line;
  const auto start = std::chrono::steady_clock::now();
  auto next_status = start;
  const auto status_period = viewer.tty ? std::chrono::milliseconds(500) : std::chrono::milliseconds(2000);
  while (!g_quit) {
    const auto now = std::chrono::steady_clock::now();
    if (*seconds > 0 && now - start >= std::chrono::seconds(*seconds)) break;
    char key = terminal.Key();
    if (key == 0 && window) key = window->Poll();
    if (window && window->closed()) break;
    if (key == 'q' || key == 'Q') break;
    if (key == 'r' || key == 'R') {
      if (viewer.recording) viewer.StopRecording();
      else viewer.StartRecording("vsview-" + std::to_string(std::time(nullptr)) + ".avi");
    }
    if (key == 's' || key == 'S')
      viewer.Snapshot("vsview-snapshot-" + std::to_string(++viewer.snapshots) + ".png");
    if (!cl.has("--no-status") && now >= next_status) {
      viewer.Status(line.Update(stream.counts(), now, viewer.recording,
                                viewer.recording ? now - viewer.record_start : std::chrono::seconds(0)));
      next_status = now + status_period;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (viewer.status_shown && viewer.tty) out << "\n";
  viewer.StopRecording();
  if (cl.has("--snapshot") && !viewer.Snapshot(cl.value("--snapshot"))) status = 1;
  const StreamCounts counts = stream.counts();
  stream.Stop();
  window.reset();
  host->Disconnect();
  out << "frames: " << counts.video_frames << " video (" << counts.key_frames << " key), " << counts.audio_blocks
      << " audio, " << counts.bytes / 1024 << " KiB\n";
  return status;
}

}  // namespace
}  // namespace kit::tools::vsview

int main(int argc, char** argv) {
  bool trace = false;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--trace") == 0) trace = true;
  kit::tools::ResultOutput results(trace);
  return kit::tools::vsview::Run(argc, argv, results.out());
}
