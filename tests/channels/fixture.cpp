/*
 * Builds the set-up shared by the channel tests: a control that stores what the channels report,
 * and a client whose three channel objects are linked to it. A report copies its handler under the
 * lock, is stored and announced, runs the handler without the lock, and is then counted and
 * announced again. One mutex guards all of this state, and one condition variable serves every
 * wait.
 */
#include "fixture.h"

#include "loopback.h"

namespace channels_test {

void HostControl::Record(std::vector<std::string>& into, const Handler& handler, const char* text,
                         const char* reserved) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    into.emplace_back(text);
    // A null reserved text counts as not empty, and once cleared the flag stays false.
    if (reserved == nullptr || *reserved != '\0') reserved_empty_ = false;
  }
  arrived_.notify_all();
  // Called without the lock, so that a handler may read the lists or block while the test thread
  // goes on waiting and reading.
  if (handler) handler(text);
  {
    std::lock_guard<std::mutex> guard(lock_);
    ++handled_;
  }
  arrived_.notify_all();
}

// Counts finished reports of both kinds together, including those without a handler. Returns false
// if the time runs out first.
bool HostControl::WaitForHandled(std::size_t count, std::chrono::milliseconds wait) const {
  std::unique_lock<std::mutex> guard(lock_);
  return arrived_.wait_for(guard, wait, [&] { return handled_ >= count; });
}

void HostControl::ReportEventChannelReported(const char* text, const char* reserved) {
  Handler handler;
  {
    std::lock_guard<std::mutex> guard(lock_);
    handler = on_event_;
  }
  Record(events_, handler, text, reserved);
}

void HostControl::ReportRS485Received(const char* text, const char* reserved) {
  Handler handler;
  {
    std::lock_guard<std::mutex> guard(lock_);
    handler = on_rs485_;
  }
  Record(rs485_, handler, text, reserved);
}

void HostControl::OnEvent(Handler handler) {
  std::lock_guard<std::mutex> guard(lock_);
  on_event_ = std::move(handler);
}

void HostControl::OnRs485(Handler handler) {
  std::lock_guard<std::mutex> guard(lock_);
  on_rs485_ = std::move(handler);
}

std::vector<std::string> HostControl::events() const {
  std::lock_guard<std::mutex> guard(lock_);
  return events_;
}

std::vector<std::string> HostControl::rs485() const {
  std::lock_guard<std::mutex> guard(lock_);
  return rs485_;
}

bool HostControl::WaitForEvents(std::size_t count, std::chrono::milliseconds wait) const {
  std::unique_lock<std::mutex> guard(lock_);
  return arrived_.wait_for(guard, wait, [&] { return events_.size() >= count; });
}

bool HostControl::WaitForRs485(std::size_t count, std::chrono::milliseconds wait) const {
  std::unique_lock<std::mutex> guard(lock_);
  return arrived_.wait_for(guard, wait, [&] { return rs485_.size() >= count; });
}

bool HostControl::reserved_always_empty() const {
  std::lock_guard<std::mutex> guard(lock_);
  return reserved_empty_;
}

emulator::Options ServerOptions() {
  emulator::Options options;
  // The ports are fixed, so servers running side by side need an address each.
  options.bind = kit::test::unique_loopback_address();
  return options;
}

Channels::Channels(const std::string& address) {
  control.address = address;
  control.timeout_ms = kReplyTimeoutMs;
  client.SetOwner(&control);
  vistrel::channels::ChannelTimings& timings = state().timings;
  timings.reconnect_pause_ms = 20;
  timings.heartbeat_period_ms = 150;
  timings.request_connect_wait_s = 1;
  events->SetLinks(&control, &client);
  rs485->SetLinks(&control, &client);
  ptz->SetLinks(&control, &client);
}

Channels::~Channels() {
  // The control's release order: the channels are closed before the
  // objects go, and the client goes last.
  vistrel::channels::StateOf(client).events.Disconnect();
  vistrel::channels::StateOf(client).rs485.Close();
  events->Release();
  rs485->Release();
  ptz->Release();
}

// The comma expression starts the server before its address is passed on. It relies on server
// being declared before channels, and so being initialized first.
Device::Device(emulator::Options options)
    : server(std::move(options)), channels((server.Start(), server.options().bind)) {}

Text::Text(const std::string& text) : value_(vistrel::BstrFromText(text.c_str())) {}
Text::~Text() { SysFreeString(value_); }

// Takes ownership: the BSTR is freed here and must not be used afterwards.
std::string TakeText(BSTR text) {
  std::string value = vistrel::TextFromBstr(text);
  SysFreeString(text);
  return value;
}

}  // namespace channels_test
