#pragma once
// Vistrel: the live-view and configuration control for the video server.
//
// A host creates the control ZelVSQTR (CLSID_ZelVSQTR) through the module's
// class factory (DllGetClassObject), talks to it through IZelVSQTR, reaches
// the server's settings through the configuration objects that the control's
// properties hand out, and receives failures and server messages as the
// events of _IZelVSQTREvents on a sink it connects through the control's
// connection point.
//
// Conventions: every method returns an HRESULT (S_OK; S_FALSE where a member
// says so; E_POINTER, E_FAIL or E_INVALIDARG for bad arguments; E_FAIL for
// every other failure). A failing method also raises the Error event with a
// code and its message first. BSTR arguments are converted to 8-bit text in
// the system code page; only VARIANT_TRUE (-1) counts as true. Properties
// follow MIDL naming: get_X / put_X.
//
// Which header a host needs for what (each includes what it builds on):
//   vistrel.h             every host: the control's interfaces and
//                         identifiers, the module's entry points and the
//                         trace callback; a host of settings and channels
//                         needs no more
//   vistrel_com.h         the COM stand-in (HRESULT, BSTR, VARIANT,
//                         IUnknown, IDispatch), included by vistrel.h
//   vistrel_event_sink.h  events: a ready-made sink for _IZelVSQTREvents
//                         (errors, RS485 answers, event-channel lines)
//   vistrel_media.h       a media host: the stream's frames, decoded
//                         pictures and counters, without a window
//   vistrel_ole.h         a window host: embedding the control in a window
//                         (IOleObject, the in-place interfaces), and type
//                         information (ITypeInfo, ITypeLib)
#include "vistrel_com.h"

// ---------------------------------------------------------------------------
// Identifiers of the type library VISTRELLib 1.0
// ---------------------------------------------------------------------------
inline constexpr GUID LIBID_VISTRELLib = {
    0xB66554D1,
    0xEC21,
    0x402A,
    {0xA8, 0xDD, 0xDE, 0xFE, 0x8E, 0x6F, 0x6A, 0x68}};  // {B66554D1-EC21-402A-A8DD-DEFE8E6F6A68}
inline constexpr CLSID CLSID_ZelVSQTR = {
    0x8695C111,
    0x9FB8,
    0x4C80,
    {0xB2, 0x7C, 0x02, 0x10, 0x64, 0xF9, 0xFF, 0xF3}};  // {8695C111-9FB8-4C80-B27C-021064F9FFF3}
inline constexpr IID IID_IZelVSQTR = {
    0xF9F97DAB,
    0x147E,
    0x4ECE,
    {0xBD, 0x06, 0x99, 0xE5, 0x16, 0x4E, 0xB6, 0x6C}};  // {F9F97DAB-147E-4ECE-BD06-99E5164EB66C}
inline constexpr IID DIID__IZelVSQTREvents = {
    0x067D5834,
    0x092C,
    0x48C0,
    {0x85, 0x95, 0xC6, 0xF6, 0x1D, 0xE2, 0xA2, 0xFD}};  // {067D5834-092C-48C0-8595-C6F61DE2A2FD}
inline constexpr IID IID_IZelVSBase = {
    0x028915C4,
    0x7696,
    0x4FC1,
    {0x88, 0x2E, 0x06, 0x32, 0xFD, 0x0F, 0x39, 0x61}};  // {028915C4-7696-4FC1-882E-0632FD0F3961}
inline constexpr IID IID_IZelVSLOG = {
    0x459CA60F,
    0x12CD,
    0x4688,
    {0x99, 0xB4, 0xCD, 0xE9, 0x28, 0xA0, 0xE3, 0x3D}};  // {459CA60F-12CD-4688-99B4-CDE928A0E33D}
inline constexpr IID IID_IZelVSSystem = {
    0xAB529FEB,
    0xE409,
    0x4473,
    {0x97, 0x8D, 0x7A, 0x4E, 0x91, 0x25, 0xFB, 0x7D}};  // {AB529FEB-E409-4473-978D-7A4E9125FB7D}
