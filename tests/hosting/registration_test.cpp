// Registration in the registry stand-in, and the stand-in itself.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "registration/server_registration.h"
#include "registry/registry_file.h"
#include "vistrel.h"

namespace vistrel::test {
namespace {

using kit::platform::RegistryStore;

// The class's key, used as the prefix for its subkeys in the first test. Its GUID has to stay the
// same as the `clsid` text there, which is compared with the registered values.
constexpr char kClass[] = "CLSID\\{8695C111-9FB8-4C80-B27C-021064F9FFF3}";

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string instead of an error, so it shows up as a mismatch in the caller's comparison.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A registry that already holds other servers' entries, as a user's would.
const char kOthers[] =
    "[CLSID]\n"
    "\n"
    "[CLSID\\{00000000-1111-2222-3333-444444444444}]\n"
    "@=\"Another control\"\n"
    "\n"
    "[CLSID\\{00000000-1111-2222-3333-444444444444}\\InprocServer32]\n"
    "@=\"/opt/other/libother.so\"\n"
    "\"ThreadingModel\"=\"Both\"\n"
    "\n"
    "[Interface]\n"
    "\n"
    "[TypeLib]\n"
    "\n"
    "[TypeLib\\{B66554D1-EC21-402A-A8DD-DEFE8E6F6A68}]\n"
    "\n"
    "[TypeLib\\{B66554D1-EC21-402A-A8DD-DEFE8E6F6A68}\\2.0]\n"
    "@=\"a later version of the library, installed beside\"\n"
    "\n"
    "[Other.ProgID]\n"
    "@=\"Other\"\n"
    "\n";

// Points the module at a registry file of the test's own through an environment variable. The
// variable belongs to the whole process and the path is relative to the working directory, so
// cases sharing either must not run at the same time.
class RegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = "registry/classes";
    std::remove(path_.c_str());  // every case starts from an empty registry
    setenv(kit::platform::kRegistryPathVariable, path_.c_str(), 1);
  }
  void TearDown() override { unsetenv(kit::platform::kRegistryPathVariable); }
  RegistryStore Load() {
    RegistryStore store;
    // A gtest ASSERT needs a function returning void, so a failed read is recorded here and the
    // test goes on with whatever the store holds.
    EXPECT_TRUE(kit::platform::ReadRegistryFile(path_, store));
    return store;
  }
  std::string path_;
};

