/*
 * Feeds compressed frames one at a time to libavcodec and passes the resulting pictures to the
 * output converter. open() builds the context, packet and frame that decode() reuses; until it
 * succeeds, decode() answers not_open. Each decode() stages a padded copy of the input, sends it,
 * then drains the codec into the caller's buffer.
 */
#include "mpeg4_decoder.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace nuvadec::video {

Mpeg4Decoder::~Mpeg4Decoder() { close(); }

bool Mpeg4Decoder::open(int width, int height) {
  close();
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG4);
  if (!codec) return false;
  context_ = avcodec_alloc_context3(codec);
  packet_ = av_packet_alloc();
  frame_ = av_frame_alloc();
  if (!context_ || !packet_ || !frame_) {
    close();
    return false;
  }
  // One thread: frame threading would hold pictures back by several frames.
  context_->thread_count = 1;
  // A frame with bitstream errors is reported as broken instead of being
  // shown concealed; the stream carries on with the next frame.
  context_->err_recognition |= AV_EF_EXPLODE;
  if (avcodec_open2(context_, codec, nullptr) < 0) {
    close();
    return false;
  }
  // The size goes to the converter alone; the codec takes the coded size from the stream, and a
  // differing picture is scaled.
  output_.set_size(width, height);
  return true;
}

// The free calls accept null and clear the pointers, so this also serves a half-built decoder and
// repeated calls.
void Mpeg4Decoder::close() {
  avcodec_free_context(&context_);
  av_packet_free(&packet_);
  av_frame_free(&frame_);
  av_buffer_unref(&input_);
  output_.release();
}

bool Mpeg4Decoder::stage_input(const std::uint8_t* frame, std::size_t length) {
  const std::size_t needed = length + AV_INPUT_BUFFER_PADDING_SIZE;
  // The codec may still hold a reference to the last input; overwriting it would change data under
  // the codec, so a fresh buffer is taken instead.
  if (!input_ || !av_buffer_is_writable(input_) ||
      static_cast<std::size_t>(input_->size) < needed) {
    av_buffer_unref(&input_);
    input_ = av_buffer_alloc(needed < 65536 ? 65536 + AV_INPUT_BUFFER_PADDING_SIZE : needed);
    if (!input_) return false;
  }
  std::memcpy(input_->data, frame, length);
  // The codec's bitstream readers may run past the end of the data, so the padding must exist and
  // be zero.
  std::memset(input_->data + length, 0, AV_INPUT_BUFFER_PADDING_SIZE);
  // The packet gets its own reference, so unreferencing it leaves input_ alive for the next frame.
  packet_->buf = av_buffer_ref(input_);
  if (!packet_->buf) return false;
  packet_->data = input_->data;
  packet_->size = static_cast<int>(length);
  return true;
}

DecodeResult Mpeg4Decoder::decode(const std::uint8_t* frame, std::size_t length,
                                  std::uint8_t* picture, PictureLayout layout) {
  if (!context_) return DecodeResult::not_open;
  if (!stage_input(frame, length)) return DecodeResult::broken_frame;
  const int sent = avcodec_send_packet(context_, packet_);
  av_packet_unref(packet_);
  if (sent < 0) return DecodeResult::broken_frame;

  // Without B-frames every frame comes straight back; the newest counts.
  DecodeResult result = DecodeResult::no_picture;
  while (true) {
    const int received = avcodec_receive_frame(context_, frame_);
    if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) break;
    if (received < 0) return DecodeResult::broken_frame;
    const bool damaged = frame_->decode_error_flags || (frame_->flags & AV_FRAME_FLAG_CORRUPT);
    const bool written =
        !damaged && (layout == PictureLayout::i420 ? output_.write_i420(*frame_, picture)
                                                   : output_.write_dib24(*frame_, picture));
    result = written ? DecodeResult::picture : DecodeResult::broken_frame;
    av_frame_unref(frame_);
  }
  return result;
}

}  // namespace nuvadec::video
