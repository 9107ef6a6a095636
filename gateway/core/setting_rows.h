#pragma once
// A section's keys as rows: name, type, default, range, whether a reload
// applies it, and one line of help. The rows are the one statement of a
// key: SectionReader reads a section through them (the default and the
// range come from the row, errors keep their lines through
// core/config_reader.h), `vsgate --config-keys` prints them, and the tests
// hold the README's key tables and vsgate.example.yaml to them.
//
//   constexpr SettingRow kRows[] = {
//       {.key = "host", .type = SettingType::Text, .help = "the broker (required)"},
//       {.key = "port", .type = SettingType::Integer, .fallback = "1883", .lo = 1, .hi = 65535,
//        .help = "8883 by default with tls"},
//   };
//   constexpr SettingSection kMqtt{"mqtt", kRows};
//   SectionReader r(config.root["mqtt"], kMqtt, mistakes);
//   settings.port = r.Integer("port");
#include <yaml-cpp/yaml.h>

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/config_reader.h"

namespace kit::gateway {

enum class SettingType {
  Text,
  Integer,  // a whole number within lo..hi
  Boolean,
  Choice,  // one of `choices`, '|' between them
  Secret,  // inline, or KEY_file naming a file whose first line it is
  List,    // a sequence the part reads itself
  Map,     // a mapping whose keys are rows "KEY.inner"
  Value,   // any other value the part reads itself
};

struct SettingRow {
  std::string_view key;  // "port"; "tls.ca_file" for a key of the map row "tls"
  SettingType type = SettingType::Text;
  std::string_view fallback = {};  // the default as the file would write it; "" for none
  long lo = 0;
  long hi = 0;
  std::string_view choices = {};
  bool reloadable = true;  // false: a new value takes effect at the next start
  std::string_view help = {};
};

struct SettingSection {
  std::string_view name;  // "mqtt"; "cameras" for the keys of a camera entry
  std::span<const SettingRow> rows;
};

const char* SettingTypeName(SettingType type);
// The row `key` of `section`; throws std::logic_error when there is none
// (a reader asking for a key its rows do not declare is a programming
// mistake, not a configuration's).
const SettingRow& RowOf(const SettingSection& section, std::string_view key);

// Reads one section through its rows. Every mistake is noted in `mistakes`
// (the reader then answers the row's default), so that one check names them
// all: keys that are no row (with the nearest one), values of the wrong
// type or out of range.
class SectionReader {
 public:
  // `node` is the section (absent or null: every key at its default).
  // `what` names it in messages ("\"mqtt\"", "a camera").
  // With `others_too`, keys that are no row are someone else's and pass
  // (a part reading its own keys of a camera entry).
  SectionReader(const YAML::Node& node, const SettingSection& section, ConfigMistakes& mistakes,
                std::string what = {}, bool others_too = false);

  bool present() const { return present_; }
  bool Has(std::string_view key) const;
  YAML::Node Node(std::string_view key) const;

  std::string Text(std::string_view key);
  long Integer(std::string_view key);
  // With a default of the caller's (one that depends on other keys).
  long Integer(std::string_view key, long fallback);
  bool Boolean(std::string_view key);
  std::string Choice(std::string_view key);
  // The row `key` and the row `key`_file.
  std::string Secret(std::string_view key);

  // A piece of reading of the caller's, noted like the readers' own.
  bool Try(const std::function<void()>& read) { return mistakes_.Try(read); }

 private:
  const SettingRow& Row(std::string_view key, SettingType type) const;
  // The mapping that holds `key` ("tls.ca_file": the "tls" map) and the
  // last name.
  YAML::Node Parent(std::string_view key, std::string& last) const;

  YAML::Node node_;
  const SettingSection& section_;
  ConfigMistakes& mistakes_;
  bool present_ = false;
};

// The rows as Markdown: one table per section (sections of one name, such
// as each part's keys of a camera, in one table), as the README shows them.
std::string SettingsMarkdown(const std::vector<const SettingSection*>& sections);

}  // namespace kit::gateway
