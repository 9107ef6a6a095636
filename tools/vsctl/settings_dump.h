#pragma once
// Every readable property of every object of the control, read through
// IDispatch in the type library's order.
#include <iosfwd>
#include <string>
#include <vector>

#include "host/control_host.h"

namespace kit::tools::vsctl {

struct DumpEntry {
  std::string object;  // "Base"; empty for the control's own properties
  std::string member;  // "Brightness"
  std::string index;   // "" or the index text ("0", "zelMailServer1")
  bool ok = false;
  std::string text;  // the value, or why it could not be read
  std::string json;  // the value as JSON (null when it failed)
};

struct DumpOptions {
  bool show_secrets = false;  // passwords are shown as **** otherwise
  int max_short_index = 8;    // indices tried for a property indexed by a number
};

std::vector<DumpEntry> DumpSettings(host::ControlHost& host, const DumpOptions& options);

void PrintTable(const std::vector<DumpEntry>& entries, std::ostream& out);
void PrintJson(const std::vector<DumpEntry>& entries, std::ostream& out);

}  // namespace kit::tools::vsctl