inline constexpr IID IID_IZelVSSMTP = {
    0x0BFC92BE,
    0x9C53,
    0x41B7,
    {0xBA, 0x32, 0x60, 0x9E, 0xEE, 0xE8, 0x69, 0x0C}};  // {0BFC92BE-9C53-41B7-BA32-609EEEE8690C}
inline constexpr IID IID_IZelVSUser = {
    0x787F874B,
    0x5052,
    0x42EF,
    {0x84, 0x99, 0x54, 0x0C, 0xE7, 0xAC, 0x7F, 0x79}};  // {787F874B-5052-42EF-8499-540CE7AC7F79}
inline constexpr IID IID_IZelVSRS485 = {
    0x64AE2DA6,
    0xBFEB,
    0x446F,
    {0x87, 0xF5, 0x9D, 0x95, 0xBD, 0x87, 0x70, 0x8C}};  // {64AE2DA6-BFEB-446F-87F5-9D95BD87708C}
inline constexpr IID IID_IZelVSEmbeddedMotionDection = {
    0xD95EA71A,
    0x0D5A,
    0x4AE0,
    {0xAC, 0xA3, 0xED, 0xF5, 0xCC, 0xD1, 0x33, 0x22}};  // {D95EA71A-0D5A-4AE0-ACA3-EDF5CCD13322}
inline constexpr IID IID_IZelVSSNTP = {
    0x128E1497,
    0xEF44,
    0x4B36,
    {0x85, 0x3F, 0x19, 0xEF, 0xBE, 0x00, 0xCF, 0x2E}};  // {128E1497-EF44-4B36-853F-19EFBE00CF2E}
inline constexpr IID IID_IZelVSFTP = {
    0xA1DBBF1E,
    0x0B5E,
    0x49D8,
    {0x89, 0x44, 0x7A, 0xDE, 0x42, 0x0C, 0x2B, 0x77}};  // {A1DBBF1E-0B5E-49D8-8944-7ADE420C2B77}
inline constexpr IID IID_IZelVSNet = {
    0x9FE28670,
    0xE0C9,
    0x4175,
    {0x80, 0x5C, 0x0D, 0xDE, 0xF8, 0xE9, 0x5E, 0x19}};  // {9FE28670-E0C9-4175-805C-0DDEF8E95E19}
inline constexpr IID IID_IZelVSEventChannel = {
    0x26460279,
    0x2E6A,
    0x49FA,
    {0xAE, 0xB8, 0xB4, 0x3C, 0xDD, 0xEE, 0xF0, 0xBA}};  // {26460279-2E6A-49FA-AEB8-B43CDDEEF0BA}
inline constexpr IID IID_IZelVSPTZ = {
    0xD526B2D4,
    0x6716,
    0x4A1A,
    {0x9F, 0x21, 0xF5, 0xDE, 0x6B, 0x7B, 0x8E, 0x99}};  // {D526B2D4-6716-4A1A-9F21-F5DE6B7B8E99}
inline constexpr IID IID_IZelVSGPIO = {
    0x7969BE89,
    0x50D2,
    0x403E,
    {0xB1, 0xEA, 0xC1, 0x4C, 0x16, 0x13, 0x90, 0x84}};  // {7969BE89-50D2-403E-B1EA-C14C16139084}
inline constexpr IID IID_IZelVSPPPOE = {
    0x20C53F7F,
    0xD0BE,
    0x4761,
    {0xA9, 0x76, 0xBB, 0x09, 0xFC, 0x38, 0x21, 0xCE}};  // {20C53F7F-D0BE-4761-A976-BB09FC3821CE}
inline constexpr IID IID_IZelVSUtility = {
    0x59153B82,
    0x1ED9,
    0x4408,
    {0xB4, 0x49, 0x0F, 0x72, 0x58, 0x5C, 0x10, 0x2E}};  // {59153B82-1ED9-4408-B449-0F72585C102E}

