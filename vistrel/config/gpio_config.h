#pragma once
// Digital inputs and the output. The object is created by the control and reached through
// its property; every member runs at most one command on the server.
#include "config/config_object.h"

namespace vistrel::config {

class ZelVSGPIOCtl final : public ConfigObject<ZelVSGPIOCtl, IZelVSGPIO> {
 public:
  HRESULT get_Direction(short sPort, ZelVSGPIODirectionMode* pVal) override;
  HRESULT get_Rising(short sPort, ZelVSGPIORisingMode* pVal) override;
  HRESULT put_Rising(short sPort, ZelVSGPIORisingMode newVal) override;
  HRESULT get_Falling(short sPort, ZelVSGPIOFallingMode* pVal) override;
  HRESULT put_Falling(short sPort, ZelVSGPIOFallingMode newVal) override;
  HRESULT get_Value(short sPort, short* pVal) override;
  HRESULT put_Value(short sPort, short newVal) override;
  HRESULT put_Direction(short sPort, ZelVSGPIODirectionMode newVal) override;

 private:
  template <class Mode>
  HRESULT show_port(const CommandRow& command, short port, Mode* out);
  HRESULT set_port(const CommandRow& command, short port, int value);
};

}  // namespace vistrel::config
