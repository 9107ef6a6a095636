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

#include "core/config.h"

namespace kit::gateway::h264 {

enum class Hardware { Auto, Software, Vaapi };

struct EncoderSettings {
  std::string preset = "ultrafast";
  std::string profile = "baseline";
  int kbit = 0;  // 0: KbitForSize
  Hardware hardware = Hardware::Auto;
  std::string device = "/dev/dri/renderD128";
};

struct H264Settings {
  EncoderSettings defaults;
  std::map<std::string, int> camera_kbit;  // cameras with their own h264_kbit
  std::chrono::milliseconds linger{5000};

  EncoderSettings For(const std::string& camera) const;
};

// The default bit rate for a picture size: about 0.2 bit per pixel at 25
// frames a second (2 Mbit/s at 704x576, 500 kbit/s at 352x288), at least 128.
int KbitForSize(int width, int height);

// Throws ConfigError with the line of the mistake.
H264Settings ReadH264Settings(const Config& config);

}  // namespace kit::gateway::h264
