// VISTRELLib 1.0: the class, the interfaces with their members in slot order,
// and the enumerations.
#include "core/catalogue_rows.h"
#include "registration/dispatch_thunk.h"
#include "registration/type_library.h"

namespace vistrel::registration {
namespace {

using K = MemberKind;
using D = ParamDir;

// ---- enumerations ---------------------------------------------------------

enum EnumIndex : std::int8_t {
  // Positions in kEnums, stored in TypeRef::index, so both lists must keep the same order and
  // length. Type infos number the 17 interfaces first and then the class, so kBaudRate (10) is
  // type info 17 + 1 + 10 = 28. An entry added to only one of the lists would silently give the
  // later enumerations the wrong type.
  kResolutionMode,
  kCameraType,
  kAudioVolume,
  kAudioDataFormat,
  kCmosFreq,
  kAudioBitRate,
  kCbr,
  kMailServerId,
  kSmtpAuth,
  kSendMailType,
  kBaudRate,
  kSntpServerId,
  kFtpServerId,
  kFtpPutType,
  kEvtConnectMode,
  kGpioDirection,
  kGpioRising,
  kGpioFalling,
  kPppoeState,
  kUtilityResponse,
};

// The values are written out, so the order of the rows does not decide them. They cross the
// interface as VT_I4, like those of the other enumerations.
constexpr EnumConstant kResolutionModeValues[] = {{"zelResolutionModeD1", 0},
                                                  {"zelResolutionModeCIF", 1},
                                                  {"zelResolutionModeFIELD", 2},
                                                  {"zelResolutionModeQCIF", 3}};
// CameraType has only a getter in kBaseMembers, so these values can be read but not set through
// that property.
constexpr EnumConstant kCameraTypeValues[] = {
    {"zelPALCamera", 0}, {"zelNTSCCamera", 1}, {"zelNoCamera", 2}};
constexpr EnumConstant kAudioVolumeValues[] = {
    {"zelAudioVolume0", 0}, {"zelAudioVolume1", 1}, {"zelAudioVolume2", 2}, {"zelAudioVolume3", 3},
    {"zelAudioVolume4", 4}, {"zelAudioVolume5", 5}, {"zelAudioVolume6", 6}, {"zelAudioVolume7", 7},
    {"zelAudioVolume8", 8}, {"zelAudioVolume9", 9}};
constexpr EnumConstant kAudioDataFormatValues[] = {{"zelAudioALaw", 0}, {"zelAudioULaw", 1}};
constexpr EnumConstant kCmosFreqValues[] = {{"zelVSCMOSFREQ50HZ", 0}, {"zelVSCMOSFREQ60HZ", 1}};
// A constant is a code, not a rate: 24k is passed as 1.
constexpr EnumConstant kAudioBitRateValues[] = {{"zelAudioBitRate16k", 0},
                                                {"zelAudioBitRate24k", 1},
                                                {"zelAudioBitRate32k", 2},
                                                {"zelAudioBitRate40k", 3}};
// Codes again, in rising order of rate after the disabled setting at 0; 1.5 Mb is 6, for example.
constexpr EnumConstant kCbrValues[] = {{"zelCBRDisable", 0}, {"zelCBR128K", 1}, {"zelCBR256K", 2},
                                       {"zelCBR384K", 3},    {"zelCBR512K", 4}, {"zelCBR1Mb", 5},
                                       {"zelCBR1p5Mb", 6},   {"zelCBR2Mb", 7},  {"zelCBR3Mb", 8}};
// Serves as an index rather than a setting: it is the first argument of the SMTP properties and of
// Send.
constexpr EnumConstant kMailServerIdValues[] = {{"zelMailServer0", 0}, {"zelMailServer1", 1}};
constexpr EnumConstant kSmtpAuthValues[] = {{"zelSMTPAuthDisable", 0}, {"zelSMTPAuthEnable", 1}};
constexpr EnumConstant kSendMailTypeValues[] = {{"zelSendMailType0", 0}, {"zelSendMailType1", 1}};
// The value passed is the position in this list and not the rate, so a client selects 9600 by
// putting 3 and reads 3 back as 9600.
constexpr EnumConstant kBaudRateValues[] = {
    {"zelRS485BaudRate1200", 0},  {"zelRS485BaudRate2400", 1},  {"zelRS485BaudRate4800", 2},
    {"zelRS485BaudRate9600", 3},  {"zelRS485BaudRate14400", 4}, {"zelRS485BaudRate19200", 5},
    {"zelRS485BaudRate38400", 6}, {"zelRS485BaudRate57600", 7}, {"zelRS485BaudRate115200", 8}};
constexpr EnumConstant kSntpServerIdValues[] = {{"zelSNTPServerID0", 0}, {"zelSNTPServerID1", 1}};
constexpr EnumConstant kFtpServerIdValues[] = {
    {"zelFTPServerID0", 0}, {"zelFTPServerID1", 1}, {"zelFTPServerID2", 2}};
// Used only for the type argument of IZelVSFTP::Send; no property has this type.
constexpr EnumConstant kFtpPutTypeValues[] = {{"zelFTPType0", 0}, {"zelFTPType1", 1},
                                              {"zelFTPType2", 2}, {"zelFTPType3", 3},
                                              {"zelFTPType4", 4}, {"zelFTPType5", 5}};
// Shared by three event channel methods, Connect, SetMotionRegion and GetMotionRegion, so a change
// here affects the arguments of each.
constexpr EnumConstant kEvtConnectModeValues[] = {{"zelEvtModeHTTP", 0}, {"zelEvtModeTCP", 1}};
constexpr EnumConstant kGpioDirectionValues[] = {{"zelGPIOInput", 0}, {"zelGPIOOutput", 1}};
constexpr EnumConstant kGpioRisingValues[] = {{"zelGPIORisingDisable", 0},
                                              {"zelGPIORisingEnable", 1}};
constexpr EnumConstant kGpioFallingValues[] = {{"zelGPIOFallingDisable", 0},
                                               {"zelGPIOFallingEnable", 1}};
// Reported by the State property of IZelVSPPPOE, which has no setter.
constexpr EnumConstant kPppoeStateValues[] = {{"zelPPPOEStateDisable", 0},
                                              {"zelPPPOEStateInitialization", 1},
                                              {"zelPPPOEConnecting", 2},
                                              {"zelPPPOEConnected", 3},
                                              {"zelPPPOEStop", 4}};
// The result value of the two IZelVSUtility methods. It is delivered as [out, retval] and is
// separate from the HRESULT of the call, so a successful call can still carry a busy or failed
// answer.
constexpr EnumConstant kUtilityResponseValues[] = {
    {"zelUtilityOK", 0}, {"zelUtilityBUSY", 1}, {"zelUtilityFAIL", 2}};

// The row number is the EnumIndex. find_enum compares these names with exact case, and each span
// refers to one of the static arrays above, so a constant added there appears here without another
// edit.
constexpr EnumDesc kEnums[] = {
    {"ZelVSResolutionMode", kResolutionModeValues},
    {"ZelVSCameraType", kCameraTypeValues},
    {"ZelVSAudioVolume", kAudioVolumeValues},
    {"ZelVSAudioDataFormat", kAudioDataFormatValues},
    {"ZelVSCMOSFREQ", kCmosFreqValues},
    {"ZelVSAudioBitRate", kAudioBitRateValues},
    {"ZelVSCBR", kCbrValues},
    {"ZelVSSMTPMailServerID", kMailServerIdValues},
    {"ZelVSSMTPAuthenticationEnable", kSmtpAuthValues},
    {"ZelVSSMTPSendMailType", kSendMailTypeValues},
    {"ZelVSRS485BaudRate", kBaudRateValues},
    {"ZelVSSNTPServerID", kSntpServerIdValues},
    {"ZelVSFTPServerID", kFtpServerIdValues},
    {"ZelVSFTPContextPutType", kFtpPutTypeValues},
    {"ZelVSEvtConnectMode", kEvtConnectModeValues},
    {"ZelVSGPIODirectionMode", kGpioDirectionValues},
    {"ZelVSGPIORisingMode", kGpioRisingValues},
    {"ZelVSGPIOFallingMode", kGpioFallingValues},
    {"ZelVSPPPOEState", kPppoeStateValues},
    {"ZelVSUtilityResponse", kUtilityResponseValues},
};

// ---- parameter lists ------------------------------------------------------

enum InterfaceIndex : std::int8_t {
  // Positions in kInterfaces, used as TypeRef::index and for the two default interfaces of the
  // class. kGetItf<kNet> stores 11, so row 11 must be IZelVSNet; because interfaces are numbered
  // first, 11 is its type info number too. A new interface has to go into both lists at the same
  // place.
  kQtr,
  kQtrEvents,
  kBase,
  kLog,
  kSystem,
  kSmtp,
  kUser,
  kRs485,
  kEmd,
  kSntp,
  kFtp,
  kNet,
  kEventChannel,
  kPtz,
  kGpio,
  kPppoe,
  kUtility,
};

// These types refer to no table, so TypeRef::index stays at its default of -1. Only en() and itf()
// below fill it in.
constexpr TypeRef kShort{TypeKind::Short};
constexpr TypeRef kLong{TypeKind::Long};
constexpr TypeRef kBool{TypeKind::Bool};
constexpr TypeRef kText{TypeKind::Text};
// EnumIndex has the same underlying type as TypeRef::index, so the braces do not narrow.
// en(kBaudRate) gives {Enum, 10}: vartype_of turns the kind into VT_I4, and the 10 leads back to
// the row in kEnums.
constexpr TypeRef en(EnumIndex e) { return {TypeKind::Enum, e}; }
constexpr TypeRef itf(InterfaceIndex i) { return {TypeKind::Interface, i}; }

// The signature of a plain getter: a single parameter that is the result of Invoke, so the caller
// supplies no argument for it. Each instantiation is a static array, which lets the spans in the
// member tables refer to it for the life of the program.
template <TypeKind Kind, std::int8_t Index = -1>
inline constexpr ParamDesc kGet[] = {{"pVal", {Kind, Index}, D::OutRetval}};
// The direction is left at its default, In. Some methods with one text argument or one result
// borrow these lists as well, so a changed parameter name here shows up there too.
template <TypeKind Kind, std::int8_t Index = -1>
inline constexpr ParamDesc kPut[] = {{"newVal", {Kind, Index}}};
// Indexed properties: the index first, then the value.
template <TypeRef IndexType, const char* IndexName, TypeKind Kind, std::int8_t ValueIndex = -1>
inline constexpr ParamDesc kGetAt[] = {{IndexName, IndexType},
                                       {"pVal", {Kind, ValueIndex}, D::OutRetval}};
// The value comes last, after the index: setting Rising to 1 on port 2 means sPort = 2, newVal =
// 1. This is declaration order; a DISPPARAMS block carries its arguments the other way round.
template <TypeRef IndexType, const char* IndexName, TypeKind Kind, std::int8_t ValueIndex = -1>
inline constexpr ParamDesc kPutAt[] = {{IndexName, IndexType}, {"newVal", {Kind, ValueIndex}}};

// An empty list, for methods with neither arguments nor a result.
constexpr std::span<const ParamDesc> none() { return {}; }

// These are references because plain auto would turn the array into a pointer, which has no length
// from which to build the span in MemberDesc::params.
constexpr auto& kGetShort = kGet<TypeKind::Short>;
constexpr auto& kPutShort = kPut<TypeKind::Short>;
constexpr auto& kGetBool = kGet<TypeKind::Bool>;
constexpr auto& kPutBool = kPut<TypeKind::Bool>;
constexpr auto& kGetText = kGet<TypeKind::Text>;
constexpr auto& kPutText = kPut<TypeKind::Text>;
// The enumeration is part of the template argument. Two enumerations that are both VT_I4 therefore
// still get separate parameter lists, each naming its own entry in kEnums.
template <EnumIndex E>
constexpr auto& kGetEnum = kGet<TypeKind::Enum, E>;
template <EnumIndex E>
constexpr auto& kPutEnum = kPut<TypeKind::Enum, E>;
// For getters that return another object of the library: the value is VT_DISPATCH, and the index
// records which interface it has.
template <InterfaceIndex I>
constexpr auto& kGetItf = kGet<TypeKind::Interface, I>;

// Named arrays, because a string literal cannot be a template argument. Their static storage makes
// the address usable in kGetAt and kPutAt, and the text is the parameter name found in the
// description.
constexpr char kSPort[] = "sPort";
constexpr char kServerId[] = "serverID";
constexpr char kIndex[] = "Index";

// ---- IZelVSQTR and its events ---------------------------------------------

constexpr ParamDesc kConnectParams[] = {
    {"bstrIPAddress", kText}, {"bstrUserName", kText}, {"bstrPassword", kText}};
// The two flags are VT_BOOL, where true is -1 and not 1.
constexpr ParamDesc kStartSaveFileParams[] = {
    {"szFileName", kText}, {"bVideo", kBool}, {"bAudio", kBool}};

// Row order is vtable order, and the dispid is independent of it. Connect is row 0, so it has slot
// 7 but dispid 3; the TimeOut pair is in rows 12 and 13, slots 19 and 20, under the one dispid 7.
// Inserting or moving a row shifts the slots of the members after it, so the rows must follow the
// C++ interface. A changed dispid breaks clients that have already bound to the old number.
constexpr MemberDesc kQtrMembers[] = {
    {"Connect", 3, K::Method, kConnectParams, &bind<&IZelVSQTR::Connect>},
    {"Disconnect", 4, K::Method, none(), &bind<&IZelVSQTR::Disconnect>},
    {"Base", 6, K::PropGet, kGetItf<kBase>, &bind<&IZelVSQTR::get_Base>},
    {"Log", 9, K::PropGet, kGetItf<kLog>, &bind<&IZelVSQTR::get_Log>},
    {"System", 10, K::PropGet, kGetItf<kSystem>, &bind<&IZelVSQTR::get_System>},
    {"SMTP", 11, K::PropGet, kGetItf<kSmtp>, &bind<&IZelVSQTR::get_SMTP>},
    {"User", 14, K::PropGet, kGetItf<kUser>, &bind<&IZelVSQTR::get_User>},
    {"RS485", 15, K::PropGet, kGetItf<kRs485>, &bind<&IZelVSQTR::get_RS485>},
    {"EmbededMotionDetection", 16, K::PropGet, kGetItf<kEmd>,
     &bind<&IZelVSQTR::get_EmbededMotionDetection>},
    {"SNTP", 12, K::PropGet, kGetItf<kSntp>, &bind<&IZelVSQTR::get_SNTP>},
    {"FTP", 13, K::PropGet, kGetItf<kFtp>, &bind<&IZelVSQTR::get_FTP>},
    {"Net", 8, K::PropGet, kGetItf<kNet>, &bind<&IZelVSQTR::get_Net>},
    {"TimeOut", 7, K::PropGet, kGetShort, &bind<&IZelVSQTR::get_TimeOut>},
    {"TimeOut", 7, K::PropPut, kPutShort, &bind<&IZelVSQTR::put_TimeOut>},
    {"EventChannel", 17, K::PropGet, kGetItf<kEventChannel>, &bind<&IZelVSQTR::get_EventChannel>},
    {"PTZ", 18, K::PropGet, kGetItf<kPtz>, &bind<&IZelVSQTR::get_PTZ>},
    {"GPIO", 19, K::PropGet, kGetItf<kGpio>, &bind<&IZelVSQTR::get_GPIO>},
    {"PPPOE", 20, K::PropGet, kGetItf<kPppoe>, &bind<&IZelVSQTR::get_PPPOE>},
    {"Utility", 21, K::PropGet, kGetItf<kUtility>, &bind<&IZelVSQTR::get_Utility>},
    {"IsConnecting", 27, K::PropGet, kGetBool, &bind<&IZelVSQTR::get_IsConnecting>},
    {"IsConnected", 28, K::PropGet, kGetBool, &bind<&IZelVSQTR::get_IsConnected>},
    {"IsDisconnected", 29, K::PropGet, kGetBool, &bind<&IZelVSQTR::get_IsDisconnected>},
    {"StartSaveFile", 30, K::Method, kStartSaveFileParams, &bind<&IZelVSQTR::StartSaveFile>},
    {"StopSaveFile", 31, K::Method, none(), &bind<&IZelVSQTR::StopSaveFile>},
};

// The event arguments are all In, so a sink hands nothing back through them.
constexpr ParamDesc kErrorParams[] = {{"errCode", kShort}, {"errMSG", kText}};
constexpr ParamDesc kRs485ReceivedParams[] = {{"bstrRS485Msg", kText}, {"bstrReserved", kText}};
constexpr ParamDesc kEventReportedParams[] = {{"bstrMsg", kText}, {"bstrReserved", kText}};

// The class names this interface as its default source, so the client's sink implements it and
// there is no member here to bind. Code that walks the member tables of all interfaces must test
// binding before using it. As the interface is dispatch-only, the number vtable_slot would compute
// for these rows has no meaning; sinks tell the events apart by dispid.
constexpr MemberDesc kQtrEventsMembers[] = {
    {"Error", 1, K::Method, kErrorParams, nullptr},
    {"RS485Received", 2, K::Method, kRs485ReceivedParams, nullptr},
    {"EventChannelReported", 3, K::Method, kEventReportedParams, nullptr},
};

// ---- camera and I/O -------------------------------------------------------

constexpr MemberDesc kBaseMembers[] = {
    {"Resolution", 1, K::PropGet, kGetEnum<kResolutionMode>, &bind<&IZelVSBase::get_Resolution>},
    {"Resolution", 1, K::PropPut, kPutEnum<kResolutionMode>, &bind<&IZelVSBase::put_Resolution>},
    {"CameraType", 2, K::PropGet, kGetEnum<kCameraType>, &bind<&IZelVSBase::get_CameraType>},
    {"Compression", 3, K::PropGet, kGetShort, &bind<&IZelVSBase::get_Compression>},
    {"Compression", 3, K::PropPut, kPutShort, &bind<&IZelVSBase::put_Compression>,
     &config::cmd::video_set_compression},
    {"Brightness", 4, K::PropGet, kGetShort, &bind<&IZelVSBase::get_Brightness>},
    {"Brightness", 4, K::PropPut, kPutShort, &bind<&IZelVSBase::put_Brightness>,
     &config::cmd::video_set_brightness},
    {"Contrast", 5, K::PropGet, kGetShort, &bind<&IZelVSBase::get_Contrast>},
    {"Contrast", 5, K::PropPut, kPutShort, &bind<&IZelVSBase::put_Contrast>,
     &config::cmd::video_set_contrast},
    {"Saturation", 6, K::PropGet, kGetShort, &bind<&IZelVSBase::get_Saturation>},
    {"Saturation", 6, K::PropPut, kPutShort, &bind<&IZelVSBase::put_Saturation>,
     &config::cmd::video_set_saturation},
    {"Hue", 7, K::PropGet, kGetShort, &bind<&IZelVSBase::get_Hue>},
    {"AudioVolume", 19, K::PropGet, kGetEnum<kAudioVolume>, &bind<&IZelVSBase::get_AudioVolume>},
    {"AudioVolume", 19, K::PropPut, kPutEnum<kAudioVolume>, &bind<&IZelVSBase::put_AudioVolume>},
    {"AudioEnabled", 21, K::PropGet, kGetBool, &bind<&IZelVSBase::get_AudioEnabled>},
    {"AudioEnabled", 21, K::PropPut, kPutBool, &bind<&IZelVSBase::put_AudioEnabled>},
    {"AudioDataFormat", 18, K::PropGet, kGetEnum<kAudioDataFormat>,
     &bind<&IZelVSBase::get_AudioDataFormat>},
    {"AudioDataFormat", 18, K::PropPut, kPutEnum<kAudioDataFormat>,
     &bind<&IZelVSBase::put_AudioDataFormat>},
    {"CMOSFrequency", 16, K::PropGet, kGetEnum<kCmosFreq>, &bind<&IZelVSBase::get_CMOSFrequency>},
    {"CMOSFrequency", 16, K::PropPut, kPutEnum<kCmosFreq>, &bind<&IZelVSBase::put_CMOSFrequency>},
    {"AudioBitRate", 17, K::PropGet, kGetEnum<kAudioBitRate>, &bind<&IZelVSBase::get_AudioBitRate>},
    {"AudioBitRate", 17, K::PropPut, kPutEnum<kAudioBitRate>, &bind<&IZelVSBase::put_AudioBitRate>},
    {"CBR", 15, K::PropGet, kGetEnum<kCbr>, &bind<&IZelVSBase::get_CBR>},
    {"CBR", 15, K::PropPut, kPutEnum<kCbr>, &bind<&IZelVSBase::put_CBR>},
    {"Hue", 7, K::PropPut, kPutShort, &bind<&IZelVSBase::put_Hue>, &config::cmd::video_set_hue},
    {"PIRatio", 8, K::PropGet, kGetShort, &bind<&IZelVSBase::get_PIRatio>},
    {"PIRatio", 8, K::PropPut, kPutShort, &bind<&IZelVSBase::put_PIRatio>,
     &config::cmd::video_set_piratio},
    {"FrameRate", 9, K::PropGet, kGetShort, &bind<&IZelVSBase::get_FrameRate>},
    {"FrameRate", 9, K::PropPut, kPutShort, &bind<&IZelVSBase::put_FrameRate>,
     &config::cmd::video_set_framerate},
};

// Dispids begin at 2 here, while the slots still begin at 7. The rule is attached to the setter
// row alone, so the documented range of Sensitivity has to be looked up with MemberKind::PropPut;
// the PropGet row has a null rule.
constexpr MemberDesc kEmdMembers[] = {
    {"Sensitivity", 2, K::PropGet, kGetShort, &bind<&IZelVSEmbeddedMotionDection::get_Sensitivity>},
    {"Sensitivity", 2, K::PropPut, kPutShort, &bind<&IZelVSEmbeddedMotionDection::put_Sensitivity>,
     &config::cmd::emd_set_sensitivity},
    {"Enabled", 3, K::PropGet, kGetBool, &bind<&IZelVSEmbeddedMotionDection::get_Enabled>},
    {"Enabled", 3, K::PropPut, kPutBool, &bind<&IZelVSEmbeddedMotionDection::put_Enabled>},
};

// Each property takes the port as its first argument. Direction has no setter row: for dispid 1,
// has_dispid is true while find_member with PropPut gives null, which distinguishes a read-only
// property from an unknown member. Value is a plain VT_I2, unlike the three enumerated properties
// before it.
constexpr MemberDesc kGpioMembers[] = {
    {"Direction", 1, K::PropGet, kGetAt<kShort, kSPort, TypeKind::Enum, kGpioDirection>,
     &bind<&IZelVSGPIO::get_Direction>},
    {"Rising", 2, K::PropGet, kGetAt<kShort, kSPort, TypeKind::Enum, kGpioRising>,
     &bind<&IZelVSGPIO::get_Rising>},
    {"Rising", 2, K::PropPut, kPutAt<kShort, kSPort, TypeKind::Enum, kGpioRising>,
     &bind<&IZelVSGPIO::put_Rising>},
    {"Falling", 3, K::PropGet, kGetAt<kShort, kSPort, TypeKind::Enum, kGpioFalling>,
     &bind<&IZelVSGPIO::get_Falling>},
    {"Falling", 3, K::PropPut, kPutAt<kShort, kSPort, TypeKind::Enum, kGpioFalling>,
     &bind<&IZelVSGPIO::put_Falling>},
    {"Value", 4, K::PropGet, kGetAt<kShort, kSPort, TypeKind::Short>,
     &bind<&IZelVSGPIO::get_Value>},
    {"Value", 4, K::PropPut, kPutAt<kShort, kSPort, TypeKind::Short>,
     &bind<&IZelVSGPIO::put_Value>},
};

// Methods that borrow a getter's parameter list: the one parameter is the result, so a script
// calls them with no arguments. Slots and dispids run in opposite directions here, CaptureIFrame
// having slot 7 and dispid 4, SnapShot slot 8 and dispid 3.
constexpr MemberDesc kUtilityMembers[] = {
    {"CaptureIFrame", 4, K::Method, kGetEnum<kUtilityResponse>,
     &bind<&IZelVSUtility::CaptureIFrame>},
    {"SnapShot", 3, K::Method, kGetEnum<kUtilityResponse>, &bind<&IZelVSUtility::SnapShot>},
};

// ---- network and system ---------------------------------------------------

constexpr ParamDesc kSetNetworkParams[] = {
    {"szIPAddr", kText}, {"szNetMask", kText}, {"szGateWay", kText}};
// Both servers are set in one call, while the DNS property reads them back one at a time by index.
constexpr ParamDesc kSetDnsParams[] = {{"DNS0", kText}, {"DNS1", kText}};

// The address properties have getters only; SetNetwork takes address, mask and gateway together,
// and just the two client switches have setters. Do not infer slots from dispids: GateWay is row
// 10 and has 17 for both, but IP, next in slot 18, has dispid 15.
constexpr MemberDesc kNetMembers[] = {
    {"MacAddress", 1, K::PropGet, kGetText, &bind<&IZelVSNet::get_MacAddress>},
    {"FlashMacAddress", 2, K::PropGet, kGetText, &bind<&IZelVSNet::get_FlashMacAddress>},
    {"NetMask", 16, K::PropGet, kGetText, &bind<&IZelVSNet::get_NetMask>},
    {"FixedIP", 18, K::PropGet, kGetText, &bind<&IZelVSNet::get_FixedIP>},
    {"FixedNetMask", 19, K::PropGet, kGetText, &bind<&IZelVSNet::get_FixedNetMask>},
    {"FixedGateWay", 20, K::PropGet, kGetText, &bind<&IZelVSNet::get_FixedGateWay>},
    {"SetNetwork", 21, K::Method, kSetNetworkParams, &bind<&IZelVSNet::SetNetwork>},
    {"DNS", 23, K::PropGet, kGetAt<kShort, kServerId, TypeKind::Text>, &bind<&IZelVSNet::get_DNS>},
    {"SetDNS", 24, K::Method, kSetDnsParams, &bind<&IZelVSNet::SetDNS>},
    {"ClearDNS", 22, K::Method, none(), &bind<&IZelVSNet::ClearDNS>},
    {"GateWay", 17, K::PropGet, kGetText, &bind<&IZelVSNet::get_GateWay>},
    {"IP", 15, K::PropGet, kGetText, &bind<&IZelVSNet::get_IP>},
    {"DHCPClientEnabled", 25, K::PropGet, kGetBool, &bind<&IZelVSNet::get_DHCPClientEnabled>},
    {"DHCPClientEnabled", 25, K::PropPut, kPutBool, &bind<&IZelVSNet::put_DHCPClientEnabled>},
    {"DNSClientEnabled", 26, K::PropGet, kGetBool, &bind<&IZelVSNet::get_DNSClientEnabled>},
    {"DNSClientEnabled", 26, K::PropPut, kPutBool, &bind<&IZelVSNet::put_DNSClientEnabled>},
};

// State is the only property here without a setter. MTU is the only one with a rule, since its
// setter sends a catalogue row that gives the accepted range.
constexpr MemberDesc kPppoeMembers[] = {
    {"State", 1, K::PropGet, kGetEnum<kPppoeState>, &bind<&IZelVSPPPOE::get_State>},
    {"UserName", 2, K::PropGet, kGetText, &bind<&IZelVSPPPOE::get_UserName>},
    {"UserName", 2, K::PropPut, kPutText, &bind<&IZelVSPPPOE::put_UserName>},
    {"Password", 3, K::PropGet, kGetText, &bind<&IZelVSPPPOE::get_Password>},
    {"Password", 3, K::PropPut, kPutText, &bind<&IZelVSPPPOE::put_Password>},
    {"MTU", 4, K::PropGet, kGetShort, &bind<&IZelVSPPPOE::get_MTU>},
    {"MTU", 4, K::PropPut, kPutShort, &bind<&IZelVSPPPOE::put_MTU>,
     &config::cmd::net_set_pppoe_mtu},
    {"Enabled", 5, K::PropGet, kGetBool, &bind<&IZelVSPPPOE::get_Enabled>},
    {"Enabled", 5, K::PropPut, kPutBool, &bind<&IZelVSPPPOE::put_Enabled>},
    {"IPChangedNotifyEnabled", 6, K::PropGet, kGetBool,
     &bind<&IZelVSPPPOE::get_IPChangedNotifyEnabled>},
    {"IPChangedNotifyEnabled", 6, K::PropPut, kPutBool,
     &bind<&IZelVSPPPOE::put_IPChangedNotifyEnabled>},
};

// Enumeration 7 as a TypeRef constant. It can be a template argument of kGetAt and kPutAt because
// TypeRef is a plain structure with public members, which C++20 allows there.
constexpr TypeRef kMailServer = en(kMailServerId);
// This list and the put list below each serve five text properties: serverID goes in as VT_I4,
// then the text is returned or supplied as a BSTR.
constexpr auto& kGetMailText = kGetAt<kMailServer, kServerId, TypeKind::Text>;
constexpr auto& kPutMailText = kPutAt<kMailServer, kServerId, TypeKind::Text>;
// Nothing here is Out or OutRetval, so Send gives a script no result value; only the HRESULT tells
// how the call went.
constexpr ParamDesc kSendMailParams[] = {
    {"serverID", kMailServer}, {"type", en(kSendMailType)}, {"Subject", kText}, {"Content", kText}};

// The table starts with User and Password although their dispids are 5 and 6; MailServer, dispid
// 1, is row 4 and so has slot 11. Dispid 4 is not used, and find_member returns null for it.
constexpr MemberDesc kSmtpMembers[] = {
    {"User", 5, K::PropGet, kGetMailText, &bind<&IZelVSSMTP::get_User>},
    {"User", 5, K::PropPut, kPutMailText, &bind<&IZelVSSMTP::put_User>},
    {"Password", 6, K::PropGet, kGetMailText, &bind<&IZelVSSMTP::get_Password>},
    {"Password", 6, K::PropPut, kPutMailText, &bind<&IZelVSSMTP::put_Password>},
    {"MailServer", 1, K::PropGet, kGetMailText, &bind<&IZelVSSMTP::get_MailServer>},
    {"MailServer", 1, K::PropPut, kPutMailText, &bind<&IZelVSSMTP::put_MailServer>},
    {"MailFrom", 2, K::PropGet, kGetMailText, &bind<&IZelVSSMTP::get_MailFrom>},
    {"MailFrom", 2, K::PropPut, kPutMailText, &bind<&IZelVSSMTP::put_MailFrom>},
    {"MailTo", 3, K::PropGet, kGetMailText, &bind<&IZelVSSMTP::get_MailTo>},
    {"MailTo", 3, K::PropPut, kPutMailText, &bind<&IZelVSSMTP::put_MailTo>},
    {"Authentication", 7, K::PropGet, kGetAt<kMailServer, kServerId, TypeKind::Enum, kSmtpAuth>,
     &bind<&IZelVSSMTP::get_Authentication>},
    {"Authentication", 7, K::PropPut, kPutAt<kMailServer, kServerId, TypeKind::Enum, kSmtpAuth>,
     &bind<&IZelVSSMTP::put_Authentication>},
    {"Send", 8, K::Method, kSendMailParams, &bind<&IZelVSSMTP::Send>},
};

constexpr TypeRef kSntpServer = en(kSntpServerId);
// Date and Time are text and not an automation date type, so the description says nothing about
// their format. Server is the only property with an index; the rest apply to the interface as a
// whole. Only the Zone setter has a rule.
constexpr MemberDesc kSntpMembers[] = {
    {"Date", 1, K::PropGet, kGetText, &bind<&IZelVSSNTP::get_Date>},
    {"Date", 1, K::PropPut, kPutText, &bind<&IZelVSSNTP::put_Date>},
    {"Time", 2, K::PropGet, kGetText, &bind<&IZelVSSNTP::get_Time>},
    {"Time", 2, K::PropPut, kPutText, &bind<&IZelVSSNTP::put_Time>},
    {"Zone", 3, K::PropGet, kGetShort, &bind<&IZelVSSNTP::get_Zone>},
    {"Zone", 3, K::PropPut, kPutShort, &bind<&IZelVSSNTP::put_Zone>,
     &config::cmd::net_set_sntp_zone},
    {"Enabled", 4, K::PropGet, kGetBool, &bind<&IZelVSSNTP::get_Enabled>},
    {"Enabled", 4, K::PropPut, kPutBool, &bind<&IZelVSSNTP::put_Enabled>},
    {"Server", 5, K::PropGet, kGetAt<kSntpServer, kServerId, TypeKind::Text>,
     &bind<&IZelVSSNTP::get_Server>},
    {"Server", 5, K::PropPut, kPutAt<kSntpServer, kServerId, TypeKind::Text>,
     &bind<&IZelVSSNTP::put_Server>},
};

// Enumeration 12, which has three servers, 0 to 2, where the mail and SNTP ones have two.
constexpr TypeRef kFtpServer = en(kFtpServerId);
constexpr auto& kGetFtpText = kGetAt<kFtpServer, kServerId, TypeKind::Text>;
constexpr auto& kPutFtpText = kPutAt<kFtpServer, kServerId, TypeKind::Text>;
// The type argument selects one of six put types, 0 to 5; there is no result parameter.
constexpr ParamDesc kFtpSendParams[] = {
    {"serverID", kFtpServer}, {"type", en(kFtpPutType)}, {"szMSG", kText}};

// The two halves of Port are apart, with the setter first: put_Port is row 6 and slot 13, Send is
// slot 14, and get_Port is row 8 and slot 15. Bringing the pair together would shift Send and give
// Port the wrong slots. A lookup by name also meets the setter first here, so its kind must be
// checked before the row is used as a getter.
constexpr MemberDesc kFtpMembers[] = {
    {"ServerName", 1, K::PropGet, kGetFtpText, &bind<&IZelVSFTP::get_ServerName>},
    {"ServerName", 1, K::PropPut, kPutFtpText, &bind<&IZelVSFTP::put_ServerName>},
    {"UserName", 2, K::PropGet, kGetFtpText, &bind<&IZelVSFTP::get_UserName>},
    {"UserName", 2, K::PropPut, kPutFtpText, &bind<&IZelVSFTP::put_UserName>},
    {"Password", 3, K::PropGet, kGetFtpText, &bind<&IZelVSFTP::get_Password>},
    {"Password", 3, K::PropPut, kPutFtpText, &bind<&IZelVSFTP::put_Password>},
    {"Port", 4, K::PropPut, kPutAt<kFtpServer, kServerId, TypeKind::Short>,
     &bind<&IZelVSFTP::put_Port>},
    {"Send", 7, K::Method, kFtpSendParams, &bind<&IZelVSFTP::Send>},
    {"Port", 4, K::PropGet, kGetAt<kFtpServer, kServerId, TypeKind::Short>,
     &bind<&IZelVSFTP::get_Port>},
    {"Path", 5, K::PropGet, kGetFtpText, &bind<&IZelVSFTP::get_Path>},
    {"Path", 5, K::PropPut, kPutFtpText, &bind<&IZelVSFTP::put_Path>},
};

// The only [in, out] parameter in these tables. The BSTR is passed by reference, so the callee can
// replace the caller's string; it is not a retval, so Invoke has no result for it.
constexpr ParamDesc kSetKeyParams[] = {{"pbstrKey", kText, D::InOut}};
// Restore is in slot 10 with dispid 6, and Restart in slot 11 with dispid 5. Both take no
// arguments, so if the rows were sorted by dispid, a client calling through the vtable would run
// the wrong one without any type mismatch to reveal it.
constexpr MemberDesc kSystemMembers[] = {
    {"Name", 1, K::PropGet, kGetText, &bind<&IZelVSSystem::get_Name>},
    {"Name", 1, K::PropPut, kPutText, &bind<&IZelVSSystem::put_Name>},
    {"SetKey", 4, K::Method, kSetKeyParams, &bind<&IZelVSSystem::SetKey>},
    {"Restore", 6, K::Method, none(), &bind<&IZelVSSystem::Restore>},
    {"Restart", 5, K::Method, none(), &bind<&IZelVSSystem::Restart>},
};

// Add is a method but borrows the put list, so its argument is described as newVal. Contents takes
// a VT_I2 index, the same type in which Count returns its number.
constexpr MemberDesc kLogMembers[] = {
    {"Clear", 1, K::Method, none(), &bind<&IZelVSLOG::Clear>},
    {"Contents", 2, K::PropGet, kGetAt<kShort, kIndex, TypeKind::Text>,
     &bind<&IZelVSLOG::get_Contents>},
    {"Add", 3, K::Method, kPutText, &bind<&IZelVSLOG::Add>},
    {"Count", 4, K::PropGet, kGetShort, &bind<&IZelVSLOG::get_Count>},
};

// Both counts are read-only: neither dispid has a PropPut row.
constexpr MemberDesc kUserMembers[] = {
    {"LiveViewerCount", 1, K::PropGet, kGetShort, &bind<&IZelVSUser::get_LiveViewerCount>},
    {"MaxViewerCount", 2, K::PropGet, kGetShort, &bind<&IZelVSUser::get_MaxViewerCount>},
};

// ---- channels -------------------------------------------------------------

constexpr TypeRef kMode = en(kEvtConnectMode);
constexpr ParamDesc kEvtConnectParams[] = {{"mode", kMode}};
// The coordinates stand in the same order, Lx, Ly, Rx, Ry, as in kGetRegionParams, so a region
// that was read can be passed back without rearranging. Keep the two lists in step.
constexpr ParamDesc kSetRegionParams[] = {{"mode", kMode}, {"RegionNumber", kShort},
                                          {"Lx", kShort},  {"Ly", kShort},
                                          {"Rx", kShort},  {"Ry", kShort}};
// The four coordinates are Out rather than OutRetval because a call can have only one return
// value. They come back through the caller's by-reference arguments, and Invoke itself yields no
// result.
constexpr ParamDesc kGetRegionParams[] = {{"mode", kMode},         {"RegionNumber", kShort},
                                          {"pLx", kShort, D::Out}, {"pLy", kShort, D::Out},
                                          {"pRx", kShort, D::Out}, {"pRy", kShort, D::Out}};

// Here dispids 1 to 4 do follow the row order, in slots 7 to 10.
constexpr MemberDesc kEventChannelMembers[] = {
    {"Connect", 1, K::Method, kEvtConnectParams, &bind<&IZelVSEventChannel::Connect>},
    {"Disconnect", 2, K::Method, none(), &bind<&IZelVSEventChannel::Disconnect>},
    {"SetMotionRegion", 3, K::Method, kSetRegionParams,
     &bind<&IZelVSEventChannel::SetMotionRegion>},
    {"GetMotionRegion", 4, K::Method, kGetRegionParams,
     &bind<&IZelVSEventChannel::GetMotionRegion>},
};

constexpr ParamDesc kRs485SendParams[] = {{"szCmd", kText}};
// Close takes slot 7 and Send, the last of fourteen rows, slot 20. BaudRate is limited by its
// enumeration, whereas TCPPort and RecvTimeout are plain VT_I2 and get their documented ranges
// from the rules on their setter rows.
constexpr MemberDesc kRs485Members[] = {
    {"Close", 1, K::Method, none(), &bind<&IZelVSRS485::Close>},
    {"BaudRate", 2, K::PropGet, kGetEnum<kBaudRate>, &bind<&IZelVSRS485::get_BaudRate>},
    {"BaudRate", 2, K::PropPut, kPutEnum<kBaudRate>, &bind<&IZelVSRS485::put_BaudRate>},
    {"IPAddr", 3, K::PropGet, kGetText, &bind<&IZelVSRS485::get_IPAddr>},
    {"IPAddr", 3, K::PropPut, kPutText, &bind<&IZelVSRS485::put_IPAddr>},
    {"UserName", 4, K::PropGet, kGetText, &bind<&IZelVSRS485::get_UserName>},
    {"UserName", 4, K::PropPut, kPutText, &bind<&IZelVSRS485::put_UserName>},
    {"Password", 5, K::PropGet, kGetText, &bind<&IZelVSRS485::get_Password>},
    {"Password", 5, K::PropPut, kPutText, &bind<&IZelVSRS485::put_Password>},
    {"TCPPort", 6, K::PropGet, kGetShort, &bind<&IZelVSRS485::get_TCPPort>},
    {"TCPPort", 6, K::PropPut, kPutShort, &bind<&IZelVSRS485::put_TCPPort>,
     &config::cmd::rs485_set_port},
    {"RecvTimeout", 7, K::PropGet, kGetShort, &bind<&IZelVSRS485::get_RecvTimeout>},
    {"RecvTimeout", 7, K::PropPut, kPutShort, &bind<&IZelVSRS485::put_RecvTimeout>,
     &config::cmd::rs485_set_recvtimeout},
    {"Send", 8, K::Method, kRs485SendParams, &bind<&IZelVSRS485::Send>},
};

// The only Long parameters in the library: these two numbers are VT_I4, where the numeric settings
// elsewhere are VT_I2.
constexpr ParamDesc kPtzControlParams[] = {{"Cmd", kText}, {"LastOut", kLong}, {"Interval", kLong}};
// Even one member needs a table, because vtable_slot works by subtracting the table's address from
// the row's. A MemberDesc must therefore be used by reference in its table; a copy would give a
// meaningless slot.
constexpr MemberDesc kPtzMembers[] = {
    {"Control", 1, K::Method, kPtzControlParams, &bind<&IZelVSPTZ::Control>},
};

// ---- the library ----------------------------------------------------------

constexpr InterfaceFlavor kDual = InterfaceFlavor::Dual;

// Rows 0 to 16 follow InterfaceIndex, and the row number is also the HREFTYPE. The event interface
// is the one DispatchOnly row, in line with its null bindings. For a Dual row the member table has
// to be complete, since slots are counted from its first row and an omitted member would shift
// those after it.
const InterfaceDesc kInterfaces[] = {
    {"IZelVSQTR", &IID_IZelVSQTR, kDual, kQtrMembers},
    {"_IZelVSQTREvents", &DIID__IZelVSQTREvents, InterfaceFlavor::DispatchOnly, kQtrEventsMembers},
    {"IZelVSBase", &IID_IZelVSBase, kDual, kBaseMembers},
    {"IZelVSLOG", &IID_IZelVSLOG, kDual, kLogMembers},
    {"IZelVSSystem", &IID_IZelVSSystem, kDual, kSystemMembers},
    {"IZelVSSMTP", &IID_IZelVSSMTP, kDual, kSmtpMembers},
    {"IZelVSUser", &IID_IZelVSUser, kDual, kUserMembers},
    {"IZelVSRS485", &IID_IZelVSRS485, kDual, kRs485Members},
    {"IZelVSEmbeddedMotionDection", &IID_IZelVSEmbeddedMotionDection, kDual, kEmdMembers},
    {"IZelVSSNTP", &IID_IZelVSSNTP, kDual, kSntpMembers},
    {"IZelVSFTP", &IID_IZelVSFTP, kDual, kFtpMembers},
    {"IZelVSNet", &IID_IZelVSNet, kDual, kNetMembers},
    {"IZelVSEventChannel", &IID_IZelVSEventChannel, kDual, kEventChannelMembers},
    {"IZelVSPTZ", &IID_IZelVSPTZ, kDual, kPtzMembers},
    {"IZelVSGPIO", &IID_IZelVSGPIO, kDual, kGpioMembers},
    {"IZelVSPPPOE", &IID_IZelVSPPPOE, kDual, kPppoeMembers},
    {"IZelVSUtility", &IID_IZelVSUtility, kDual, kUtilityMembers},
};

// The fields are filled by position: after the library id come the major version, minor version
// and LCID. In the class entry, kQtr and kQtrEvents are positions 0 and 1 in kInterfaces, the
// default interface and the default event source. The last two spans refer to the tables above and
// take their lengths from them, so no count needs updating when a row is added.
const TypeLibraryDesc kLibrary = {
    "VISTRELLib",
    &LIBID_VISTRELLib,
    1,
    0,
    0x0409,
    "Zelmark Vistrel QTR Version",
    {"ZelVSQTR", &CLSID_ZelVSQTR, "Zelmark Vistrel QTR", kQtr, kQtrEvents},
    kInterfaces,
    kEnums,
};

}  // namespace

// Hands out the one constant object by reference, so pointers obtained from the lookups stay valid
// for as long as the module is loaded, and callers neither free nor modify them.
const TypeLibraryDesc& type_library() { return kLibrary; }

}  // namespace vistrel::registration
