/*
 * Reads the control's properties one by one through ControlHost and prints the collected entries
 * as a table or as JSON. DumpSettings takes the members from the type catalogue, and ReadInto
 * makes one DumpEntry for each value, trying index values where a property needs one. A failed
 * read normally stays in the list as an entry with its reason. The printers work from the entries
 * alone, and PrintJson needs those of one object, and of one indexed member, to be adjacent.
 */
#include "vsctl/settings_dump.h"

#include <algorithm>
#include <ostream>

#include "common/json_text.h"

namespace kit::tools::vsctl {

using namespace kit::host;

namespace {

// Goes by the member's name alone: any name with "password" in it, in upper or lower case, counts
// as secret.
bool IsSecret(const std::string& member) {
  std::string lower = member;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return lower.find("password") != std::string::npos;
}

// The index values to try for a property with one [in] parameter.
std::vector<std::pair<std::string, Variant>> Indices(const ParamInfo& index,
                                                     const DumpOptions& options) {
  // Stays empty for an index that is neither an enumeration nor a number, so such a property gives
  // no entries. With max_short_index at 8 the numbers tried are 0 to 7.
  std::vector<std::pair<std::string, Variant>> out;
  if (index.type.kind == ValueKind::Enum) {
    if (const EnumInfo* e = TypeCatalog::Control().find_enum(index.type.name))
      for (const auto& [name, value] : e->constants) out.emplace_back(name, Variant::Long(value));
  } else if (index.type.kind == ValueKind::Short || index.type.kind == ValueKind::Long) {
    for (int i = 0; i < options.max_short_index; ++i)
      out.emplace_back(std::to_string(i), Variant::Short(static_cast<short>(i)));
  }
  return out;
}

void ReadInto(ControlHost& host, const std::string& object, const MemberInfo& m,
              const DumpOptions& options, std::vector<DumpEntry>& entries) {
  MemberPath path;
  if (!object.empty()) path.objects.push_back(object);
  path.member = m.name;
  const ParamInfo* result = m.result();
  const auto inputs = m.inputs();
  auto read = [&](const std::string& index, const std::vector<Variant>& args) {
    DumpEntry e{object, m.name, index, false, {}, "null"};
    Variant value;
    std::string why;
    e.ok = host.Get(path, args, value, why);
    if (!e.ok) {
      // Drops what stands before the first ": ", so "Base.Hue: refused" becomes "refused"; the
      // entry has the name already. A text without ": " is kept whole.
      e.text = why.substr(why.find(": ") == std::string::npos ? 0 : why.find(": ") + 2);
    } else if (IsSecret(m.name) && !options.show_secrets) {
      e.text = "****";
      e.json = "\"****\"";
    } else {
      e.text = FormatValue(value, result ? &result->type : nullptr);
      e.json = JsonValue(value, result ? &result->type : nullptr);
    }
    entries.push_back(std::move(e));
    return entries.back().ok;
  };
  if (inputs.empty()) {
    read("", {});
    return;
  }
  // A property with two or more inputs is left out, as Indices gives values for a single one.
  if (inputs.size() != 1) return;
  const bool numbered = inputs[0]->type.kind != ValueKind::Enum;
  for (auto& [name, arg] : Indices(*inputs[0], options)) {
    const bool ok = read(name, {arg});
    // A numbered index runs until the object refuses it; that refusal is the
    // end of the list, not a failure.
    if (!ok && numbered) {
      // Takes back the entry that read has just added. If 0, 1 and 2 succeed and 3 is refused,
      // three entries remain. A refused enumeration index is kept, as the constants after it may
      // still be readable.
      entries.pop_back();
      break;
    }
  }
}

}  // namespace

// Two passes over the root put the control's own properties before those of its objects. This
// keeps the entries with an empty object name together, which PrintJson needs to write one
// "Control" group.
std::vector<DumpEntry> DumpSettings(ControlHost& host, const DumpOptions& options) {
  const TypeCatalog& catalog = TypeCatalog::Control();
  std::vector<DumpEntry> entries;
  const InterfaceInfo* root_ptr = catalog.root();
  if (root_ptr == nullptr) return entries;
  const InterfaceInfo& root = *root_ptr;
  for (const auto& m : root.members) {
    if (m.role != MemberRole::Get) continue;
    const ParamInfo* r = m.result();
    if (r != nullptr && r->type.kind != ValueKind::Object) ReadInto(host, "", m, options, entries);
  }
  for (const auto& m : root.members) {
    if (m.role != MemberRole::Get) continue;
    const ParamInfo* r = m.result();
    if (r == nullptr || r->type.kind != ValueKind::Object) continue;
    const InterfaceInfo* itf = catalog.find_interface(r->type.name);
    if (itf == nullptr) continue;
    for (const auto& member : itf->members)
      if (member.role == MemberRole::Get) ReadInto(host, m.name, member, options, entries);
  }
  return entries;
}

void PrintTable(const std::vector<DumpEntry>& entries, std::ostream& out) {
  std::vector<std::string> names;
  size_t width = 0;
  for (const auto& e : entries) {
    std::string name = (e.object.empty() ? "" : e.object + ".") + e.member +
                       (e.index.empty() ? "" : "[" + e.index + "]");
    width = std::max(width, name.size());
    names.push_back(std::move(name));
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    std::string name = names[i];
    // Pads to the longest name plus two: next to "Base.Brightness" (15 characters), "Base.Hue" is
    // filled up to 17.
    name.resize(width + 2, ' ');
    out << name << (entries[i].ok ? entries[i].text : "(" + entries[i].text + ")") << "\n";
  }
}

void PrintJson(const std::vector<DumpEntry>& entries, std::ostream& out) {
  // {"Control": {...}, "Base": {"Brightness": 128}, "SMTP": {"User": {"zelMailServer0": "..."}}}
  out << "{";
  for (size_t i = 0; i < entries.size();) {
    const std::string& object = entries[i].object;
    out << (i == 0 ? "\n  " : ",\n  ") << JsonString(object.empty() ? "Control" : object) << ": {";
    bool first = true;
    while (i < entries.size() && entries[i].object == object) {
      // Refers to the first entry of the member and stays there while the loop below moves i over
      // its other indices. That loop leaves i on the next member, so i is not advanced again here.
      const DumpEntry& e = entries[i];
      out << (first ? "\n    " : ",\n    ") << JsonString(e.member) << ": ";
      first = false;
      if (e.index.empty()) {
        out << e.json;
        ++i;
        continue;
      }
      out << "{";
      bool first_index = true;
      for (; i < entries.size() && entries[i].object == object && entries[i].member == e.member;
           ++i) {
        out << (first_index ? "" : ", ") << JsonString(entries[i].index) << ": " << entries[i].json;
        first_index = false;
      }
      out << "}";
    }
    out << "\n  }";
  }
  out << "\n}\n";
}

}  // namespace kit::tools::vsctl
