// The control's persisted state read back from an outside stream, as a
// container that reopens a document does: a control made through the class
// factory, then IPersistStreamInit::Load. Whatever loads saves again as
// the 16 bytes that GetSizeMax promises.
#include <vector>

#include "fuzz_support.h"
#include "vistrel.h"

namespace {

template <class Itf>
Itf* Query(IUnknown* object, REFIID iid) {
  Itf* itf = nullptr;
  if (object->QueryInterface(iid, reinterpret_cast<void**>(&itf)) != S_OK) __builtin_trap();
  return itf;
}

IStream* StreamOf(const void* data, size_t size) {
  IStream* stream = nullptr;
  if (CreateMemoryStream(data, static_cast<ULONG>(size), &stream) != S_OK) __builtin_trap();
  return stream;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kit::fuzz::PrepareProcess();
  static IClassFactory* factory = [] {
    IClassFactory* made = nullptr;
    if (DllGetClassObject(CLSID_ZelVSQTR, IID_IClassFactory, reinterpret_cast<void**>(&made)) !=
        S_OK)
      __builtin_trap();
    return made;  // kept for the process's life
  }();

  IUnknown* control = nullptr;
  if (factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&control)) != S_OK)
    __builtin_trap();
  IPersistStreamInit* persist = Query<IPersistStreamInit>(control, IID_IPersistStreamInit);

  IStream* stream = StreamOf(data, size);
  if (persist->Load(stream) == S_OK) {
    IStream* saved = StreamOf(nullptr, 0);
    ULARGE_INTEGER limit{};
    STATSTG stat{};
    if (persist->Save(saved, 1) != S_OK || persist->GetSizeMax(&limit) != S_OK ||
        saved->Stat(&stat, 1) != S_OK || stat.cbSize.QuadPart != limit.QuadPart)
      __builtin_trap();
    saved->Release();
  }
  stream->Release();
  persist->Release();
  control->Release();
  return 0;
}
