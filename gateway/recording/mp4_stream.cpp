/*
 * Turns a recording into fragmented MP4 piece by piece: the caller opens a stream, then calls Next
 * until done. Next reads packets, decodes and re-encodes pictures as H.264 and 16-bit sound as
 * AAC, and passes the results to a muxer whose output lands in a string in memory, which Next then
 * gives away. The MP4 header needs the SPS and PPS of the first encoded picture, so packets made
 * earlier wait in a list and are written right after it. Both tracks count their time from the
 * first picture sent.
 */
#include "recording/mp4_stream.h"

#include <cstring>
#include <vector>

#include "camera/h264_encoder.h"
#include "camera/picture_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/opt.h>
}

namespace kit::gateway::recording {
namespace {

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// The time base both tracks share until the header is written; the encoder's picture times are in
// it too.
constexpr AVRational kMicroseconds = {1, 1000000};
constexpr int kAacKbit = 32;

// The SPS and PPS of an IDR access unit (Annex B), as the MP4's
// decoder configuration.
std::vector<std::uint8_t> ParameterSetsOf(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> sets;
  std::size_t i = 0;
  // Index of the next three-byte start code 00 00 01, or size when there is none. Comparing j + 3
  // with size, rather than j with size - 3, keeps an input under three bytes from wrapping round.
  auto next_start = [&](std::size_t from) {
    for (std::size_t j = from; j + 3 <= size; ++j)
      if (data[j] == 0 && data[j + 1] == 0 && data[j + 2] == 1) return j;
    return size;
  };
  i = next_start(0);
  while (i < size) {
    const std::size_t begin = i + 3;
    std::size_t end = next_start(begin);
    const std::size_t following = end;
    while (end > begin && data[end - 1] == 0) --end;  // a 4-byte start code's zero
    // The low five bits of a NAL unit's first byte are its type: 0x67 & 0x1F is 7, an SPS, and
    // 0x68 & 0x1F is 8, a PPS. Other units are passed over, so a picture with neither gives an
    // empty result, which EncodePicture reports as an error.
    if (begin < size && ((data[begin] & 0x1F) == 7 || (data[begin] & 0x1F) == 8)) {
      const std::uint8_t code[] = {0, 0, 0, 1};
      sets.insert(sets.end(), code, code + 4);
      sets.insert(sets.end(), data + begin, data + end);
    }
    i = following;
  }
  return sets;
}

}  // namespace

// Everything one stream owns. The libav pointers start null and the destructor copes with null, so
// a State abandoned halfway through Open is released the same way as a finished one.
struct Mp4Stream::State {
  AVFormatContext* in = nullptr;
  AVFormatContext* out = nullptr;
  AVIOContext* io = nullptr;
  AVPacket* packet = nullptr;
  AVPacket* audio_packet = nullptr;
  AVCodecContext* aac = nullptr;
  AVAudioFifo* fifo = nullptr;
  AVFrame* aac_frame = nullptr;
  PictureDecoder pictures;
  H264Encoder encoder;
  H264EncoderSettings settings;
  // Stream indexes in the input. audio is -1 when the file has no sound of the kind taken here.
  int video = -1, audio = -1;
  AVStream* out_video = nullptr;
  AVStream* out_audio = nullptr;
  std::int64_t start_us = AV_NOPTS_VALUE;  // the first video picture's time
  std::int64_t from_us = 0;                // pictures before this are decoded, not sent
  std::int64_t audio_samples = 0;          // sound handed to the encoder
  std::int64_t last_dts = AV_NOPTS_VALUE;  // the last picture read
  bool header_written = false, finished = false;
  std::string buffer;  // what the muxer wrote, not yet given out
  std::string error;
  // Packets encoded before the header could be written (the first IDR
  // gives the decoder configuration).
  std::vector<AVPacket*> held;