TEST_F(RegistrationTest, RegisterWritesTheClassAndUnregisterLeavesTheRegistryAsItWas) {
  RegistryStore before;
  ASSERT_TRUE(before.FromText(kOthers));
  ASSERT_TRUE(kit::platform::UpdateRegistryFile(path_, [&](RegistryStore& store) {
    // `before` is copied first and the stale entry goes only into the copy, so the later
    // comparisons with `before` also require that the stale entry is gone.
    store = before;
    // A stale entry of an older registration, below the class's key.
    store.SetValue(std::string(kClass) + "\\Obsolete", "", "left over");
    return true;
  }));

  ASSERT_EQ(DllRegisterServer(), S_OK);
  const RegistryStore registered = Load();
  // The module's path depends on where it was built, so it is read back once and then serves as
  // the expected value for the bitmap and type library entries.
  const std::string module = *registered.GetValue(std::string(kClass) + "\\InprocServer32");
  EXPECT_EQ(module.front(), '/');
  struct Expected {
    std::string key;
    const char* name;
    std::string value;
  };
  const std::string clsid = "{8695C111-9FB8-4C80-B27C-021064F9FFF3}";
  const std::string k = kClass;
  const Expected entries[] = {
      {"Vistrel.ZelVSQTR.1", "", "Zelmark Vistrel QTR"},
      {"Vistrel.ZelVSQTR.1\\CLSID", "", clsid},
      {"Vistrel.ZelVSQTR", "", "Zelmark Vistrel"},
      {"Vistrel.ZelVSQTR\\CLSID", "", clsid},
      {"Vistrel.ZelVSQTR\\CurVer", "", "Vistrel.ZelVSQTR.1"},
      {k, "", "Zelmark Vistrel QTR"},
      {k + "\\ProgID", "", "Vistrel.ZelVSQTR.1"},
      {k + "\\VersionIndependentProgID", "", "Vistrel.ZelVSQTR"},
      {k + "\\InprocServer32", "ThreadingModel", "Apartment"},
      {k + "\\ToolboxBitmap32", "", module + ", 101"},
      {k + "\\MiscStatus", "", "0"},
      {k + "\\MiscStatus\\1", "", "131473"},
      {k + "\\TypeLib", "", "{B66554D1-EC21-402A-A8DD-DEFE8E6F6A68}"},
      {k + "\\Version", "", "1.0"},
      {"TypeLib\\{B66554D1-EC21-402A-A8DD-DEFE8E6F6A68}\\1.0", "", "Zelmark Vistrel QTR Version"},
      {"TypeLib\\{B66554D1-EC21-402A-A8DD-DEFE8E6F6A68}\\1.0\\409\\linux", "", module},
      {"Interface\\{F9F97DAB-147E-4ECE-BD06-99E5164EB66C}", "", "IZelVSQTR"},
  };
  for (const Expected& e : entries) {
    SCOPED_TRACE(e.key);
    // A missing value becomes a text that no expected entry uses, so it fails as an ordinary
    // mismatch and the remaining entries are still checked.
    EXPECT_EQ(registered.GetValue(e.key, e.name).value_or("<missing>"), e.value);
  }
  for (const char* empty : {"\\Programmable", "\\Control", "\\Insertable"}) {
    // These keys count by their presence alone: the key must exist while its default value stays
    // unset.
    EXPECT_TRUE(registered.KeyExists(k + empty)) << empty;
    EXPECT_FALSE(registered.GetValue(k + empty)) << empty;
  }
  EXPECT_FALSE(registered.KeyExists(k + "\\Obsolete"));
  EXPECT_EQ(*registered.GetValue("CLSID\\{00000000-1111-2222-3333-444444444444}\\InprocServer32",
                                 "threadingmodel"),
            "Both");

  // Registering twice changes nothing.
  ASSERT_EQ(DllRegisterServer(), S_OK);
  EXPECT_EQ(Load(), registered);

  ASSERT_EQ(DllUnregisterServer(), S_OK);
  // The other server's 2.0 entry sits under the same type library GUID, so unregistering has to
  // remove 1.0 and keep the shared parent key.
  EXPECT_EQ(Load(), before);
  ASSERT_EQ(DllUnregisterServer(), S_OK);
  EXPECT_EQ(Load(), before);
}

TEST_F(RegistrationTest, UnregisterKeepsTheRootsOnAnEmptyRegistry) {
  ASSERT_EQ(DllRegisterServer(), S_OK);
  ASSERT_EQ(DllUnregisterServer(), S_OK);
  const RegistryStore after = Load();
  EXPECT_TRUE(after.KeyExists("CLSID"));
  EXPECT_TRUE(after.SubKeys("CLSID").empty());
  EXPECT_FALSE(after.KeyExists("Vistrel.ZelVSQTR"));
  // With no other version beside it, the library's GUID key goes too, unlike in the test above.
  EXPECT_FALSE(after.KeyExists("TypeLib\\{B66554D1-EC21-402A-A8DD-DEFE8E6F6A68}"));
  EXPECT_TRUE(after.SubKeys("Interface").empty());
}

TEST_F(RegistrationTest, AnUnreadableRegistryIsLeftAlone) {
  // An output stream creates no directories, so this update has to put the file in place before it
  // is overwritten with malformed text.
  ASSERT_TRUE(kit::platform::UpdateRegistryFile(path_, [](RegistryStore&) { return true; }));
  { std::ofstream(path_, std::ios::trunc) << "[CLSID]\nthis is not a value line\n"; }
  EXPECT_EQ(DllRegisterServer(), SELFREG_E_CLASS);
  EXPECT_EQ(ReadFile(path_), "[CLSID]\nthis is not a value line\n");
}

