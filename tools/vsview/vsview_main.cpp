// vsview: a live viewer. Hosts the control, plays its sound, shows a status
// line on the terminal, keeps reconnecting while the server is away, and
// takes r (record), s (snapshot), f (full screen), m (mute), q or Esc (quit).
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <mutex>
#include <thread>

#include "common/command_line.h"
#include "common/error_lines.h"
#include "common/png_file.h"
#include "common/trace_lines.h"
#include "host/bstr.h"
#include "host/connect_report.h"
#include "host/control_host.h"
#include "host/media_session.h"
#include "vsview/output_files.h"
#include "vsview/raw_writer.h"
#include "vsview/reconnect_policy.h"
#include "vsview/status_line.h"
#include "vsview/viewer_window.h"

namespace kit::tools::vsview {

using namespace kit::host;

namespace {

using Clock = std::chrono::steady_clock;

const std::vector<OptionSpec>& Options() {
  static const std::vector<OptionSpec> specs = {
      {"--record", "FILE.avi", "record video and sound to FILE.avi from the start (r toggles)"},
      {"--seconds", "N", "quit after N seconds (default: run until q or Ctrl-C)"},
      {"--snapshot", "FILE.png",
       "write a snapshot to FILE.png at the end (s writes one at any time)"},
      {"--headless", nullptr, "no window (for servers and CI); sound and recording still work"},
      {"--stretch", nullptr, "fill the window instead of keeping the picture's shape"},
      {"--raw", "FILE|-",
       "write the MPEG-4 elementary stream to FILE or standard output (messages then go to standard error)"},
      {"--mute", nullptr, "start with the sound off (m toggles)"},
      {"--no-status", nullptr, "no status line"},
      {"--trace", nullptr, "show the libraries' trace lines on standard error"},
      {"--help", nullptr, "show this page (also -h)"},
      {"--version", nullptr, "show the version"},
  };
  return specs;
}

std::string Help() {
  return "Usage: vsview [OPTIONS] ADDRESS\n"
         "Shows the video server's live picture in a window, plays its sound and\n"
         "prints a status line (frames per second, kbit/s, audio blocks, recording\n"
         "time; drops and decode errors when there are any).\n"
         "When the server goes away vsview says so and connects again (after 1 s,\n"
         "then 2, 4, ... up to 30 s); a recording goes on in a new file.\n"
         "\n"
         "Keys (terminal or window): r starts and stops a recording, s writes a\n"
         "snapshot PNG (both named by date and time, never overwriting), f toggles\n"
         "full screen, m mutes, q or Esc quits.\n"
         "\n"
         "Options:\n" +
         OptionHelp(CredentialOptions()) + OptionHelp(Options()) +
         "\n"
         "Examples:\n"
         "  vsview 127.0.0.5                       (account admin/admin)\n"
         "  VS_PASSWORD=secret vsview --headless --seconds 10 --record demo.avi --snapshot shot.png 127.0.0.5\n"
         "  vsview --headless --raw - 127.0.0.5 | ffplay -f m4v -\n"
         "\n"
         "Exit status: 0 success; 1 a failure was reported (the connection, a lost\n"
         "stream, a file); 2 bad usage.\n";
}

std::atomic<bool> g_quit{false};
void OnSignal(int) { g_quit = true; }

// Puts the terminal into single-key mode while it lives; not when vsview
// runs in the background of it (vsview ... &), where the keys belong to the
// shell and changing the terminal would stop vsview.
class RawTerminal {
 public:
  RawTerminal() {
    if (!isatty(STDIN_FILENO) || tcgetpgrp(STDIN_FILENO) != getpgrp() ||
        tcgetattr(STDIN_FILENO, &saved_) != 0)
      return;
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
  Viewer(std::ostream& o, ControlHost& h, MediaSession& m) : out(o), host(h), media(m) {}
  std::ostream& out;
  ControlHost& host;
  MediaSession& media;
  std::unique_ptr<ViewerWindow> window;
  std::mutex print_mutex;
  bool status_shown = false;
  bool tty = isatty(STDOUT_FILENO) != 0;
  // Any failure this run reported: the exit status says so.
  std::atomic<bool> failed{false};
  // While vsview's own call runs, its Error event is left to the one line
  // that the call's failure prints.
  std::atomic<bool> in_own_call{false};
  ErrorLines error_lines;

  bool recording = false;
  std::string record_file;    // the file being recorded, or the last one
  bool record_named = false;  // by --record; else by date and time
  Clock::time_point record_start;

  // A message on its own line, the status line redrawn after it.
  void Message(std::ostream& to, const std::string& text) {
    std::lock_guard lock(print_mutex);
    if (status_shown && tty) out << "\r\033[K" << std::flush;
    to << text << std::endl;
  }

  void Failure(const std::string& text) {
    failed = true;
    Message(std::cerr, "vsview: " + text);
  }

  // An Error event, from any thread: one line per kind and second.
  void OnError(short code, const std::string& message) {
    RateLimited(code, "error " + std::to_string(code) + ": " + message);
  }

  // A failure that may come again and again (a broken stream): one line per
  // kind and second, the ones held back counted.
  void RateLimited(int kind, const std::string& text) {
    failed = true;
    std::string line;
    {
      std::lock_guard lock(print_mutex);
      line = error_lines.Admit(kind, "vsview: " + text, Clock::now());
    }
    if (!line.empty()) Message(std::cerr, line);
  }

  void Status(const std::string& text) {
    if (text.empty()) return;
    std::lock_guard lock(print_mutex);
    if (tty)
      out << "\r\033[K" << text << std::flush;
    else
      out << text << "\n" << std::flush;
    status_shown = true;
  }

  void ShowState(bool connected) {
    if (!window) return;
    window->SetOverlay(!connected ? "reconnecting\u2026" : recording ? "REC" : "");
  }

  bool StartRecording(const std::string& file) {
    const Bstr name(file);
    host.TakeLastError();
    in_own_call = true;
    const HRESULT hr = host.control()->StartSaveFile(name.get(), VARIANT_TRUE, VARIANT_TRUE);
    in_own_call = false;
    if (hr != S_OK) {
      const std::string why = host.TakeLastError();
      Failure("cannot record to " + file + ": " + (why.empty() ? HresultText(hr) : why));
      return false;
    }
    recording = true;
    record_file = file;
    record_start = Clock::now();
    Message(out, "recording to " + file);
    ShowState(true);
    return true;
  }

  void StopRecording() {
    if (!recording) return;
    host.control()->StopSaveFile();
    recording = false;
    Message(out, "recording stopped");
    ShowState(true);
  }

  bool Snapshot(const std::string& file) {
    std::vector<std::uint8_t> dib;
    int width = 0, height = 0;
    std::string why;
    if (!media.TakePicture(dib, width, height, 3000)) {
      Failure("no picture yet for " + file);
      return false;
    }
    if (!WritePngFromDib24(file, dib.data(), width, height, why)) {
      Failure(why);
      return false;
    }
    Message(out,
            "snapshot " + file + " (" + std::to_string(width) + "x" + std::to_string(height) + ")");
    return true;
  }
};

// One connection, the control's; the stream itself starts at its first key
// frame a moment later.
bool Connect(Viewer& viewer, const LibraryTrace& trace, const std::string& address,
             const CommandLine& cl, std::string& why) {
  auto notice = [&viewer](const std::string& text) {
    viewer.Message(std::cerr, "vsview: " + text);
  };
  if (!ConnectWithNotice(
          [&] { return viewer.host.Connect(address, cl.user(), cl.password(), why); }, trace,
          notice))
    return false;
  if (!viewer.media.WaitForStart(10000)) {
    why = "no key frame from " + address + " within 10 s";
    viewer.host.Disconnect();
    return false;
  }
  const StreamDescription d = viewer.media.description();
  if (viewer.window) viewer.window->SetPictureSize(d.width, d.height, cl.has("--stretch"));
  return true;
}

int Run(int argc, char** argv, std::ostream& out, int raw_fd) {
  CommandLine cl;
  std::string why;
  if (!cl.Parse(argc, argv, Options(), why)) {
    std::cerr << "vsview: " << why << "\n" << TryHelp("vsview");
    return 2;
  }
  if (cl.has("--help")) {
    out << Help();
    return 0;
  }
  if (cl.has("--version")) {
    out << VersionLine("vsview");
    return 0;
  }
  if (cl.words().size() != 1) {
    std::cerr << "vsview: one server address is needed\n" << TryHelp("vsview");
    return 2;
  }
  auto seconds = cl.number("--seconds", 0, 0, 86400 * 365, why);
  if (!seconds || !cl.CheckPassword(why)) {
    std::cerr << "vsview: " << why << "\n" << TryHelp("vsview");
    return 2;
  }
  // A file that cannot be written is known now, not after a long run.
  for (const char* option : {"--record", "--snapshot"})
    if (cl.has(option) && !CanCreate(cl.value(option), why)) {
      std::cerr << "vsview: " << option << " " << why << "\n";
      return 1;
    }
  const std::string address = cl.words()[0];

  // The libraries' trace lines: what tells vsview that a login is answered,
  // and on standard error with --trace.
  const LibraryTrace trace(TraceLinesToStderr(cl.has("--trace")));
  auto host = ControlHost::Create(why);
  std::unique_ptr<MediaSession> media = host ? MediaSession::Attach(*host, true, why) : nullptr;
  if (!media) {
    std::cerr << "vsview: " << why << "\n";
    return 1;
  }
  std::unique_ptr<RawWriter> raw;
  if (cl.has("--raw")) {
    raw = RawWriter::Open(cl.value("--raw"), raw_fd, why);
    if (!raw) {
      std::cerr << "vsview: --raw " << why << "\n";
      return 1;
    }
    media->SetVideoFrameCallback(
        [&raw](const std::uint8_t* data, int size, bool key) { raw->Push(data, size, key); });
  }
  bool muted = cl.has("--mute");
  media->SetSoundOutput(!muted);
  Viewer viewer(out, *host, *media);
  std::atomic<bool> connecting{true};
  ControlEvents events;
  events.error = [&viewer, &connecting](short code, const std::string& message) {
    // A failed connect or record says why in one line of its own.
    if (!connecting && !viewer.in_own_call) viewer.OnError(code, message);
  };
  host->SetEvents(events);

  if (!cl.has("--headless")) {
    viewer.window = ViewerWindow::Open(*host, "vsview " + address, why);
    if (!viewer.window)
      viewer.Message(std::cerr, "vsview: window: " + why + "; running without one");
    // The window shows every picture; a snapshot asks for one of its own,
    // so the pictures need not be decoded to 24 bits as well.
    else
      media->SetPictureConsumer(false);
  }
  if (!Connect(viewer, trace, address, cl, why)) {
    std::cerr << "vsview: " << why << "\n";
    return 1;
  }
  connecting = false;
  out << "stream: " << media->description().text() << "\n" << std::flush;

  if (cl.has("--record")) {
    viewer.record_named = true;
    viewer.StartRecording(cl.value("--record"));
  }

  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  std::signal(SIGPIPE, SIG_IGN);  // a reader of --raw that goes away is seen as a failed write
  RawTerminal terminal;
  StatusLine line;
  ReconnectPolicy reconnect;
  // Streaming; stalled (the stream stopped: the library may bring it back
  // by itself within a moment); reconnecting (we connect again ourselves).
  enum class State { kStreaming, kStalled, kReconnecting } state = State::kStreaming;
  constexpr auto kStallGrace = std::chrono::seconds(3);
  std::uint64_t stops_seen = media->stops();
  bool resume_recording = false;
  const auto start = Clock::now();
  auto next_status = start;
  auto next_attempt = start;
  auto stalled_at = start;
  const auto status_period =
      viewer.tty ? std::chrono::milliseconds(500) : std::chrono::milliseconds(2000);
  auto resume = [&] {
    // The recording goes on in a file of its own: the old one is whole.
    if (resume_recording)
      viewer.StartRecording(viewer.record_named ? FreeName(viewer.record_file)
                                                : DatedName("vsview", ".avi", std::time(nullptr)));
    resume_recording = false;
  };
  while (!g_quit) {
    const auto now = Clock::now();
    if (*seconds > 0 && now - start >= std::chrono::seconds(*seconds)) break;
    char key = terminal.Key();
    if (key == 0 && viewer.window) key = viewer.window->Poll();
    if (viewer.window && viewer.window->closed()) break;
    if (key == 'q' || key == 'Q' || key == '\033') break;
    if ((key == 'r' || key == 'R') && state == State::kStreaming) {
      if (viewer.recording)
        viewer.StopRecording();
      else if (viewer.StartRecording(DatedName("vsview", ".avi", std::time(nullptr))))
        viewer.record_named = false;
    }
    if (key == 's' || key == 'S') viewer.Snapshot(DatedName("vsview", ".png", std::time(nullptr)));
    if ((key == 'f' || key == 'F') && viewer.window) viewer.window->ToggleFullScreen();
    if (key == 'm' || key == 'M') {
      muted = !muted;
      media->SetSoundOutput(!muted);
      viewer.Message(out, muted ? "sound off" : "sound on");
    }
    if (raw && raw->broken()) {
      viewer.Message(std::cerr, "vsview: --raw: the output was closed");
      break;
    }

    // The stream stopped: say so, give the library a moment to bring it
    // back, then connect again ourselves with growing pauses.
    if (state == State::kStreaming && media->stops() != stops_seen) {
      stops_seen = media->stops();
      state = State::kStalled;
      stalled_at = now;
      // The control ends a recording when its stream stops.
      resume_recording = viewer.recording;
      viewer.recording = false;
      // Stops count apart from the control's Error events of the same code.
      viewer.RateLimited(-media->stop_code(), "the stream from " + address + " stopped (error " +
                                                  std::to_string(media->stop_code()) + ")");
      viewer.ShowState(false);
    }
    if (state == State::kStalled && media->WaitForStart(0)) {
      state = State::kStreaming;
      stops_seen = media->stops();
      viewer.Message(out, "the stream from " + address + " is back");
      viewer.ShowState(true);
      resume();
    } else if (state == State::kStalled && now - stalled_at >= kStallGrace) {
      state = State::kReconnecting;
      host->Disconnect();
      next_attempt = now;
      viewer.Message(std::cerr, "vsview: connecting again to " + address);
    }
    if (state == State::kReconnecting && now >= next_attempt) {
      connecting = true;
      if (Connect(viewer, trace, address, cl, why)) {
        state = State::kStreaming;
        stops_seen = media->stops();
        reconnect.Reset();
        viewer.Message(out, "connected again to " + address);
        viewer.ShowState(true);
        resume();
      } else {
        const auto delay = reconnect.NextDelay();
        next_attempt = Clock::now() + delay;
        viewer.Message(std::cerr,
                       "vsview: " + why + "; next try in " + std::to_string(delay.count()) + " s");
      }
      connecting = false;
    }

    if (!cl.has("--no-status") && now >= next_status) {
      viewer.Status(
          line.Update(media->counts(), now, viewer.recording,
                      viewer.recording ? now - viewer.record_start : Clock::duration::zero()));
      next_status = now + status_period;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (viewer.status_shown && viewer.tty) out << "\n";
  viewer.StopRecording();
  if (cl.has("--snapshot")) viewer.Snapshot(cl.value("--snapshot"));
  host->Disconnect();
  const StreamCounts counts = media->counts();
  media.reset();  // before the control goes
  raw.reset();
  viewer.window.reset();
  out << "frames: " << counts.video_frames << " video (" << counts.key_frames << " key), "
      << counts.audio_blocks << " audio, " << counts.bytes / 1024 << " KiB";
  if (counts.dropped > 0 || counts.decode_errors > 0)
    out << ", " << counts.dropped << " dropped, " << counts.decode_errors << " decode errors";
  out << "\n";
  return viewer.failed ? 1 : 0;
}

}  // namespace
}  // namespace kit::tools::vsview

int main(int argc, char** argv) {
  bool raw_to_stdout = false;
  for (int i = 1; i < argc; ++i)
    if ((std::strcmp(argv[i], "--raw") == 0 && i + 1 < argc &&
         std::strcmp(argv[i + 1], "-") == 0) ||
        std::strcmp(argv[i], "--raw=-") == 0)
      raw_to_stdout = true;
  // With the stream on standard output, every message goes to standard error.
  return kit::tools::vsview::Run(argc, argv, raw_to_stdout ? std::cerr : std::cout, STDOUT_FILENO);
}
