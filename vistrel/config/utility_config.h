#pragma once
// Snapshot and forced key frame. The object is created by the control and reached through
// its property; every member runs at most one command on the server.
#include "config/config_object.h"

namespace vistrel::config {

class ZelVSUtility final : public ConfigObject<ZelVSUtility, IZelVSUtility> {
 public:
  HRESULT CaptureIFrame(ZelVSUtilityResponse* pVal) override;
  HRESULT SnapShot(ZelVSUtilityResponse* pVal) override;
};

}  // namespace vistrel::config
