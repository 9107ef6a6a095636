#pragma once
// The `h264:` section and each camera's `h264_kbit` key.
//
//   h264:
//     preset: ultrafast        # libx264's: ultrafast .. medium
//     profile: baseline        # baseline (constrained) or main
//     kbit: 0                  # bit rate for every camera; 0: by picture size
//     hardware: auto           # auto: VA-API where a device opens, else software;
//                              # software; vaapi (fails over to software too)
//     device: /dev/dri/renderD128
//     linger_seconds: 5        # an encoder runs on this long after its last consumer
//   cameras:
//     - name: door
//       h264_kbit: 1500        # this camera's bit rate
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "camera/h264_encoder.h"
#include "core/config.h"
#include "core/setting_rows.h"

namespace kit::gateway::h264 {

struct H264Settings {
  H264EncoderSettings defaults;
  std::map<std::string, int> camera_kbit;  // cameras with their own h264_kbit
  std::chrono::milliseconds linger{5000};

  H264EncoderSettings For(const std::string& camera) const;
};

// Throws ConfigError with the line of every mistake.
H264Settings ReadH264Settings(const Config& config);
// The rows of the section and of the camera key.
std::vector<const SettingSection*> H264SettingSections();

}  // namespace kit::gateway::h264
