/*
 * Draws 200 addresses and checks each by its parsed host-order number, then checks that they vary.
 */
#include <arpa/inet.h>

#include <set>

#include <gtest/gtest.h>

#include "loopback.h"

TEST(LoopbackAddress, IsAUsableHostInLoopbackRangeAndVariesPerCall) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string address = kit::test::unique_loopback_address();
    in_addr parsed{};
    ASSERT_EQ(inet_pton(AF_INET, address.c_str(), &parsed), 1) << address;
    const uint32_t host = ntohl(parsed.s_addr);
    EXPECT_EQ(host >> 24, 127u) << address;
    EXPECT_NE(host & 0xFF, 0u) << address;
    EXPECT_NE(host & 0xFF, 255u) << address;
    EXPECT_NE(address, "127.0.0.1");
    seen.insert(address);
  }
  // With 254^3, about 16 million, possible addresses repeats are rare; the bound still lets up to
  // 9 of the 200 be repeats.
  EXPECT_GT(seen.size(), 190u);
}
