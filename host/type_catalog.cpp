/*
 * Answers lookups by name over a loaded catalogue and holds the one catalogue shared by the
 * process. LoadControl fills that shared copy from a control, and Control hands it out for
 * reading. The lookups are linear scans that compare names in any case and return the first match,
 * as pointers into the catalogue's own vectors. NearestName works apart from the catalogue,
 * ranking a caller's candidates by edit distance.
 */
#include "host/type_catalog.h"

#include <algorithm>
#include <cctype>

#include <mutex>

namespace kit::host {

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // The casts matter: tolower is undefined for a negative char, which a byte above 127 can be.
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::vector<const ParamInfo*> MemberInfo::inputs() const {
  // The pointers refer to this member's own params, so they last no longer than it does and break
  // if params changes.
  std::vector<const ParamInfo*> in;
  for (const auto& p : params)
    if (!p.out) in.push_back(&p);
  return in;
}

const ParamInfo* MemberInfo::result() const {
  for (const auto& p : params)
    if (p.retval) return &p;
  return nullptr;
}

const MemberInfo* InterfaceInfo::find(std::string_view member, MemberRole role) const {
  // A property's getter and setter are separate members with the same name, so the role has to
  // match too.
  for (const auto& m : members)
    if (m.role == role && SameName(m.name, member)) return &m;
  return nullptr;
}

std::optional<std::string> EnumInfo::name_of(std::int32_t value) const {
  // When two constants share a value, the one listed first gives the name.
  for (const auto& [name, v] : constants)
    if (v == value) return name;
  return std::nullopt;
}

namespace {

std::mutex& CatalogMutex() {
  static std::mutex mutex;
  return mutex;
}

TypeCatalog& Shared() {
  static TypeCatalog catalog;
  return catalog;
}

bool g_loaded = false;

}  // namespace

const TypeCatalog& TypeCatalog::Control() { return Shared(); }

bool TypeCatalog::LoadControl(IDispatch* control, std::string& why) {
  std::lock_guard lock(CatalogMutex());
  if (g_loaded) return true;
  // Loading into a local leaves the shared catalogue empty when Load fails, and a later call may
  // try again.
  TypeCatalog loaded;
  if (!loaded.Load(control, why)) return false;
  Shared() = std::move(loaded);
  g_loaded = true;
  return true;
}

const InterfaceInfo* TypeCatalog::find_interface(std::string_view name) const {
  for (const auto& i : interfaces_)
    if (SameName(i.name, name)) return &i;
  return nullptr;
}

const EnumInfo* TypeCatalog::find_enum(std::string_view name) const {
  for (const auto& e : enums_)
    if (SameName(e.name, name)) return &e;
  return nullptr;
}

std::optional<std::int32_t> TypeCatalog::constant(std::string_view name) const {
  for (const auto& e : enums_)
    for (const auto& [n, v] : e.constants)
      if (SameName(n, name)) return v;
  return std::nullopt;
}

namespace {

// Edits (insert, delete, replace) from a to b, letters compared in any case.
size_t Distance(std::string_view a, std::string_view b) {
  // One row of the edit table is kept: row[j] is the distance from the letters of a taken so far
  // to the first j letters of b.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // The value up and to the left would be overwritten by the update of row, so it is carried
    // along here.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                        std::tolower(static_cast<unsigned char>(b[j - 1]));
      const size_t next = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      diagonal = row[j];
      row[j] = next;
    }
  }
  return row[b.size()];
}

}  // namespace

std::string NearestName(std::string_view name, const std::vector<std::string>& candidates) {
  std::string best;
  // A 4-letter name gives (4+2)/3+1 = 3, so 2 edits pass: "Prot" still finds "Port". An empty name
  // allows no edits.
  size_t best_distance = (name.size() + 2) / 3 + 1;  // one past the edits allowed
  for (const auto& candidate : candidates) {
    const size_t d = Distance(name, candidate);
    // The strict comparison keeps the earlier candidate on a tie.
    if (d < best_distance) {
      best = candidate;
      best_distance = d;
    }
  }
  return best;
}

}  // namespace kit::host