// ---------------------------------------------------------------------------
// Enumerations
// ---------------------------------------------------------------------------
// Each has int as its fixed type: the server may report a value outside the
// named ones, and such a value must pass through an enumeration unchanged.
enum ZelVSResolutionMode : int {
  zelResolutionModeD1 = 0,
  zelResolutionModeCIF = 1,
  zelResolutionModeFIELD = 2,
  zelResolutionModeQCIF = 3,
};
enum ZelVSCameraType : int { zelPALCamera = 0, zelNTSCCamera = 1, zelNoCamera = 2 };
enum ZelVSAudioVolume : int {
  zelAudioVolume0 = 0,
  zelAudioVolume1 = 1,
  zelAudioVolume2 = 2,
  zelAudioVolume3 = 3,
  zelAudioVolume4 = 4,
  zelAudioVolume5 = 5,
  zelAudioVolume6 = 6,
  zelAudioVolume7 = 7,
  zelAudioVolume8 = 8,
  zelAudioVolume9 = 9,
};
enum ZelVSAudioDataFormat : int { zelAudioALaw = 0, zelAudioULaw = 1 };
enum ZelVSCMOSFREQ : int { zelVSCMOSFREQ50HZ = 0, zelVSCMOSFREQ60HZ = 1 };
enum ZelVSAudioBitRate : int {
  zelAudioBitRate16k = 0,
  zelAudioBitRate24k = 1,
  zelAudioBitRate32k = 2,
  zelAudioBitRate40k = 3,
};
enum ZelVSCBR : int {
  zelCBRDisable = 0,
  zelCBR128K = 1,
  zelCBR256K = 2,
  zelCBR384K = 3,
  zelCBR512K = 4,
  zelCBR1Mb = 5,
  zelCBR1p5Mb = 6,
  zelCBR2Mb = 7,
  zelCBR3Mb = 8,
};
enum ZelVSSMTPMailServerID : int { zelMailServer0 = 0, zelMailServer1 = 1 };
enum ZelVSSMTPAuthenticationEnable : int { zelSMTPAuthDisable = 0, zelSMTPAuthEnable = 1 };
enum ZelVSSMTPSendMailType : int { zelSendMailType0 = 0, zelSendMailType1 = 1 };
enum ZelVSRS485BaudRate : int {
  zelRS485BaudRate1200 = 0,
  zelRS485BaudRate2400 = 1,
  zelRS485BaudRate4800 = 2,
  zelRS485BaudRate9600 = 3,
  zelRS485BaudRate14400 = 4,
  zelRS485BaudRate19200 = 5,
  zelRS485BaudRate38400 = 6,
  zelRS485BaudRate57600 = 7,
  zelRS485BaudRate115200 = 8,
};
enum ZelVSSNTPServerID : int { zelSNTPServerID0 = 0, zelSNTPServerID1 = 1 };
enum ZelVSFTPServerID : int { zelFTPServerID0 = 0, zelFTPServerID1 = 1, zelFTPServerID2 = 2 };
enum ZelVSFTPContextPutType : int {
  zelFTPType0 = 0,
  zelFTPType1 = 1,
  zelFTPType2 = 2,
  zelFTPType3 = 3,
  zelFTPType4 = 4,
  zelFTPType5 = 5,
};
enum ZelVSEvtConnectMode : int { zelEvtModeHTTP = 0, zelEvtModeTCP = 1 };
enum ZelVSGPIODirectionMode : int { zelGPIOInput = 0, zelGPIOOutput = 1 };
enum ZelVSGPIORisingMode : int { zelGPIORisingDisable = 0, zelGPIORisingEnable = 1 };
enum ZelVSGPIOFallingMode : int { zelGPIOFallingDisable = 0, zelGPIOFallingEnable = 1 };
enum ZelVSPPPOEState : int {
  zelPPPOEStateDisable = 0,
  zelPPPOEStateInitialization = 1,
  zelPPPOEConnecting = 2,
  zelPPPOEConnected = 3,
  zelPPPOEStop = 4,
};
enum ZelVSUtilityResponse : int { zelUtilityOK = 0, zelUtilityBUSY = 1, zelUtilityFAIL = 2 };

