#include "loopback.h"

#include <random>

namespace kit::test {

std::string unique_loopback_address() {
  static thread_local std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<int> octet(1, 254);
  // The second octet starts at 1, so 127.0.0.1 never comes out.
  return "127." + std::to_string(octet(generator)) + "." + std::to_string(octet(generator)) + "." +
         std::to_string(octet(generator));
}

}  // namespace kit::test
