#pragma once
// The control as an ordinary COM client sees it: created through the
// module's class factory (DllGetClassObject + IClassFactory), driven through
// IDispatch by member names, with its events delivered to callbacks. Every
// tool and the Python module host the control through this class.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/com_ptr.h"
#include "host/variant.h"
#include "vistrel.h"

namespace kit::host {

struct ControlEvents {
  std::function<void(short code, const std::string& message)> error;
  std::function<void(const std::string& message)> rs485;
  std::function<void(const std::string& message)> event_channel;
};

// One member reached from the control by a dotted path such as
// "Base.Brightness" or "Connect".
struct MemberPath {
  std::vector<std::string> objects;  // the sub-object properties on the way
  std::string member;

  static MemberPath Parse(const std::string& path);
  std::string text() const;
};

class ControlHost {
 public:
  // Creates the control; null with `why` set when the module offers no class
  // factory or the factory refuses.
  static std::unique_ptr<ControlHost> Create(std::string& why);
  ~ControlHost();
  ControlHost(const ControlHost&) = delete;
  ControlHost& operator=(const ControlHost&) = delete;

  // Callbacks run on whichever thread raised the event; they may be changed
  // at any time.
  void SetEvents(ControlEvents events);
  ControlEvents events();

  IZelVSQTR* control() const { return control_.get(); }
  IDispatch* dispatch() const { return control_.get(); }

  // Connect through IZelVSQTR; false with `why` (a readable reason, else
  // the Error event's text) on failure. ConnectWithNotice (connect_report.h)
  // tells a user about a slow one.
  bool Connect(const std::string& address, const std::string& user, const std::string& password,
               std::string& why);
  void Disconnect();

  // Property get, property put and method call by path, through
  // GetIDsOfNames and Invoke. `args` are the member's [in] arguments in
  // declaration order (for a put: the indices, then the value). False with
  // `why` set on failure.
  bool Get(const MemberPath& path, const std::vector<Variant>& args, Variant& result,
           std::string& why);
  bool Put(const MemberPath& path, const std::vector<Variant>& args, std::string& why);
  bool Call(const MemberPath& path, const std::vector<Variant>& args, Variant& result,
            std::string& why);

  // The object at the end of `objects` (the control for an empty list), with
  // its interface's name in the catalogue; empty with `why` set when a step
  // fails.
  ComPtr<IDispatch> Object(const std::vector<std::string>& objects, std::string& interface_name,
                           std::string& why);

  // The last Error event's code and message since the last call.
  std::string TakeLastError();
  // The code of that event (0 when none came).
  short last_error_code();

  // What the last failed Connect, Get, Put or Call met: the control's error
  // code (0 when it raised none) and the HRESULT.
  struct Failure {
    short code = 0;
    HRESULT hresult = S_OK;
  };
  Failure last_failure();

 private:
  class Sink;
  ControlHost() = default;
  bool InvokeMember(const MemberPath& path, WORD flags, const std::vector<Variant>& args,
                    Variant* result, std::string& why);
  void Record(short code, const std::string& message);
  void NoteFailure(HRESULT hr);
  template <class F>
  F Callback(F ControlEvents::*which);

  ComPtr<Sink> sink_;
  ComPtr<IZelVSQTR> control_;
  std::mutex mutex_;
  ControlEvents events_;
  std::string last_error_;
  short last_error_code_ = 0;
  Failure last_failure_;
};

// "0x80004005" and a name for the usual codes.
std::string HresultText(HRESULT hr);

}  // namespace kit::host