// ---------------------------------------------------------------------------
// Configuration interfaces (members in the type library's slot order)
// ---------------------------------------------------------------------------

// Video and audio encoding.
class IZelVSBase : public IDispatch {
 public:
  virtual HRESULT get_Resolution(ZelVSResolutionMode* pVal) = 0;
  virtual HRESULT put_Resolution(ZelVSResolutionMode newVal) = 0;
  virtual HRESULT get_CameraType(ZelVSCameraType* pVal) = 0;
  virtual HRESULT get_Compression(short* pVal) = 0;
  virtual HRESULT put_Compression(short newVal) = 0;
  virtual HRESULT get_Brightness(short* pVal) = 0;
  virtual HRESULT put_Brightness(short newVal) = 0;
  virtual HRESULT get_Contrast(short* pVal) = 0;
  virtual HRESULT put_Contrast(short newVal) = 0;
  virtual HRESULT get_Saturation(short* pVal) = 0;
  virtual HRESULT put_Saturation(short newVal) = 0;
  virtual HRESULT get_Hue(short* pVal) = 0;
  virtual HRESULT get_AudioVolume(ZelVSAudioVolume* pVal) = 0;
  virtual HRESULT put_AudioVolume(ZelVSAudioVolume newVal) = 0;
  virtual HRESULT get_AudioEnabled(VARIANT_BOOL* pVal) = 0;
  virtual HRESULT put_AudioEnabled(VARIANT_BOOL newVal) = 0;
  virtual HRESULT get_AudioDataFormat(ZelVSAudioDataFormat* pVal) = 0;
  virtual HRESULT put_AudioDataFormat(ZelVSAudioDataFormat newVal) = 0;
  virtual HRESULT get_CMOSFrequency(ZelVSCMOSFREQ* pVal) = 0;
  virtual HRESULT put_CMOSFrequency(ZelVSCMOSFREQ newVal) = 0;
  virtual HRESULT get_AudioBitRate(ZelVSAudioBitRate* pVal) = 0;
  virtual HRESULT put_AudioBitRate(ZelVSAudioBitRate newVal) = 0;
  virtual HRESULT get_CBR(ZelVSCBR* pVal) = 0;
  virtual HRESULT put_CBR(ZelVSCBR newVal) = 0;
  virtual HRESULT put_Hue(short newVal) = 0;
  virtual HRESULT get_PIRatio(short* pVal) = 0;
  virtual HRESULT put_PIRatio(short newVal) = 0;
  virtual HRESULT get_FrameRate(short* pVal) = 0;
  virtual HRESULT put_FrameRate(short newVal) = 0;
};

// Motion detection inside the server.
class IZelVSEmbeddedMotionDection : public IDispatch {
 public:
  virtual HRESULT get_Sensitivity(short* pVal) = 0;
  virtual HRESULT put_Sensitivity(short newVal) = 0;
  virtual HRESULT get_Enabled(VARIANT_BOOL* pVal) = 0;
  virtual HRESULT put_Enabled(VARIANT_BOOL newVal) = 0;
};

// Digital inputs (ports 0..2) and the output (port 3).
class IZelVSGPIO : public IDispatch {
 public:
  virtual HRESULT get_Direction(short sPort, ZelVSGPIODirectionMode* pVal) = 0;
  virtual HRESULT get_Rising(short sPort, ZelVSGPIORisingMode* pVal) = 0;
  virtual HRESULT put_Rising(short sPort, ZelVSGPIORisingMode newVal) = 0;
  virtual HRESULT get_Falling(short sPort, ZelVSGPIOFallingMode* pVal) = 0;
  virtual HRESULT put_Falling(short sPort, ZelVSGPIOFallingMode newVal) = 0;
  virtual HRESULT get_Value(short sPort, short* pVal) = 0;
  virtual HRESULT put_Value(short sPort, short newVal) = 0;
  // The object's vtable goes on past the dispatch members: these two have no
  // dispatch identifier and are reachable only through this pointer.
  virtual HRESULT InterfaceSupportsErrorInfo(REFIID riid) = 0;
  virtual HRESULT put_Direction(short sPort, ZelVSGPIODirectionMode newVal) = 0;
};

