#pragma once
// The library's exceptions. Constructing a RuntimeError or a ProgramBug
// writes the raising code's file, line and description to the exception log
// (trace and stamped line); the object itself carries only its class name.
// Copies, as a throw makes them, log nothing.
#include <cstdint>

namespace stravo {

class Exception {
 public:
  static constexpr int32_t kTextSize = 256;

  virtual ~Exception() = default;

  char name[kTextSize];         // the class name, cut to 255 characters
  char description[kTextSize];  // cut to 255 characters

 protected:
  Exception(const char* name_text, const char* description_text);
};

class RuntimeError : public Exception {
 public:
  // Logs "RuntimeError: File: %s, Line: %i, Desc: %s" (without the Desc
  // part when the description is empty).
  RuntimeError(const char* file, int line, const char* description);
};

class ProgramBug : public Exception {
 public:
  // Logs "ProgramBug: File: %s, Line: %i, Desc: " and the description
  // (without the Desc part when the description is empty).
  ProgramBug(const char* file, int line, const char* description);
};

[[noreturn]] void RaiseRuntimeError(const char* file, int line, const char* description);
[[noreturn]] void RaiseProgramBug(const char* file, int line, const char* description);

}  // namespace stravo

// Raises a RuntimeError whose description is the condition's own text, as
// in STRAVO_REQUIRE(buffer != NULL && size > 0).
#define STRAVO_REQUIRE(condition)                                                  \
  do {                                                                             \
    if (!(condition)) ::stravo::RaiseRuntimeError(__FILE__, __LINE__, #condition); \
  } while (0)
