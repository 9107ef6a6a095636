#pragma once
// The foundation's part of loading and unloading the library.
//
// While a FoundationScope exists, the library holds its exception log (a
// LogFile for "ExceptionLog.txt" in the current directory at construction)
// and its ExceptionManager, created in that order and destroyed in reverse.
// The library's load-time objects construct it first; the date order
// (DetectDateOrder, foundation/date_order.h) is set right after it.
// LogException, and so every RuntimeError and ProgramBug, needs it. Its
// construction also chooses the trace target from the environment
// (foundation/reports.h). Tests construct one in their scratch directory.
namespace stravo {

class LogFile;
class ExceptionManager;

class FoundationScope {
 public:
  FoundationScope();  // a second live scope is a program_bug
  ~FoundationScope();
  FoundationScope(const FoundationScope&) = delete;
  FoundationScope& operator=(const FoundationScope&) = delete;

 private:
  ExceptionManager* manager_;
};

// The library's exception log, or null while no FoundationScope exists.
LogFile* ExceptionLog();

}  // namespace stravo
