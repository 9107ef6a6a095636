/*
 * Writes and removes the registry entries that let clients find the class and its type library.
 * The class entries come from a fixed table whose marks are filled in at run time; the type
 * library and interface entries are built from the library description. Registering also registers
 * the type library, and unregistering walks the same names to delete them. The two exported
 * functions run this work inside an update of the default registry file and report a failed update
 * as SELFREG_E_CLASS.
 */
#include "registration/server_registration.h"

#include <cstdio>
#include <filesystem>

#include "registration/module_path.h"
#include "registration/type_library.h"
#include "registry/registry_file.h"

namespace vistrel::registration {

namespace {

using kit::platform::RegistryStore;

// One entry of the class's registration. In keys and values "%CLSID%",
// "%LIBID%" and "%MODULE%" stand for the class identifier, the type
// library's identifier and the module's full file name. A null value makes
// an empty key.
struct Entry {
  const char* key;
  const char* name;
  const char* value;
};

constexpr char kClassKey[] = "CLSID\\%CLSID%";
constexpr char kProgId[] = "Vistrel.ZelVSQTR.1";
constexpr char kVersionIndependentProgId[] = "Vistrel.ZelVSQTR";

// An entry with an empty name sets the default value of its key, while a named one such as
// ThreadingModel adds a value beside it. Keys outside the CLSID tree are not covered by the delete
// in register_server, and unregister_server removes them by their ProgID constants, so a new root
// key here needs its own delete there.
constexpr Entry kClassEntries[] = {
    {"Vistrel.ZelVSQTR.1", "", "Zelmark Vistrel QTR"},
    {"Vistrel.ZelVSQTR.1\\CLSID", "", "%CLSID%"},
    {"Vistrel.ZelVSQTR", "", "Zelmark Vistrel"},
    {"Vistrel.ZelVSQTR\\CLSID", "", "%CLSID%"},
    {"Vistrel.ZelVSQTR\\CurVer", "", "Vistrel.ZelVSQTR.1"},
    {"CLSID\\%CLSID%", "", "Zelmark Vistrel QTR"},
    {"CLSID\\%CLSID%\\ProgID", "", "Vistrel.ZelVSQTR.1"},
    {"CLSID\\%CLSID%\\VersionIndependentProgID", "", "Vistrel.ZelVSQTR"},
    {"CLSID\\%CLSID%\\Programmable", "", nullptr},
    {"CLSID\\%CLSID%\\Control", "", nullptr},
    {"CLSID\\%CLSID%\\Insertable", "", nullptr},
    {"CLSID\\%CLSID%\\InprocServer32", "", "%MODULE%"},
    {"CLSID\\%CLSID%\\InprocServer32", "ThreadingModel", "Apartment"},
    {"CLSID\\%CLSID%\\ToolboxBitmap32", "", "%MODULE%, 101"},
    {"CLSID\\%CLSID%\\MiscStatus", "", "0"},
    {"CLSID\\%CLSID%\\MiscStatus\\1", "", "131473"},
    {"CLSID\\%CLSID%\\TypeLib", "", "%LIBID%"},
    {"CLSID\\%CLSID%\\Version", "", "1.0"},
};

// Proxy classes of automation interfaces: dual ones and dispatch-only ones.
constexpr char kDualProxy[] = "{00020424-0000-0000-C000-000000000046}";
constexpr char kDispatchProxy[] = "{00020420-0000-0000-C000-000000000046}";

// Takes the text by value and edits that copy, so the table's strings stay untouched.
std::string expand(std::string text, const std::string& module) {
  const std::pair<std::string, std::string> marks[] = {
      {"%CLSID%", guid_text(CLSID_ZelVSQTR)},
      {"%LIBID%", guid_text(LIBID_VISTRELLib)},
      {"%MODULE%", module},
  };
  // The search resumes behind the inserted text, so a replacement that itself contains a mark
  // can't loop forever. The module comes last, which keeps a path that happens to contain
  // "%CLSID%" as it is.
  for (const auto& [mark, with] : marks)
    for (std::size_t at = text.find(mark); at != std::string::npos;
         at = text.find(mark, at + with.size()))
      text.replace(at, mark.size(), with);
  return text;
}

std::string version_text() {
  const TypeLibraryDesc& lib = type_library();
  return std::to_string(lib.major_version) + "." + std::to_string(lib.minor_version);
}

std::string library_key() { return "TypeLib\\" + guid_text(*type_library().libid); }
std::string library_version_key() { return library_key() + "\\" + version_text(); }

// Lower-case hexadecimal without prefix or padding: 1033 becomes "409" and 0 becomes "0".
std::string hex_lcid() {
  char text[16];
  std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(type_library().lcid));
  return text;
}

// Removes a key that registration made for itself once nothing is left
// below it (another version of the library may still be there).
void remove_if_empty(RegistryStore& store, const std::string& key) {
  // All three conditions matter: a remaining subkey may be another version's registration, and a
  // value on the key itself was not written by this code.
  if (store.KeyExists(key) && store.SubKeys(key).empty() && !store.GetValue(key))
    store.DeleteTree(key);
}

}  // namespace

