/*
 * Network settings are read one by one through the shared text and switch members, while addresses
 * are written in groups. SetNetwork() and SetDNS() check every address before sending a single
 * command, so a bad one stops the whole group. Their TextArg locals own the converted text and
 * must stay alive until exec() returns.
 */
#include "config/net_config.h"

#include "core/catalogue_rows.h"

namespace vistrel::config {

HRESULT ZelVSNetConfig::get_MacAddress(BSTR* pVal) { return show_text(cmd::net_show_mac, pVal); }
HRESULT ZelVSNetConfig::get_FlashMacAddress(BSTR* pVal) {
  return show_text(cmd::net_show_flashmac, pVal);
}
HRESULT ZelVSNetConfig::get_IP(BSTR* pVal) { return show_text(cmd::net_show_ip, pVal); }
HRESULT ZelVSNetConfig::get_NetMask(BSTR* pVal) { return show_text(cmd::net_show_netmask, pVal); }
HRESULT ZelVSNetConfig::get_GateWay(BSTR* pVal) { return show_text(cmd::net_show_gateway, pVal); }
HRESULT ZelVSNetConfig::get_FixedIP(BSTR* pVal) { return show_text(cmd::net_show_fixip, pVal); }
HRESULT ZelVSNetConfig::get_FixedNetMask(BSTR* pVal) {
  return show_text(cmd::net_show_fixnetmask, pVal);
}
HRESULT ZelVSNetConfig::get_FixedGateWay(BSTR* pVal) {
  return show_text(cmd::net_show_fixgateway, pVal);
}

HRESULT ZelVSNetConfig::SetNetwork(BSTR szIPAddr, BSTR szNetMask, BSTR szGateWay) {
  TextArg ip(szIPAddr), mask(szNetMask), gateway(szGateWay);
  // One limit, taken from the command's row, applies to all three addresses.
  const std::size_t limit = cmd::net_set_ip.text_limit;
  // Nulls are tested ahead of the lengths because a missing text also fails fits().
  if (HRESULT hr = begin({{ip.missing() || mask.missing() || gateway.missing(), E_POINTER},
                          {!ip.fits(limit) || !mask.fits(limit) || !gateway.fits(limit), E_FAIL}});
      hr != S_OK)
    return hr;
  return exec(cmd::net_set_ip, {ip.arg(), mask.arg(), gateway.arg()});
}

HRESULT ZelVSNetConfig::get_DNS(short serverID, BSTR* pVal) {
  // The out-pointer is checked before the range, the reverse of show_indexed_text(), and the
  // server ID is sent as an argument instead of choosing a row.
  if (HRESULT hr = begin({null_check(cmd::net_show_dns_server, pVal),
                          range_check(cmd::net_show_dns_server, serverID)});
      hr != S_OK)
    return hr;
  return read_text(cmd::net_show_dns_server, pVal, {CommandArg::of(serverID)});
}

// Without a second address the one-address form goes out; an empty second
// address is still an address.
HRESULT ZelVSNetConfig::SetDNS(BSTR DNS0, BSTR DNS1) {
  TextArg first(DNS0), second(DNS1);
  const std::size_t limit = cmd::net_set_dns_servers.text_limit;
  if (HRESULT hr = begin({{first.missing(), E_POINTER},
                          {!first.fits(limit), E_FAIL},
                          {!second.missing() && !second.fits(limit), E_FAIL}});
      hr != S_OK)
    return hr;
  // A null DNS1 sends one argument; an empty string sends two, the second empty.
  if (second.missing()) return exec(cmd::net_set_dns_server, {first.arg()});
  return exec(cmd::net_set_dns_servers, {first.arg(), second.arg()});
}

HRESULT ZelVSNetConfig::ClearDNS() {
  // With no arguments to check, begin() still tests the links and the connection.
  if (HRESULT hr = begin(); hr != S_OK) return hr;
  return exec(cmd::net_clean_dns);
}

HRESULT ZelVSNetConfig::get_DHCPClientEnabled(VARIANT_BOOL* pVal) {
  return show_bool(cmd::net_show_dhcp_enable, pVal);
}
HRESULT ZelVSNetConfig::put_DHCPClientEnabled(VARIANT_BOOL newVal) {
  return set_switch_row(cmd::net_set_dhcp_enable, newVal);
}
HRESULT ZelVSNetConfig::get_DNSClientEnabled(VARIANT_BOOL* pVal) {
  return show_bool(cmd::net_show_dns_enable, pVal);
}
HRESULT ZelVSNetConfig::put_DNSClientEnabled(VARIANT_BOOL newVal) {
  return set_switch_row(cmd::net_set_dns_enable, newVal);
}

HRESULT ZelVSNetConfig::put_MacAddress(BSTR newVal) {
  TextArg mac(newVal);
  const std::size_t length = cmd::net_set_mac.text_limit;  // exactly as long as a MAC address
  // fits() refuses longer texts and line breaks, and the length comparison refuses shorter ones.
  // If the limit were 17, a text of 16 characters would fit and still be refused.
  if (HRESULT hr = begin(
          {{mac.missing(), E_POINTER}, {!mac.fits(length) || mac.length() != length, E_FAIL}});
      hr != S_OK)
    return hr;
  return exec(cmd::net_set_mac, {mac.arg()});
}

}  // namespace vistrel::config
