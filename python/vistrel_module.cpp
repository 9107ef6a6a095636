// The Python module `vistrel`: the control the way COM scripting clients see
// it. Attribute reads, writes and calls are resolved by name through the
// control's GetIDsOfNames and Invoke; events arrive as Python callables run
// on the control's threads (holding the GIL only while they run); decoded
// pictures of the stream come as bytes.
//
//   c = vistrel.Control()
//   c.on_error = lambda code, message: print(code, message)
//   c.Connect("127.0.0.5", "admin", "pw")
//   c.Base.Brightness = 128
//   print(c.SMTP.MailServer(0), c.EventChannel.GetMotionRegion(0, 1))
#include <pybind11/eval.h>
#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>

#include "host/bstr.h"
#include "host/connect_report.h"
#include "host/control_host.h"
#include "host/library_trace.h"
#include "host/media_session.h"

namespace py = pybind11;
using namespace kit::host;

namespace {

// The module's exception, vistrel.Error (a RuntimeError): .code is the
// control's error code (0 when it raised none), .hresult the call's result,
// .message the text.
py::object g_error;

// Needs the GIL, since it builds a Python object. The arguments go by position to
// Error.__init__(message, code, hresult) in the module's init below, so the two orders must agree.
// The error is set as Python's current one first, because error_already_set takes over whatever is
// pending when it is constructed.
[[noreturn]] void RaiseError(const std::string& message, const ControlHost::Failure& failure) {
  py::object error = g_error(message, failure.code, static_cast<long>(failure.hresult));
  PyErr_SetObject(g_error.ptr(), error.ptr());
  throw py::error_already_set();
}

// A connect that takes long says so through the logger "vistrel" (without
// logging set up: one line on standard error), from the thread watching it.
void WarnLater(const std::string& text) {
  // The connecting thread gives up the GIL before it starts the call (see Invoke and the Stream
  // constructor). Without that, this line would wait until the connect was over and the notice
  // would come too late.
  py::gil_scoped_acquire gil;
  try {
    py::module_::import("logging").attr("getLogger")("vistrel").attr("warning")(text);
  } catch (const py::error_already_set&) {
    // Logging itself failed (the interpreter is shutting down): the note is lost, not the connect.
  }
}

// The libraries' trace lines go to the logger "vistrel" at debug level, so
// that a script's standard output is its own. They come on the libraries'
// threads, which must not wait for the interpreter (one may be joined by a
// thread that holds it): they queue, and the interpreter's main thread logs
// them at its next chance (a pending call).
class TraceToLogger {
 public:
  static TraceToLogger& Instance() {
    // Never destroyed: library threads may still trace while the process exits.
    static TraceToLogger* const instance = new TraceToLogger;
    return *instance;
  }

  // From the interpreter's exit on, lines are dropped: the pending call
  // would reach a finished interpreter.
  void Close() {
    std::lock_guard lock(mutex_);
    open_ = false;
    lines_.clear();
  }

 private:
  static constexpr size_t kMostWaiting = 1000;  // a main thread busy in C for long drops the rest

  TraceToLogger()
      : trace_([this](const TraceLine& line) {
          Push(std::string(line.library) + ": " + std::string(line.text));
        }) {}

  void Push(std::string line) {
    std::lock_guard lock(mutex_);
    if (!open_ || lines_.size() >= kMostWaiting) return;
    lines_.push_back(std::move(line));
    if (scheduled_) return;
    // Under the lock, so that Close cannot come between the check and the call.
    scheduled_ = Py_AddPendingCall(&TraceToLogger::Drain, this) == 0;
  }

  // On the main thread, holding the interpreter.
  static int Drain(void* context) {
    auto* self = static_cast<TraceToLogger*>(context);
    std::deque<std::string> lines;
    {
      std::lock_guard lock(self->mutex_);
      lines.swap(self->lines_);
      self->scheduled_ = false;
    }
    try {
      py::object log = py::module_::import("logging").attr("getLogger")("vistrel").attr("debug");
      for (const auto& line : lines) log(line);
    } catch (const py::error_already_set&) {
      // Logging itself failed: the lines are lost, not the script's run.
    }
    return 0;
  }

