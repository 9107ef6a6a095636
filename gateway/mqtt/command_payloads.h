#pragma once
// Checks of what arrives on the command topics, before anything reaches a
// camera. A refused payload is answered on PREFIX/CAMERA/error with the
// control's code for a bad argument.
#include <optional>
#include <string>
#include <string_view>

namespace kit::gateway::mqtt {

// The control's code for an argument it refuses.
constexpr short kBadArgumentCode = 1026;

// A PTZ request goes out as the path of an HTTP request line, so it must be
// 1..128 visible characters without spaces (nothing that could end or split
// the line). nullopt when acceptable, else why not.
std::optional<std::string> PtzRequestFault(std::string_view request);

// "01 A2 ff" / "01a2ff" -> the bytes as lower-case hex without spaces
// ("01a2ff"), as the control's RS485 send takes them: 1..128 bytes, two hex
// digits each, spaces only between bytes. nullopt and `fault` set otherwise.
std::optional<std::string> NormalizeRs485Hex(std::string_view text, std::string& fault);

// The control reports an RS485 answer as hex text with CR LF; subscribers get
// the hex alone.
std::string TrimLineEnd(std::string_view text);

}  // namespace kit::gateway::mqtt
