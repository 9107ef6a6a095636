/*
 * Maps clock and time server settings onto server commands through the shared show and set
 * helpers. Date and time travel as text and the zone as a signed number, none of them parsed or
 * checked here; the time server address takes an index as well.
 */
#include "config/sntp_config.h"

#include "core/catalogue_rows.h"

namespace vistrel::config {

HRESULT ZelVSSNTPConfig::get_Date(BSTR* pVal) { return show_text(cmd::net_show_sntp_date, pVal); }
HRESULT ZelVSSNTPConfig::put_Date(BSTR newVal) { return set_text(cmd::net_set_sntp_date, newVal); }
HRESULT ZelVSSNTPConfig::get_Time(BSTR* pVal) { return show_text(cmd::net_show_sntp_time, pVal); }
HRESULT ZelVSSNTPConfig::put_Time(BSTR newVal) { return set_text(cmd::net_set_sntp_time, newVal); }
HRESULT ZelVSSNTPConfig::get_Zone(short* pVal) {
  return show_number(cmd::net_show_sntp_zone, pVal);
}
HRESULT ZelVSSNTPConfig::put_Zone(short newVal) {
  return set_number(cmd::net_set_sntp_zone, newVal);
}
HRESULT ZelVSSNTPConfig::get_Enabled(VARIANT_BOOL* pVal) {
  return show_bool(cmd::net_show_sntp_enable, pVal);
}
// Uses the row-based switch helper, unlike the numeric set_number used for the zone.
HRESULT ZelVSSNTPConfig::put_Enabled(VARIANT_BOOL newVal) {
  return set_switch_row(cmd::net_set_sntp_enable, newVal);
}
HRESULT ZelVSSNTPConfig::get_Server(ZelVSSNTPServerID serverID, BSTR* pVal) {
  return show_indexed_text(cmd::net_show_sntp_server, serverID, pVal);
}
// The ID selects which server entry the text belongs to.
HRESULT ZelVSSNTPConfig::put_Server(ZelVSSNTPServerID serverID, BSTR newVal) {
  return set_indexed_text(cmd::net_set_sntp_server, serverID, newVal);
}

}  // namespace vistrel::config