  std::mutex mutex_;  // guards lines_, open_ and scheduled_
  std::deque<std::string> lines_;
  bool open_ = true;
  bool scheduled_ = false;
  LibraryTrace trace_;  // last: it calls Push as soon as it exists
};

// Python value -> variant. bool before int: True is an int in Python. A
// text for an enumeration parameter may name a constant, as in vsctl.
Variant ToVariant(const py::handle& value, const ValueType* type = nullptr) {
  if (py::isinstance<py::bool_>(value)) return Variant::Bool(value.cast<bool>());
  // An int that does not fit a C int makes the cast throw instead of being cut down to 32 bits.
  if (py::isinstance<py::int_>(value)) return Variant::Long(value.cast<int>());
  if (py::isinstance<py::str>(value)) {
    const std::string text = value.cast<std::string>();
    // Only a parameter known to be an enumeration has its text parsed, and text that names no
    // valid value becomes a ValueError before the control is called. With no type at hand the text
    // goes on as plain text.
    if (type != nullptr && type->kind == ValueKind::Enum) {
      Variant v;
      std::string why;
      if (!ParseValue(text, type, v, why)) throw py::value_error(why);
      return v;
    }
    return Variant::Text(text);
  }
  // Nothing is coerced: a float, None or a list ends here as a TypeError.
  throw py::type_error("arguments are int, bool or str");
}

// The declared type of the member's [in] argument `index`, if known.
const ValueType* InputType(const MemberInfo* member, size_t index) {
  // Null means "type unknown", which ToVariant accepts. It is returned for a member the catalog
  // lacks and for arguments beyond the declared ones; those are converted by their Python type
  // alone.
  if (member == nullptr) return nullptr;
  const auto inputs = member->inputs();
  // The list holds pointers, so the address returned lies in the parameter's own description and
  // stays valid after the local list is gone.
  return index < inputs.size() ? &inputs[index]->type : nullptr;
}

// "Brightness(short) -> short  range 0..255" for docstrings.
std::string Signature(const MemberInfo& m) {
  // Indexed by the numeric value of ValueKind, so the order here must follow that enumeration.
  // Enum and Object types print their own name and never read the table.
  static const char* kKinds[] = {"short", "long", "bool", "str", "", "object"};
  auto type_name = [](const ValueType& t) {
    return t.kind == ValueKind::Enum || t.kind == ValueKind::Object
               ? t.name
               : std::string(kKinds[static_cast<int>(t.kind)]);
  };
  const auto inputs = m.inputs();
  const ParamInfo* result = m.result();
  std::string text = m.name;
  // A getter without arguments reads like an attribute, "Brightness: short". Everything else reads
  // like a call: a getter with one short input named index and a text result gives
  // "MailServer(index: short) -> str".
  if (m.role == MemberRole::Get && inputs.empty()) {  // a plain property
    if (result) text += ": " + type_name(result->type);
  } else {
    text += "(";
    for (size_t i = 0; i < inputs.size(); ++i)
      text += (i ? ", " : "") + inputs[i]->name + ": " + type_name(inputs[i]->type);
    text += ")";
    if (result) text += " -> " + type_name(result->type);
  }
  if (!m.doc.empty()) text += "  " + m.doc;
  return text;
}

class Object;

// An event line without its line end.
std::string Trimmed(std::string line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  return line;
}

// What every object of one control shares: the host (which owns the
// control) and the event callbacks.
struct Shared {
  std::unique_ptr<ControlHost> host;
  std::mutex mutex;
  py::object on_error = py::none(), on_rs485 = py::none(), on_event = py::none(),
             on_event_raw = py::none();

