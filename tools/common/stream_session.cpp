#include "common/stream_session.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "common/connect_report.h"
#include "nuvadec.h"

namespace kit::tools {

std::string StreamDescription::text() const {
  static const char* kRates[] = {"16", "24", "32", "40"};
  const char* rate = bit_rate >= 0 && bit_rate < 4 ? kRates[bit_rate] : "?";
  return std::to_string(width) + "x" + std::to_string(height) + ", audio G.726 " + rate + " kbit/s " +
         (audio_format == 1 ? "u-law" : "A-law");
}

std::string StreamDescription::mac_text() const {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return buf;
}

StreamSession::~StreamSession() {
  Stop();
  if (handle_ != 0) {
    OXC_Disconnect(handle_);
    OXC_DestroyObject(handle_);
  }
}

bool StreamSession::Open(const std::string& address, const std::string& user, const std::string& password,
                         std::string& why, const std::function<void(const std::string&)>& notice) {
  if (handle_ == 0) handle_ = OXC_CreateObject(0);
  if (handle_ == 0) {
    why = "the stream library could not create a server object";
    return false;
  }
  OXC_ErrorCode error = OXC_ErrNone;
  const auto start = std::chrono::steady_clock::now();
  auto connect = [&] { return OXC_Connect(handle_, address.c_str(), user.c_str(), password.c_str(), &error); };
  if (!(notice ? ConnectWithNotice(connect, notice) : connect())) {
    why = ConnectFailureText(error, address, std::chrono::steady_clock::now() - start);
    if (why.empty()) why = "connect failed (" + std::to_string(error) + ")";
    return false;
  }
  OXC_GetAVInfo(handle_, &description_.width, &description_.height, &description_.audio_format,
                &description_.bit_rate);
  OXC_GetMACInfo(handle_, description_.mac);
  std::lock_guard lock(mutex_);
  counts_.connected = true;
  return true;
}

void StreamSession::Start(bool decode) {
  if (thread_.joinable() || handle_ == 0) return;
  stop_ = false;
  thread_ = std::thread([this, decode] { Run(decode); });
}

void StreamSession::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

StreamCounts StreamSession::counts() const {
  std::lock_guard lock(mutex_);
  return counts_;
}

bool StreamSession::Picture(std::vector<std::uint8_t>& dib, int& width, int& height) const {
  std::lock_guard lock(mutex_);
  if (picture_.empty()) return false;
  dib = picture_;
  width = description_.width;
  height = description_.height;
  return true;
}

bool StreamSession::WaitForPicture(int ms) const {
  std::unique_lock lock(mutex_);
  // A zero wait still looks once.
  return picture_arrived_.wait_for(lock, std::chrono::milliseconds(std::max(ms, 0)),
                                   [this] { return !picture_.empty(); });
}

void StreamSession::Run(bool decode) {
  NVD_Handle decoder = 0;
  if (decode) {
    decoder = NVD_CreateObject(0, 0);
    if (decoder != 0 && NVD_Decoder_InitDecoder(decoder, description_.width, description_.height, NVD_MODE_DIB24) != 1) {
      NVD_DestroyObject(0, decoder);
      decoder = 0;
    }
  }
  std::vector<unsigned char> buffer(65536);
  std::vector<std::uint8_t> picture(decoder != 0 ? NVD_PICTURE_BUFFER_SIZE : 0);
  while (!stop_) {
    int type = 0, width = 0, height = 0, rate = 0, size = 0;
    bool key = false;
    if (!OXC_GetAudioVideoData(handle_, &type, &key, &width, &height, &rate, &size, buffer.data(),
                               static_cast<int>(buffer.size()))) {
      if (size > static_cast<int>(buffer.size())) {
        buffer.resize(static_cast<size_t>(size));
        continue;
      }
      std::lock_guard lock(mutex_);
      counts_.connected = OXC_IsSafeConnected(handle_);
      counts_.queue_depth = 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    const int depth = OXC_GetFrameQueueSize(handle_);
    bool got_picture = false;
    if (type == OXC_FrameVideo && decoder != 0)
      got_picture = (NVD_Decoder_DecodeVideoFrame(decoder, buffer.data(), size, picture.data(), NVD_MODE_DIB24) &
                     0xFF) == NVD_RESULT_PICTURE;
    std::lock_guard lock(mutex_);
    counts_.connected = true;
    counts_.queue_depth = depth;
    counts_.bytes += static_cast<std::uint64_t>(size);
    if (type == OXC_FrameVideo) {
      ++counts_.video_frames;
      if (key) ++counts_.key_frames;
    } else {
      ++counts_.audio_blocks;
    }
    if (got_picture) {
      ++counts_.pictures;
      const size_t bytes = static_cast<size_t>((description_.width * 3 + 3) & ~3) * description_.height;
      picture_.assign(picture.begin(), picture.begin() + static_cast<long>(bytes));
      picture_arrived_.notify_all();
    }
  }
  if (decoder != 0) {
    NVD_Decoder_ExitDecoder(decoder);
    NVD_DestroyObject(0, decoder);
  }
}

}  // namespace kit::tools
