#include "channels/event_channel_config.h"

namespace vistrel::channels {

HRESULT ZelVSEventChannelConfig::Connect(ZelVSEvtConnectMode) { return E_NOTIMPL; }
HRESULT ZelVSEventChannelConfig::Disconnect() { return E_NOTIMPL; }
HRESULT ZelVSEventChannelConfig::SetMotionRegion(ZelVSEvtConnectMode, short, short, short, short, short) { return E_NOTIMPL; }
HRESULT ZelVSEventChannelConfig::GetMotionRegion(ZelVSEvtConnectMode, short, short*, short*, short*, short*) { return E_NOTIMPL; }

}  // namespace vistrel::channels