  ~State() {
    for (AVPacket* p : held) av_packet_free(&p);
    if (out != nullptr) avformat_free_context(out);
    // Freeing the output context leaves custom I/O alone, and avio_context_free does not free the
    // buffer, so both are released here. The buffer is taken from io because libavformat may have
    // replaced the one first allocated.
    if (io != nullptr) {
      av_freep(&io->buffer);
      avio_context_free(&io);
    }
    avformat_close_input(&in);
    av_packet_free(&packet);
    av_packet_free(&audio_packet);
    avcodec_free_context(&aac);
    if (fifo != nullptr) av_audio_fifo_free(fifo);
    av_frame_free(&aac_frame);
  }

  // The muxer's write callback: appends to the string and reports all bytes as taken. Next hands
  // them out later.
  static int Write(void* opaque, uint8_t* data, int size) {
    static_cast<State*>(opaque)->buffer.append(reinterpret_cast<const char*>(data),
                                               static_cast<std::size_t>(size));
    return size;
  }

  // Sends one encoded packet to the muxer, or keeps it until there is a header. The clone holds
  // its own reference, since callers free or unref their packet right after. The muxer may hold a
  // packet back to order the two tracks by dts, so success does not mean that bytes have come out.
  bool Mux(AVPacket* p) {
    if (!header_written) {
      held.push_back(av_packet_clone(p));
      return true;
    }
    const int r = av_interleaved_write_frame(out, p);
    if (r < 0) error = "cannot write the MP4: " + AvError(r);
    return r >= 0;
  }

