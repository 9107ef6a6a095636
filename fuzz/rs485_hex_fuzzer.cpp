// The RS485 bridge's hexadecimal texts: a host's text read as bytes, and a
// device's answer written as the text the host receives. Bytes written and
// read back come out unchanged.
#include <string>
#include <vector>

#include "channels/hex_text.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vistrel::channels;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<unsigned char> bytes;
  if (BytesFromHex(text, bytes) && bytes.size() != size / 2) __builtin_trap();

  // The answer as the bridge reports it, then read back.
  const std::string answer = HexFromBytes(text.data(), static_cast<int>(text.size())) + "\r\n";
  if (answer.size() != 2 * size + 2) __builtin_trap();
  std::vector<unsigned char> back;
  if (!BytesFromHex(std::string_view(answer).substr(0, 2 * size), back) ||
      !std::equal(back.begin(), back.end(), data, data + size) || back.size() != size)
    __builtin_trap();
  return 0;
}
