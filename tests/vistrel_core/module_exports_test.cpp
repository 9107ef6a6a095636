// libvistrel.so as a host loads it: the COM functions are there by their C
// names, the control's internals are not.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "vistrel.h"

namespace {

// RTLD_NOW makes an unresolved function fail the load itself rather than a later call, and
// RTLD_LOCAL keeps the module's symbols out of the global lookup.
class Module {
 public:
  Module() : handle_(dlopen(VISTREL_MODULE_PATH, RTLD_NOW | RTLD_LOCAL)) {}
  ~Module() {
    if (handle_ != nullptr) dlclose(handle_);
  }
  void* handle() const { return handle_; }
  template <typename F>
  F* Find(const char* name) const {
    // A missing name gives a null pointer, so callers check the result before using it.
    return reinterpret_cast<F*>(dlsym(handle_, name));
  }

 private:
  void* handle_;
};

TEST(ModuleExports, ComFunctionsByTheirCNamesAndNothingInternal) {
  Module module;
  // This has to stop the test: on Linux a null handle is RTLD_DEFAULT, and dlsym would then search
  // the whole process instead of the module.
  ASSERT_NE(module.handle(), nullptr) << dlerror();
  for (const char* name :
       {"SysAllocString", "SysAllocStringLen", "SysAllocStringByteLen", "SysReAllocString",
        "SysReAllocStringLen", "SysStringLen", "SysStringByteLen", "SysFreeString", "VariantInit",
        "VariantClear", "VariantCopy", "VariantChangeType", "StringFromGUID2", "CLSIDFromString",
        "IIDFromString", "CreateMemoryStream"})
    EXPECT_NE(dlsym(module.handle(), name), nullptr) << name;

  // decltype only borrows the function's type from the header, so the calls below go through the
  // module's own exports.
  auto* alloc = module.Find<decltype(SysAllocString)>("SysAllocString");
  auto* length = module.Find<decltype(SysStringLen)>("SysStringLen");
  auto* release = module.Find<decltype(SysFreeString)>("SysFreeString");
  ASSERT_TRUE(alloc && length && release);
  BSTR text = alloc(u"Zelmark");
  EXPECT_EQ(length(text), 7u);
  release(text);

  // Internal classes and the platform stand-ins stay inside the module.
  for (const char* name : {"_ZN7vistrel12GetErrorTextEsPc", "_ZN7vistrel7TcpLink5CloseEv",
                           "_ZN3kit8platform11DrawDibOpenEv"})
    EXPECT_EQ(dlsym(module.handle(), name), nullptr) << name;
}

}  // namespace
