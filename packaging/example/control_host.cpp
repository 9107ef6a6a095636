// A complete minimal host of the control: creates ZelVSQTR through the
// module's class factory, listens to its Error event, connects, reads and
// writes a setting, and releases it.
//   control_host ADDRESS USER PASSWORD
// Without arguments it only creates the control and reads its TimeOut.
#include <cstdio>

#include <vistrel.h>
#include <vistrel_event_sink.h>

struct PrintErrors : vistrel::ZelVSEventSink {
  void OnError(short code, const std::string& message) override {
    std::fprintf(stderr, "error %d: %s\n", code, message.c_str());
  }
};

int main(int argc, char** argv) {
  IClassFactory* factory = nullptr;
  if (FAILED(
          DllGetClassObject(CLSID_ZelVSQTR, IID_IClassFactory, reinterpret_cast<void**>(&factory))))
    return 1;
  IZelVSQTR* control = nullptr;
  const HRESULT created =
      factory->CreateInstance(nullptr, IID_IZelVSQTR, reinterpret_cast<void**>(&control));
  factory->Release();
  if (FAILED(created)) return 1;

  auto* sink = new PrintErrors;
  sink->Advise(control);

  int status = 0;
  if (argc < 4) {
    short timeout = 0;
    control->get_TimeOut(&timeout);
    std::printf("vistrel ok: TimeOut %d ms\n", timeout);
    status = timeout == 10000 ? 0 : 1;
  } else {
    BSTR address = vistrel::BstrFromText(argv[1]);
    BSTR user = vistrel::BstrFromText(argv[2]);
    BSTR password = vistrel::BstrFromText(argv[3]);
    if (control->Connect(address, user, password) == S_OK) {
      IZelVSBase* base = nullptr;
      short brightness = 0;
      if (SUCCEEDED(control->get_Base(&base)) && SUCCEEDED(base->get_Brightness(&brightness))) {
        std::printf("brightness %d\n", brightness);
        base->put_Brightness(static_cast<short>(brightness == 128 ? 100 : 128));
      } else {
        status = 1;
      }
      if (base) base->Release();
      control->Disconnect();
    } else {
      status = 1;
    }
    SysFreeString(address);
    SysFreeString(user);
    SysFreeString(password);
  }
  sink->Unadvise();
  sink->Release();
  control->Release();
  return status;
}
