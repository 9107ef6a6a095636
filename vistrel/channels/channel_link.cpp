#include "channels/channel_link.h"

namespace vistrel::channels {

bool SharedLink::Send(const char* data, int length) {
  std::lock_guard<std::mutex> guard(send_lock_);
  return tcp_.SendOnce(data, length);
}

void SharedLink::Close() {
  std::lock_guard<std::mutex> guard(send_lock_);
  tcp_.Close();
}

bool ReceivingLink::TearDown(int wait_ms, RetiredThreads& retired) {
  bool ended = true;
  // The receive is woken first and the handle given back only after the
  // thread has left it, so the thread never reads from a reused handle.
  if (link) link->tcp().Shutdown();
  if (receiver) ended = receiver->Stop(wait_ms);
  if (link) link->Close();
  link.reset();
  if (!ended) retired.Keep(std::move(receiver));
  receiver.reset();
  return ended;
}

}  // namespace vistrel::channels