  // Runs on whichever thread raised the event. The arguments are plain C++ values and become
  // Python objects only in the call below, when the GIL is held. A callback left at None costs
  // just the lookup.
  void Fire(py::object Shared::*which, auto... args) {
    py::gil_scoped_acquire gil;
    py::object callback;
    {
      // The callback is copied under the mutex and called after it is released. The mutex is not
      // recursive, so a callback that assigns c.on_error, and so enters SetCallback, would
      // otherwise lock up its own thread.
      std::lock_guard lock(mutex);
      callback = this->*which;
    }
    if (callback.is_none()) return;
    try {
      callback(args...);
    } catch (py::error_already_set& e) {
      // There is no Python caller here to receive the exception, and letting it go on would unwind
      // into the control's thread. It is reported through Python's hook for unraisable errors
      // instead.
      e.discard_as_unraisable("vistrel event callback");
    }
  }
};

py::object FromVariant(const std::shared_ptr<Shared>& shared, Variant& value,
                       const std::vector<std::string>& path);

// One dispatch object of the control, named by its path from the control
// ("" for the control itself, "Base", ...).
class Object {
 public:
  Object(std::shared_ptr<Shared> shared, std::vector<std::string> path)
      : shared_(std::move(shared)), path_(std::move(path)) {
    std::string why;
    Host().Object(path_, interface_, why);
  }

  py::object GetAttr(const std::string& name) {
    // Python calls __getattr__ only after the normal lookup has failed, so "set" or "close" do not
    // get here. Names with a leading underscore are mostly Python's own probes; they are refused
    // without asking the control. A lone "_" passes.
    if (name.size() > 1 && name[0] == '_') throw py::attribute_error(name);
    const InterfaceInfo* itf = TypeCatalog::Control().find_interface(interface_);
    MemberPath path{path_, name};
    const MemberInfo* get = itf ? itf->find(name, MemberRole::Get) : nullptr;
    const MemberInfo* method = itf ? itf->find(name, MemberRole::Method) : nullptr;
    if (!Known(name)) throw py::attribute_error(Unknown(name));
    // Reading a method, or a property that takes arguments, yields a callable and does not touch
    // its value yet. A plain property is read at once below, and so is a name the control knows
    // but the catalog does not describe.
    if (method != nullptr || (get != nullptr && !get->inputs().empty()))
      // The callable keeps its own copy of the object: the attribute's owner
      // may be a temporary (c.SMTP.MailServer(0)).
      return py::cpp_function(
          [self = *this, path, role = method ? MemberRole::Method : MemberRole::Get,
           member = method ? method : get](py::args args) mutable {
            return self.Invoke(path, role, member, args);
          },
          py::name(name.c_str()), py::doc(Signature(method ? *method : *get).c_str()));
    return Invoke(path, MemberRole::Get, get, py::args());
  }

  void SetAttr(const std::string& name, const py::object& value) {
    // A plain assignment is an indexed write with no index. Put passes its tuple on in order, so
    // for set("MailServer", 0, "x") the index 0 comes first and the new value last.
    Put(name, py::make_tuple(value));
  }

  // An indexed write: obj.set("MailServer", 0, "mail.example.org").
  void Set(const std::string& name, py::args args) { Put(name, args); }

  std::vector<std::string> Dir() const {
    std::vector<std::string> names;
    if (const InterfaceInfo* itf = Interface())
      for (const auto& m : itf->members)
        if (std::find(names.begin(), names.end(), m.name) == names.end()) names.push_back(m.name);
    return names;
  }

  // Every member with its arguments, types and range, for help().
  std::string Doc() const {
    const InterfaceInfo* itf = Interface();
    if (itf == nullptr) return "A dispatch object of the control.";
    std::string text = itf->name + ": members by their type-library names.\n";
    for (const char* heading : {"Properties", "Methods"}) {
      const bool methods = heading[0] == 'M';
      text += std::string("\n") + heading + ":\n";
      for (const auto& m : itf->members) {
        // Two passes over the same members, one for each heading. Put entries are skipped, because
        // a property is listed by its Get entry, and the presence of a matching Put only decides
        // whether "(read-only)" is added.
        if ((m.role == MemberRole::Method) != methods || m.role == MemberRole::Put) continue;
        const bool writable = itf->find(m.name, MemberRole::Put) != nullptr;
        text += "  " + Signature(m) + (methods || writable ? "" : "  (read-only)") + "\n";
      }
    }
    return text;
  }

