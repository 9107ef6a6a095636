#pragma once
// Pan, tilt and zoom requests. The object is created by the control and reached through
// its property; every member runs at most one command on the server.
#include "config/config_object.h"

namespace vistrel::channels {

using config::ConfigObject;

class ZelVSPTZCtl final : public ConfigObject<ZelVSPTZCtl, IZelVSPTZ> {
 public:
  HRESULT Control(BSTR Cmd, LONG LastOut, LONG Interval) override;
};

}  // namespace vistrel::channels
