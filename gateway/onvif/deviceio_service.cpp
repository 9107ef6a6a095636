// The DeviceIO service (ver10): the camera's RS485 port as a serial port
// whose SendReceiveSerialCommand goes over the RS485 bridge and waits for
// the answer, and its digital inputs.
#include <cstdlib>

#include "onvif/credentials.h"
#include "onvif/device_settings.h"
#include "onvif/operation.h"
#include "onvif/serial_exchange.h"
#include "onvif/xml_names.h"
#include "onvif/xsd_time.h"

namespace kit::gateway::onvif {
namespace {

constexpr const char* kPort = "rs485";
constexpr int kInputs = 3;         // the device's ports 0..2 are inputs
constexpr size_t kMaxBytes = 128;  // what the bridge takes at once
constexpr auto kDefaultTimeout = std::chrono::milliseconds(1000);
constexpr auto kMaxTimeout = std::chrono::milliseconds(10000);
constexpr const char* kBaudRate = "RS485.BaudRate";

// "zelRS485BaudRate9600" -> 9600.
long BaudOf(const std::string& constant) {
  const size_t digits = constant.find_first_of("0123456789");
  return digits == std::string::npos ? 0 : std::atol(constant.c_str() + digits);
}

void RequirePort(const Call& call, const char* element) {
  const std::string token = Arg(call, element);
  if (token != kPort) throw FaultError(FaultKind::NoPort, "no serial port \"" + token + "\"");
}

void GetServiceCapabilities(Call& call) { AddCapabilitiesOf(call.out, "tmd"); }

void GetSerialPorts(Call& call) {
  Add(call.out, "tmd:SerialPort").append_attribute("token") = kPort;
}

void GetSerialPortConfiguration(Call& call) {
  RequirePort(call, "SerialPortToken");
  pugi::xml_node c = Add(call.out, "tmd:SerialPortConfiguration");
  c.append_attribute("token") = kPort;
  c.append_attribute("type") = "RS485HalfDuplex";
  const auto baud = call.device.values.Read(call.device.camera.name, kBaudRate);
  Add(c, "tmd:BaudRate", baud && baud->is_string() ? BaudOf(baud->get<std::string>()) : 9600L);
  Add(c, "tmd:ParityBit", "None");
  Add(c, "tmd:CharacterLength", 8L);
  Add(c, "tmd:StopBit", 1.0);
}

void SendReceiveSerialCommand(Call& call) {
  RequirePort(call, "Token");
  const pugi::xml_node data = Child(Child(call.in, "SerialData"), "Binary");
  const pugi::xml_node text = Child(Child(call.in, "SerialData"), "String");
  SerialRequest request;
  if (data) {
    const auto bytes = Base64DecodeStrict(data.child_value());
    if (!bytes) throw FaultError(FaultKind::InvalidArgVal, "SerialData Binary is not base64");
    request.bytes = *bytes;
  } else {
    request.bytes = text.child_value();
  }
  if (request.bytes.empty() || request.bytes.size() > kMaxBytes)
    throw FaultError(FaultKind::InvalidArgVal, "the command must have 1 to 128 bytes");
  const std::string timeout = Arg(call, "TimeOut");
  if (!timeout.empty()) {
    const auto t = ParseDuration(timeout);
    if (!t || *t > kMaxTimeout)
      throw FaultError(FaultKind::InvalidArgVal,
                       "TimeOut \"" + timeout + "\" is outside PT0S..PT10S");
    request.timeout = *t;
  } else {
    request.timeout = kDefaultTimeout;
  }
  const std::string length = Arg(call, "DataLength");
  if (!length.empty())
    request.length = static_cast<size_t>(std::max(0L, std::atol(length.c_str())));
  const std::string delimiter = Arg(call, "Delimiter");
  if (!delimiter.empty()) request.delimiter = delimiter;
  std::string answer;
  const CommandResult r = call.device.serial.Exchange(call.device.camera.name, request, answer);
  if (!r.ok()) throw FaultError(FaultKind::Action, "the RS485 bridge refused: " + r.message);
  Add(Add(call.out, "tmd:SerialData"), "tt:Binary", Base64Encode(answer));
}

void GetDigitalInputs(Call& call) {
  for (int i = 0; i < kInputs; ++i)
    Add(call.out, "tmd:DigitalInputs").append_attribute("token") =
        ("di" + std::to_string(i)).c_str();
}

void GetVideoSources(Call& call) { Add(call.out, "tmd:Token", "vs0"); }

constexpr Operation kOperations[] = {
    {"tmd", "GetServiceCapabilities", true, GetServiceCapabilities},
    {"tmd", "GetSerialPorts", false, GetSerialPorts},
    {"tmd", "GetSerialPortConfiguration", false, GetSerialPortConfiguration},
    {"tmd", "SendReceiveSerialCommand", false, SendReceiveSerialCommand},
    {"tmd", "GetDigitalInputs", false, GetDigitalInputs},
    {"tmd", "GetVideoSources", false, GetVideoSources},
};

}  // namespace

std::span<const Operation> DeviceIoOperations() { return kOperations; }

}  // namespace kit::gateway::onvif