  std::string Repr() const {
    // MemberPath wants the objects on the way and the last name apart, so the path is split before
    // its last element. The test for an empty path must come first: end() - 1 and back() are
    // undefined on an empty vector.
    return "<vistrel " + (interface_.empty() ? std::string("object") : interface_) +
           (path_.empty()
                ? ""
                : " at " + MemberPath{{path_.begin(), path_.end() - 1}, path_.back()}.text()) +
           ">";
  }

 protected:
  ControlHost& Host() const { return *shared_->host; }
  // Held by each object taken from the control, so a script that keeps only c.SMTP still keeps the
  // control alive.
  std::shared_ptr<Shared> shared_;

 private:
  std::string Where() const {
    return path_.empty() ? ""
                         : MemberPath{{path_.begin(), path_.end() - 1}, path_.back()}.text() + ".";
  }
  const InterfaceInfo* Interface() const {
    return TypeCatalog::Control().find_interface(interface_);
  }

  std::string Unknown(const std::string& name) const {
    const std::string near = NearestName(name, Dir());
    return Where() + name + ": no such member" +
           (near.empty() ? "" : "; did you mean " + Where() + near + "?");
  }

  void Put(const std::string& name, const py::args& py_args) {
    // The name is checked before the role, so a misspelt name is reported as unknown with a
    // suggestion, and only a real member without a Put entry is called read-only. When the
    // interface is not in the catalog, the write is simply tried.
    if (!Known(name)) throw py::attribute_error(Unknown(name));
    const InterfaceInfo* itf = Interface();
    const MemberInfo* member = itf ? itf->find(name, MemberRole::Put) : nullptr;
    if (itf != nullptr && member == nullptr)
      throw py::attribute_error(Where() + name + " is read-only");
    std::vector<Variant> args;
    for (size_t i = 0; i < py_args.size(); ++i)
      args.push_back(ToVariant(py_args[i], InputType(member, i)));
    std::string why;
    bool ok;
    {
      // The arguments were converted above because that needs the GIL. It is given up for the call
      // so that other Python threads and event callbacks can run meanwhile, and it is back at the
      // end of this block, before RaiseError.
      py::gil_scoped_release release;
      ok = Host().Put(MemberPath{path_, name}, args, why);
    }
    if (!ok) RaiseError(why, Host().last_failure());
  }

  // Asks the object itself, as a scripting client does.
  bool Known(const std::string& name) const {
    std::string itf, why;
    const ComPtr<IDispatch> d = Host().Object(path_, itf, why);
    if (!d) return false;
    const Bstr text(name);
    LPOLESTR names[] = {text.get()};
    DISPID id = 0;
    return SUCCEEDED(d->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id));
  }

