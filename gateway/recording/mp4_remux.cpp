/*
 * Copies the compressed video of an AVI into an MP4 through libavformat, leaving sound out.
 * RemuxToMp4 opens the input, gives the output one stream with the same codec parameters, fills in
 * missing codec headers from the first key frame, and then writes header, packets and trailer in
 * that order. Each failing step sets the error text and returns, and the unique_ptr deleters free
 * what was opened so far.
 */
#include "recording/mp4_remux.h"

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

namespace kit::gateway::recording {
namespace {

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

struct InputCloser {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct OutputCloser {
  void operator()(AVFormatContext* c) const {
    // avformat_free_context does not close the file that avio_open opened; pb is still null when
    // an earlier step failed.
    if (c->pb) avio_closep(&c->pb);
    avformat_free_context(c);
  }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};

}  // namespace

bool RemuxToMp4(const std::string& avi, const std::string& mp4, std::string& error) {
  AVFormatContext* raw_in = nullptr;
  int r = avformat_open_input(&raw_in, avi.c_str(), nullptr, nullptr);
  if (r < 0) {
    error = "cannot open " + avi + ": " + AvError(r);
    return false;
  }
  // Owned only from here: a failed avformat_open_input leaves no context to close.
  std::unique_ptr<AVFormatContext, InputCloser> in(raw_in);
  if ((r = avformat_find_stream_info(in.get(), nullptr)) < 0) {
    error = "cannot read " + avi + ": " + AvError(r);
    return false;
  }
  const int video = av_find_best_stream(in.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (video < 0) {
    error = avi + " holds no video";
    return false;
  }
  AVFormatContext* raw_out = nullptr;
  if ((r = avformat_alloc_output_context2(&raw_out, nullptr, "mp4", mp4.c_str())) < 0) {
    error = "cannot make an MP4: " + AvError(r);
    return false;
  }
  std::unique_ptr<AVFormatContext, OutputCloser> out(raw_out);
  AVStream* source = in->streams[video];
  AVStream* target = avformat_new_stream(out.get(), nullptr);
  if (!target || avcodec_parameters_copy(target->codecpar, source->codecpar) < 0) {
    error = "cannot copy the video stream";
    return false;
  }
  target->codecpar->codec_tag = 0;  // the MP4's own tag, not the AVI's FourCC
  // Only a wish: avformat_write_header may choose another time base, so the packets are rescaled
  // with the value read after it.
  target->time_base = source->time_base;

  std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
  // The MP4 carries the headers in its decoder configuration: take them from
  // the first key frame when the AVI has none of its own.
  if (target->codecpar->extradata_size == 0) {
    while (av_read_frame(in.get(), packet.get()) >= 0) {
      const bool found =
          packet->stream_index == video && packet->size > 0 && (packet->flags & AV_PKT_FLAG_KEY);
      if (found) {
        int size = 0;
        const std::uint8_t* p = packet->data;
        // Up to the first picture (VOP start code 0x000001B6).
        for (; size + 3 < packet->size; ++size) {
          if (p[size] == 0 && p[size + 1] == 0 && p[size + 2] == 1 && p[size + 3] == 0xB6) break;
        }
        // Size 0 means the picture starts at once, without headers; a search that ran to the end
        // found no picture. With 40 bytes before the start code, those 40 become the extradata.
        if (size > 0 && size + 3 < packet->size) {
          // libavcodec wants zeroed padding behind extradata and frees the block with the
          // parameters, hence its own allocator.
          target->codecpar->extradata = static_cast<std::uint8_t*>(
              av_mallocz(static_cast<std::size_t>(size) + AV_INPUT_BUFFER_PADDING_SIZE));
          std::copy(p, p + size, target->codecpar->extradata);
          target->codecpar->extradata_size = size;
        }
      }
      av_packet_unref(packet.get());
      if (found) break;
    }
    // Back to the start, or the frames read in the search would be missing from the copy.
    av_seek_frame(in.get(), video, 0, AVSEEK_FLAG_BACKWARD);
  }

  if ((r = avio_open(&out->pb, mp4.c_str(), AVIO_FLAG_WRITE)) < 0) {
    error = "cannot create " + mp4 + ": " + AvError(r);
    return false;
  }
  if ((r = avformat_write_header(out.get(), nullptr)) < 0) {
    error = "cannot write the MP4 headers: " + AvError(r);
    return false;
  }
  // Remembers the last written stamp, because the MP4 muxer wants them to increase.
  std::int64_t last_dts = AV_NOPTS_VALUE;
  while ((r = av_read_frame(in.get(), packet.get())) >= 0) {
    // The AVI's empty chunks keep its timing; an MP4 keeps it in time stamps.
    const bool keep = packet->stream_index == video && packet->size > 0 && packet->dts != last_dts;
    if (keep) {
      last_dts = packet->dts;
      packet->stream_index = 0;
      av_packet_rescale_ts(packet.get(), source->time_base, target->time_base);
      // The byte position belonged to the AVI and means nothing in the new file.
      packet->pos = -1;
      // This call takes over the packet's data and leaves it blank, so the unref below has nothing
      // left to free then.
      if ((r = av_interleaved_write_frame(out.get(), packet.get())) < 0) {
        error = "cannot write " + mp4 + ": " + AvError(r);
        return false;
      }
    }
    av_packet_unref(packet.get());
  }
  // The trailer writes the MP4's index of frames, without which the file does not play.
  if ((r = av_write_trailer(out.get())) < 0) {
    error = "cannot finish " + mp4 + ": " + AvError(r);
    return false;
  }
  return true;
}

}  // namespace kit::gateway::recording
