/*
 * Reads configuration sections through their row tables and prints the same tables as Markdown.
 * Constructing a SectionReader checks that the node is a mapping and, unless others_too is set,
 * that it holds no undeclared keys, nested maps included. Each typed reader then finds its row,
 * walks to the mapping that holds the key, and reads inside ConfigMistakes::Try, so a bad value is
 * noted and the row's default returned. Asking for a key without a row, or with the wrong type,
 * throws std::logic_error instead, outside Try.
 */
#include "core/setting_rows.h"

#include <algorithm>
#include <stdexcept>

namespace kit::gateway {
namespace {

std::vector<std::string> ChoicesOf(const SettingRow& row) {
  std::vector<std::string> choices;
  std::string_view rest = row.choices;
  while (!rest.empty()) {
    const std::size_t bar = rest.find('|');
    // When no bar is left, bar is npos and substr takes the whole rest. "a|b" gives "a" and "b".
    choices.emplace_back(rest.substr(0, bar));
    rest = bar == std::string_view::npos ? std::string_view{} : rest.substr(bar + 1);
  }
  return choices;
}

// The rows directly inside `prefix` ("" for the section, "tls." for a map).
std::vector<std::string> KeysInside(const SettingSection& section, std::string_view prefix) {
  std::vector<std::string> keys;
  for (const auto& row : section.rows) {
    if (row.key.substr(0, prefix.size()) != prefix) continue;
    const std::string_view inner = row.key.substr(prefix.size());
    // With prefix "tls." the row "tls.ca_file" gives "ca_file"; with "" it is skipped because of
    // its dot, and the row "tls" itself is kept.
    if (!inner.empty() && inner.find('.') == std::string_view::npos) keys.emplace_back(inner);
  }
  return keys;
}

// Checks one mapping's keys, then descends into each Map row directly inside it, extending the
// prefix: "" becomes "tls.". The full row list is passed down each time, and the prefix selects
// the rows that belong to the level.
void CheckMap(const YAML::Node& node, const SettingSection& section, const std::string& prefix,
              const std::string& what, ConfigMistakes& mistakes) {
  mistakes.Try([&] { CheckKeys(node, KeysInside(section, prefix), what); });
  for (const auto& row : section.rows) {
    if (row.type != SettingType::Map || row.key.substr(0, prefix.size()) != prefix) continue;
    const std::string inner(row.key.substr(prefix.size()));
    if (inner.find('.') != std::string::npos) continue;
    const YAML::Node child = node[inner];
    // A map left out or left empty is no mistake; its keys stay at their defaults.
    if (!child.IsDefined() || child.IsNull()) continue;
    // Named as the section is: "\"tls\"" inside "\"mqtt\"", recording.retention inside recording.
    const std::string child_what =
        !what.empty() && what.front() == '"' ? "\"" + inner + "\"" : what + "." + inner;
    // A child that is not a mapping is noted once and not descended into, as it has no keys to
    // check.
    if (!mistakes.Try([&] { RequireMap(child, child_what); })) continue;
    CheckMap(child, section, prefix + inner + ".", child_what, mistakes);
  }
}

// A bare bar would end the Markdown table cell, so each one gets a backslash.
std::string Escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '|') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

const char* SettingTypeName(SettingType type) {
  switch (type) {
    case SettingType::Text: return "text";
    case SettingType::Integer: return "integer";
    case SettingType::Boolean: return "true/false";
    case SettingType::Choice: return "choice";
    case SettingType::Secret: return "secret";
    case SettingType::List: return "list";
    case SettingType::Map: return "map";
    case SettingType::Value: return "value";
  }
  return "value";
}

const SettingRow& RowOf(const SettingSection& section, std::string_view key) {
  for (const auto& row : section.rows)
    if (row.key == key) return row;
  throw std::logic_error("no row \"" + std::string(key) + "\" in the section " +
                         std::string(section.name));
}

// The reader keeps references to section and mistakes, so both must outlive it.
SectionReader::SectionReader(const YAML::Node& node, const SettingSection& section,
                             ConfigMistakes& mistakes, std::string what, bool others_too)
    : node_(node), section_(section), mistakes_(mistakes) {
  if (what.empty()) what = "\"" + std::string(section.name) + "\"";
  present_ = node.IsDefined() && !node.IsNull();
  if (!present_) return;
  if (!mistakes.Try([&] { RequireMap(node, what); })) {
    // The wrong type is already noted; from here on the section counts as absent, so its values
    // are not looked up.
    present_ = false;
    return;
  }
  // Runs only once the node is known to be a mapping. With others_too, unknown keys pass at nested
  // levels as well.
  if (!others_too) CheckMap(node, section, "", what, mistakes);
}

const SettingRow& SectionReader::Row(std::string_view key, SettingType type) const {
  const SettingRow& row = RowOf(section_, key);
  if (row.type != type)
    throw std::logic_error("the row \"" + std::string(key) + "\" is no " + SettingTypeName(type));
  return row;
}

// Follows all but the last part of a dotted key. For "tls.ca_file" it takes one step to the "tls"
// mapping and sets last to "ca_file"; for "port" it returns the section itself. If a step meets
// something missing or not a mapping, the result is an undefined node.
YAML::Node SectionReader::Parent(std::string_view key, std::string& last) const {
  YAML::Node at = present_ ? node_ : YAML::Node(YAML::NodeType::Undefined);
  std::string_view rest = key;
  for (std::size_t dot; (dot = rest.find('.')) != std::string_view::npos;) {
    // reset(), not =: assigning to a yaml-cpp node writes into the tree.
    if (at.IsDefined() && at.IsMap()) {
      const YAML::Node& map = at;  // const: a missing key does not add one
      at.reset(map[std::string(rest.substr(0, dot))]);
    } else {
      at.reset(YAML::Node(YAML::NodeType::Undefined));
    }
    rest = rest.substr(dot + 1);
  }
  last = std::string(rest);
  return at;
}

bool SectionReader::Has(std::string_view key) const {
  const YAML::Node value = Node(key);
  return value.IsDefined() && !value.IsNull();
}

YAML::Node SectionReader::Node(std::string_view key) const {
  // Called only for its throw when the key has no row. The type is not checked, so this also
  // serves List, Map and Value rows, which have no typed reader here.
  RowOf(section_, key);
  std::string last;
  const YAML::Node parent = Parent(key, last);
  if (!parent.IsDefined() || !parent.IsMap()) return YAML::Node(YAML::NodeType::Undefined);
  // Looked up through a const reference, so a missing key is not added to the tree.
  const YAML::Node& map = parent;
  return map[last];
}

std::string SectionReader::Text(std::string_view key) {
  const SettingRow& row = Row(key, SettingType::Text);
  std::string value(row.fallback), last;
  const YAML::Node parent = Parent(key, last);
  // The fallback is already in value, so it stands when the read throws before assigning.
  mistakes_.Try([&] { value = ReadString(parent, last.c_str(), value); });
  return value;
}

long SectionReader::Integer(std::string_view key) {
  const SettingRow& row = Row(key, SettingType::Integer);
  // A row without a default reads as 0. The row's default text must be a number, since std::stol
  // runs outside Try and would throw.
  return Integer(key, row.fallback.empty() ? 0 : std::stol(std::string(row.fallback)));
}

long SectionReader::Integer(std::string_view key, long fallback) {
  const SettingRow& row = Row(key, SettingType::Integer);
  long value = fallback;
  std::string last;
  const YAML::Node parent = Parent(key, last);
  // The range still comes from the row, even though the default is the caller's.
  mistakes_.Try([&] { value = ReadInteger(parent, last.c_str(), fallback, row.lo, row.hi); });
  return value;
}

bool SectionReader::Boolean(std::string_view key) {
  const SettingRow& row = Row(key, SettingType::Boolean);
  // Any default text other than "true", including none, means false.
  bool value = row.fallback == "true";
  std::string last;
  const YAML::Node parent = Parent(key, last);
  mistakes_.Try([&] { value = ReadBool(parent, last.c_str(), value); });
  return value;
}

std::string SectionReader::Choice(std::string_view key) {
  const SettingRow& row = Row(key, SettingType::Choice);
  std::string value(row.fallback), last;
  const YAML::Node parent = Parent(key, last);
  mistakes_.Try([&] { value = ReadChoice(parent, last.c_str(), value, ChoicesOf(row)); });
  return value;
}

std::string SectionReader::Secret(std::string_view key) {
  const SettingRow& row = Row(key, SettingType::Secret);
  const std::string file_key = std::string(key) + "_file";
  // Called for its check alone: a Secret row "password" needs a Text row "password_file" beside
  // it, or this throws.
  Row(file_key, SettingType::Text);
  std::string value(row.fallback), last;
  const YAML::Node parent = Parent(key, last);
  // Built from the last part of the key, since both names are looked up in the same parent
  // mapping.
  const std::string file_last = last + "_file";
  mistakes_.Try([&] { value = ReadSecret(parent, last.c_str(), file_last.c_str(), value); });
  return value;
}

std::string SettingsMarkdown(const std::vector<const SettingSection*>& sections) {
  // Distinct names in order of first appearance. Sections that share a name are merged under one
  // heading below, even when they are not adjacent in the list.
  std::vector<std::string_view> names;
  for (const SettingSection* section : sections)
    if (std::find(names.begin(), names.end(), section->name) == names.end())
      names.push_back(section->name);
  std::string out;
  for (const std::string_view name : names) {
    out += name.empty()        ? "The file's top level\n\n"
           : name == "cameras" ? "`cameras:` (each entry)\n\n"
                               : "`" + std::string(name) + ":`\n\n";
    out += "| key | type | default | values | reload | meaning |\n";
    out += "|---|---|---|---|---|---|\n";
    for (const SettingSection* section : sections) {
      if (section->name != name) continue;
      for (const auto& row : section->rows) {
        std::string values;
        // Only Integer and Choice rows fill the values column; for other types it stays empty.
        if (row.type == SettingType::Integer)
          values = std::to_string(row.lo) + ".." + std::to_string(row.hi);
        if (row.type == SettingType::Choice) {
          for (const auto& choice : ChoicesOf(row))
            values += (values.empty() ? "`" : ", `") + choice + "`";
        }
        out += "| `" + std::string(row.key) + "` | " + SettingTypeName(row.type) + " | " +
               (row.fallback.empty() ? std::string() : "`" + Escaped(row.fallback) + "`") + " | " +
               Escaped(values) + " | " + (row.reloadable ? "yes" : "restart") + " | " +
               Escaped(row.help) + " |\n";
      }
    }
    out += "\n";
  }
  return out;
}

}  // namespace kit::gateway
