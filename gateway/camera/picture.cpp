/*
 * Owns one AVFrame from construction and frees it on destruction; the accessors read the frame's
 * own fields, so a plane pointer is good only while the Picture lives.
 */
#include "camera/picture.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace kit::gateway {

Picture::Picture(AVFrame* frame, std::uint64_t number, bool key, std::int64_t receive_us)
    : frame_(frame), number_(number), key_(key), receive_us_(receive_us) {}

Picture::~Picture() { av_frame_free(&frame_); }

int Picture::width() const { return frame_->width; }
int Picture::height() const { return frame_->height; }
const std::uint8_t* Picture::plane(int index) const { return frame_->data[index]; }
int Picture::stride(int index) const { return frame_->linesize[index]; }

}  // namespace kit::gateway
