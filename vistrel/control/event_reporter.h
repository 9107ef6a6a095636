#pragma once
// The control's three raising operations: a failure code becomes
// Error(code, message); texts from the RS485 bridge and the event channel
// become RS485Received and EventChannelReported. The control embeds one
// EventReporter over its connection point and forwards its ControlServices
// Report* members to it. Safe on any thread; the sinks run on the caller's.
#include "control/event_source.h"

namespace vistrel {

class EventReporter {
 public:
  explicit EventReporter(EventSource& source) : source_(source) {}

  // Code 1 means success and raises nothing; a code without a message is
  // raised with "Invalid error code!".
  void ReportError(short code);
  void ReportRS485Received(const char* text, const char* reserved);
  void ReportEventChannelReported(const char* text, const char* reserved);

 private:
  void RaiseTwoTexts(DISPID dispid, const char* first, const char* second);

  EventSource& source_;
};

}  // namespace vistrel
