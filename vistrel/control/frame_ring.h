#pragma once
// The frame ring: video frames handed from the fetch thread to the display
// thread through one circular byte storage. A record is a 4-byte length in
// host byte order followed by the payload; either may wrap around the end of
// the storage. The ring itself takes no lock: its owner guards every call.
#include <cstdint>

#include "kernel/page_block.h"

namespace vistrel {

class FrameRing {
 public:
  static constexpr int32_t kMinimumCapacity = 10000;
  static constexpr int32_t kHeaderBytes = 4;

  FrameRing() = default;
  ~FrameRing() { FreeStorage(); }
  FrameRing(const FrameRing&) = delete;
  FrameRing& operator=(const FrameRing&) = delete;

  // Allocates zeroed storage of the given size and empties the ring. False,
  // with nothing allocated, below kMinimumCapacity or when memory runs out.
  bool Init(int32_t capacity);
  // Appends one record; false, with nothing changed, unless
  // length + 4 < FreeBytes().
  bool Push(const uint8_t* data, int32_t length);
  // Takes the oldest record: its payload into destination (which holds
  // destination_capacity bytes) and its length into *length. False when
  // the ring is empty; a record larger than the destination is dropped and
  // reported as false rather than written past its end.
  bool Pop(uint8_t* destination, int32_t* length, int32_t destination_capacity);

  int32_t RecordCount() const { return record_count_; }
  int32_t FreeBytes() const;
  int32_t UsedBytes() const;
  int32_t Capacity() const { return capacity_; }
  // Empties the ring; the storage stays.
  void Clear();
  // Frees the storage; capacity, offsets and count drop to 0.
  void FreeStorage();

 private:
  void WriteWrapped(const uint8_t* source, int32_t length);
  void ReadWrapped(uint8_t* destination, int32_t length);
  void SkipWrapped(int32_t length);

  kit::platform::PageBlock storage_;
  int32_t capacity_ = 0;
  int32_t read_offset_ = 0;
  int32_t write_offset_ = 0;
  int32_t record_count_ = 0;
};

}  // namespace vistrel
