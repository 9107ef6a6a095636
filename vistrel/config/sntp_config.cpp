#include "config/sntp_config.h"

#include "config/catalogue_rows.h"

namespace vistrel::config {

namespace {
constexpr std::size_t kDateLength = 10;  // "2026/12/22"
constexpr std::size_t kTimeLength = 8;   // "21:02:00"
constexpr int kLastServer = 1;
}  // namespace

HRESULT ZelVSSNTPConfig::get_Date(BSTR* pVal) { return show_text(cmd::net_show_sntp_date, pVal); }
HRESULT ZelVSSNTPConfig::put_Date(BSTR newVal) {
  return set_text(cmd::net_set_sntp_date, newVal, kDateLength);
}
HRESULT ZelVSSNTPConfig::get_Time(BSTR* pVal) { return show_text(cmd::net_show_sntp_time, pVal); }
HRESULT ZelVSSNTPConfig::put_Time(BSTR newVal) {
  return set_text(cmd::net_set_sntp_time, newVal, kTimeLength);
}
HRESULT ZelVSSNTPConfig::get_Zone(short* pVal) {
  return show_number(cmd::net_show_sntp_zone, pVal, E_POINTER);
}
HRESULT ZelVSSNTPConfig::put_Zone(short newVal) {
  return set_number(cmd::net_set_sntp_zone, newVal, 1, 38, E_POINTER);
}
HRESULT ZelVSSNTPConfig::get_Enabled(VARIANT_BOOL* pVal) {
  return show_bool(cmd::net_show_sntp_enable, pVal, E_POINTER);
}
HRESULT ZelVSSNTPConfig::put_Enabled(VARIANT_BOOL newVal) {
  return set_switch_row(cmd::net_set_sntp_enable, newVal);
}
HRESULT ZelVSSNTPConfig::get_Server(ZelVSSNTPServerID serverID, BSTR* pVal) {
  return show_indexed_text(cmd::net_show_sntp_server, serverID, kLastServer, pVal);
}
HRESULT ZelVSSNTPConfig::put_Server(ZelVSSNTPServerID serverID, BSTR newVal) {
  return set_indexed_text(cmd::net_set_sntp_server, serverID, kLastServer, newVal);
}

}  // namespace vistrel::config
