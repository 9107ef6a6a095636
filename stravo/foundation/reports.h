#pragma once
// The basic reports: the trace (on standard output, or to the host's trace
// callback), lines appended to the exception log, and the two process-ending
// reports. Only the trace callback takes a lock.
//
// The source file and line in the reports name the calling code; the
// defaults fill them in from the call site.
#include <cstdint>

namespace stravo {

// The exception log, relative to the current directory.
inline constexpr char kExceptionLogName[] = "ExceptionLog.txt";

// What a trace line is about; the values are OXC_TraceTopic's.
enum class TraceTopic { kConnection = 0, kLogin = 1, kStream = 2, kThread = 3, kFault = 4 };

// Formats into a 16384-byte buffer (longer text is cut) and hands the text
// without its trailing "\n" to the trace callback when one is set; else
// writes it unchanged to the trace target (standard output unless chosen
// otherwise) and flushes it. Callers supply the "\n".
void Trace(TraceTopic topic, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The host's function for trace lines, in place of the target; null goes
// back to the target. Once this returns the previous function is not called
// again. Calls to the function never overlap.
using TraceCallback = void (*)(void* context, TraceTopic topic, const char* line);
void SetTraceCallback(TraceCallback callback, void* context);

// Where trace lines go. The library chooses when it loads, from the
// environment variable STRAVO_TRACE: "stdout" (the default), "stderr", or
// "off" for nowhere; an unset, empty or unknown value keeps the default.
enum class TraceTarget { kStdout, kStderr, kOff };
inline constexpr char kTraceTargetVariable[] = "STRAVO_TRACE";
TraceTarget TraceTargetFrom(const char* setting);
void SetTraceTarget(TraceTarget target);

// Appends one line to path: "<stamp> text" when stamp is set, "text"
// otherwise, followed by "\n" when newline is set. The line is composed in a
// 1024-byte buffer; longer text is cut, the newline kept. The file is opened
// and closed for this one line. Returns false when the file cannot be opened
// or the write or the close fails.
bool WriteLogLine(const char* path, const char* text, bool stamp, bool newline);

// Formats into a 1024-byte buffer and appends it unstamped, with a newline,
// to the exception log in the current directory.
bool LogPlain(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A broken internal assumption: logs "program_bug: File: %s, Line: %i"
// stamped to the exception log and ends the process with exit code 1.
[[noreturn]] void program_bug(const char* file = __builtin_FILE(), int line = __builtin_LINE());

// A failed operating-system call: logs
// "runtime_error: File: %s, Line: %i, Msg: \"%s\"" (without the Msg part
// when message is empty) stamped to the exception log; when fatal is set it
// then ends the process with exit code 1.
void runtime_error(const char* file, int line, const char* message, bool fatal);

}  // namespace stravo
