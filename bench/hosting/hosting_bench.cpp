// What a container pays for the hosting layer: creating and releasing a
// control through its class factory, a property through IDispatch by dispid
// and by name against the vtable call, saving and loading the persisted
// state, and one registration cycle in the registry file.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "com/com_ptr.h"
#include "registration/server_registration.h"
#include "registry/registry_file.h"
#include "vistrel.h"
#include "vistrel_ole.h"

namespace {

using kit::platform::ComPtr;

// The factory reference is dropped on return, while the control lives on through the reference
// held by the returned pointer.
ComPtr<IZelVSQTR> NewControl() {
  ComPtr<IClassFactory> factory;
  DllGetClassObject(CLSID_ZelVSQTR, IID_IClassFactory, factory.ReceiveVoid());
  ComPtr<IZelVSQTR> control;
  factory->CreateInstance(nullptr, IID_IZelVSQTR, control.ReceiveVoid());
  return control;
}

// The factory is fetched once, before timing starts, so an iteration covers CreateInstance and the
// release done by the ComPtr destructor at the end of the loop body.
void BM_CreateAndRelease(benchmark::State& state) {
  ComPtr<IClassFactory> factory;
  DllGetClassObject(CLSID_ZelVSQTR, IID_IClassFactory, factory.ReceiveVoid());
  for (auto _ : state) {
    ComPtr<IZelVSQTR> control;
    factory->CreateInstance(nullptr, IID_IZelVSQTR, control.ReceiveVoid());
    benchmark::DoNotOptimize(control.Get());
  }
}
BENCHMARK(BM_CreateAndRelease);

void BM_TimeOutThroughVtable(benchmark::State& state) {
  auto control = NewControl();
  short value = 0;
  for (auto _ : state) {
    control->get_TimeOut(&value);
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_TimeOutThroughVtable);

void BM_TimeOutThroughDispatch(benchmark::State& state) {
  auto control = NewControl();
  const bool by_name = state.range(0) != 0;
  LPOLESTR names[] = {const_cast<LPOLESTR>(u"TimeOut")};
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  for (auto _ : state) {
    // With argument 0 this dispid goes straight to Invoke; with argument 1 GetIDsOfNames
    // overwrites it first, so the difference between the two runs is the cost of the name lookup.
    DISPID dispid = 7;
    if (by_name) control->GetIDsOfNames(IID_NULL, names, 1, 0, &dispid);
    VARIANT result;
    VariantInit(&result);
    control->Invoke(dispid, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr);
    // iVal is the 16-bit member of the VARIANT, the counterpart of the short that get_TimeOut
    // fills in the vtable benchmark.
    benchmark::DoNotOptimize(result.iVal);
  }
  state.SetLabel(by_name ? "by name" : "by dispid");
}
BENCHMARK(BM_TimeOutThroughDispatch)->Arg(0)->Arg(1);

void BM_SaveAndLoad(benchmark::State& state) {
  auto control = NewControl();
  ComPtr<IPersistStreamInit> persist;
  control->QueryInterface(IID_IPersistStreamInit, persist.ReceiveVoid());
  ComPtr<IStream> stream;
  CreateMemoryStream(nullptr, 0, stream.Receive());
  for (auto _ : state) {
    // One stream serves every iteration. Rewinding before Save overwrites the previous state
    // instead of appending to it, and rewinding again lets Load start at the first saved byte.
    stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
    persist->Save(stream.Get(), 1);
    stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
    persist->Load(stream.Get());
  }
}
BENCHMARK(BM_SaveAndLoad);

void BM_RegisterAndUnregister(benchmark::State& state) {
  const std::string path = "hosting_bench_registry";
  // Has to be set before the first registration, so that the cycle works on this scratch file; the
  // final 1 replaces a value already in the environment.
  setenv(kit::platform::kRegistryPathVariable, path.c_str(), 1);
  for (auto _ : state) {
    // Unregistering within the same iteration makes the next registration start from an
    // unregistered server again.
    DllRegisterServer();
    DllUnregisterServer();
  }
  std::remove(path.c_str());
  std::remove((path + ".lock").c_str());
}
BENCHMARK(BM_RegisterAndUnregister);

}  // namespace

BENCHMARK_MAIN();
