#include "decoder_table.h"

namespace nuvadec {

std::uint32_t DecoderTable::add(std::shared_ptr<DecoderObject> object) {
  std::lock_guard guard(lock_);
  // Handles count up, so a stale handle does not name a newer object until
  // the counter wraps; 0 and live handles are skipped.
  do {
    ++last_handle_;
  } while (last_handle_ == 0 || objects_.contains(last_handle_));
  objects_.emplace(last_handle_, std::move(object));
  return last_handle_;
}

std::shared_ptr<DecoderObject> DecoderTable::find(std::uint32_t handle) const {
  std::lock_guard guard(lock_);
  const auto found = objects_.find(handle);
  return found == objects_.end() ? nullptr : found->second;
}

std::shared_ptr<DecoderObject> DecoderTable::remove(std::uint32_t handle) {
  std::lock_guard guard(lock_);
  const auto found = objects_.find(handle);
  if (found == objects_.end()) return nullptr;
  auto object = std::move(found->second);
  objects_.erase(found);
  return object;
}

DecoderTable& DecoderTable::instance() {
  static DecoderTable table;
  return table;
}

}  // namespace nuvadec
