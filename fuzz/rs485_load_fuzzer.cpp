// The RS485 object's persisted properties read back from an outside
// stream; whatever loads saves again and loads to the same properties.
#include <string>

#include "../tests/config/fake_control.h"
#include "channels/rs485_config.h"
#include "config/command_line_client.h"
#include "fuzz_support.h"

namespace {

// Takes ownership of the BSTR: it is freed once its text is copied, so the caller must not use it
// again.
std::string Take(BSTR text) {
  std::string out = vistrel::TextFromBstr(text);
  SysFreeString(text);
  return out;
}

struct Properties {
  std::string address, user;
  bool operator==(const Properties&) const = default;
};

Properties Read(vistrel::channels::ZelVSRS485Config& object) {
  BSTR address = nullptr, user = nullptr;
  if (object.get_IPAddr(&address) != S_OK || object.get_UserName(&user) != S_OK) __builtin_trap();
  return {Take(address), Take(user)};
}

// Releases the stream whether or not Load succeeds and leaves the result to the caller, since
// outside bytes may be refused but a saved state may not.
HRESULT LoadFrom(IPersistStreamInit* persist, const void* data, size_t size) {
  IStream* stream = nullptr;
  if (CreateMemoryStream(data, static_cast<ULONG>(size), &stream) != S_OK) __builtin_trap();
  const HRESULT hr = persist->Load(stream);
  stream->Release();
  return hr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The control and client are declared before the object is made and linked to them, and it is
  // released before they go out of scope.
  config_test::FakeControl control;
  vistrel::CommandLineClient client;
  client.SetOwner(&control);
  auto* object = new vistrel::channels::ZelVSRS485Config;
  object->SetLinks(&control, &client);
  IPersistStreamInit* persist = nullptr;
  if (object->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(&persist)) != S_OK)
    __builtin_trap();

  if (LoadFrom(persist, data, size) == S_OK) {
    const Properties loaded = Read(*object);
    IStream* saved = nullptr;
    if (CreateMemoryStream(nullptr, 0, &saved) != S_OK || persist->Save(saved, 1) != S_OK)
      __builtin_trap();
    STATSTG stat{};
    ULARGE_INTEGER limit{};
    // The size must match exactly: a saved state shorter than GetSizeMax reports traps as well.
    if (saved->Stat(&stat, 1) != S_OK || persist->GetSizeMax(&limit) != S_OK ||
        stat.cbSize.QuadPart != limit.QuadPart)
      __builtin_trap();
    std::string bytes(static_cast<size_t>(stat.cbSize.QuadPart), '\0');
    LARGE_INTEGER start{};
    ULONG got = 0;
    // Saving leaves the position at the end of the stream, so without this rewind the read would
    // return no bytes.
    saved->Seek(start, STREAM_SEEK_SET, nullptr);
    saved->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &got);
    saved->Release();
    // The second load goes into the same object, and its properties must equal those read after
    // the first.
    if (got != bytes.size() || LoadFrom(persist, bytes.data(), bytes.size()) != S_OK ||
        !(Read(*object) == loaded))
      __builtin_trap();
  }
  // Two references are held, one from new and one from QueryInterface, and each needs its own
  // Release.
  persist->Release();
  object->Release();
  return 0;
}
