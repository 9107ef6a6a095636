/*
 * Stores variable-length records in a circular buffer, oldest first. Push writes a length header
 * and then the payload at the write offset; Pop reads them back in the same order at the read
 * offset. Both go through helpers that split a copy at the end of the storage, and the record
 * count settles what equal offsets mean.
 */
#include "control/frame_ring.h"

#include <algorithm>
#include <cstring>

namespace vistrel {

// Too small a capacity is rejected before the old storage is touched; a failed allocation leaves
// the ring without storage and with capacity 0.
bool FrameRing::Init(int32_t capacity) {
  if (capacity < kMinimumCapacity) return false;
  FreeStorage();
  // Fresh pages are zero already.
  if (!storage_.Allocate(static_cast<size_t>(capacity))) return false;
  capacity_ = capacity;
  Clear();
  return true;
}

int32_t FrameRing::FreeBytes() const {
  if (!storage_) return 0;
  if (read_offset_ != write_offset_)
    return write_offset_ < read_offset_ ? read_offset_ - write_offset_
                                        : capacity_ - write_offset_ + read_offset_;
  return record_count_ > 0 ? 0 : capacity_;
}

int32_t FrameRing::UsedBytes() const {
  if (!storage_) return 0;
  if (read_offset_ != write_offset_)
    return read_offset_ < write_offset_ ? write_offset_ - read_offset_
                                        : capacity_ - read_offset_ + write_offset_;
  return record_count_ > 0 ? capacity_ : 0;
}

bool FrameRing::Push(const uint8_t* data, int32_t length) {
  if (length < 0 || (length > 0 && !data)) return false;
  // 64-bit sum: a length near the int32 limit must not wrap into "fits".
  if (static_cast<int64_t>(length) + kHeaderBytes >= FreeBytes()) return false;
  uint8_t header[kHeaderBytes];
  std::memcpy(header, &length, kHeaderBytes);
  WriteWrapped(header, kHeaderBytes);
  WriteWrapped(data, length);
  ++record_count_;
  return true;
}

bool FrameRing::Pop(uint8_t* destination, int32_t* length, int32_t destination_capacity) {
  if (record_count_ <= 0 || !storage_) return false;
  uint8_t header[kHeaderBytes];
  ReadWrapped(header, kHeaderBytes);
  int32_t record_length;
  std::memcpy(&record_length, header, kHeaderBytes);
  --record_count_;
  // The header is already consumed, so the payload must be skipped too, or the next Pop would read
  // payload bytes as a length. *length stays untouched.
  if (record_length > destination_capacity || !destination) {
    SkipWrapped(record_length);
    return false;
  }
  ReadWrapped(destination, record_length);
  if (length) *length = record_length;
  return true;
}

void FrameRing::Clear() {
  read_offset_ = 0;
  write_offset_ = 0;
  record_count_ = 0;
}

void FrameRing::FreeStorage() {
  storage_.Release();
  capacity_ = 0;
  Clear();
}

void FrameRing::WriteWrapped(const uint8_t* source, int32_t length) {
  if (length <= 0) return;
  // At offset 9998 of 10000, a 4-byte header puts two bytes at the end and two at the start,
  // leaving the offset at 2.
  const int32_t first = std::min(length, capacity_ - write_offset_);
  std::memcpy(storage_.data() + write_offset_, source, static_cast<size_t>(first));
  std::memcpy(storage_.data(), source + first, static_cast<size_t>(length - first));
  write_offset_ = (write_offset_ + length) % capacity_;
}

void FrameRing::ReadWrapped(uint8_t* destination, int32_t length) {
  if (length <= 0) return;
  const int32_t first = std::min(length, capacity_ - read_offset_);
  std::memcpy(destination, storage_.data() + read_offset_, static_cast<size_t>(first));
  std::memcpy(destination + first, storage_.data(), static_cast<size_t>(length - first));
  read_offset_ = (read_offset_ + length) % capacity_;
}

void FrameRing::SkipWrapped(int32_t length) {
  read_offset_ = static_cast<int32_t>((static_cast<int64_t>(read_offset_) + length) % capacity_);
}

}  // namespace vistrel
