#pragma once
// Fresh loopback addresses for tests that run a peer on fixed ports (80, 23,
// 9001, ...): every test process picks its own address in 127.0.0.0/8, so
// tests run in parallel, and in several build trees at once, without meeting.
#include <string>

namespace kit::test {

// A random dotted address in 127.0.0.0/8, never 127.0.0.1 and never a .0 or
// .255 host. Each call gives a new address.
std::string unique_loopback_address();

}  // namespace kit::test
