/*
 * Turns the trace callbacks of both libraries into TraceLine calls on one sink. Each callback gets
 * the object back through its context pointer, so the object must stay in place until its
 * destructor has unregistered it.
 */
#include "host/library_trace.h"

#include <utility>

#include "vistrel.h"

namespace kit::host {
namespace {

// Indexed by the numeric value of OXC_TraceTopic, so the order must follow that enum.
constexpr std::string_view kTopicNames[] = {"connection", "login", "stream", "thread", "fault"};

std::string_view TopicName(OXC_TraceTopic topic) {
  const auto index = static_cast<size_t>(topic);
  return index < std::size(kTopicNames) ? kTopicNames[index] : "other";
}

}  // namespace

LibraryTrace::LibraryTrace(Sink sink) : sink_(std::move(sink)) {
  OXC_SetTraceCallback(&LibraryTrace::FromStravo, this);
  VistrelSetTraceCallback(&LibraryTrace::FromVistrel, this);
}

LibraryTrace::~LibraryTrace() {
  // Once these return, neither library calls this object again.
  OXC_SetTraceCallback(nullptr, nullptr);
  VistrelSetTraceCallback(nullptr, nullptr);
}

void LibraryTrace::FromStravo(void* context, OXC_TraceTopic topic, const char* line) {
  auto* self = static_cast<LibraryTrace*>(context);
  // Counted before the sink is tested, so logins_answered() works with a null sink too.
  if (topic == OXC_TraceLogin) ++self->logins_;
  if (self->sink_) self->sink_({"stravo", TopicName(topic), line});
}

void LibraryTrace::FromVistrel(void* context, const char* line) {
  auto* self = static_cast<LibraryTrace*>(context);
  if (self->sink_) self->sink_({"vistrel", "drop", line});
}

}  // namespace kit::host