// A GUID's text is 38 characters plus the terminator, so 40 units suffice. It is plain ASCII,
// which makes the narrowing cast lossless.
std::string guid_text(REFGUID guid) {
  OLECHAR wide[40] = {};
  StringFromGUID2(guid, wide, 40);
  std::string text;
  for (const OLECHAR* p = wide; *p; ++p) text += static_cast<char>(*p);
  return text;
}

void register_server(RegistryStore& store, const std::string& module) {
  // The class's own key is replaced whole: nothing of an older
  // registration lingers beneath it.
  store.DeleteTree(expand(kClassKey, module));
  for (const Entry& e : kClassEntries) {
    const std::string key = expand(e.key, module);
    if (e.value)
      store.SetValue(key, e.name, expand(e.value, module));
    else
      store.CreateKey(key);
  }
  register_type_library(store, module);
}

// The class key holds no module mark, so an empty module name gives the same key that registration
// used.
void unregister_server(RegistryStore& store) {
  store.DeleteTree(kProgId);
  store.DeleteTree(kVersionIndependentProgId);
  store.DeleteTree(expand(kClassKey, ""));
  unregister_type_library(store);
}

void register_type_library(RegistryStore& store, const std::string& module) {
  const TypeLibraryDesc& lib = type_library();
  const std::string version = library_version_key();
  // Only this version's subtree is replaced; other versions under the same library key are kept.
  store.DeleteTree(version);
  store.SetValue(version, "", lib.help_string);
  store.SetValue(version + "\\" + hex_lcid() + "\\linux", "", module);
  store.SetValue(version + "\\FLAGS", "", "0");
  store.SetValue(version + "\\HELPDIR", "", std::filesystem::path(module).parent_path().string());
  for (const InterfaceDesc& itf : lib.interfaces) {
    const std::string key = "Interface\\" + guid_text(*itf.iid);
    store.DeleteTree(key);
    store.SetValue(key, "", itf.name);
    // Both proxy values below get the same class, chosen by whether the interface can also be
    // called through its vtable or only through IDispatch.
    const char* proxy = itf.flavor == InterfaceFlavor::Dual ? kDualProxy : kDispatchProxy;
    store.SetValue(key + "\\ProxyStubClsid", "", proxy);
    store.SetValue(key + "\\ProxyStubClsid32", "", proxy);
    store.SetValue(key + "\\TypeLib", "", guid_text(*lib.libid));
    store.SetValue(key + "\\TypeLib", "Version", version_text());
  }
}

void unregister_type_library(RegistryStore& store) {
  store.DeleteTree(library_version_key());
  // Must follow the delete above, since the version key would otherwise still count as a subkey
  // and keep the library key alive.
  remove_if_empty(store, library_key());
  for (const InterfaceDesc& itf : type_library().interfaces)
    store.DeleteTree("Interface\\" + guid_text(*itf.iid));
}

}  // namespace vistrel::registration

extern "C" VISTREL_API HRESULT DllRegisterServer() {
  const std::string module = vistrel::registration::module_path();
  // Checked before the registry is opened for update, so an unknown path never replaces a working
  // registration with empty server names.
  if (module.empty()) return SELFREG_E_CLASS;
  const bool ok = kit::platform::UpdateRegistryFile(
      kit::platform::DefaultRegistryPath(), [&](kit::platform::RegistryStore& store) {
        vistrel::registration::register_server(store, module);
        return true;
      });
  return ok ? S_OK : SELFREG_E_CLASS;
}

extern "C" VISTREL_API HRESULT DllUnregisterServer() {
  const bool ok = kit::platform::UpdateRegistryFile(
      kit::platform::DefaultRegistryPath(), [](kit::platform::RegistryStore& store) {
        vistrel::registration::unregister_server(store);
        return true;
      });
  return ok ? S_OK : SELFREG_E_CLASS;
}
