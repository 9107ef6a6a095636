#pragma once
// The error codes that the control's connection and stream code raises, by
// name. Their messages live in the error-text table.
namespace vistrel {

inline constexpr short kErrOutOfMemory = 1025;
inline constexpr short kErrInvalidParameter = 1026;
inline constexpr short kErrUnknownInternal = 1027;
inline constexpr short kErrDrawDibOpen = 1028;
inline constexpr short kErrInitConnection = 1029;
inline constexpr short kErrLogin = 1030;
inline constexpr short kErrConnectServer = 1031;
inline constexpr short kErrStartStream = 1033;
inline constexpr short kErrStreamInfo = 1034;
inline constexpr short kErrAviInit = 1036;
inline constexpr short kErrAviCreateStream = 1037;
inline constexpr short kErrAviSetFormat = 1038;
inline constexpr short kErrAviWrite = 1039;
inline constexpr short kErrAlreadyConnected = 1041;
inline constexpr short kErrCreateCaptureLib = 1042;
inline constexpr short kErrCreateDecoder = 1043;
inline constexpr short kErrInitDecoder = 1044;

}  // namespace vistrel
