#pragma once
// What every configuration object of the control has in common: reference
// counting, QueryInterface, the links to the control and to the shared
// command-line client, the credential copies refreshed before each command,
// and the steps of a member call (link check, argument checks, connection
// check, refresh, one command, out-value).
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>

#include "config/command_call.h"
#include "core/catalogue.h"
#include "core/control_services.h"
#include "core/error_codes.h"
#include "core/module_count.h"
#include "registration/dispatch_impl.h"

namespace vistrel::config {

// One argument check of a member: when `failed`, report `code` and return `hr`.
struct ArgCheck {
  bool failed;
  HRESULT hr;
  short code = kErrorInvalidParameter;
};

// A text argument converted to the system code page. It fits when it was
// given, is at most `limit` characters long and holds no CR or LF, so that
// one argument can never become a second command line.
class TextArg {
 public:
  explicit TextArg(BSTR text);
  bool missing() const { return missing_; }
  bool fits(std::size_t limit) const;
  std::size_t length() const { return text_.size(); }
  const char* c_str() const { return text_.c_str(); }
  CommandArg arg() const { return CommandArg::of(text_.c_str()); }

 private:
  std::string text_;
  bool missing_;
};

// The shared state and steps; the interface-specific part is the template
// below.
class ConfigCore {
 public:
  void SetLinks(ControlServices* control, CommandLineClient* client) {
    control_ = control;
    client_ = client;
  }
  ControlServices* control() const { return control_; }
  CommandLineClient* client() const { return client_; }

 protected:
  // Steps 1 to 3 of a member: links, the member's argument checks in order,
  // the connection. S_OK when the command may run; otherwise the failure has
  // been reported and is returned.
  HRESULT begin(std::initializer_list<ArgCheck> checks = {});
  HRESULT check_links();
  HRESULT check_connected();
  HRESULT refuse(short code, HRESULT hr);

  // Step 4: the control's credentials and time-out, copied and handed to the
  // client (the RS485 set for the RS485 object).
  void refresh(Credentials set = Credentials::Device);

  // Steps 4 to 6 with one command; the out-value is written only on success.
  HRESULT exec(const CommandRow& command, std::initializer_list<CommandArg> args = {},
               int row = -1);
  HRESULT read_number(const CommandRow& command, short* out,
                      std::initializer_list<CommandArg> args = {}, int row = -1);
  HRESULT read_bool(const CommandRow& command, VARIANT_BOOL* out,
                    std::initializer_list<CommandArg> args = {}, int row = -1);
  HRESULT read_text(const CommandRow& command, BSTR* out,
                    std::initializer_list<CommandArg> args = {}, int row = -1);
  template <class Enum>
  HRESULT read_enum(const CommandRow& command, Enum* out,
                    std::initializer_list<CommandArg> args = {}, int row = -1) {
    short value = 0;
    HRESULT hr = read_number(command, &value, args, row);
    if (hr == S_OK) *out = static_cast<Enum>(value);
    return hr;
  }

  // The common members in one call each, every check and refusal taken from
  // the row (command_row.h): a query whose one check is its out-pointer, a
  // setting whose one check is the row's range, sent as the %d argument or
  // as the row of a fixed command table, a switch (no check; VARIANT_TRUE is
  // on), and a text (null: E_POINTER; too long: E_FAIL).
  HRESULT show_number(const CommandRow& command, short* out,
                      std::initializer_list<CommandArg> args = {}, int row = -1);
  HRESULT show_bool(const CommandRow& command, VARIANT_BOOL* out);
  HRESULT show_text(const CommandRow& command, BSTR* out,
                    std::initializer_list<CommandArg> args = {}, int row = -1);
  template <class Enum>
  HRESULT show_enum(const CommandRow& command, Enum* out) {
    if (HRESULT hr = begin({null_check(command, out)}); hr != S_OK) return hr;
    return read_enum(command, out);
  }
  HRESULT set_number(const CommandRow& command, int value);
  HRESULT set_row(const CommandRow& command, int value);
  HRESULT set_switch_row(const CommandRow& command, VARIANT_BOOL on);
  HRESULT set_switch_number(const CommandRow& command, VARIANT_BOOL on);
  HRESULT set_text(const CommandRow& command, BSTR text);
  // Texts of one of several servers: `index`, checked against the row's
  // range, selects the command table row.
  HRESULT show_indexed_text(const CommandRow& command, int index, BSTR* out);
  HRESULT set_indexed_text(const CommandRow& command, int index, BSTR text);

  // The row's checks as argument checks of begin().
  static ArgCheck null_check(const CommandRow& command, const void* out) {
    return {out == nullptr, command.null_result, command.refusal_code};
  }
  static ArgCheck range_check(const CommandRow& command, int value) {
    return {!command.accepted().holds(value), command.refused, command.refusal_code};
  }

  // Only VARIANT_TRUE counts as true.
  static constexpr int flag(VARIANT_BOOL b) { return b == VARIANT_TRUE ? 1 : 0; }

  char address_[ControlServices::kTextSize] = {};
  char user_[ControlServices::kTextSize] = {};
  char password_[ControlServices::kTextSize] = {};
  short timeout_ms_ = 2000;

 private:
  HRESULT run(const CommandRow& command, std::initializer_list<CommandArg> args, int row,
              CommandResult& result);

  ControlServices* control_ = nullptr;
  CommandLineClient* client_ = nullptr;
  // Calls on one object may come from several threads: each refresh writes
  // the copies above and hands them to the client as one step.
  std::mutex refresh_lock_;
};

// A configuration object implementing the dual interface Itf; Derived is the
// final class (deleted at the last Release).
template <class Derived, class Itf>
class ConfigObject : public registration::DispatchImpl<Itf>, public ConfigCore {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == registration::iid_of<Itf>()) {
      *object = static_cast<Itf*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override {
    ULONG left = --references_;
    if (left == 0) delete static_cast<Derived*>(this);
    return left;
  }

  // Follows the interface's members in the vtable (IZelVSGPIO and IZelVSNet
  // declare it there themselves, before their extra members).
  virtual HRESULT InterfaceSupportsErrorInfo(REFIID riid) {
    return riid == registration::iid_of<Itf>() ? S_OK : S_FALSE;
  }

 protected:
  ConfigObject() = default;
  ~ConfigObject() = default;

 private:
  // Created with one reference, the control's.
  std::atomic<ULONG> references_{1};
  ModuleCounted counted_;  // keeps the library loaded while alive
};

}  // namespace vistrel::config