// Snapshot and forced key frame.
class IZelVSUtility : public IDispatch {
 public:
  virtual HRESULT CaptureIFrame(ZelVSUtilityResponse* pVal) = 0;
  virtual HRESULT SnapShot(ZelVSUtilityResponse* pVal) = 0;
};

// Network settings.
class IZelVSNet : public IDispatch {
 public:
  virtual HRESULT get_MacAddress(BSTR* pVal) = 0;
  virtual HRESULT get_FlashMacAddress(BSTR* pVal) = 0;
  virtual HRESULT get_NetMask(BSTR* pVal) = 0;
  virtual HRESULT get_FixedIP(BSTR* pVal) = 0;
  virtual HRESULT get_FixedNetMask(BSTR* pVal) = 0;
  virtual HRESULT get_FixedGateWay(BSTR* pVal) = 0;
  virtual HRESULT SetNetwork(BSTR szIPAddr, BSTR szNetMask, BSTR szGateWay) = 0;
  virtual HRESULT get_DNS(short serverID, BSTR* pVal) = 0;
  virtual HRESULT SetDNS(BSTR DNS0, BSTR DNS1) = 0;
  virtual HRESULT ClearDNS() = 0;
  virtual HRESULT get_GateWay(BSTR* pVal) = 0;
  virtual HRESULT get_IP(BSTR* pVal) = 0;
  virtual HRESULT get_DHCPClientEnabled(VARIANT_BOOL* pVal) = 0;
  virtual HRESULT put_DHCPClientEnabled(VARIANT_BOOL newVal) = 0;
  virtual HRESULT get_DNSClientEnabled(VARIANT_BOOL* pVal) = 0;
  virtual HRESULT put_DNSClientEnabled(VARIANT_BOOL newVal) = 0;
  // Past the dispatch members, without dispatch identifiers (see IZelVSGPIO).
  virtual HRESULT InterfaceSupportsErrorInfo(REFIID riid) = 0;
  virtual HRESULT put_MacAddress(BSTR newVal) = 0;
};

// PPPoE dial-up.
class IZelVSPPPOE : public IDispatch {
 public:
  virtual HRESULT get_State(ZelVSPPPOEState* pVal) = 0;
  virtual HRESULT get_UserName(BSTR* pVal) = 0;
  virtual HRESULT put_UserName(BSTR newVal) = 0;
  virtual HRESULT get_Password(BSTR* pVal) = 0;
  virtual HRESULT put_Password(BSTR newVal) = 0;
  virtual HRESULT get_MTU(short* pVal) = 0;
  virtual HRESULT put_MTU(short newVal) = 0;
  virtual HRESULT get_Enabled(VARIANT_BOOL* pVal) = 0;
  virtual HRESULT put_Enabled(VARIANT_BOOL newVal) = 0;
  virtual HRESULT get_IPChangedNotifyEnabled(VARIANT_BOOL* pVal) = 0;
  virtual HRESULT put_IPChangedNotifyEnabled(VARIANT_BOOL newVal) = 0;
};

