/*
 * Port properties pass through show_port() and set_port(), which check the object's port number,
 * translate it to the server's and run one command. put_Value() does these steps itself because it
 * needs an extra refusal for input ports.
 */
#include "config/gpio_config.h"

#include "core/catalogue_rows.h"

namespace vistrel::config {

namespace {

// Ports 0..2 are the inputs; the object's port 3 is the server's output 6.
constexpr short kOutputPort = 3;
// Ports 0 to 2 pass unchanged and 3 becomes 6. Check with bad_port() before translating: a
// caller's own 6 is refused, so the output is reachable only as 3.
constexpr int device_port(short port) { return port == kOutputPort ? 6 : port; }
constexpr bool bad_port(short port) { return port < 0 || port > kOutputPort; }
constexpr bool not_bit(int value) { return value != 0 && value != 1; }

}  // namespace

// Mode is an enum for the edge and direction properties and plain short for get_Value(), where the
// cast in read_enum() changes nothing.
template <class Mode>
HRESULT ZelVSGPIOCtl::show_port(const CommandRow& command, short port, Mode* out) {
  // A null out-pointer is folded into the port check, so it returns E_FAIL here rather than the
  // row's null result.
  if (HRESULT hr = begin({{bad_port(port) || !out, E_FAIL}}); hr != S_OK) return hr;
  return read_enum(command, out, {CommandArg::of(device_port(port))});
}

HRESULT ZelVSGPIOCtl::set_port(const CommandRow& command, short port, int value) {
  if (HRESULT hr = begin({{bad_port(port) || not_bit(value), E_FAIL}}); hr != S_OK) return hr;
  return exec(command, {CommandArg::of(device_port(port)), CommandArg::of(value)});
}

HRESULT ZelVSGPIOCtl::get_Direction(short sPort, ZelVSGPIODirectionMode* pVal) {
  return show_port(cmd::gpio_show_direction, sPort, pVal);
}
HRESULT ZelVSGPIOCtl::put_Direction(short sPort, ZelVSGPIODirectionMode newVal) {
  return set_port(cmd::gpio_set_direction, sPort, newVal);
}
HRESULT ZelVSGPIOCtl::get_Rising(short sPort, ZelVSGPIORisingMode* pVal) {
  return show_port(cmd::gpio_show_rising, sPort, pVal);
}
HRESULT ZelVSGPIOCtl::put_Rising(short sPort, ZelVSGPIORisingMode newVal) {
  return set_port(cmd::gpio_set_rising, sPort, newVal);
}
HRESULT ZelVSGPIOCtl::get_Falling(short sPort, ZelVSGPIOFallingMode* pVal) {
  return show_port(cmd::gpio_show_falling, sPort, pVal);
}
HRESULT ZelVSGPIOCtl::put_Falling(short sPort, ZelVSGPIOFallingMode newVal) {
  return set_port(cmd::gpio_set_falling, sPort, newVal);
}
HRESULT ZelVSGPIOCtl::get_Value(short sPort, short* pVal) {
  return show_port(cmd::gpio_show_value, sPort, pVal);
}

// Only the output can be written: an input port is refused with its own code.
HRESULT ZelVSGPIOCtl::put_Value(short sPort, short newVal) {
  // The order picks the reported code: port 4 is an invalid parameter, port 1 is not writable, and
  // port 3 with value 2 is an invalid parameter again. Port 3 with value 1 passes and sends 6 and
  // 1.
  if (HRESULT hr = begin({{bad_port(sPort), E_FAIL},
                          {sPort != kOutputPort, E_FAIL, kErrorInputPortNotWritable},
                          {not_bit(newVal), E_FAIL}});
      hr != S_OK)
    return hr;
  return exec(cmd::gpio_set_value, {CommandArg::of(device_port(sPort)), CommandArg::of(newVal)});
}

}  // namespace vistrel::config
