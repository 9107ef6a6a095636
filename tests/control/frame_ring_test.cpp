#include "control/frame_ring.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <numeric>
#include <vector>

#include "resident_memory.h"

namespace vistrel {
namespace {

std::vector<uint8_t> Pattern(int length, uint8_t seed) {
  std::vector<uint8_t> bytes(static_cast<size_t>(length));
  for (int i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
  return bytes;
}

// Once any larger block has been freed, glibc serves blocks of the ring's
// size from its heap and keeps their pages when they are freed: a host whose
// controls reconnect again and again grew with every round. The ring's
// storage goes back to the system when it goes.
TEST(FrameRing, FreedStorageLeavesNothingResident) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers bring an allocator of their own";
#endif
  constexpr size_t kLargerBlock = 16 << 20;
  constexpr int32_t kCapacity = 5000000;
  void* (*volatile allocate)(size_t) = std::malloc;  // not to be optimised away
  void* larger = allocate(kLargerBlock);
  ASSERT_NE(larger, nullptr);
  std::memset(larger, 1, kLargerBlock);
  std::free(larger);

  const long before = kit::test::resident_kib();
  FrameRing ring;
  ASSERT_TRUE(ring.Init(kCapacity));
  const std::vector<uint8_t> frame = Pattern(60000, 5);
  while (ring.Push(frame.data(), static_cast<int32_t>(frame.size()))) {
  }
  EXPECT_GT(kit::test::resident_kib(), before + 4000);
  ring.FreeStorage();
  EXPECT_LT(kit::test::resident_kib(), before + 1000);
}

TEST(FrameRing, InitRefusesLessThanTenThousandBytes) {
  FrameRing ring;
  EXPECT_FALSE(ring.Init(9999));
  EXPECT_EQ(ring.Capacity(), 0);
  EXPECT_EQ(ring.FreeBytes(), 0);
  EXPECT_EQ(ring.UsedBytes(), 0);
  EXPECT_FALSE(ring.Push(Pattern(10, 1).data(), 10));
  ASSERT_TRUE(ring.Init(10000));
  EXPECT_EQ(ring.FreeBytes(), 10000);
  EXPECT_EQ(ring.UsedBytes(), 0);
}

TEST(FrameRing, RecordMustLeaveMoreThanItsHeaderFree) {
  struct Case {
    int length;
    bool accepted;
  };
  for (const Case c : {Case{9995, true}, Case{9996, false}, Case{0, true}, Case{-1, false}}) {
    SCOPED_TRACE(c.length);
    FrameRing ring;
    ASSERT_TRUE(ring.Init(10000));
    std::vector<uint8_t> bytes = Pattern(std::max(c.length, 1), 3);
    EXPECT_EQ(ring.Push(bytes.data(), c.length), c.accepted);
    EXPECT_EQ(ring.RecordCount(), c.accepted ? 1 : 0);
    EXPECT_EQ(ring.UsedBytes(), c.accepted ? c.length + 4 : 0);
    EXPECT_EQ(ring.FreeBytes() + ring.UsedBytes(), 10000);
  }
}

TEST(FrameRing, FullRingWhenOffsetsMeetWithRecords) {
  FrameRing ring;
  ASSERT_TRUE(ring.Init(10000));
  // A record needs length + 4 strictly below the free bytes, so the last
  // byte of the storage is never used and full means offsets apart.
  std::vector<uint8_t> bytes = Pattern(4997, 9);
  ASSERT_TRUE(ring.Push(bytes.data(), 4995));   // 4999 used, 5001 free
  EXPECT_FALSE(ring.Push(bytes.data(), 4997));  // 5001 not below 5001
  ASSERT_TRUE(ring.Push(bytes.data(), 4996));   // 5000 < 5001: 1 byte left
  EXPECT_EQ(ring.FreeBytes(), 1);
  EXPECT_EQ(ring.UsedBytes(), 9999);
}

TEST(FrameRing, RecordsWrapAroundTheEndInOrder) {
  // Lengths chosen so that, in turn, a payload and then a 4-byte header
  // straddle the end of the storage.
  FrameRing ring;
  ASSERT_TRUE(ring.Init(10000));
  std::vector<uint8_t> out(65536);
  int32_t length = 0;
  const std::vector<uint8_t> first = Pattern(6000, 1);
  ASSERT_TRUE(ring.Push(first.data(), 6000));  // 0..6003
  ASSERT_TRUE(ring.Pop(out.data(), &length, 65536));
  const std::vector<uint8_t> second = Pattern(3990, 2);
  ASSERT_TRUE(ring.Push(second.data(), 3990));  // 6004..9997, write offset 9998
  const std::vector<uint8_t> third = Pattern(2000, 3);
  ASSERT_TRUE(ring.Push(third.data(), 2000));  // header 9998..9999 + 0..1, payload 2..2001
  const std::vector<uint8_t> fourth = Pattern(1000, 4);
  ASSERT_TRUE(ring.Push(fourth.data(), 1000));
  EXPECT_EQ(ring.RecordCount(), 3);
  EXPECT_EQ(ring.UsedBytes(), 3994 + 2004 + 1004);

  for (const auto* expected : {&second, &third, &fourth}) {
    ASSERT_TRUE(ring.Pop(out.data(), &length, 65536));
    ASSERT_EQ(length, static_cast<int32_t>(expected->size()));
    EXPECT_TRUE(std::equal(expected->begin(), expected->end(), out.begin()));
  }
  EXPECT_EQ(ring.RecordCount(), 0);
  EXPECT_EQ(ring.UsedBytes(), 0);
  EXPECT_EQ(ring.FreeBytes(), 10000);
  EXPECT_FALSE(ring.Pop(out.data(), &length, 65536));
}

TEST(FrameRing, PayloadAcrossTheEnd) {
  FrameRing ring;
  ASSERT_TRUE(ring.Init(10000));
  std::vector<uint8_t> out(65536);
  int32_t length = 0;
  const std::vector<uint8_t> filler = Pattern(9000, 5);
  ASSERT_TRUE(ring.Push(filler.data(), 9000));
  ASSERT_TRUE(ring.Pop(out.data(), &length, 65536));
  const std::vector<uint8_t> wrapped =
      Pattern(5000, 6);  // header 9004..9007, payload 9008..9999 then 0..4007
  ASSERT_TRUE(ring.Push(wrapped.data(), 5000));
  ASSERT_TRUE(ring.Pop(out.data(), &length, 65536));
  ASSERT_EQ(length, 5000);
  EXPECT_TRUE(std::equal(wrapped.begin(), wrapped.end(), out.begin()));
}

TEST(FrameRing, OversizedRecordIsDroppedNotWrittenPastTheDestination) {
  FrameRing ring;
  ASSERT_TRUE(ring.Init(10000));
  const std::vector<uint8_t> big = Pattern(300, 7), next = Pattern(20, 8);
  ASSERT_TRUE(ring.Push(big.data(), 300));
  ASSERT_TRUE(ring.Push(next.data(), 20));
  std::vector<uint8_t> out(100);
  int32_t length = -1;
  EXPECT_FALSE(ring.Pop(out.data(), &length, 100));
  ASSERT_TRUE(ring.Pop(out.data(), &length, 100));
  EXPECT_EQ(length, 20);
  EXPECT_TRUE(std::equal(next.begin(), next.end(), out.begin()));
}

TEST(FrameRing, ClearKeepsStorageFreeStorageDropsIt) {
  FrameRing ring;
  ASSERT_TRUE(ring.Init(20000));
  const std::vector<uint8_t> bytes = Pattern(100, 1);
  ASSERT_TRUE(ring.Push(bytes.data(), 100));
  ring.Clear();
  EXPECT_EQ(ring.RecordCount(), 0);
  EXPECT_EQ(ring.FreeBytes(), 20000);
  ring.FreeStorage();
  EXPECT_EQ(ring.Capacity(), 0);
  EXPECT_EQ(ring.FreeBytes(), 0);
  EXPECT_FALSE(ring.Push(bytes.data(), 100));
}

}  // namespace
}  // namespace vistrel
