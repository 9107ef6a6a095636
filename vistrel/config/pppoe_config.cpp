/*
 * Maps the PPPoE properties onto server commands: a getter passes a show row of the command
 * catalogue and the caller's pointer to a helper, a setter passes a set row and the new value. The
 * helper is picked by value type, and its HRESULT goes back to the caller unchanged.
 */
#include "config/pppoe_config.h"

#include "core/catalogue_rows.h"

namespace vistrel::config {

HRESULT ZelVSPPPOEConfig::get_State(ZelVSPPPOEState* pVal) {
  return show_enum(cmd::net_show_pppoe_state, pVal);
}
HRESULT ZelVSPPPOEConfig::get_UserName(BSTR* pVal) {
  return show_text(cmd::net_show_pppoe_user, pVal);
}
HRESULT ZelVSPPPOEConfig::put_UserName(BSTR newVal) {
  return set_text(cmd::net_set_pppoe_user, newVal);
}
HRESULT ZelVSPPPOEConfig::get_Password(BSTR* pVal) {
  return show_text(cmd::net_show_pppoe_password, pVal);
}
HRESULT ZelVSPPPOEConfig::put_Password(BSTR newVal) {
  return set_text(cmd::net_set_pppoe_password, newVal);
}
HRESULT ZelVSPPPOEConfig::get_MTU(short* pVal) {
  return show_number(cmd::net_show_pppoe_mtu, pVal);
}
// No range is checked here; the value goes to set_number as it comes.
HRESULT ZelVSPPPOEConfig::put_MTU(short newVal) {
  return set_number(cmd::net_set_pppoe_mtu, newVal);
}
HRESULT ZelVSPPPOEConfig::get_Enabled(VARIANT_BOOL* pVal) {
  return show_bool(cmd::net_show_pppoe_enable, pVal);
}
// The new value goes through the numeric switch helper, while get_Enabled reads through show_bool.
HRESULT ZelVSPPPOEConfig::put_Enabled(VARIANT_BOOL newVal) {
  return set_switch_number(cmd::net_set_pppoe_enable, newVal);
}
HRESULT ZelVSPPPOEConfig::get_IPChangedNotifyEnabled(VARIANT_BOOL* pVal) {
  return show_bool(cmd::net_show_pppoe_notify, pVal);
}
HRESULT ZelVSPPPOEConfig::put_IPChangedNotifyEnabled(VARIANT_BOOL newVal) {
  return set_switch_number(cmd::net_set_pppoe_notify, newVal);
}

}  // namespace vistrel::config
