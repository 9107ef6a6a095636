/*
 * Turns one compressed frame at a time into a picture the caller owns. Open builds a fresh codec
 * context; Decode copies the frame into a padded buffer, sends it and takes back at most one
 * picture. Close can be repeated, since it leaves both pointers null.
 */
#include "camera/picture_decoder.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace kit::gateway {

PictureDecoder::~PictureDecoder() { Close(); }

bool PictureDecoder::Open(const CameraStream& stream) {
  Close();
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG4);
  if (codec == nullptr || !stream.valid()) return false;
  context_ = avcodec_alloc_context3(codec);
  packet_ = av_packet_alloc();
  if (context_ == nullptr || packet_ == nullptr) {
    Close();
    return false;
  }
  context_->width = stream.width;
  context_->height = stream.height;
  // One thread: frame threading holds pictures back by a frame per thread,
  // and many cameras decode side by side.
  context_->thread_count = 1;
  // Detected stream errors make decoding fail, so a damaged frame tends to end as null, not as a
  // patched-up picture.
  context_->err_recognition |= AV_EF_EXPLODE;
  if (avcodec_open2(context_, codec, nullptr) < 0) {
    Close();
    return false;
  }
  return true;
}

void PictureDecoder::Close() {
  avcodec_free_context(&context_);
  av_packet_free(&packet_);
}

AVFrame* PictureDecoder::Decode(const std::uint8_t* data, std::size_t size) {
  if (context_ == nullptr || size == 0) return nullptr;
  input_.resize(size + AV_INPUT_BUFFER_PADDING_SIZE);
  std::memcpy(input_.data(), data, size);
  std::memset(input_.data() + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
  packet_->data = input_.data();
  packet_->size = static_cast<int>(size);
  const int sent = avcodec_send_packet(context_, packet_);
  // The packet only borrows input_, so this clears its fields and frees no frame bytes.
  av_packet_unref(packet_);
  if (sent < 0) return nullptr;
  // Without B-frames each frame comes straight back.
  AVFrame* picture = av_frame_alloc();
  while (picture != nullptr && avcodec_receive_frame(context_, picture) >= 0) {
    // Damaged pictures and other pixel formats are dropped, and the loop asks on until the decoder
    // has no more.
    const bool whole = !(picture->decode_error_flags || (picture->flags & AV_FRAME_FLAG_CORRUPT));
    if (whole && picture->format == AV_PIX_FMT_YUV420P) return picture;
    av_frame_unref(picture);
  }
  av_frame_free(&picture);
  return nullptr;
}

}  // namespace kit::gateway
