/*
 * Turns each event callback into one entry of a common list, so a test can compare the events and
 * their order after the fact. The callbacks and the readers share one mutex, which lets events
 * arrive on another thread while the test reads.
 */
#pragma once
// A sink that records every event it receives, for the tests' assertions.
#include <mutex>
#include <string>
#include <vector>

#include "vistrel_event_sink.h"

namespace vistrel::test {

// The defaulted comparison covers all four fields, so events without a code carry 0 and errors
// carry an empty second text.
struct RecordedEvent {
  DISPID dispid;
  short code;  // Error only
  std::string first;
  std::string second;

  bool operator==(const RecordedEvent&) const = default;
};

class RecordingSink : public ZelVSEventSink {
 public:
  void OnError(short code, const std::string& message) override {
    Add({DISPID_ZELVS_ERROR, code, message, ""});
  }
  void OnRS485Received(const std::string& message, const std::string& reserved) override {
    Add({DISPID_ZELVS_RS485RECEIVED, 0, message, reserved});
  }
  void OnEventChannelReported(const std::string& message, const std::string& reserved) override {
    Add({DISPID_ZELVS_EVENTCHANNELREPORTED, 0, message, reserved});
  }

  // The list is returned as a copy, so the caller can walk it after the lock is released and while
  // new events arrive.
  std::vector<RecordedEvent> Events() const {
    std::lock_guard<std::mutex> guard(lock_);
    return events_;
  }
  // The codes of the Error events, in order.
  std::vector<short> ErrorCodes() const {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<short> codes;
    for (const auto& e : events_)
      if (e.dispid == DISPID_ZELVS_ERROR) codes.push_back(e.code);
    return codes;
  }
  void Clear() {
    std::lock_guard<std::mutex> guard(lock_);
    events_.clear();
  }

 private:
  void Add(RecordedEvent e) {
    std::lock_guard<std::mutex> guard(lock_);
    events_.push_back(std::move(e));
  }

  // It is mutable so that the const readers can lock it.
  mutable std::mutex lock_;
  std::vector<RecordedEvent> events_;
};

}  // namespace vistrel::test