// Outgoing mail.
class IZelVSSMTP : public IDispatch {
 public:
  virtual HRESULT get_User(ZelVSSMTPMailServerID serverID, BSTR* pVal) = 0;
  virtual HRESULT put_User(ZelVSSMTPMailServerID serverID, BSTR newVal) = 0;
  virtual HRESULT get_Password(ZelVSSMTPMailServerID serverID, BSTR* pVal) = 0;
  virtual HRESULT put_Password(ZelVSSMTPMailServerID serverID, BSTR newVal) = 0;
  virtual HRESULT get_MailServer(ZelVSSMTPMailServerID serverID, BSTR* pVal) = 0;
  virtual HRESULT put_MailServer(ZelVSSMTPMailServerID serverID, BSTR newVal) = 0;
  virtual HRESULT get_MailFrom(ZelVSSMTPMailServerID serverID, BSTR* pVal) = 0;
  virtual HRESULT put_MailFrom(ZelVSSMTPMailServerID serverID, BSTR newVal) = 0;
  virtual HRESULT get_MailTo(ZelVSSMTPMailServerID serverID, BSTR* pVal) = 0;
  virtual HRESULT put_MailTo(ZelVSSMTPMailServerID serverID, BSTR newVal) = 0;
  virtual HRESULT get_Authentication(ZelVSSMTPMailServerID serverID,
                                     ZelVSSMTPAuthenticationEnable* pVal) = 0;
  virtual HRESULT put_Authentication(ZelVSSMTPMailServerID serverID,
                                     ZelVSSMTPAuthenticationEnable newVal) = 0;
  virtual HRESULT Send(ZelVSSMTPMailServerID serverID, ZelVSSMTPSendMailType type, BSTR Subject,
                       BSTR Content) = 0;
};

// Network time.
class IZelVSSNTP : public IDispatch {
 public:
  virtual HRESULT get_Date(BSTR* pVal) = 0;
  virtual HRESULT put_Date(BSTR newVal) = 0;
  virtual HRESULT get_Time(BSTR* pVal) = 0;
  virtual HRESULT put_Time(BSTR newVal) = 0;
  virtual HRESULT get_Zone(short* pVal) = 0;
  virtual HRESULT put_Zone(short newVal) = 0;
  virtual HRESULT get_Enabled(VARIANT_BOOL* pVal) = 0;
  virtual HRESULT put_Enabled(VARIANT_BOOL newVal) = 0;
  virtual HRESULT get_Server(ZelVSSNTPServerID serverID, BSTR* pVal) = 0;
  virtual HRESULT put_Server(ZelVSSNTPServerID serverID, BSTR newVal) = 0;
};

// FTP upload targets.
class IZelVSFTP : public IDispatch {
 public:
  virtual HRESULT get_ServerName(ZelVSFTPServerID serverID, BSTR* pVal) = 0;
  virtual HRESULT put_ServerName(ZelVSFTPServerID serverID, BSTR newVal) = 0;
  virtual HRESULT get_UserName(ZelVSFTPServerID serverID, BSTR* pVal) = 0;
  virtual HRESULT put_UserName(ZelVSFTPServerID serverID, BSTR newVal) = 0;
  virtual HRESULT get_Password(ZelVSFTPServerID serverID, BSTR* pVal) = 0;
  virtual HRESULT put_Password(ZelVSFTPServerID serverID, BSTR newVal) = 0;
  virtual HRESULT put_Port(ZelVSFTPServerID serverID, short newVal) = 0;
  virtual HRESULT Send(ZelVSFTPServerID serverID, ZelVSFTPContextPutType type, BSTR szMSG) = 0;
  virtual HRESULT get_Port(ZelVSFTPServerID serverID, short* pVal) = 0;
  virtual HRESULT get_Path(ZelVSFTPServerID serverID, BSTR* pVal) = 0;
  virtual HRESULT put_Path(ZelVSFTPServerID serverID, BSTR newVal) = 0;
};

// Name, restart and factory reset.
class IZelVSSystem : public IDispatch {
 public:
  virtual HRESULT get_Name(BSTR* pVal) = 0;
  virtual HRESULT put_Name(BSTR newVal) = 0;
  virtual HRESULT SetKey(BSTR* pbstrKey) = 0;
  virtual HRESULT Restore() = 0;
  virtual HRESULT Restart() = 0;
};

