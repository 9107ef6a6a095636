/*
 * Creates the control through its class factory, drives it by member name and carries its events
 * back to the host's callbacks. Get, Put and Call share InvokeMember, which walks the path's
 * objects by property gets and then invokes the last name. Error events are stored under mutex_ by
 * Record, on whichever thread raises them. A failed call builds its reason from that stored event
 * and its own HRESULT. This needs an order: clear the old event, make the call, note the failure,
 * and only then take the event, since taking it resets the code.
 */
#include "host/control_host.h"

#include <chrono>
#include <cstdio>
#include <utility>

#include "host/bstr.h"
#include "host/connect_report.h"
#include "vistrel_event_sink.h"

// The class factory is the module's entry point; the tools look it up weakly
// so that they still run (and say why the control is missing) against a
// module built without it.
#pragma weak DllGetClassObject

namespace kit::host {

// The number always comes first, and a code without a case below is returned as the number alone.
// The cast to unsigned gives a negative HRESULT its eight hex digits, so "0x", the digits and the
// end mark take 11 of the 16 bytes.
std::string HresultText(HRESULT hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
  const char* name = nullptr;
  switch (hr) {
    case E_FAIL: name = "E_FAIL"; break;
    case E_POINTER: name = "E_POINTER"; break;
    case E_INVALIDARG: name = "E_INVALIDARG"; break;
    case E_NOTIMPL: name = "E_NOTIMPL"; break;
    case E_NOINTERFACE: name = "E_NOINTERFACE"; break;
    case S_FALSE: name = "S_FALSE"; break;
    case DISP_E_UNKNOWNNAME: name = "unknown name"; break;
    case DISP_E_MEMBERNOTFOUND: name = "no such member"; break;
    case DISP_E_TYPEMISMATCH: name = "type mismatch"; break;
    case DISP_E_BADPARAMCOUNT: name = "wrong number of arguments"; break;
    case DISP_E_PARAMNOTOPTIONAL: name = "argument missing"; break;
    case DISP_E_OVERFLOW: name = "value out of range"; break;
    case CLASS_E_CLASSNOTAVAILABLE: name = "class not available"; break;
    default: break;
  }
  return name ? std::string(buf) + " " + name : std::string(buf);
}

// Cuts at each dot; what follows the last one is the member. "Base.Brightness" finds the dot at 4,
// stores "Base", restarts at 5, finds no more dots and leaves "Brightness" as the member.
// "Connect" gives an empty object list. Nothing is checked here: an empty part, as in "A..B", is
// kept as an empty name and left to the lookup.
MemberPath MemberPath::Parse(const std::string& path) {
  MemberPath p;
  size_t start = 0;
  while (true) {
    const size_t dot = path.find('.', start);
    if (dot == std::string::npos) {
      p.member = path.substr(start);
      return p;
    }
    p.objects.push_back(path.substr(start, dot - start));
    start = dot + 1;
  }
}

// Puts the dots back, so the result equals the string that Parse was given; the failure texts use
// it to name the member.
std::string MemberPath::text() const {
  std::string t;
  for (const auto& o : objects) t += o + ".";
  return t + member;
}

// Passes the control's events on to the host. It is reference counted and can outlive the host, so
// host_ becomes null in Detach and each handler checks it under mutex_ before use.
class ControlHost::Sink final : public vistrel::ZelVSEventSink {
 public:
  explicit Sink(ControlHost* host) : host_(host) {}
  void Detach() {
    // The handlers hold this lock while they work on the host, so taking it waits for a running
    // one to end. After Detach returns, no handler reaches the host.
    std::lock_guard lock(mutex_);
    host_ = nullptr;
  }
  void OnError(short code, const std::string& message) override {
    std::lock_guard lock(mutex_);
    if (host_ != nullptr) host_->Record(code, message);
  }
  void OnRS485Received(const std::string& message, const std::string&) override {
    std::lock_guard lock(mutex_);
    if (host_ == nullptr) return;
    // Callback returns a copy, so the host's own mutex is free again while the function runs; the
    // sink's mutex stays held until it returns.
    auto cb = host_->Callback(&ControlEvents::rs485);
    if (cb) cb(message);
  }
  void OnEventChannelReported(const std::string& message, const std::string&) override {
    std::lock_guard lock(mutex_);
    if (host_ == nullptr) return;
    auto cb = host_->Callback(&ControlEvents::event_channel);
    if (cb) cb(message);
  }

