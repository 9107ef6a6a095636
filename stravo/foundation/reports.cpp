#include "foundation/reports.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "foundation/date_time.h"

namespace stravo {
namespace {

constexpr int kTraceBufferSize = 16384;
constexpr int kLogLineBufferSize = 1024;
constexpr int kProgramBugBufferSize = 300;
constexpr int kRuntimeErrorBufferSize = 500;
constexpr int kStampBufferSize = 64;

constexpr char kProgramBugFormat[] = "program_bug: File: %s, Line: %i";
constexpr char kRuntimeErrorFormat[] = "runtime_error: File: %s, Line: %i, Msg: \"%s\"";
constexpr char kRuntimeErrorBareFormat[] = "runtime_error: File: %s, Line: %i";

// snprintf's result clipped to what the buffer holds.
int Clip(int written, int buffer_size) {
  // A formatting error yields length 0, so no bytes of the buffer are used.
  if (written < 0) return 0;
  // snprintf returns the length the whole text would have had: 1500 for a 1024-byte buffer becomes
  // 1023, leaving out the terminator.
  return written < buffer_size ? written : buffer_size - 1;
}

struct TraceTargetName {
  const char* name;
  TraceTarget target;
};
constexpr TraceTargetName kTraceTargetNames[] = {
    {"stdout", TraceTarget::kStdout},
    {"stderr", TraceTarget::kStderr},
    {"off", TraceTarget::kOff},
};

// Relaxed access is enough, since the value guards no other data.
std::atomic<TraceTarget> g_trace_target{TraceTarget::kStdout};

// The host's trace callback: the lock guards the pair, and is held while
// the callback runs, so that a host may free `context` once it has set
// another.
struct HostTrace {
  std::mutex mutex;
  TraceCallback callback = nullptr;
  void* context = nullptr;
  std::atomic<bool> set{false};  // read without the lock on every trace
};
HostTrace& TheHostTrace() {
  static HostTrace* const trace = new HostTrace;  // never destroyed: threads trace at exit
  return *trace;
}

}  // namespace

TraceTarget TraceTargetFrom(const char* setting) {
  // The match is exact and case-sensitive: "STDERR" falls through to standard output, as null
  // does.
  if (setting != nullptr)
    for (const TraceTargetName& entry : kTraceTargetNames)
      if (std::strcmp(setting, entry.name) == 0) return entry.target;
  return TraceTarget::kStdout;
}

void SetTraceTarget(TraceTarget target) { g_trace_target.store(target, std::memory_order_relaxed); }

void SetTraceCallback(TraceCallback callback, void* context) {
  HostTrace& host = TheHostTrace();
  std::lock_guard lock(host.mutex);
  host.callback = callback;
  host.context = context;
  host.set.store(callback != nullptr, std::memory_order_release);
}

void Trace(TraceTopic topic, const char* format, ...) {
  HostTrace& host = TheHostTrace();
  const bool to_host = host.set.load(std::memory_order_acquire);
  const TraceTarget target = g_trace_target.load(std::memory_order_relaxed);
  if (!to_host && target == TraceTarget::kOff) return;
  char text[kTraceBufferSize];
  va_list args;
  va_start(args, format);
  int length = Clip(std::vsnprintf(text, sizeof text, format, args), sizeof text);
  va_end(args);
  if (to_host) {
    std::lock_guard lock(host.mutex);
    if (host.callback != nullptr) {
      if (length > 0 && text[length - 1] == '\n') text[--length] = '\0';
      host.callback(host.context, topic, text);
      return;
    }
  }
  if (target == TraceTarget::kOff) return;
  std::FILE* stream = target == TraceTarget::kStderr ? stderr : stdout;
  std::fwrite(text, 1, static_cast<size_t>(length), stream);
  std::fflush(stream);
}

bool WriteLogLine(const char* path, const char* text, bool stamp, bool newline) {
  if (!path || !text) return false;
  char line[kLogLineBufferSize];
  // Room for the newline is kept back so that a cut line still ends one.
  const int room = newline ? kLogLineBufferSize - 1 : kLogLineBufferSize;
  int length;
  if (stamp) {
    char stamp_text[kStampBufferSize];
    DateTime(true).StampText(stamp_text, sizeof stamp_text, 1);
    length =
        Clip(std::snprintf(line, static_cast<size_t>(room), "<%s> %s", stamp_text, text), room);
  } else {
    length = Clip(std::snprintf(line, static_cast<size_t>(room), "%s", text), room);
  }
  // The newline replaces the terminator, so line is no longer a C string and is written by count.
  // With room at 1023, a cut text has 1022 characters and the newline makes 1023.
  if (newline) line[length++] = '\n';

  std::FILE* file = std::fopen(path, "a");
  if (!file) return false;
  const bool written =
      std::fwrite(line, 1, static_cast<size_t>(length), file) == static_cast<size_t>(length);
  // Closing flushes buffered bytes, so a full disk may show only here. It runs before the result
  // is tested, so a short write still releases the file.
  const bool closed = std::fclose(file) == 0;
  return written && closed;
}

bool LogPlain(const char* format, ...) {
  char text[kLogLineBufferSize];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // The text goes in as data, never as a format. A full 1023-character text loses one more
  // character here to the newline.
  return WriteLogLine(kExceptionLogName, text, false, true);
}

void program_bug(const char* file, int line) {
  char text[kProgramBugBufferSize];
  std::snprintf(text, sizeof text, kProgramBugFormat, file, line);
  WriteLogLine(kExceptionLogName, text, true, true);
  // The log result is ignored: the process ends even when the line could not be written.
  std::exit(1);
}

void runtime_error(const char* file, int line, const char* message, bool fatal) {
  char text[kRuntimeErrorBufferSize];
  if (message && *message)
    std::snprintf(text, sizeof text, kRuntimeErrorFormat, file, line, message);
  else
    std::snprintf(text, sizeof text, kRuntimeErrorBareFormat, file, line);
  WriteLogLine(kExceptionLogName, text, true, true);
  if (fatal) std::exit(1);
}

}  // namespace stravo
