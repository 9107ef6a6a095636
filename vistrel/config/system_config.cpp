#include "config/system_config.h"

#include "core/catalogue_rows.h"

namespace vistrel::config {

HRESULT ZelVSSystemConfig::get_Name(BSTR* pVal) { return show_text(cmd::system_show_name, pVal); }
HRESULT ZelVSSystemConfig::put_Name(BSTR newVal) { return set_text(cmd::system_set_name, newVal); }

// Kept for callers of the interface; the server has no key to set.
HRESULT ZelVSSystemConfig::SetKey(BSTR*) { return S_OK; }

HRESULT ZelVSSystemConfig::Restore() {
  if (HRESULT hr = begin(); hr != S_OK) return hr;
  return exec(cmd::system_restore);
}
HRESULT ZelVSSystemConfig::Restart() {
  if (HRESULT hr = begin(); hr != S_OK) return hr;
  return exec(cmd::system_reboot);
}

}  // namespace vistrel::config