  py::object Invoke(const MemberPath& path, MemberRole role, const MemberInfo* member,
                    const py::args& py_args) {
    std::vector<Variant> args;
    for (size_t i = 0; i < py_args.size(); ++i)
      args.push_back(ToVariant(py_args[i], InputType(member, i)));
    // [out] parameters (not the result) come back as a tuple.
    std::vector<short> outs;
    // All slots are added before any address is taken in the next loop. Adding and taking
    // addresses in one loop would leave earlier pointers dangling whenever the vector grew.
    if (member != nullptr)
      for (const auto& p : member->params)
        if (p.out && !p.retval) outs.push_back(0);
    for (auto& slot : outs) {
      Variant ref;
      // The control writes straight into outs through this pointer, so outs has to live until the
      // tuple is built. The references follow the caller's own arguments.
      ref.get()->vt = VT_I2 | VT_BYREF;
      ref.get()->piVal = &slot;
      args.push_back(ref);
    }
    Variant result;
    std::string why;
    bool ok;
    // Only Connect on the control itself, with text as its first argument, gets the late notice.
    // The address is copied out here because py_args may not be touched once the GIL is released.
    const bool connect = role == MemberRole::Method && path.objects.empty() &&
                         path.member == "Connect" && !py_args.empty() &&
                         py::isinstance<py::str>(py_args[0]);
    const std::string address = connect ? py_args[0].cast<std::string>() : std::string();
    {
      py::gil_scoped_release release;
      auto call = [&] {
        return role == MemberRole::Method ? Host().Call(path, args, result, why)
                                          : Host().Get(path, args, result, why);
      };
      ok = connect ? ConnectWithLateNotice(call, address, WarnLater) : call();
    }
    if (!ok) RaiseError(why, Host().last_failure());
    // With [out] parameters the call's own result is not returned. A single one still gives a
    // tuple, of length 1.
    if (!outs.empty()) {
      py::tuple t(outs.size());
      for (size_t i = 0; i < outs.size(); ++i) t[i] = py::int_(outs[i]);
      return t;
    }
    // Matters only when the result is an object: reading SMTP on the control gives an Object with
    // the path {"SMTP"}, and reading a member of that extends the path by one more name.
    std::vector<std::string> object_path = path_;
    object_path.push_back(path.member);
    return FromVariant(shared_, result, object_path);
  }

  std::vector<std::string> path_;
  std::string interface_;
};

py::object FromVariant(const std::shared_ptr<Shared>& shared, Variant& value,
                       const std::vector<std::string>& path) {
  const VARIANT& v = value.raw();
  switch (v.vt) {
    case VT_EMPTY: return py::none();
    // A true VARIANT_BOOL is -1, not 1, so it is compared with VARIANT_FALSE.
    case VT_BOOL: return py::bool_(v.boolVal != VARIANT_FALSE);
    case VT_BSTR: return py::str(vistrel::TextFromBstr(v.bstrVal));
    // The new Object is found again by its path; the pointer inside the variant is not kept.
    case VT_DISPATCH: return py::cast(Object(shared, path));
    default: break;
  }
  Variant number;
  // Every other type goes through a signed 32-bit integer, so a short 128 becomes the int 128.
  // What cannot be converted comes back as None, not as an error.
  if (FAILED(VariantChangeType(number.get(), &v, 0, VT_I4))) return py::none();
  return py::int_(number.raw().lVal);
}

// What a control has received and dropped, by the names of its counters.
py::dict CountersDict(const ZelVSStreamCounters& c) {
  py::dict out;
  const std::pair<const char*, uint64_t> rows[] = {
      {"video_frames", c.video_frames},
      {"key_frames", c.key_frames},
      {"audio_payloads", c.audio_payloads},
      {"bytes", c.bytes},
      {"stream_starts", c.stream_starts},
      {"pictures_decoded", c.pictures_decoded},
      {"pictures_drawn", c.pictures_drawn},
      {"ring_refused", c.ring_refused},
      {"ring_flushed", c.ring_flushed},
      {"decode_failed", c.decode_failed},
      {"audio_refused", c.audio_refused},
      {"fetch_exceptions", c.fetch_exceptions},
      {"display_exceptions", c.display_exceptions},
      {"queue_dropped", c.queue_dropped},
  };
  for (const auto& [name, value] : rows) out[name] = value;
  return out;
}

class Control : public Object {
 public:
  Control() : Object(Create(), {}) {}

  void SetCallback(py::object Shared::*which, py::object callback) {
    // Fire reads the same member on the control's threads, so it is exchanged under the mutex.
    std::lock_guard lock(shared_->mutex);
    (*shared_).*which = std::move(callback);
  }
  py::object Callback(py::object Shared::*which) {
    std::lock_guard lock(shared_->mutex);
    return (*shared_).*which;
  }

  // What the control received and dropped (its media extension's counters).
  py::dict Counters() {
    ZelVSStreamCounters counters{};
    if (auto tap = ComPtr<IZelVSMediaTap>::Query(Host().control(), IID_IZelVSMediaTap))
      tap->GetCounters(&counters);
    return CountersDict(counters);
  }

