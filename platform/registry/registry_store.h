#pragma once
// A registry hive in memory: keys named by backslash-separated paths,
// compared without regard to ASCII case (a key keeps the spelling it was
// created with), each with an optional default value and named text values.
// Creating a key creates its ancestors, as the registry does.
//
// The text form, one key a section, is what registry_file.h reads and writes:
//
//   [CLSID\{8695C111-9FB8-4C80-B27C-021064F9FFF3}\InprocServer32]
//   @="/usr/lib/libvistrel.so"
//   "ThreadingModel"="Apartment"
//
// Inside quotes a backslash escapes '\\', '"' and 'n' (a line feed).
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kit::platform {

class RegistryStore {
 public:
  // The default value has the empty name.
  static constexpr std::string_view kDefault = "";

  void CreateKey(std::string_view key);
  bool KeyExists(std::string_view key) const;
  // Sets a value, creating the key.
  void SetValue(std::string_view key, std::string_view name, std::string_view value);
  std::optional<std::string> GetValue(std::string_view key, std::string_view name = kDefault) const;
  // Removes the key with all its subkeys; false when there was none.
  bool DeleteTree(std::string_view key);
  // Names of the direct subkeys, as spelt, in sorted order.
  std::vector<std::string> SubKeys(std::string_view key) const;
  bool empty() const { return keys_.empty(); }

  std::string ToText() const;
  // False (and the store left empty) when the text is not in the form above.
  bool FromText(std::string_view text);

  bool operator==(const RegistryStore& other) const { return ToText() == other.ToText(); }

 private:
  struct Key {
    std::string path;  // as spelt
    std::optional<std::string> default_value;
    std::map<std::string, std::pair<std::string, std::string>>
        values;  // folded name -> (name, value)
  };
  static std::string Fold(std::string_view text);
  static std::string Normalise(std::string_view key);
  Key& Ensure(std::string_view key);
  bool ParseLine(std::string_view line, std::string& current);

  std::map<std::string, Key> keys_;  // folded path -> key
};

}  // namespace kit::platform
