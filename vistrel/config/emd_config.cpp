/*
 * Motion detection settings map straight onto the shared one-call members: sensitivity is sent as
 * an argument after its range check, while the switch selects row 0 or 1.
 */
#include "config/emd_config.h"

#include "core/catalogue_rows.h"

namespace vistrel::config {

HRESULT ZelVSEmdMD::get_Sensitivity(short* pVal) {
  return show_number(cmd::emd_show_sensitivity, pVal);
}
HRESULT ZelVSEmdMD::put_Sensitivity(short newVal) {
  return set_number(cmd::emd_set_sensitivity, newVal);
}
HRESULT ZelVSEmdMD::get_Enabled(VARIANT_BOOL* pVal) {
  return show_bool(cmd::emd_show_detection, pVal);
}
HRESULT ZelVSEmdMD::put_Enabled(VARIANT_BOOL newVal) {
  return set_switch_row(cmd::emd_set_detection, newVal);
}

}  // namespace vistrel::config