  // Ends the connection now rather than when the object is collected.
  void Close() {
    // A control thread inside Fire may be waiting for the GIL. If Disconnect waits for that thread
    // while this one holds the GIL, neither can go on.
    py::gil_scoped_release release;
    Host().Disconnect();
  }

 private:
  // Static because it runs before the Object base exists: its result is the base's argument.
  static std::shared_ptr<Shared> Create() {
    auto shared = std::make_shared<Shared>();
    std::string why;
    shared->host = ControlHost::Create(why);
    if (!shared->host) RaiseError(why, {});
    // The handlers go to the host, which Shared owns. A shared_ptr captured in them would close a
    // circle and keep the control from ever being destroyed.
    Shared* raw = shared.get();
    ControlEvents events;
    events.error = [raw](short code, const std::string& message) {
      raw->Fire(&Shared::on_error, code, message);
    };
    events.rs485 = [raw](const std::string& message) { raw->Fire(&Shared::on_rs485, message); };
    events.event_channel = [raw](const std::string& message) {
      // One event feeds both callbacks, the raw one first: "abc\r\n" arrives unchanged at
      // on_event_raw and as "abc" at on_event.
      raw->Fire(&Shared::on_event_raw, message);
      raw->Fire(&Shared::on_event, Trimmed(message));
    };
    shared->host->SetEvents(events);
    return shared;
  }
};

// The stream of a control of its own, windowless, through the control's
// media extension: the control's one connection, pictures decoded for the
// script, sound off unless asked for.
class Stream {
 public:
  Stream(const std::string& address, const std::string& user, const std::string& password,
         bool sound) {
    std::string why;
    host_ = ControlHost::Create(why);
    // The session is attached and the sound switched before the connect, so both are in place when
    // the stream begins. If the host could not be created, media_ stays null too, and the one test
    // below covers both failures.
    if (host_) media_ = MediaSession::Attach(*host_, true, why);
    if (!media_) RaiseError(why, {});
    media_->SetSoundOutput(sound);
    bool ok;
    {
      py::gil_scoped_release release;
      // Succeeds only when the connect works and a key frame follows. The comma expression fills
      // in the reason for a missed start and then yields false; a failed connect leaves its own
      // reason in why. If the constructor throws, the destructor does not run, but the members are
      // still destroyed, media_ before host_.
      ok = ConnectWithLateNotice([&] { return host_->Connect(address, user, password, why); },
                                 address, WarnLater) &&
           (media_->WaitForStart(kStartWaitMs) ||
            (why = "no key frame from " + address + " within 10 s", false));
    }
    if (!ok) RaiseError(why, host_->last_failure());
    address_ = address;
  }
  ~Stream() { Close(); }

  py::dict Description() {
    const StreamDescription d = media_->description();
    py::dict out;
    out["width"] = d.width;
    out["height"] = d.height;
    out["audio_format"] = d.audio_format == 1 ? "u-law" : "A-law";
    // Each step of bit_rate adds 8 kbit/s to a base of 16: 0 gives 16, 1 gives 24, 3 gives 40.
    out["audio_kbit"] = 16 + 8 * d.bit_rate;
    // An answer is kept in mac_ and reused. If the read fails, mac_ stays empty, the dictionary
    // carries an empty text, and the next access asks again.
    if (mac_.empty() && host_) {
      // The device's own answer, asked once.
      Variant value;
      std::string why;
      py::gil_scoped_release release;
      if (host_->Get(MemberPath::Parse("Net.MacAddress"), {}, value, why)) {
        mac_ = FormatValue(value, nullptr);  // "00-0A-..." as the device writes it
        std::replace(mac_.begin(), mac_.end(), '-', ':');
      }
    }
    out["mac"] = mac_;
    return out;
  }