// The server's event log.
class IZelVSLOG : public IDispatch {
 public:
  virtual HRESULT Clear() = 0;
  virtual HRESULT get_Contents(short Index, BSTR* pVal) = 0;
  virtual HRESULT Add(BSTR newVal) = 0;
  virtual HRESULT get_Count(short* pVal) = 0;
};

// Viewer counts.
class IZelVSUser : public IDispatch {
 public:
  virtual HRESULT get_LiveViewerCount(short* pVal) = 0;
  virtual HRESULT get_MaxViewerCount(short* pVal) = 0;
};

// ---------------------------------------------------------------------------
// Channel interfaces
// ---------------------------------------------------------------------------

// The server's event channel (kept open, raises EventChannelReported) and
// its ten motion-detection regions.
class IZelVSEventChannel : public IDispatch {
 public:
  virtual HRESULT Connect(ZelVSEvtConnectMode mode) = 0;
  virtual HRESULT Disconnect() = 0;
  virtual HRESULT SetMotionRegion(ZelVSEvtConnectMode mode, short RegionNumber, short Lx, short Ly,
                                  short Rx, short Ry) = 0;
  virtual HRESULT GetMotionRegion(ZelVSEvtConnectMode mode, short RegionNumber, short* pLx,
                                  short* pLy, short* pRx, short* pRy) = 0;
};

// The RS485 port: its settings and the byte bridge (answers arrive as
// RS485Received).
class IZelVSRS485 : public IDispatch {
 public:
  virtual HRESULT Close() = 0;
  virtual HRESULT get_BaudRate(ZelVSRS485BaudRate* pVal) = 0;
  virtual HRESULT put_BaudRate(ZelVSRS485BaudRate newVal) = 0;
  virtual HRESULT get_IPAddr(BSTR* pVal) = 0;
  virtual HRESULT put_IPAddr(BSTR newVal) = 0;
  virtual HRESULT get_UserName(BSTR* pVal) = 0;
  virtual HRESULT put_UserName(BSTR newVal) = 0;
  virtual HRESULT get_Password(BSTR* pVal) = 0;
  virtual HRESULT put_Password(BSTR newVal) = 0;
  virtual HRESULT get_TCPPort(short* pVal) = 0;
  virtual HRESULT put_TCPPort(short newVal) = 0;
  virtual HRESULT get_RecvTimeout(short* pVal) = 0;
  virtual HRESULT put_RecvTimeout(short newVal) = 0;
  virtual HRESULT Send(BSTR szCmd) = 0;
};

// Pan, tilt and zoom requests (queued; no answer is read).
class IZelVSPTZ : public IDispatch {
 public:
  virtual HRESULT Control(BSTR Cmd, LONG LastOut, LONG Interval) = 0;
};

// ---------------------------------------------------------------------------
// The control
// ---------------------------------------------------------------------------
class IZelVSQTR : public IDispatch {
 public:
  virtual HRESULT Connect(BSTR bstrIPAddress, BSTR bstrUserName, BSTR bstrPassword) = 0;
  virtual HRESULT Disconnect() = 0;
  virtual HRESULT get_Base(IZelVSBase** pVal) = 0;
  virtual HRESULT get_Log(IZelVSLOG** pVal) = 0;
  virtual HRESULT get_System(IZelVSSystem** pVal) = 0;
  virtual HRESULT get_SMTP(IZelVSSMTP** pVal) = 0;
  virtual HRESULT get_User(IZelVSUser** pVal) = 0;
  virtual HRESULT get_RS485(IZelVSRS485** pVal) = 0;
  virtual HRESULT get_EmbededMotionDetection(IZelVSEmbeddedMotionDection** pVal) = 0;
  virtual HRESULT get_SNTP(IZelVSSNTP** pVal) = 0;
  virtual HRESULT get_FTP(IZelVSFTP** pVal) = 0;
  virtual HRESULT get_Net(IZelVSNet** pVal) = 0;
  virtual HRESULT get_TimeOut(short* pVal) = 0;
  virtual HRESULT put_TimeOut(short newVal) = 0;
  virtual HRESULT get_EventChannel(IZelVSEventChannel** pVal) = 0;
  virtual HRESULT get_PTZ(IZelVSPTZ** pVal) = 0;
  virtual HRESULT get_GPIO(IZelVSGPIO** pVal) = 0;
  virtual HRESULT get_PPPOE(IZelVSPPPOE** pVal) = 0;
  virtual HRESULT get_Utility(IZelVSUtility** pVal) = 0;
  virtual HRESULT get_IsConnecting(VARIANT_BOOL* pVal) = 0;
  virtual HRESULT get_IsConnected(VARIANT_BOOL* pVal) = 0;
  virtual HRESULT get_IsDisconnected(VARIANT_BOOL* pVal) = 0;
  virtual HRESULT StartSaveFile(BSTR szFileName, VARIANT_BOOL bVideo, VARIANT_BOOL bAudio) = 0;
  virtual HRESULT StopSaveFile() = 0;
};

