#pragma once
// Viewer counts. The object is created by the control and reached through
// its property; every member runs at most one command on the server.
#include "config/config_object.h"

namespace vistrel::config {

class ZelVSUserConfig final : public ConfigObject<ZelVSUserConfig, IZelVSUser> {
 public:
  HRESULT get_LiveViewerCount(short* pVal) override;
  HRESULT get_MaxViewerCount(short* pVal) override;
};

}  // namespace vistrel::config
