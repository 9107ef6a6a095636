// The stream parser with outside bytes cut into arbitrary chunks, as the
// receive thread hands them over: reply header, packet headers, stream
// description, video frame assembly, audio payloads, corrupt streams and
// their restart.
#include <cstring>
#include <random>

#include "fuzz_support.h"
#include "interface/core_api.h"
#include "network/data_stream.h"

namespace {

class FuzzedStream : public stravo::SVS_DataStream {
 public:
  FuzzedStream() {
    stravo::NetworkTimeouts quick;
    quick.beep_ms = 0;
    quick.stream_error_pause_ms = 0;
    SetTimeouts(quick);
  }
  // Every delivered byte is read, so a frame that reaches past its buffer
  // shows up under the address sanitizer.
  void VideoFrameHandler(bool, int width, int height, const uint8_t* data, int size) override {
    if (width <= 0 || height <= 0 || size <= 0 || size > kMaxFrame) __builtin_trap();
    Touch(data, size);
  }
  void AudioFrameHandler(int format, int rate, const uint8_t* data, int size) override {
    if (format < 0 || format > 1 || rate < 0 || rate > 3 || size <= 0 || size > 1024)
      __builtin_trap();
    Touch(data, size);
  }

 private:
  // The description (one payload) and the largest frame the buffer holds.
  static constexpr int kMaxFrame = 1024 + kFrameBufferSize;
  void Touch(const uint8_t* data, int size) {
    for (int i = 0; i < size; ++i) checksum_ += data[i];
  }
  unsigned checksum_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kit::fuzz::PrepareProcess();
  static stravo::StravoLibrary library;  // loaded once, for the process's life
  (void)library;

  kit::fuzz::InputReader input(data, size);
  // Two bytes choose the chunking; the rest is the stream.
  std::minstd_rand chunking(input.Word() + 1u);
  const std::string_view stream = input.Rest();

  FuzzedStream parser;
  size_t at = 0;
  while (at < stream.size()) {
    // Mostly short chunks, now and then a whole receive buffer.
    const unsigned pick = chunking() % 8;
    size_t length =
        pick == 0 ? FuzzedStream::kRecvBufferSize : 1 + chunking() % (pick < 4 ? 17 : 1100);
    length = std::min(length, stream.size() - at);
    parser.TakeChunk(reinterpret_cast<const uint8_t*>(stream.data() + at),
                     static_cast<int>(length));
    at += length;
  }
  int width = 0, height = 0, format = 0, rate = 0;
  parser.GetAVInfo(&width, &height, &format, &rate);
  if (width < 0 || height < 0 || format < 0 || format > 1 || rate < 0 || rate > 3) __builtin_trap();
  return 0;
}
