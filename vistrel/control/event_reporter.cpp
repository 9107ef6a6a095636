#include "control/event_reporter.h"

#include "core/error_codes.h"

namespace vistrel {
namespace {

// Raises one event with two arguments given in declaration order; they are
// stored in reverse (element 0 holds the second parameter), and the BSTRs
// are freed when the walk is over.
void Raise(EventSource& source, DISPID dispid, VARIANT first, VARIANT second) {
  VARIANT args[2] = {second, first};
  DISPPARAMS params{args, nullptr, 2, 0};
  source.Fire(dispid, &params);
  VariantClear(&args[0]);
  VariantClear(&args[1]);
}

VARIANT TextArgument(const char* text) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = BstrFromText(text);
  return v;
}

}  // namespace

void EventReporter::ReportError(short code) {
  if (code == kErrorSuccess) return;
  char message[kErrorTextSize];
  GetErrorText(code, message);
  VARIANT codeArg;
  VariantInit(&codeArg);
  codeArg.vt = VT_I2;
  codeArg.iVal = code;
  Raise(source_, DISPID_ZELVS_ERROR, codeArg, TextArgument(message));
}

void EventReporter::ReportRS485Received(const char* text, const char* reserved) {
  RaiseTwoTexts(DISPID_ZELVS_RS485RECEIVED, text, reserved);
}

void EventReporter::ReportEventChannelReported(const char* text, const char* reserved) {
  RaiseTwoTexts(DISPID_ZELVS_EVENTCHANNELREPORTED, text, reserved);
}

void EventReporter::RaiseTwoTexts(DISPID dispid, const char* first, const char* second) {
  Raise(source_, dispid, TextArgument(first), TextArgument(second));
}

}  // namespace vistrel
