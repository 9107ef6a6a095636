#include "channels/ptz_ctl.h"

namespace vistrel::channels {

HRESULT ZelVSPTZCtl::Control(BSTR, LONG, LONG) { return E_NOTIMPL; }

}  // namespace vistrel::channels
