/*
 * Keeps a tree of keys in one flat map from folded full path to key, so parent and child are
 * related only by path prefix. Public calls pass their key through Normalise and Fold before a
 * lookup, which makes differently written paths meet in one entry. Ensure makes a key and its
 * ancestors; ToText and FromText turn the map into sections of quoted text and back, with
 * ParseLine feeding CreateKey and SetValue.
 */
#include "registry/registry_store.h"

#include <algorithm>

namespace kit::platform {

// Changes single bytes and keeps the length, so an offset in a folded path also fits the path as
// spelt; SubKeys relies on that.
std::string RegistryStore::Fold(std::string_view text) {
  std::string folded(text);
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return folded;
}

// "\\A\\\\B\\" -> "A\\B": no empty components.
std::string RegistryStore::Normalise(std::string_view key) {
  std::string out;
  std::size_t i = 0;
  while (i < key.size()) {
    const std::size_t end = std::min(key.find('\\', i), key.size());
    if (end > i) {
      if (!out.empty()) out += '\\';
      out.append(key.substr(i, end - i));
    }
    i = end + 1;
  }
  return out;
}

// Needs a path that is not empty once normalised, or it would make a key with an empty path. For
// "A\B\C" the cuts fall at 1, 3 and npos, giving "A", "A\B" and the whole path; map entries stay
// put on insertion, so the returned reference holds.
RegistryStore::Key& RegistryStore::Ensure(std::string_view key) {
  const std::string path = Normalise(key);
  // Ancestors first, each keeping its own spelling once made.
  std::size_t cut = 0;
  Key* last = nullptr;
  while (cut != std::string::npos) {
    cut = path.find('\\', cut + 1);
    const std::string prefix = path.substr(0, cut);
    auto [it, made] = keys_.try_emplace(Fold(prefix));
    if (made) it->second.path = prefix;
    last = &it->second;
  }
  return *last;
}

void RegistryStore::CreateKey(std::string_view key) {
  if (!Normalise(key).empty()) Ensure(key);
}

bool RegistryStore::KeyExists(std::string_view key) const {
  return keys_.count(Fold(Normalise(key))) != 0;
}

void RegistryStore::SetValue(std::string_view key, std::string_view name, std::string_view value) {
  if (Normalise(key).empty()) return;
  // Unlike a key, a value set again under another case takes the new spelling along with the new
  // text.
  Key& k = Ensure(key);
  if (name.empty())
    k.default_value = std::string(value);
  else
    k.values[Fold(name)] = {std::string(name), std::string(value)};
}

std::optional<std::string> RegistryStore::GetValue(std::string_view key,
                                                   std::string_view name) const {
  auto it = keys_.find(Fold(Normalise(key)));
  if (it == keys_.end()) return std::nullopt;
  if (name.empty()) return it->second.default_value;
  auto v = it->second.values.find(Fold(name));
  if (v == it->second.values.end()) return std::nullopt;
  return v->second.second;
}

bool RegistryStore::DeleteTree(std::string_view key) {
  const std::string folded = Fold(Normalise(key));
  if (folded.empty() || !keys_.count(folded)) return false;
  // The closing backslash keeps siblings out: deleting "a" takes "a\b" but leaves "ab".
  const std::string below = folded + '\\';
  // The whole map is scanned because a subtree need not be contiguous: "a b" sorts between "a" and
  // "a\c", as a space comes before a backslash.
  for (auto it = keys_.begin(); it != keys_.end();) {
    if (it->first == folded || it->first.compare(0, below.size(), below) == 0)
      it = keys_.erase(it);
    else
      ++it;
  }
  return true;
}

std::vector<std::string> RegistryStore::SubKeys(std::string_view key) const {
  const std::string folded = Fold(Normalise(key));
  const std::string below = folded.empty() ? "" : folded + '\\';
  std::vector<std::string> names;
  for (const auto& [name, k] : keys_) {
    if (name.compare(0, below.size(), below) != 0 || name.size() == below.size()) continue;
    // A further backslash means a deeper level: below "a\", "a\b" is listed and "a\b\c" is
    // skipped.
    if (name.find('\\', below.size()) != std::string::npos) continue;
    names.push_back(k.path.substr(below.size()));
  }
  return names;
}

namespace {

std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out + '"';
}

// Reads a quoted text at `pos`; npos in `pos` on a malformed one.
std::string Unquote(std::string_view line, std::size_t& pos) {
  std::string out;
  if (pos >= line.size() || line[pos] != '"') {
    pos = std::string::npos;
    return out;
  }
  for (++pos; pos < line.size(); ++pos) {
    char c = line[pos];
    if (c == '"') {
      ++pos;
      return out;
    }
    if (c == '\\') {
      if (++pos >= line.size()) break;
      c = line[pos] == 'n' ? '\n' : line[pos];
    }
    out += c;
  }
  pos = std::string::npos;
  return out;
}

}  // namespace

std::string RegistryStore::ToText() const {
  std::string out;
  for (const auto& [folded, k] : keys_) {
    // A key without values still gets its section, so it survives the round trip.
    out += '[' + k.path + "]\n";
    if (k.default_value) out += "@=" + Quote(*k.default_value) + '\n';
    for (const auto& [f, value] : k.values)
      out += Quote(value.first) + '=' + Quote(value.second) + '\n';
    out += '\n';
  }
  return out;
}

bool RegistryStore::FromText(std::string_view text) {
  keys_.clear();
  std::string current;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (!ParseLine(line, current)) {
      keys_.clear();
      return false;
    }
  }
  return true;
}

bool RegistryStore::ParseLine(std::string_view line, std::string& current) {
  if (line[0] == '[') {
    if (line.back() != ']' || line.size() < 3) return false;
    current = std::string(line.substr(1, line.size() - 2));
    CreateKey(current);
    return true;
  }
  if (current.empty()) return false;
  std::size_t pos = 0;
  std::string name;
  if (line[0] == '@') {
    pos = 1;
  } else {
    name = Unquote(line, pos);
    // An empty quoted name is refused; the default value is written only as "@".
    if (pos == std::string::npos || name.empty()) return false;
  }
  if (pos >= line.size() || line[pos] != '=') return false;
  ++pos;
  const std::string value = Unquote(line, pos);
  // Catches both a malformed value, where pos is npos, and stray text after the closing quote.
  if (pos != line.size()) return false;
  SetValue(current, name, value);
  return true;
}

}  // namespace kit::platform