// The control's outgoing events: a dispatch-only interface. A sink answers
// QueryInterface for DIID__IZelVSQTREvents and receives each event as an
// Invoke with DISPATCH_METHOD and the dispid below; the arguments come in
// reverse order (rgvarg[0] is the last parameter):
//   1 Error(short errCode, BSTR errMSG)
//   2 RS485Received(BSTR bstrRS485Msg, BSTR bstrReserved)
//   3 EventChannelReported(BSTR bstrMsg, BSTR bstrReserved)
// vistrel_event_sink.h turns these calls into C++ callbacks.
class _IZelVSQTREvents : public IDispatch {};

constexpr DISPID DISPID_ZELVS_ERROR = 1;
constexpr DISPID DISPID_ZELVS_RS485RECEIVED = 2;
constexpr DISPID DISPID_ZELVS_EVENTCHANNELREPORTED = 3;

// ---------------------------------------------------------------------------
// Module entry points
// ---------------------------------------------------------------------------
extern "C" {
// Writes the class's registration and the type library's.
VISTREL_API HRESULT DllRegisterServer();
// Removes both ProgID keys, the class's CLSID key and the type library's.
VISTREL_API HRESULT DllUnregisterServer();
// A class factory for CLSID_ZelVSQTR; CLASS_E_CLASSNOTAVAILABLE otherwise.
VISTREL_API HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);
// S_OK when no object of the module and no lock on it is alive, else S_FALSE.
VISTREL_API HRESULT DllCanUnloadNow();

// The account that the event channel and the motion-region link log in with,
// for every control of the process (it is not the viewer's login). User and
// password hold at most 29 characters each and no CR or LF, else
// E_INVALIDARG and nothing changes. A null argument goes back to the
// environment (VISTREL_CHANNEL_USER, VISTREL_CHANNEL_PASSWORD, or
// VISTREL_CHANNEL_PASSWORD_FILE naming a file whose first line is the
// password) or to the default: user "motion" and the server's factory
// channel password. Takes effect at the next Connect, GetMotionRegion or
// SetMotionRegion.
VISTREL_API HRESULT VistrelSetChannelAccount(const char* user, const char* password);

// Our extension: the drop trace handed to the host. From now on each line of
// it (a dropped frame or a caught exception, "what: detail", a few a second
// per kind at most) goes to callback(context, line) instead of standard
// error, whether VISTREL_TRACE_DROPS is set or not; a null callback goes
// back to standard error under VISTREL_TRACE_DROPS. The calls come from the
// controls' threads, one at a time; once this returns the previous callback
// is not called again, so its context may go. The callback must return
// quickly and must not call a control. For every control of the process.
typedef void (*VistrelTraceCallback)(void* context, const char* line);
VISTREL_API void VistrelSetTraceCallback(VistrelTraceCallback callback, void* context);
}
