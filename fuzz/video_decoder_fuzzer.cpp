// The video decoder with outside frames: one decoder initialised for a
// picture size the input picks, then the frames the input holds (each a
// length word and its bytes), into a picture buffer of exactly the size the
// interface promises.
#include <memory>

#include "fuzz_support.h"
#include "nuvadec.h"

namespace {

struct Size {
  int width;
  int height;
};
// The server's picture sizes, and a few it never sends.
constexpr Size kSizes[] = {{352, 288}, {704, 576}, {704, 288}, {176, 144}, {352, 240}, {704, 480},
                           {704, 240}, {640, 480}, {320, 240}, {768, 576}, {16, 16},   {2, 2}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kit::fuzz::InputReader input(data, size);
  const Size picture_size = kSizes[input.Choice(std::size(kSizes))];

  const NVD_Handle decoder = NVD_CreateObject(0, 0);
  if (decoder == 0) return 0;
  static uint8_t* picture =
      new uint8_t[NVD_PICTURE_BUFFER_SIZE];  // reused: allocation would dominate
  if (NVD_Decoder_InitDecoder(decoder, picture_size.width, picture_size.height, NVD_MODE_DIB24) ==
      1) {
    while (input.Remaining() > 0) {
      const size_t length = input.Word();
      const std::string_view frame = input.Take(length == 0 ? input.Remaining() : length);
      const int32_t result =
          NVD_Decoder_DecodeVideoFrame(decoder, reinterpret_cast<const uint8_t*>(frame.data()),
                                       static_cast<int32_t>(frame.size()), picture, NVD_MODE_DIB24);
      if (result < NVD_RESULT_DECODE_ERROR || result > NVD_RESULT_PICTURE) __builtin_trap();
    }
    NVD_Decoder_ExitDecoder(decoder);
  }
  NVD_DestroyObject(0, decoder);
  return 0;
}
