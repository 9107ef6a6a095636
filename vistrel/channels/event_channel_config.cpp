/*
 * Checks the arguments of the event channel and motion region calls, passes them to the channel
 * objects held in the client's state, and turns a false result into E_FAIL. Calls with arguments
 * start with begin, Disconnect with check_links; either one can end the call before refresh runs
 * and before a connection is touched. An unknown mode or a region outside 0 to 9 gives E_POINTER,
 * the same code as a null output pointer.
 */
#include "channels/event_channel_config.h"

#include "channels/channel_state.h"

namespace vistrel::channels {
namespace {

constexpr bool ValidMode(ZelVSEvtConnectMode mode) {
  return mode == zelEvtModeHTTP || mode == zelEvtModeTCP;
}
constexpr bool ValidRegion(short region) { return region >= 0 && region <= 9; }

}  // namespace

HRESULT ZelVSEventChannelConfig::Connect(ZelVSEvtConnectMode mode) {
  if (HRESULT hr = begin({{!ValidMode(mode), E_POINTER}}); hr != S_OK) return hr;
  refresh();
  return StateOf(*client()).events.Connect(mode) ? S_OK : E_FAIL;
}

HRESULT ZelVSEventChannelConfig::Disconnect() {
  if (HRESULT hr = check_links(); hr != S_OK) return hr;
  refresh();
  StateOf(*client()).events.Disconnect();
  return S_OK;
}

HRESULT ZelVSEventChannelConfig::SetMotionRegion(ZelVSEvtConnectMode mode, short RegionNumber,
                                                 short Lx, short Ly, short Rx, short Ry) {
  if (HRESULT hr = begin({{!ValidMode(mode) || !ValidRegion(RegionNumber), E_POINTER}}); hr != S_OK)
    return hr;
  refresh();
  return StateOf(*client()).motion.Write(mode, RegionNumber, {Lx, Ly, Rx, Ry}) ? S_OK : E_FAIL;
}

HRESULT ZelVSEventChannelConfig::GetMotionRegion(ZelVSEvtConnectMode mode, short RegionNumber,
                                                 short* pLx, short* pLy, short* pRx, short* pRy) {
  const bool missing = !pLx || !pLy || !pRx || !pRy;
  if (HRESULT hr = begin({{!ValidMode(mode) || !ValidRegion(RegionNumber) || missing, E_POINTER}});
      hr != S_OK)
    return hr;
  refresh();
  MotionRegion region;
  // The outputs are written only after a successful read, so a failed call leaves the caller's
  // four variables as they were.
  if (!StateOf(*client()).motion.Read(mode, RegionNumber, region)) return E_FAIL;
  *pLx = region.lx;
  *pLy = region.ly;
  *pRx = region.rx;
  *pRy = region.ry;
  return S_OK;
}

}  // namespace vistrel::channels
