/*
 * Each member call follows one path: begin() checks the links, the member's arguments and the
 * connection, then run() refreshes the client's credentials and sends one command, and a reader
 * copies the result out. The show_ and set_ members join both halves, while members with unusual
 * checks call begin() themselves and then exec() or a read_ member. That order is required,
 * because refresh() and the command use both links without testing them. Refusals go through
 * refuse(), which reports a code to the control and hands back the HRESULT.
 */
#include "config/config_object.h"

#include <cstring>

namespace vistrel::config {

TextArg::TextArg(BSTR text) : missing_(text == nullptr) {
  if (text) text_ = TextFromBstr(text);
}

bool TextArg::fits(std::size_t limit) const {
  // A null text fails here too, so callers that want a separate result for null must test
  // missing() first. An empty text fits any limit. With a limit of 5, "abcde" fits, while "abcdef"
  // and "ab\r" do not.
  return !missing_ && text_.size() <= limit && text_.find_first_of("\r\n") == std::string::npos;
}

HRESULT ConfigCore::refuse(short code, HRESULT hr) {
  // check_links() also comes here when the control itself is the missing link, hence the test; the
  // caller then gets only the HRESULT.
  if (control_) control_->ReportError(code);
  return hr;
}

HRESULT ConfigCore::check_links() {
  if (!control_ || !client_) return refuse(kErrorUnknownInternal, E_POINTER);
  return S_OK;
}

HRESULT ConfigCore::check_connected() {
  VARIANT_BOOL connected = VARIANT_FALSE;
  // A failed query counts as disconnected. control_ is used untested, so check_links() must have
  // passed.
  if (FAILED(control_->get_IsConnected(&connected)) || connected == VARIANT_FALSE)
    return refuse(kErrorDisconnected, E_FAIL);
  return S_OK;
}

HRESULT ConfigCore::begin(std::initializer_list<ArgCheck> checks) {
  if (HRESULT hr = check_links(); hr != S_OK) return hr;
  // The first failed check decides both the code and the result, so the order in the list matters.
  // The caller has evaluated all entries by then, even if a link is missing, so building one must
  // not depend on an earlier one having passed.
  for (const ArgCheck& check : checks)
    if (check.failed) return refuse(check.code, check.hr);
  return check_connected();
}

void ConfigCore::refresh(Credentials set) {
  std::lock_guard lock(refresh_lock_);
  control_->CopyServerAddress(address_);
  control_->CopyUserName(user_);
  control_->CopyPassword(password_);
  short timeout = timeout_ms_;
  // If the control can't supply a time-out, the last good one stays in use, 2000 at first.
  if (SUCCEEDED(control_->get_TimeOut(&timeout))) timeout_ms_ = timeout;
  apply_credentials(*client_, set, address_, user_, password_, timeout_ms_);
}

HRESULT ConfigCore::run(const CommandRow& command, std::initializer_list<CommandArg> args, int row,
                        CommandResult& result) {
  refresh(command.credentials);
  // The span only borrows the caller's argument list, which lives until the call ends.
  return run_command(*client_, command, row, std::span<const CommandArg>(args.begin(), args.size()),
                     result)
             ? S_OK
             : E_FAIL;
}

HRESULT ConfigCore::exec(const CommandRow& command, std::initializer_list<CommandArg> args,
                         int row) {
  CommandResult result;
  return run(command, args, row, result);
}

HRESULT ConfigCore::read_number(const CommandRow& command, short* out,
                                std::initializer_list<CommandArg> args, int row) {
  CommandResult result;
  HRESULT hr = run(command, args, row, result);
  // out is not tested here: callers check it through begin() or pass the address of a local.
  if (hr == S_OK) *out = result.number;
  return hr;
}

HRESULT ConfigCore::read_bool(const CommandRow& command, VARIANT_BOOL* out,
                              std::initializer_list<CommandArg> args, int row) {
  CommandResult result;
  HRESULT hr = run(command, args, row, result);
  // A result of 1 or more reads as true; 0 and negative numbers read as false.
  if (hr == S_OK) *out = result.number > 0 ? VARIANT_TRUE : VARIANT_FALSE;
  return hr;
}

HRESULT ConfigCore::read_text(const CommandRow& command, BSTR* out,
                              std::initializer_list<CommandArg> args, int row) {
  CommandResult result;
  HRESULT hr = run(command, args, row, result);
  // By the COM rule the caller of the property frees this string.
  if (hr == S_OK) *out = BstrFromText(result.text);
  return hr;
}

HRESULT ConfigCore::show_number(const CommandRow& command, short* out,
                                std::initializer_list<CommandArg> args, int row) {
  if (HRESULT hr = begin({null_check(command, out)}); hr != S_OK) return hr;
  return read_number(command, out, args, row);
}

HRESULT ConfigCore::show_bool(const CommandRow& command, VARIANT_BOOL* out) {
  if (HRESULT hr = begin({null_check(command, out)}); hr != S_OK) return hr;
  return read_bool(command, out);
}

HRESULT ConfigCore::show_text(const CommandRow& command, BSTR* out,
                              std::initializer_list<CommandArg> args, int row) {
  if (HRESULT hr = begin({null_check(command, out)}); hr != S_OK) return hr;
  return read_text(command, out, args, row);
}

HRESULT ConfigCore::set_number(const CommandRow& command, int value) {
  if (HRESULT hr = begin({range_check(command, value)}); hr != S_OK) return hr;
  return exec(command, {CommandArg::of(value)});
}

HRESULT ConfigCore::set_row(const CommandRow& command, int value) {
  if (HRESULT hr = begin({range_check(command, value)}); hr != S_OK) return hr;
  // The value picks the row and no argument is sent: 2 runs row 2.
  return exec(command, {}, value);
}

HRESULT ConfigCore::set_switch_row(const CommandRow& command, VARIANT_BOOL on) {
  if (HRESULT hr = begin(); hr != S_OK) return hr;
  // flag() turns VARIANT_TRUE, which is -1, into row 1 and anything else into row 0. Passed on
  // raw, -1 would equal the default that stands for no row.
  return exec(command, {}, flag(on));
}

HRESULT ConfigCore::set_switch_number(const CommandRow& command, VARIANT_BOOL on) {
  if (HRESULT hr = begin(); hr != S_OK) return hr;
  return exec(command, {CommandArg::of(flag(on))});
}

HRESULT ConfigCore::set_text(const CommandRow& command, BSTR text) {
  TextArg value(text);
  // Null comes first because it fails fits() as well and would otherwise return E_FAIL.
  if (HRESULT hr = begin({{value.missing(), E_POINTER, command.refusal_code},
                          {!value.fits(command.text_limit), E_FAIL, command.refusal_code}});
      hr != S_OK)
    return hr;
  return exec(command, {value.arg()});
}

HRESULT ConfigCore::show_indexed_text(const CommandRow& command, int index, BSTR* out) {
  if (HRESULT hr = begin({range_check(command, index), null_check(command, out)}); hr != S_OK)
    return hr;
  return read_text(command, out, {}, index);
}

HRESULT ConfigCore::set_indexed_text(const CommandRow& command, int index, BSTR text) {
  TextArg value(text);
  if (HRESULT hr = begin({range_check(command, index),
                          {value.missing(), E_POINTER, command.refusal_code},
                          {!value.fits(command.text_limit), E_FAIL, command.refusal_code}});
      hr != S_OK)
    return hr;
  return exec(command, {value.arg()}, index);
}

}  // namespace vistrel::config
