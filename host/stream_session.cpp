/*
 * Opens a device stream and puts its reported format and MAC address into text; the library handle
 * lives from the first Open until the session is destroyed.
 */
#include "host/stream_session.h"

#include <chrono>
#include <cstdio>

#include "host/connect_report.h"

namespace kit::host {

std::string StreamDescription::text() const {
  static const char* kRates[] = {"16", "24", "32", "40"};
  // The code comes from the device, so it is range-checked before it indexes the table: 2 gives
  // "32", 7 gives "?".
  const char* rate = bit_rate >= 0 && bit_rate < 4 ? kRates[bit_rate] : "?";
  return std::to_string(width) + "x" + std::to_string(height) + ", audio G.726 " + rate +
         " kbit/s " + (audio_format == 1 ? "u-law" : "A-law");
}

std::string StreamDescription::mac_text() const {
  char buf[24];
  // Six hex pairs and five colons make 17 characters, which fit in buf with the terminator.
  std::snprintf(buf, sizeof buf, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3],
                mac[4], mac[5]);
  return buf;
}

StreamSession::~StreamSession() {
  if (handle_ == 0) return;
  OXC_Disconnect(handle_);
  OXC_DestroyObject(handle_);
}

bool StreamSession::Open(const std::string& address, const std::string& user,
                         const std::string& password, std::string& why) {
  // A failed connect keeps the handle, so another Open reuses it and the destructor still destroys
  // it.
  if (handle_ == 0) handle_ = OXC_CreateObject(0);
  if (handle_ == 0) {
    why = "the stream library could not create a server object";
    return false;
  }
  OXC_ErrorCode error = OXC_ErrNone;
  const auto start = std::chrono::steady_clock::now();
  if (!OXC_Connect(handle_, address.c_str(), user.c_str(), password.c_str(), &error)) {
    why = ConnectFailureText(error, address, std::chrono::steady_clock::now() - start);
    // An empty explanation would leave the caller without a reason, so the raw error code stands
    // in.
    if (why.empty()) why = "connect failed (" + std::to_string(error) + ")";
    return false;
  }
  OXC_GetAVInfo(handle_, &description_.width, &description_.height, &description_.audio_format,
                &description_.bit_rate);
  OXC_GetMACInfo(handle_, description_.mac);
  return true;
}

}  // namespace kit::host
