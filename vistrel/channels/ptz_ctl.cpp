#include "channels/ptz_ctl.h"

#include "channels/channel_state.h"

namespace vistrel::channels {
namespace {

constexpr std::size_t kCommandLimit = 128;
constexpr unsigned short kRequestPort = 80;

}  // namespace

// LastOut and Interval are accepted for the interface's sake; the server's
// request has no place for them.
HRESULT ZelVSPTZCtl::Control(BSTR Cmd, LONG, LONG) {
  config::TextArg command(Cmd);
  if (HRESULT hr = begin({{command.missing(), E_POINTER}, {!command.fits(kCommandLimit), E_FAIL}});
      hr != S_OK)
    return hr;
  refresh();
  RequestWorker& worker = StateOf(*client()).ptz;
  worker.SetTarget(address_, kRequestPort);
  worker.Enqueue(command.c_str());
  return S_OK;
}

}  // namespace vistrel::channels
