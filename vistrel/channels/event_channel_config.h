#pragma once
// The event channel and the motion regions. The object is created by the control and reached through
// its property; every member runs at most one command on the server.
#include "config/config_object.h"

namespace vistrel::channels {

using config::ConfigObject;

class ZelVSEventChannelConfig final
    : public ConfigObject<ZelVSEventChannelConfig, IZelVSEventChannel> {
 public:
  HRESULT Connect(ZelVSEvtConnectMode mode) override;
  HRESULT Disconnect() override;
  HRESULT SetMotionRegion(ZelVSEvtConnectMode mode, short RegionNumber, short Lx, short Ly,
                          short Rx, short Ry) override;
  HRESULT GetMotionRegion(ZelVSEvtConnectMode mode, short RegionNumber, short* pLx, short* pLy,
                          short* pRx, short* pRy) override;
};

}  // namespace vistrel::channels
