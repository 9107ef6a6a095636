/*
 * Decodes one camera's MPEG-4 frames into pictures with libavcodec. Open sets the decoder up for a
 * stream and keeps its headers; Decode feeds one frame and returns its picture, or null. That
 * picture belongs to this object and lasts until the next Decode, Open or Close.
 */
#include "camera/mpeg4_pictures.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace kit::gateway {
namespace {

// A start code of the stream's headers (visual object sequence, visual
// object, video object layer) at the frame's start.
bool CarriesHeaders(const std::uint8_t* p, std::size_t size) {
  // A frame starting 00 00 01 B6, a bare picture, gives false, so Decode puts the headers in front
  // if it is a key frame.
  return size >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 1 &&
         (p[3] == 0xB0 || p[3] == 0xB5 || p[3] <= 0x2F);
}

}  // namespace

Mpeg4Pictures::~Mpeg4Pictures() { Close(); }

bool Mpeg4Pictures::Open(const CameraStream& stream) {
  Close();
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG4);
  if (codec == nullptr || !stream.valid()) return false;
  context_ = avcodec_alloc_context3(codec);
  packet_ = av_packet_alloc();
  frame_ = av_frame_alloc();
  if (context_ == nullptr || packet_ == nullptr || frame_ == nullptr) {
    Close();
    return false;
  }
  context_->width = stream.width;
  context_->height = stream.height;
  // One thread: frame threading holds pictures back by a frame per thread.
  context_->thread_count = 1;
  // Makes the decoder report damaged input as an error rather than carry on.
  context_->err_recognition |= AV_EF_EXPLODE;
  if (avcodec_open2(context_, codec, nullptr) < 0) {
    Close();
    return false;
  }
  config_ = stream.config;
  return true;
}

void Mpeg4Pictures::Close() {
  avcodec_free_context(&context_);
  av_packet_free(&packet_);
  av_frame_free(&frame_);
}

const AVFrame* Mpeg4Pictures::Decode(const std::uint8_t* data, std::size_t size, bool key) {
  if (context_ == nullptr) return nullptr;
  input_.clear();
  if (key && !CarriesHeaders(data, size)) input_ = config_;
  input_.insert(input_.end(), data, data + size);
  // The decoder may read past the end, so zeroed padding follows the data; the packet size leaves
  // it out.
  input_.resize(input_.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  packet_->data = input_.data();
  packet_->size = static_cast<int>(input_.size() - AV_INPUT_BUFFER_PADDING_SIZE);
  const int sent = avcodec_send_packet(context_, packet_);
  // The packet does not own input_, so this only clears its fields.
  av_packet_unref(packet_);
  if (sent < 0) return nullptr;
  // Without B-frames each frame comes straight back.
  bool got = false;
  while (true) {
    av_frame_unref(frame_);
    const int received = avcodec_receive_frame(context_, frame_);
    if (received < 0) break;
    // A picture marked damaged is passed over, and the caller gets null unless a good one follows.
    got = !(frame_->decode_error_flags || (frame_->flags & AV_FRAME_FLAG_CORRUPT));
    if (got) break;
  }
  return got ? frame_ : nullptr;
}

}  // namespace kit::gateway
