#include "config/utility_config.h"

#include "core/catalogue_rows.h"

namespace vistrel::config {

// The server answers a forced key frame with silence; success says "OK".
HRESULT ZelVSUtility::CaptureIFrame(ZelVSUtilityResponse* pVal) {
  if (HRESULT hr = begin({{!pVal, E_FAIL}}); hr != S_OK) return hr;
  HRESULT hr = exec(cmd::utility_snapiframe);
  if (hr == S_OK) *pVal = zelUtilityOK;
  return hr;
}

// "BUSY" and "FAIL" are answers too: the call succeeds and says which.
HRESULT ZelVSUtility::SnapShot(ZelVSUtilityResponse* pVal) {
  return show_enum(cmd::utility_snapshot, pVal);
}

}  // namespace vistrel::config
