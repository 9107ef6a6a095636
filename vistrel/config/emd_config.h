#pragma once
// Motion detection inside the server. The object is created by the control and reached through
// its property; every member runs at most one command on the server.
#include "config/config_object.h"

namespace vistrel::config {

class ZelVSEmdMD final : public ConfigObject<ZelVSEmdMD, IZelVSEmbeddedMotionDection> {
 public:
  HRESULT get_Sensitivity(short* pVal) override;
  HRESULT put_Sensitivity(short newVal) override;
  HRESULT get_Enabled(VARIANT_BOOL* pVal) override;
  HRESULT put_Enabled(VARIANT_BOOL newVal) override;
};

}  // namespace vistrel::config
