// The library's six exported functions.
#include "decoder_table.h"
#include "g726_codec.h"
#include "nuvadec.h"

namespace {

using nuvadec::DecoderObject;
using nuvadec::DecoderTable;

constexpr int32_t success = 1;
constexpr int32_t failure = 0;

// The sides are checked before dib_bytes runs, so it sees only positive, bounded values; the last
// test then limits the whole picture.
bool fits_picture_buffer(int32_t width, int32_t height) {
  return width > 0 && height > 0 && width <= NVD_PICTURE_BUFFER_SIZE &&
         height <= NVD_PICTURE_BUFFER_SIZE &&
         nuvadec::video::dib_bytes(width, height) <= NVD_PICTURE_BUFFER_SIZE;
}

// No exception crosses the C interface: one that escapes gives `fallback`.
template <typename Result, typename Body>
Result guarded(Result fallback, Body body) noexcept {
  // This also catches a failed allocation or lock, so C callers get an ordinary return code.
  try {
    return body();
  } catch (...) {
    return fallback;
  }
}

int32_t result_code(nuvadec::video::DecodeResult result) {
  switch (result) {
    case nuvadec::video::DecodeResult::picture: return NVD_RESULT_PICTURE;
    case nuvadec::video::DecodeResult::no_picture: return NVD_RESULT_NO_PICTURE;
    case nuvadec::video::DecodeResult::broken_frame: return NVD_RESULT_DECODE_ERROR;
    // A decoder that is not open is reported like an unknown handle: the call was wrong, not the
    // frame.
    case nuvadec::video::DecodeResult::not_open: return NVD_RESULT_BAD_ARGUMENT;
  }
  // Reached only by a value outside the enumeration.
  return NVD_RESULT_DECODE_ERROR;
}

}  // namespace

extern "C" {

NVD_API NVD_Handle NVD_CreateObject(int32_t, int32_t) {
  return guarded<NVD_Handle>(0, [&]() -> NVD_Handle {
    // The table never hands out 0, so 0 can stand for failure.
    return DecoderTable::instance().add(std::make_shared<DecoderObject>());
  });
}

NVD_API int32_t NVD_Decoder_InitDecoder(NVD_Handle handle, int32_t width, int32_t height,
                                        int32_t mode) {
  return guarded<int32_t>(failure, [&]() -> int32_t {
    // This reference keeps the object alive if another thread destroys the handle during the call.
    const auto object = DecoderTable::instance().find(handle);
    if (!object) return failure;
    // Declared after object, so the lock is released before the reference goes; dropping the last
    // reference destroys the mutex too.
    std::lock_guard guard(object->lock);
    // Whatever the outcome, the previous stream ends here.
    object->decoder.close();
    // Opening takes DIB24 alone, and the size is checked for that layout. A refused mode or size
    // still leaves the earlier stream closed.
    const bool opened = mode == NVD_MODE_DIB24 && fits_picture_buffer(width, height) &&
                        object->decoder.open(width, height);
    return opened ? success : failure;
  });
}

NVD_API int32_t NVD_Decoder_DecodeVideoFrame(NVD_Handle handle, const uint8_t* frame,
                                             int32_t length, uint8_t* picture, int32_t mode) {
  return guarded<int32_t>(NVD_RESULT_DECODE_ERROR, [&]() -> int32_t {
    const auto object = DecoderTable::instance().find(handle);
    // Arguments are checked before the lock is taken, so a bad call does not wait for a running
    // decode. The positive length also makes the later cast to size_t safe from wrapping.
    if (!object || !frame || length <= 0 || !picture ||
        (mode != NVD_MODE_DIB24 && mode != NVD_MODE_I420))
      return NVD_RESULT_BAD_ARGUMENT;
    const auto layout = mode == NVD_MODE_I420 ? nuvadec::video::PictureLayout::i420
                                              : nuvadec::video::PictureLayout::dib24;
    std::lock_guard guard(object->lock);
    return result_code(
        object->decoder.decode(frame, static_cast<std::size_t>(length), picture, layout));
  });
}

NVD_API int32_t NVD_Decode_G711(const uint8_t* payload, int32_t length, void* pcm, int32_t capacity,
                                int32_t* pcm_length, int32_t audio_format, int32_t bit_rate) {
  return guarded<int32_t>(failure, [&]() -> int32_t {
    // Cleared before the checks, so a failed call reports no samples whenever the caller gave a
    // place for the count.
    if (pcm_length) *pcm_length = 0;
    const auto law = nuvadec::g726::law_from_code(audio_format);
    const auto rate = nuvadec::g726::rate_from_code(bit_rate);
    // A null payload is accepted with length 0, and a null pcm with capacity 0.
    if (!pcm_length || !law || !rate || length < 0 || capacity < 0 || (length > 0 && !payload) ||
        (capacity > 0 && !pcm)) {
      return failure;
    }
    // No handle is involved. The capacity is in bytes and the decoder counts 16-bit samples: 321
    // bytes give room for 160 samples, reported as at most 320 bytes, and the odd byte stays
    // unused.
    const std::size_t samples = nuvadec::g726::decode_payload(
        payload, static_cast<std::size_t>(length), *law, *rate, static_cast<int16_t*>(pcm),
        static_cast<std::size_t>(capacity) / 2);
    *pcm_length = static_cast<int32_t>(samples * 2);
    return success;
  });
}

NVD_API int32_t NVD_Decoder_ExitDecoder(NVD_Handle handle) {
  return guarded<int32_t>(failure, [&]() -> int32_t {
    const auto object = DecoderTable::instance().find(handle);
    if (!object) return failure;
    std::lock_guard guard(object->lock);
    // The stream ends but the handle stays in the table, so NVD_Decoder_InitDecoder can open it
    // again.
    object->decoder.close();
    return success;
  });
}

NVD_API int32_t NVD_DestroyObject(int32_t, NVD_Handle handle) {
  return guarded<int32_t>(failure, [&]() -> int32_t {
    // Taking the handle out first makes later calls, including a second destroy, fail to find it.
    // A call that already holds the object finishes before the lock below is granted, and the last
    // reference frees the object.
    const auto object = DecoderTable::instance().remove(handle);
    if (!object) return failure;
    std::lock_guard guard(object->lock);
    object->decoder.close();
    return success;
  });
}

}  // extern "C"