TEST(RegistryStore, KeysIgnoreCaseAndKeepTheirSpelling) {
  RegistryStore store;
  store.SetValue("CLSID\\{ABC}\\InprocServer32", "ThreadingModel", "Apartment");
  EXPECT_TRUE(store.KeyExists("clsid\\{abc}"));
  EXPECT_EQ(*store.GetValue("\\Clsid\\{abc}\\inprocserver32\\", "THREADINGMODEL"), "Apartment");
  EXPECT_FALSE(store.GetValue("CLSID\\{ABC}\\InprocServer32"));  // no default value
  // Another spelling reaches the existing key, so the listing below still shows one subkey,
  // spelled as it was first created.
  store.SetValue("clsid\\{ABC}", "", "x");
  EXPECT_EQ(store.SubKeys("CLSID"), (std::vector<std::string>{"{ABC}"}));
  EXPECT_EQ(store.SubKeys(""), (std::vector<std::string>{"CLSID"}));
  // A deleted tree takes its subkeys and nothing that merely shares a prefix.
  store.CreateKey("CLSID\\{ABC}2");
  // Matching has to stop at a key separator: a plain text prefix test on {ABC} would also take
  // {ABC}2.
  EXPECT_TRUE(store.DeleteTree("CLSID\\{ABC}"));
  EXPECT_FALSE(store.KeyExists("CLSID\\{ABC}\\InprocServer32"));
  EXPECT_TRUE(store.KeyExists("CLSID\\{ABC}2"));
  EXPECT_FALSE(store.DeleteTree("CLSID\\{ABC}"));
}

TEST(RegistryStore, TextFormRoundTripsAndRefusesMalformedLines) {
  RegistryStore store;
  // The quote, backslash and line feed would each break a line-based quoted format if written
  // unescaped.
  store.SetValue("A\\B", "", "quote \" backslash \\ line\nfeed");
  store.SetValue("A\\B", "name=with \"signs\"", "");
  store.CreateKey("A\\Empty");
  RegistryStore copy;
  ASSERT_TRUE(copy.FromText(store.ToText()));
  EXPECT_EQ(copy, store);
  EXPECT_EQ(*copy.GetValue("a\\b"), "quote \" backslash \\ line\nfeed");

  // In the third text the quoted name ends after `open=`, so an x stands where the equals sign
  // belongs.
  for (const char* bad : {"@=\"value before any key\"\n", "[A]\nno quotes\n", "[A]\n\"open=\"x\"\n",
                          "[A]\n@=\"unterminated\n", "[A]\n@=\"x\" trailing\n", "[]\n"}) {
    RegistryStore parsed;
    EXPECT_FALSE(parsed.FromText(bad)) << bad;
    // A failed parse leaves nothing behind, not even the valid [A] key read before the bad line.
    EXPECT_TRUE(parsed.empty()) << bad;
  }
}

TEST(RegistryStore, DefaultLocationFollowsTheEnvironment) {
  struct Case {
    const char* registry;
    const char* xdg;
    const char* home;
    const char* expected;
  };
  // The registry variable wins and is used whole; next comes XDG_CONFIG_HOME, then .config under
  // HOME. An empty variable counts as unset, so "" with "/x" gives /x/vistrel/registry.
  const Case cases[] = {
      {"/tmp/r", "/x", "/h", "/tmp/r"},
      {"", "/x", "/h", "/x/vistrel/registry"},
      {nullptr, nullptr, "/h", "/h/.config/vistrel/registry"},
      {nullptr, "", "/h", "/h/.config/vistrel/registry"},
  };
  const char* saved_home = std::getenv("HOME");
  // Copied because the setenv calls in the loop can invalidate the pointer that getenv returned.
  const std::string home = saved_home ? saved_home : "";
  for (const Case& c : cases) {
    // A null value removes the variable while "" sets it to empty, which keeps the two cases
    // distinct.
    auto set = [](const char* name, const char* value) {
      if (value)
        setenv(name, value, 1);
      else
        unsetenv(name);
    };
    set(kit::platform::kRegistryPathVariable, c.registry);
    set("XDG_CONFIG_HOME", c.xdg);
    set("HOME", c.home);
    EXPECT_EQ(kit::platform::DefaultRegistryPath(), c.expected);
  }
  unsetenv(kit::platform::kRegistryPathVariable);
  unsetenv("XDG_CONFIG_HOME");
  if (saved_home) setenv("HOME", home.c_str(), 1);
}

}  // namespace
}  // namespace vistrel::test