  // Describes the video track and writes the header, from the first encoded picture because its
  // size and parameter sets are not known earlier. The packets held so far follow at once.
  bool WriteHeader(const std::vector<std::uint8_t>& sets, int width, int height) {
    out_video->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    out_video->codecpar->codec_id = AV_CODEC_ID_H264;
    out_video->codecpar->width = width;
    out_video->codecpar->height = height;
    // libavformat frees extradata with the stream, so it has to come from the av_malloc family.
    // The zeroed padding is there for libav's bit readers, which may read past the end.
    out_video->codecpar->extradata =
        static_cast<std::uint8_t*>(av_mallocz(sets.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(out_video->codecpar->extradata, sets.data(), sets.size());
    out_video->codecpar->extradata_size = static_cast<int>(sets.size());
    AVDictionary* options = nullptr;
    // Fragments from each key frame on, the header first: a player starts
    // on the first fragment, and nothing waits for the end.
    av_dict_set(&options, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
    const int r = avformat_write_header(out, &options);
    av_dict_free(&options);
    if (r < 0) {
      error = "cannot write the MP4 header: " + AvError(r);
      return false;
    }
    // Set before the loop: Mux would otherwise clone each packet back into the vector being
    // walked.
    header_written = true;
    // Through the reference av_packet_free nulls the vector's own entry, so after an early return
    // the destructor does not free the packet twice.
    for (AVPacket*& p : held) {
      // Stamped in microseconds before the header fixed the time bases.
      av_packet_rescale_ts(p, kMicroseconds, out->streams[p->stream_index]->time_base);
      const bool ok = Mux(p);
      av_packet_free(&p);
      if (!ok) return false;
    }
    held.clear();
    return true;
  }

  // Decodes one recorded picture and encodes it again. The H.264 encoder opens with the first
  // decoded picture, whose size it takes. False means that the encoder or the muxer failed; a
  // picture that does not decode or lies before the start counts as success.
  bool EncodePicture(const AVPacket& p) {
    const bool key = (p.flags & AV_PKT_FLAG_KEY) != 0;
    // Key frames carry the configuration headers, as they were recorded.
    AVFrame* decoded = pictures.Decode(p.data, static_cast<std::size_t>(p.size));
    if (decoded == nullptr) return true;  // a broken frame: the next key frame recovers
    const std::unique_ptr<AVFrame, void (*)(AVFrame*)> owned(decoded,
                                                             [](AVFrame* f) { av_frame_free(&f); });
    const AVFrame* picture = decoded;
    if (!encoder.is_open()) {
      std::string why;
      if (!encoder.Open(picture->width, picture->height, settings, why)) {
        error = "cannot encode H.264: " + why;
        return false;
      }
    }
    const std::int64_t us = av_rescale_q(p.pts, in->streams[video]->time_base, kMicroseconds);
    // From the key frame before the start on, the pictures up to it are
    // only decoded: the stream starts where it was asked to.
    if (start_us == AV_NOPTS_VALUE && us < from_us) return true;
    // The first picture sent sets time zero for both tracks. With from_us at 9980000, a picture at
    // 9960000 is dropped and one at 10000000 goes out with time 0.
    const bool first = start_us == AV_NOPTS_VALUE;
    if (first) start_us = us;
    bool ok = true;
    // The second argument is true for a recorded key frame and for the first picture sent, which
    // may lie in the middle of a group, as the header needs parameter sets from the first unit.
    // The lambda works on locals by reference, so it has to run within this call; after a failed
    // unit it ignores the rest.
    const bool encoded =
        encoder.Encode(*picture, key || first, us - start_us, [&](const EncodedUnit& unit) {
          if (!ok) return;
          if (!header_written) {
            const auto sets = ParameterSetsOf(unit.data, unit.size);
            if (sets.empty() || !WriteHeader(sets, picture->width, picture->height)) {
              if (error.empty()) error = "the first picture has no SPS and PPS";
              ok = false;
              return;
            }
          }
          AVPacket* out_packet = av_packet_alloc();
          av_new_packet(out_packet, static_cast<int>(unit.size));
          std::memcpy(out_packet->data, unit.data, unit.size);
          if (unit.key) out_packet->flags |= AV_PKT_FLAG_KEY;
          out_packet->stream_index = out_video->index;
          // Equal pts and dts need units that arrive in display order, without reordering. The
          // time base is read after WriteHeader, which may change it; at 1/90000, 40000
          // microseconds become 3600.
          out_packet->pts = out_packet->dts =
              av_rescale_q(unit.pts_us, kMicroseconds, out_video->time_base);
          ok = Mux(out_packet);
          av_packet_free(&out_packet);
        });
    if (!encoded && ok) error = "the H.264 encoder failed";
    return encoded && ok;
  }

  // 16-bit samples into AAC frames; `flush` sends the rest, padded.
  bool EncodeSound(const std::uint8_t* data, int bytes, bool flush) {
    // Without an AAC encoder the sound is dropped and the MP4 holds video alone.
    if (aac == nullptr) return true;
    if (bytes > 0) {
      const int samples = bytes / 2;
      std::vector<float> floats(static_cast<std::size_t>(samples));
      for (int i = 0; i < samples; ++i) {
        std::int16_t s;
        std::memcpy(&s, data + 2 * i, 2);
        // Scales to the float samples the encoder takes: -32768 gives -1.0 and 16384 gives 0.5.
        floats[static_cast<std::size_t>(i)] = s / 32768.0f;
      }
      void* planes[] = {floats.data()};
      av_audio_fifo_write(fifo, planes, samples);
    }
    const int frame = aac->frame_size;
    // The encoder takes frames of frame_size samples while the AVI's blocks may have another
    // length, so the FIFO carries the remainder to the next call. On a flush the last short frame
    // is filled with silence: with frame_size 1024 and 300 samples left, 724 zeros follow.
    while (av_audio_fifo_size(fifo) >= frame || (flush && av_audio_fifo_size(fifo) > 0)) {
      // The encoder may still hold a reference to the last frame's buffer; writing into it would
      // change sound already handed over.
      av_frame_make_writable(aac_frame);
      const int n = std::min(frame, av_audio_fifo_size(fifo));
      av_audio_fifo_read(fifo, reinterpret_cast<void**>(aac_frame->data), n);
      for (int i = n; i < frame; ++i) reinterpret_cast<float*>(aac_frame->data[0])[i] = 0;
      aac_frame->pts = audio_samples;
      audio_samples += frame;
      if (avcodec_send_frame(aac, aac_frame) < 0) return true;  // sound is not worth failing for
      if (!DrainSound()) return false;
    }
    if (flush) {
      // A null frame tells the encoder that its input has ended, and DrainSound collects what it
      // kept back. It takes no more sound afterwards, so a flush belongs at the end of the file.
      avcodec_send_frame(aac, nullptr);
      return DrainSound();
    }
    return true;
  }

  bool DrainSound() {
    // Runs until the encoder wants more input or is drained; both come back as negative codes and
    // count as success here.
    while (avcodec_receive_packet(aac, audio_packet) >= 0) {
      audio_packet->stream_index = out_audio->index;
      // Microseconds until the header is written, then the stream's own.
      av_packet_rescale_ts(audio_packet, aac->time_base,
                           header_written ? out_audio->time_base : kMicroseconds);
      const bool ok = Mux(audio_packet);
      av_packet_unref(audio_packet);
      if (!ok) return false;
    }
    return true;
  }
};

Mp4Stream::Mp4Stream(std::unique_ptr<State> state) : state_(std::move(state)) {}
Mp4Stream::~Mp4Stream() = default;

bool Mp4Stream::done() const { return state_->finished && state_->buffer.empty(); }

std::unique_ptr<Mp4Stream> Mp4Stream::Open(const std::string& avi, double start_seconds,
                                           const H264EncoderSettings& encoder, std::string& error) {
  // Owned from the start, so each early return below frees what was opened so far.
  auto s = std::make_unique<State>();
  s->settings = encoder;
  int r = avformat_open_input(&s->in, avi.c_str(), nullptr, nullptr);
  if (r < 0) {
    error = "cannot open " + avi + ": " + AvError(r);
    return nullptr;
  }
  if ((r = avformat_find_stream_info(s->in, nullptr)) < 0) {
    error = "cannot read " + avi + ": " + AvError(r);
    return nullptr;
  }
  s->video = av_find_best_stream(s->in, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (s->video < 0) {
    error = avi + " holds no video";
    return nullptr;
  }
  s->audio = av_find_best_stream(s->in, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  const AVCodecParameters* source = s->in->streams[s->video]->codecpar;
  if (s->audio >= 0) {
    const AVCodecParameters* sound = s->in->streams[s->audio]->codecpar;
    if (sound->codec_id != AV_CODEC_ID_PCM_S16LE || sound->ch_layout.nb_channels != 1)
      s->audio = -1;  // only the recorder's own 16-bit mono sound is taken
  }
  s->packet = av_packet_alloc();
  s->audio_packet = av_packet_alloc();

  CameraStream stream;
  stream.width = source->width;
  stream.height = source->height;
  // To the key frame at or before the start; where the file cannot seek (a
  // segment still being written has no index yet) it is read from its
  // beginning, and the pictures before the start are decoded, not sent.
  const double from = std::max(0.0, start_seconds);
  // A start of 0 gives -20000, which lets a picture at time zero through.
  s->from_us = static_cast<std::int64_t>(from * 1e6) - 20000;  // half a frame's leeway
  av_seek_frame(s->in, s->video, 0, AVSEEK_FLAG_BACKWARD);
  if (from > 0)
    av_seek_frame(s->in, -1, static_cast<std::int64_t>(from * AV_TIME_BASE), AVSEEK_FLAG_BACKWARD);
  if (!s->pictures.Open(stream)) {
    error = avi + ": its video cannot be decoded";
    return nullptr;
  }

  avformat_alloc_output_context2(&s->out, nullptr, "mp4", nullptr);
  constexpr int kIoBuffer = 64 * 1024;
  auto* io_buffer = static_cast<unsigned char*>(av_malloc(kIoBuffer));
  // Write-only I/O with the State as the callback's opaque pointer. It stays valid when s moves
  // into the Mp4Stream, because only the unique_ptr moves and the State keeps its address.
  s->io = avio_alloc_context(io_buffer, kIoBuffer, 1, s.get(), nullptr, &State::Write, nullptr);
  if (s->out == nullptr || s->io == nullptr) {
    error = "out of memory";
    return nullptr;
  }
  s->out->pb = s->io;
  s->out->flags |= AVFMT_FLAG_CUSTOM_IO;
  s->out_video = avformat_new_stream(s->out, nullptr);
  s->out_video->time_base = {1, 90000};
  if (s->audio >= 0) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    s->aac = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
    if (s->aac != nullptr) {
      s->aac->sample_rate = s->in->streams[s->audio]->codecpar->sample_rate;
      s->aac->sample_fmt = AV_SAMPLE_FMT_FLTP;
      av_channel_layout_default(&s->aac->ch_layout, 1);
      s->aac->bit_rate = kAacKbit * 1000;
      s->aac->time_base = {1, s->aac->sample_rate};
      // MP4 keeps the AAC configuration in its header, so the encoder must put it into extradata
      // instead of the packets. avcodec_open2 fills it in, so the parameters can be copied only
      // after that call.
      s->aac->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
      // avcodec_free_context also nulls the pointer, so a failure here skips the sound track below
      // and the stream goes on with video.
      if (avcodec_open2(s->aac, codec, nullptr) < 0) avcodec_free_context(&s->aac);
    }
    if (s->aac != nullptr) {
      s->out_audio = avformat_new_stream(s->out, nullptr);
      avcodec_parameters_from_context(s->out_audio->codecpar, s->aac);
      s->out_audio->time_base = s->aac->time_base;
      // Room for four frames to begin with; av_audio_fifo_write enlarges it when a block needs
      // more.
      s->fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, 1, s->aac->frame_size * 4);
      s->aac_frame = av_frame_alloc();
      s->aac_frame->nb_samples = s->aac->frame_size;
      s->aac_frame->format = AV_SAMPLE_FMT_FLTP;
      av_channel_layout_default(&s->aac_frame->ch_layout, 1);
      av_frame_get_buffer(s->aac_frame, 0);
    }
  }
  return std::unique_ptr<Mp4Stream>(new Mp4Stream(std::move(s)));
}

// Reads packets until the muxer has produced bytes, then gives them out together, so one call may
// work through a whole group of pictures. After the end it returns true with out empty; on a
// failure out is empty as well.
bool Mp4Stream::Next(std::string& out, std::string& error) {
  State& s = *state_;
  out.clear();
  while (s.buffer.empty() && !s.finished) {
    const int r = av_read_frame(s.in, s.packet);
    if (r < 0) {
      // The end: the sound's rest, the encoders' and the muxer's.
      bool ok = s.EncodeSound(nullptr, 0, true);
      // The trailer closes the last fragment, so it comes after the last sound, and it is valid
      // only once a header was written.
      if (ok && s.header_written) av_write_trailer(s.out);
      if (ok && !s.header_written) s.error = "the recording holds no picture from there";
      avio_flush(s.io);
      s.finished = true;
      if (!ok || !s.header_written) {
        error = s.error;
        return false;
      }
      break;
    }
    bool ok = true;
    if (s.packet->stream_index == s.video && s.packet->size > 0 && s.packet->dts != s.last_dts) {
      // The AVI's empty chunks keep its timing; they hold no picture.
      s.last_dts = s.packet->dts;
      ok = s.EncodePicture(*s.packet);
    } else if (s.packet->stream_index == s.audio && s.start_us != AV_NOPTS_VALUE) {
      ok = s.EncodeSound(s.packet->data, s.packet->size, false);
    }
    av_packet_unref(s.packet);
    if (!ok) {
      error = s.error;
      return false;
    }
    // Pushes what avio still buffers into the string, where the loop's condition looks for it.
    avio_flush(s.io);
  }
  // out was cleared above, so the swap also empties buffer for the next call.
  out.swap(s.buffer);
  return true;
}

}  // namespace kit::gateway::recording