 private:
  std::mutex mutex_;
  ControlHost* host_;
};

std::unique_ptr<ControlHost> ControlHost::Create(std::string& why) {
  // A weak symbol that nothing defines has a null address, so the test has to come before the
  // call.
  if (&DllGetClassObject == nullptr) {
    why = "not available: this libvistrel has no class factory (DllGetClassObject)";
    return nullptr;
  }
  ComPtr<IClassFactory> factory;
  HRESULT hr = DllGetClassObject(CLSID_ZelVSQTR, IID_IClassFactory, factory.out_void());
  if (FAILED(hr) || !factory) {
    why = "the control's class factory failed: " + HresultText(hr);
    return nullptr;
  }
  std::unique_ptr<ControlHost> host(new ControlHost);
  hr = factory->CreateInstance(nullptr, IID_IZelVSQTR, host->control_.out_void());
  if (FAILED(hr) || !host->control_) {
    // The return below runs the host's destructor, which calls Disconnect on a control that is
    // still set; clearing it first prevents that.
    host->control_.reset();
    why = "creating the control failed: " + HresultText(hr);
    return nullptr;
  }
  // The type information only adds names and types to what dispatch gives;
  // without it members are still reached by name.
  std::string no_types;
  TypeCatalog::LoadControl(host->control_.get(), no_types);
  // The sink is a COM object of its own: the reference its creation hands
  // out is the host's.
  host->sink_ = ComPtr<Sink>::Adopt(new Sink(host.get()));
  if (FAILED(host->sink_->Advise(host->control_.get()))) {
    why = "the control's event connection point refused the sink";
    return nullptr;
  }
  return host;
}

// Detach comes first, so that events raised by Unadvise or Disconnect no longer enter a host that
// is being destroyed. Both pointers are tested because Create also drops a half-built host, for
// example one without a sink when the factory refused.
ControlHost::~ControlHost() {
  if (sink_) {
    sink_->Detach();
    sink_->Unadvise();
  }
  if (control_) control_->Disconnect();
  // The control goes before the sink, as it was made first.
  control_.reset();
}

void ControlHost::SetEvents(ControlEvents events) {
  std::lock_guard lock(mutex_);
  events_ = std::move(events);
}

ControlEvents ControlHost::events() {
  std::lock_guard lock(mutex_);
  return events_;
}

// Copies one callback, chosen by member pointer such as &ControlEvents::rs485, under the lock. The
// caller runs the copy, so SetEvents may replace the original meanwhile.
template <class F>
F ControlHost::Callback(F ControlEvents::*which) {
  std::lock_guard lock(mutex_);
  return events_.*which;
}

// Stores the event before it tells the callback. A second event before TakeLastError overwrites
// the first, so only the latest is kept.
void ControlHost::Record(short code, const std::string& message) {
  std::function<void(short, const std::string&)> cb;
  {
    std::lock_guard lock(mutex_);
    last_error_ = "error " + std::to_string(code) + ": " + message;
    last_error_code_ = code;
    cb = events_.error;
  }
  // Called after the lock is released, so the callback may itself use TakeLastError or SetEvents,
  // which lock the same mutex.
  if (cb) cb(code, message);
}

// Clears text and code together, so that a later failure is not explained by an event that was
// already taken.
std::string ControlHost::TakeLastError() {
  std::lock_guard lock(mutex_);
  last_error_code_ = 0;
  return std::exchange(last_error_, {});
}

short ControlHost::last_error_code() {
  std::lock_guard lock(mutex_);
  return last_error_code_;
}

ControlHost::Failure ControlHost::last_failure() {
  std::lock_guard lock(mutex_);
  return last_failure_;
}

// Pairs the HRESULT with the stored event's code, so it has to run before TakeLastError sets that
// code to 0. A later success does not reset the pair.
void ControlHost::NoteFailure(HRESULT hr) {
  std::lock_guard lock(mutex_);
  last_failure_ = {last_error_code_, hr};
}

bool ControlHost::Connect(const std::string& address, const std::string& user,
                          const std::string& password, std::string& why) {
  // An error left from earlier must not be taken for the reason of this attempt.
  TakeLastError();
  const Bstr a(address), u(user), p(password);
  const auto start = std::chrono::steady_clock::now();
  const HRESULT hr = control_->Connect(a.get(), u.get(), p.get());
  if (hr == S_OK || hr == S_FALSE) {  // S_FALSE: connected already
    // An error event raised during a connect that succeeded in the end is dropped.
    TakeLastError();
    return true;
  }
  NoteFailure(hr);
  // The reason is chosen in three steps: the table's text for a known code (1031 gives "cannot
  // connect to ADDRESS port 80"), else the event's text, else the HRESULT. The code is read here
  // because the next statement clears it.
  why = ConnectFailureText(last_error_code(), address, std::chrono::steady_clock::now() - start);
  const std::string event = TakeLastError();
  if (why.empty()) why = event.empty() ? HresultText(hr) : event;
  return false;
}

void ControlHost::Disconnect() { control_->Disconnect(); }

namespace {

// One name to its dispid on `object`.
HRESULT IdOf(IDispatch* object, const std::string& name, DISPID& id) {
  // The names array holds a bare pointer into this string, which therefore has to live until
  // GetIDsOfNames returns.
  const Bstr text(name);
  LPOLESTR names[] = {text.get()};
  return object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
}

// Makes one Invoke call and turns its outcome into an HRESULT, with an optional detail for the
// message. A null `result` means that no return value is asked for.
HRESULT InvokeOn(IDispatch* object, DISPID id, WORD flags, const std::vector<Variant>& args,
                 Variant* result, std::string& detail) {
  // Arguments go in reverse order.
  std::vector<VARIANT> reversed(args.size());
  for (size_t i = 0; i < args.size(); ++i) reversed[args.size() - 1 - i] = args[i].raw();
  // A property put must mark the new value as a named argument. The value is last in `args`, so
  // reversing puts it at index 0, where the one named argument belongs: {index, value} becomes
  // {value, index}.
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(args.size()), 0};
  if (flags == DISPATCH_PROPERTYPUT) {
    params.rgdispidNamedArgs = &named;
    params.cNamedArgs = 1;
  }
  // Zeroed because its three strings are taken over after the call whatever the outcome, also when
  // Invoke never filled them.
  EXCEPINFO info{};
  UINT arg_error = 0;
  HRESULT hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params,
                              result ? result->get() : nullptr, &info, &arg_error);
  // The exception's texts are the caller's to free.
  Bstr source, description, help_file;
  *source.out() = info.bstrSource;
  *description.out() = info.bstrDescription;
  *help_file.out() = info.bstrHelpFile;
  if (hr == DISP_E_EXCEPTION) {
    detail = description.text();
    // The exception's own code says more than DISP_E_EXCEPTION. When it is 0, E_FAIL keeps the
    // result a failure.
    hr = info.scode != 0 ? info.scode : E_FAIL;
  } else if (hr == DISP_E_TYPEMISMATCH || hr == DISP_E_OVERFLOW) {
    // The reported index counts in the reversed array. With three arguments, index 0 is argument 3
    // and index 2 is argument 1.
    detail = "argument " + std::to_string(args.size() - arg_error);
  }
  return hr;
}

}  // namespace

