/*
 * Builds the library's exceptions and records each raise in the exception log. The Raise functions
 * construct the object, and its constructor writes the log line through LogRaise, so the line is
 * already written when the throw begins. LogException must therefore be usable, which takes a live
 * ExceptionManager, before any of these is constructed.
 */
#include "foundation/exception.h"

#include "foundation/exception_manager.h"
#include "foundation/strings.h"

namespace stravo {
namespace {

constexpr char kRuntimeErrorName[] = "RuntimeError";
constexpr char kProgramBugName[] = "ProgramBug";
constexpr char kRuntimeErrorFormat[] = "RuntimeError: File: %s, Line: %i, Desc: %s";
constexpr char kRuntimeErrorBareFormat[] = "RuntimeError: File: %s, Line: %i";
constexpr char kProgramBugFormat[] = "ProgramBug: File: %s, Line: %i, Desc: %s";
constexpr char kProgramBugBareFormat[] = "ProgramBug: File: %s, Line: %i";

// Both formats take file and line first; the bare one is used for an empty description so that no
// dangling "Desc:" is logged.
void LogRaise(const char* format, const char* bare_format, const char* file, int line,
              const char* description) {
  if (StrLen(description, __FILE__, __LINE__) > 0)
    LogException(format, file, line, description);
  else
    LogException(bare_format, file, line);
}

}  // namespace

Exception::Exception(const char* name_text, const char* description_text) {
  StrCopy(name, name_text, sizeof name);
  StrCopy(description, description_text, sizeof description);
}

// The base gets an empty description: the text goes to the log only, and a handler that reads the
// description field finds nothing there.
RuntimeError::RuntimeError(const char* file, int line, const char* description)
    : Exception(kRuntimeErrorName, "") {
  LogRaise(kRuntimeErrorFormat, kRuntimeErrorBareFormat, file, line, description);
}

ProgramBug::ProgramBug(const char* file, int line, const char* description)
    : Exception(kProgramBugName, "") {
  LogRaise(kProgramBugFormat, kProgramBugBareFormat, file, line, description);
}

void RaiseRuntimeError(const char* file, int line, const char* description) {
  throw RuntimeError(file, line, description);
}

void RaiseProgramBug(const char* file, int line, const char* description) {
  throw ProgramBug(file, line, description);
}

}  // namespace stravo