  py::dict Counts() const {
    const StreamCounts c = media_->counts();
    py::dict out;
    out["video_frames"] = c.video_frames;
    out["key_frames"] = c.key_frames;
    out["audio_blocks"] = c.audio_blocks;
    out["bytes"] = c.bytes;
    out["pictures"] = c.pictures;
    out["dropped"] = c.dropped;
    out["decode_errors"] = c.decode_errors;
    out["connected"] = c.connected;
    return out;
  }

  py::dict Counters() const { return CountersDict(media_->counters()); }

  // (width, height, bytes): the latest picture, rows top-down, RGB 8:8:8.
  py::object Picture(int wait_ms) {
    if (wait_ms < 0)
      throw py::value_error("picture(wait_ms): wait_ms is 0 (look once) or more, not " +
                            std::to_string(wait_ms));
    std::vector<std::uint8_t> dib;
    int width = 0, height = 0;
    {
      py::gil_scoped_release release;
      if (!media_ || !media_->WaitForPicture(wait_ms) || !media_->Picture(dib, width, height) ||
          height <= 0)
        return py::none();
    }
    std::string rgb(static_cast<size_t>(width) * height * 3, '\0');
    const size_t stride = dib.size() / static_cast<size_t>(height);  // rows padded to 4 bytes
    for (int y = 0; y < height; ++y) {
      const std::uint8_t* src = dib.data() + static_cast<size_t>(height - 1 - y) * stride;
      char* dst = rgb.data() + static_cast<size_t>(y) * width * 3;
      for (int x = 0; x < width; ++x) {
        dst[3 * x] = static_cast<char>(src[3 * x + 2]);
        dst[3 * x + 1] = static_cast<char>(src[3 * x + 1]);
        dst[3 * x + 2] = static_cast<char>(src[3 * x]);
      }
    }
    return py::make_tuple(width, height, py::bytes(rgb));
  }

  void Close() {
    // Close can run several times, from the script, from __exit__ and again from the destructor,
    // so Disconnect has to accept a connection that has already ended. The host and the session
    // stay, and the counts can still be read afterwards.
    if (!host_) return;
    py::gil_scoped_release release;
    host_->Disconnect();
  }

 private:
  // The error text in the constructor says "10 s" in words; change both together.
  static constexpr int kStartWaitMs = 10000;  // the stream starts at its first key frame
  std::unique_ptr<ControlHost> host_;
  std::unique_ptr<MediaSession> media_;  // goes before the control
  std::string address_;
  std::string mac_;
};

// The type library's enumeration constants as module attributes
// (vistrel.zelCBR512K), and the control's members in its class's help; both
// read from a control made for the purpose.
void AddTypeLibrary(py::module_& m) {
  std::string why;
  auto shared = std::make_shared<Shared>();
  shared->host = ControlHost::Create(why);
  // Without a control the import still succeeds; the module then lacks the constants, and Control
  // keeps its short docstring.
  if (!shared->host) return;
  for (const auto& e : TypeCatalog::Control().enums())
    for (const auto& [name, value] : e.constants) m.attr(name.c_str()) = value;
  const std::string doc =
      "The control ZelVSQTR, created through its class factory.\n\n" + Object(shared, {}).Doc();
  m.attr("Control").attr("__doc__") = doc;
}

}  // namespace

