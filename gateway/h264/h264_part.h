#pragma once
// H.264 on demand as a part of vsgate: the `h264:` section, one shared
// encoder per camera for the parts that ask (PartContext::h264), its
// metrics.
#include <memory>

#include "part.h"

namespace kit::gateway::h264 {

std::unique_ptr<Part> MakeH264Part();

}  // namespace kit::gateway::h264
