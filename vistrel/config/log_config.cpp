/*
 * Log entries are counted, read by index, added and cleared, with one command for each call.
 */
#include "config/log_config.h"

#include "core/catalogue_rows.h"

namespace vistrel::config {

HRESULT ZelVSLOGConfig::Clear() {
  if (HRESULT hr = begin(); hr != S_OK) return hr;
  return exec(cmd::loginfo_set_cleanhistory);
}
HRESULT ZelVSLOGConfig::get_Contents(short Index, BSTR* pVal) {
  // Only a negative index is refused here; no upper bound is tested, and the index travels as an
  // argument, not as a row.
  if (HRESULT hr = begin({{Index < 0 || !pVal, E_POINTER}}); hr != S_OK) return hr;
  return read_text(cmd::loginfo_show_info, pVal, {CommandArg::of(Index)});
}
HRESULT ZelVSLOGConfig::Add(BSTR newVal) { return set_text(cmd::loginfo_set_addhistory, newVal); }
HRESULT ZelVSLOGConfig::get_Count(short* pVal) {
  return show_number(cmd::loginfo_show_count, pVal);
}

}  // namespace vistrel::config
