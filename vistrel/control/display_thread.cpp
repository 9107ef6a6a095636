// The display thread: video frames out of the ring as they come, decoded,
// handed to a picture consumer and stretched over the video window. And
// PaintBlack. A picture consumer gets the 24-bit picture the control has
// always decoded; a window alone gets the decoder's planar picture, which
// DrawDib converts once, straight into the window's format.
#include <exception>

#include "control/live_stream.h"
#include "core/error_codes.h"
#include "dib/dib_stride.h"

namespace vistrel {

void LiveStream::DisplayThread(WorkerThread::Context& thread) {
  kit::platform::PageBlock frame, picture;
  if (!frame.Allocate(kFetchBufferBytes) || !picture.Allocate(kPictureBufferBytes)) {
    Report(kErrorInvalidCode);
    return;
  }
  while (!thread.StopRequested()) {
    // A frame the decoder chokes on is skipped like any undecodable one.
    try {
      // Without a window or a picture consumer no frame is pushed at all:
      // the thread sleeps until one is, or until it is stopped.
      RunDisplayStep(frame.data(), picture.data(),
                     WantsPictures() ? kIdleRecheckMs : kit::platform::kInfinite);
    } catch (const std::exception& e) {
      media_.counters.Dropped(Drop::kDisplayException, e.what());
    } catch (...) {
      media_.counters.Dropped(Drop::kDisplayException,
                              "raised while decoding or drawing, frame skipped");
    }
  }
}

bool LiveStream::WantsPictures() const {
  return media_.picture_consumer || (links_.window && links_.window->HasVideoWindow());
}

LiveStream::DisplayStep LiveStream::RunDisplayStep(uint8_t* frame, uint8_t* picture,
                                                   uint32_t idle_wait_ms) {
  std::unique_lock lock(ring_mutex_);
  const int32_t count = ring_->RecordCount();
  if (count <= 0) {
    // Wait outside the lock, so the fetch thread never waits for an idle
    // display, and until a push rather than a tick at a time: an idle
    // display costs a few wake-ups a second, not one a tick.
    lock.unlock();
    kit::platform::WaitForOne(frame_pushed_, idle_wait_ms);
    return DisplayStep::kIdle;
  }
  if (count > kFlushAbove) {
    ring_->Clear();
    lock.unlock();
    media_.counters.Dropped(Drop::kRingFlushed, "more than 500 frames waited to be shown", count);
    return DisplayStep::kFlushed;
  }
  int32_t length = 0;
  const bool popped = ring_->Pop(frame, &length, kFetchBufferBytes);
  lock.unlock();
  if (!popped) return DisplayStep::kSkipped;
  // Nobody wants pictures any more (the window went, the consumer left).
  if (!WantsPictures()) return DisplayStep::kSkipped;
  // The decoder gives pictures of the size it was initialised with. When the
  // library has started the stream again at another size, initialise it for
  // that size, so that every picture is drawn with the size it has.
  const int32_t width = picture_width_, height = picture_height_;
  if (width != decoder_width_ || height != decoder_height_) {
    decoder_width_ = width;
    decoder_height_ = height;
    lib_.decoder_init(decoder_, width, height, NVD_MODE_DIB24);
  }
  const bool consumer = media_.picture_consumer;
  PictureLayout layout =
      consumer || !decoder_gives_planar_ ? PictureLayout::kDib24 : PictureLayout::kPlanar;
  int32_t result = lib_.decode_video(decoder_, frame, length, picture, ModeOf(layout));
  if (layout == PictureLayout::kPlanar && result == NVD_RESULT_BAD_ARGUMENT) {
    // A decoder library without the planar mode refuses it before taking
    // the frame: this frame and every later one as 24-bit pictures.
    decoder_gives_planar_ = false;
    layout = PictureLayout::kDib24;
    result = lib_.decode_video(decoder_, frame, length, picture, ModeOf(layout));
  }
  if ((result & 0xff) != NVD_RESULT_PICTURE) {
    media_.counters.Dropped(Drop::kDecodeFailed, "the decoder gave no picture; frame skipped");
    return DisplayStep::kSkipped;
  }
  ++media_.counters.pictures_decoded;
  if (consumer) HandOutPicture(picture, width, height);
  if (Draw(picture, layout, width, height)) ++media_.counters.pictures_drawn;
  return DisplayStep::kDrawn;
}

int32_t LiveStream::ModeOf(PictureLayout layout) {
  return layout == PictureLayout::kPlanar ? NVD_MODE_I420 : NVD_MODE_DIB24;
}

void LiveStream::HandOutPicture(const uint8_t* picture, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0 ||
      kit::platform::DibStride(int64_t{width}) * height > kPictureBufferBytes)
    return;
  media_.sinks.Picture(media_.latest.Store(picture, width, height, MonotonicMicroseconds()));
}

bool LiveStream::Draw(const uint8_t* picture, PictureLayout layout, int32_t width, int32_t height) {
  std::lock_guard lock(draw_mutex_);
  return DrawLocked(picture, layout, width, height);
}

bool LiveStream::DrawLocked(const uint8_t* picture, PictureLayout layout, int32_t width,
                            int32_t height) {
  if (width <= 0 || height <= 0) return false;
  // Never read past the picture buffer, whatever size a frame claims.
  const bool planar = layout == PictureLayout::kPlanar;
  const int64_t bytes = planar ? int64_t{width} * height +
                                     2 * ((int64_t{width} + 1) / 2) * ((int64_t{height} + 1) / 2)
                               : kit::platform::DibStride(int64_t{width}) * height;
  if (bytes > kPictureBufferBytes) return false;
  if (!links_.window || !drawdib_) return false;
  auto dc = links_.window->GetVideoDC();
  if (!dc) return false;
  kit::platform::BitmapInfoHeader header{};
  header.biSize = sizeof header;
  header.biWidth = width;
  header.biHeight = height;  // positive: a 24-bit picture's rows bottom-up
  header.biPlanes = 1;
  header.biBitCount = planar ? 12 : 24;
  header.biCompression = planar ? kit::platform::kBiI420 : kit::platform::kBiRgb;
  return kit::platform::DrawDibDraw(drawdib_, dc.get(), 0, 0, dc->width(), dc->height(), &header,
                                    picture, 0, 0, width, height, kit::platform::DDF_BACKGROUNDPAL);
}

void LiveStream::PaintBlack() {
  // Without a window there is nothing to paint, and no black picture to
  // keep (a host with many windowless controls).
  if (!links_.window || !links_.window->HasVideoWindow()) return;
  std::lock_guard lock(draw_mutex_);
  // Zeros once per connection rather than a fresh buffer every tick.
  if (!black_picture_ && !black_picture_.Allocate(kPictureBufferBytes)) return;
  DrawLocked(black_picture_.data(), PictureLayout::kDib24, picture_width_, picture_height_);
}

}  // namespace vistrel