// Follows the objects twice in step: the live ones through dispatch and their interfaces through
// the catalogue. If the catalogue loses track, `interface_name` ends up empty but the object is
// still returned, so only an empty pointer means failure.
ComPtr<IDispatch> ControlHost::Object(const std::vector<std::string>& objects,
                                      std::string& interface_name, std::string& why) {
  const TypeCatalog& catalog = TypeCatalog::Control();
  const InterfaceInfo* itf = catalog.root();
  auto current = ComPtr<IDispatch>::Share(control_.get());
  for (const auto& name : objects) {
    DISPID id = 0;
    Variant value;
    std::string detail;
    HRESULT hr = IdOf(current.get(), name, id);
    if (SUCCEEDED(hr)) hr = InvokeOn(current.get(), id, DISPATCH_PROPERTYGET, {}, &value, detail);
    if (FAILED(hr) || value.object() == nullptr) {
      why = name + ": " + (FAILED(hr) ? HresultText(hr) : "not an object");
      return {};
    }
    // `value` ends with this pass of the loop, so `current` has to hold the object by itself from
    // here on.
    current = ComPtr<IDispatch>::Share(value.object());
    const MemberInfo* m = itf ? itf->find(name, MemberRole::Get) : nullptr;
    // An object property names its interface through its result type.
    const ParamInfo* r = m ? m->result() : nullptr;
    itf = r && r->type.kind == ValueKind::Object ? catalog.find_interface(r->type.name) : nullptr;
  }
  interface_name = itf ? itf->name : "";
  return current;
}

// The common path of Get, Put and Call, which differ only in the flag and in whether a result is
// wanted.
bool ControlHost::InvokeMember(const MemberPath& path, WORD flags, const std::vector<Variant>& args,
                               Variant* result, std::string& why) {
  std::string itf;
  const ComPtr<IDispatch> object = Object(path.objects, itf, why);
  if (!object) {
    // A path that breaks on the way is noted with this code whatever the step returned; the step's
    // own HRESULT appears only in `why`.
    NoteFailure(DISP_E_MEMBERNOTFOUND);
    return false;
  }
  // Cleared after the walk, so that an error raised by one of its property gets is not blamed on
  // the member itself.
  TakeLastError();
  DISPID id = 0;
  std::string detail;
  HRESULT hr = IdOf(object.get(), path.member, id);
  if (FAILED(hr)) {
    NoteFailure(hr);
    why = path.text() + ": no such member";
    return false;
  }
  hr = InvokeOn(object.get(), id, flags, args, result, detail);
  if (SUCCEEDED(hr)) return true;
  NoteFailure(hr);
  // The control's own message is preferred; the HRESULT and the argument detail are used only when
  // no error event came.
  why = TakeLastError();
  if (why.empty()) why = HresultText(hr) + (detail.empty() ? "" : " (" + detail + ")");
  why = path.text() + ": " + why;
  return false;
}

bool ControlHost::Get(const MemberPath& path, const std::vector<Variant>& args, Variant& result,
                      std::string& why) {
  return InvokeMember(path, DISPATCH_PROPERTYGET, args, &result, why);
}

bool ControlHost::Put(const MemberPath& path, const std::vector<Variant>& args, std::string& why) {
  return InvokeMember(path, DISPATCH_PROPERTYPUT, args, nullptr, why);
}

bool ControlHost::Call(const MemberPath& path, const std::vector<Variant>& args, Variant& result,
                       std::string& why) {
  return InvokeMember(path, DISPATCH_METHOD, args, &result, why);
}

}  // namespace kit::host