PYBIND11_MODULE(vistrel, m) {
  m.doc() =
      "The video server control ZelVSQTR and its stream, as scripting clients see them.\n\n"
      "Failures raise vistrel.Error (a RuntimeError) with .code (the control's error code, 0 when it\n"
      "raised none), .hresult and .message. Enumeration constants are module attributes\n"
      "(vistrel.zelCBR512K); their names are accepted as text wherever such a value is.";
  m.attr("__version__") = KIT_VERSION;
  TraceToLogger::Instance();
  py::module_::import("atexit").attr("register")(
      py::cpp_function([] { TraceToLogger::Instance().Close(); }));
  py::dict scope;
  py::exec(R"(
class Error(RuntimeError):
    """A failure of the control or the stream: .code is the control's error code (0 when it
    raised none), .hresult the HRESULT of the call, .message the text."""
    def __init__(self, message, code=0, hresult=0):
        super().__init__(message)
        self.message = message
        self.code = code
        self.hresult = hresult
)",
           scope);
  g_error = scope["Error"];
  g_error.attr("__module__") = "vistrel";
  m.attr("Error") = g_error;

  py::class_<Object>(m, "Object",
                     "A dispatch object of the control; members by their type-library names.")
      .def("__getattr__", &Object::GetAttr)
      .def("__setattr__", &Object::SetAttr)
      .def("set", &Object::Set,
           "Writes an indexed property: obj.set('MailServer', 0, 'mail.example.org').")
      .def("__dir__", &Object::Dir)
      .def_property_readonly("__doc__", &Object::Doc)
      .def("__repr__", &Object::Repr);

  py::class_<Control, Object>(m, "Control",
                              "The control ZelVSQTR, created through its class factory.")
      .def(py::init<>())
      .def_property(
          "on_error", [](Control& c) { return c.Callback(&Shared::on_error); },
          [](Control& c, py::object f) { c.SetCallback(&Shared::on_error, std::move(f)); },
          "Called as f(code, message) for each Error event, on the thread that raised it.")
      .def_property(
          "on_rs485", [](Control& c) { return c.Callback(&Shared::on_rs485); },
          [](Control& c, py::object f) { c.SetCallback(&Shared::on_rs485, std::move(f)); },
          "Called as f(text) for each RS485Received event.")
      .def_property(
          "on_event", [](Control& c) { return c.Callback(&Shared::on_event); },
          [](Control& c, py::object f) { c.SetCallback(&Shared::on_event, std::move(f)); },
          "Called as f(line) for each EventChannelReported event, the line without its CR LF.")
      .def_property(
          "on_event_raw", [](Control& c) { return c.Callback(&Shared::on_event_raw); },
          [](Control& c, py::object f) { c.SetCallback(&Shared::on_event_raw, std::move(f)); },
          "Called as f(line) for each EventChannelReported event, the line as it came.")
      .def("__setattr__",
           [](Control& c, const std::string& name, py::object value) {
             if (name == "on_error")
               c.SetCallback(&Shared::on_error, std::move(value));
             else if (name == "on_rs485")
               c.SetCallback(&Shared::on_rs485, std::move(value));
             else if (name == "on_event")
               c.SetCallback(&Shared::on_event, std::move(value));
             else if (name == "on_event_raw")
               c.SetCallback(&Shared::on_event_raw, std::move(value));
             else
               c.SetAttr(name, value);
           })
      .def_property_readonly(
          "counters", &Control::Counters,
          "What the control received and dropped: frames, bytes, ring_refused, decode_failed, ...")
      .def("close", &Control::Close, "Disconnects now.")
      .def("__enter__", [](Control& c) -> Control& { return c; })
      .def("__exit__", [](Control& c, py::args) { c.Close(); });

  py::class_<Stream>(
      m, "Stream",
      "The server's stream through a windowless control of its own, decoded; one connection.\n"
      "Stream(address, user='admin', password='admin', sound=False)")
      .def(py::init<const std::string&, const std::string&, const std::string&, bool>(),
           py::arg("address"), py::arg("user") = "admin", py::arg("password") = "admin",
           py::arg("sound") = false)
      .def_property_readonly("description", &Stream::Description,
                             "width, height, audio_format, audio_kbit and the device's mac.")
      .def_property_readonly(
          "counts", &Stream::Counts,
          "Frames, key frames, audio blocks, bytes, pictures, dropped, decode_errors, connected.")
      .def_property_readonly(
          "counters", &Stream::Counters,
          "Every counter of the control: what it received and each kind of drop.")
      .def(
          "picture", &Stream::Picture, py::arg("wait_ms") = 3000,
          "(width, height, rgb_bytes) of the latest picture, rows top-down; None when none came in time.")
      .def("close", &Stream::Close)
      .def("__enter__", [](Stream& s) -> Stream& { return s; })
      .def("__exit__", [](Stream& s, py::args) { s.Close(); });

  AddTypeLibrary(m);
}
