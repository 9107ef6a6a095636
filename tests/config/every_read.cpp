/*
 * Builds a list of named calls, each of which reads one property from whatever Objects it is given
 * and returns the HRESULT. Two helper templates turn a pointer to an object and a pointer to its
 * getter into such a call, one for plain getters and one for getters with an index. The values
 * read are dropped, with strings freed, so a caller learns whether a read worked but not what it
 * returned. No object is touched while the list is built, so one list can serve several sets of
 * objects.
 */
#include "every_read.h"

namespace config_test {

namespace {

using namespace vistrel::config;

// Obj and T are deduced from the two member pointers, so pairing an object with another class's
// getter does not compile. The value's type follows the getter's, which lets one template cover
// numbers, enums and strings.
template <class Obj, class T>
Read read(std::string name, Obj* Objects::*which, HRESULT (Obj::*member)(T*)) {
  // Captures by copy because the call outlives this function; references to its parameters would
  // dangle.
  return {std::move(name), [=](Objects& o) {
            T value{};
            // The object is looked up at call time, in the Objects passed in. The parentheses are
            // needed because a call binds tighter than ->*.
            HRESULT hr = ((o.*which)->*member)(&value);
            // A returned BSTR belongs to the caller. It starts as null, which SysFreeString
            // accepts, so a getter that fails without storing a string needs no separate branch.
            if constexpr (std::is_same_v<T, BSTR>) SysFreeString(value);
            return hr;
          }};
}
template <class Obj, class I, class T>
Read read_at(std::string name, Obj* Objects::*which, HRESULT (Obj::*member)(I, T*), I index) {
  // The index becomes part of the name, as in "FTP.Port(2)", so a failure shows which entry it
  // concerns. The cast gives enum and short indexes the same decimal form.
  return {name + "(" + std::to_string(static_cast<int>(index)) + ")", [=](Objects& o) {
            T value{};
            HRESULT hr = ((o.*which)->*member)(index, &value);
            if constexpr (std::is_same_v<T, BSTR>) SysFreeString(value);
            return hr;
          }};
}

}  // namespace

// Getters without an index come first, then 45 indexed reads: 16 for GPIO, 14 for DNS, SMTP and
// SNTP servers, and 15 for FTP. A new readable property has to be added here by hand to be
// covered.
std::vector<Read> every_read() {
  std::vector<Read> r = {
      read("Base.Resolution", &Objects::base, &ZelBaseConfig::get_Resolution),
      read("Base.CameraType", &Objects::base, &ZelBaseConfig::get_CameraType),
      read("Base.Compression", &Objects::base, &ZelBaseConfig::get_Compression),
      read("Base.Brightness", &Objects::base, &ZelBaseConfig::get_Brightness),
      read("Base.Contrast", &Objects::base, &ZelBaseConfig::get_Contrast),
      read("Base.Saturation", &Objects::base, &ZelBaseConfig::get_Saturation),
      read("Base.Hue", &Objects::base, &ZelBaseConfig::get_Hue),
      read("Base.AudioVolume", &Objects::base, &ZelBaseConfig::get_AudioVolume),
      read("Base.AudioEnabled", &Objects::base, &ZelBaseConfig::get_AudioEnabled),
      read("Base.AudioDataFormat", &Objects::base, &ZelBaseConfig::get_AudioDataFormat),
      read("Base.CMOSFrequency", &Objects::base, &ZelBaseConfig::get_CMOSFrequency),
      read("Base.AudioBitRate", &Objects::base, &ZelBaseConfig::get_AudioBitRate),
      read("Base.CBR", &Objects::base, &ZelBaseConfig::get_CBR),
      read("Base.PIRatio", &Objects::base, &ZelBaseConfig::get_PIRatio),
      read("Base.FrameRate", &Objects::base, &ZelBaseConfig::get_FrameRate),
      read("EMD.Sensitivity", &Objects::emd, &ZelVSEmdMD::get_Sensitivity),
      read("EMD.Enabled", &Objects::emd, &ZelVSEmdMD::get_Enabled),
      read("Net.MacAddress", &Objects::net, &ZelVSNetConfig::get_MacAddress),
      read("Net.FlashMacAddress", &Objects::net, &ZelVSNetConfig::get_FlashMacAddress),
      read("Net.NetMask", &Objects::net, &ZelVSNetConfig::get_NetMask),
      read("Net.FixedIP", &Objects::net, &ZelVSNetConfig::get_FixedIP),
      read("Net.FixedNetMask", &Objects::net, &ZelVSNetConfig::get_FixedNetMask),
      read("Net.FixedGateWay", &Objects::net, &ZelVSNetConfig::get_FixedGateWay),
      read("Net.GateWay", &Objects::net, &ZelVSNetConfig::get_GateWay),
      read("Net.IP", &Objects::net, &ZelVSNetConfig::get_IP),
      read("Net.DHCPClientEnabled", &Objects::net, &ZelVSNetConfig::get_DHCPClientEnabled),
      read("Net.DNSClientEnabled", &Objects::net, &ZelVSNetConfig::get_DNSClientEnabled),
      read("PPPOE.State", &Objects::pppoe, &ZelVSPPPOEConfig::get_State),
      read("PPPOE.UserName", &Objects::pppoe, &ZelVSPPPOEConfig::get_UserName),
      read("PPPOE.Password", &Objects::pppoe, &ZelVSPPPOEConfig::get_Password),
      read("PPPOE.MTU", &Objects::pppoe, &ZelVSPPPOEConfig::get_MTU),
      read("PPPOE.Enabled", &Objects::pppoe, &ZelVSPPPOEConfig::get_Enabled),
      read("PPPOE.IPChangedNotifyEnabled", &Objects::pppoe,
           &ZelVSPPPOEConfig::get_IPChangedNotifyEnabled),
      read("SNTP.Date", &Objects::sntp, &ZelVSSNTPConfig::get_Date),
      read("SNTP.Time", &Objects::sntp, &ZelVSSNTPConfig::get_Time),
      read("SNTP.Zone", &Objects::sntp, &ZelVSSNTPConfig::get_Zone),
      read("SNTP.Enabled", &Objects::sntp, &ZelVSSNTPConfig::get_Enabled),
      read("System.Name", &Objects::system, &ZelVSSystemConfig::get_Name),
      read("Log.Count", &Objects::log, &ZelVSLOGConfig::get_Count),
      read("User.LiveViewerCount", &Objects::user, &ZelVSUserConfig::get_LiveViewerCount),
      read("User.MaxViewerCount", &Objects::user, &ZelVSUserConfig::get_MaxViewerCount),
  };
  // The counter is a short to match the index type of the GPIO getters. Ports 0 to 3 with four
  // properties each give 16 reads.
  for (short port = 0; port < 4; ++port) {
    r.push_back(read_at("GPIO.Direction", &Objects::gpio, &ZelVSGPIOCtl::get_Direction, port));
    r.push_back(read_at("GPIO.Rising", &Objects::gpio, &ZelVSGPIOCtl::get_Rising, port));
    r.push_back(read_at("GPIO.Falling", &Objects::gpio, &ZelVSGPIOCtl::get_Falling, port));
    r.push_back(read_at("GPIO.Value", &Objects::gpio, &ZelVSGPIOCtl::get_Value, port));
  }
  // Both entries, 0 and 1, of the paired settings. get_DNS takes the short itself, while the SMTP
  // and SNTP getters need it cast to their own enum types.
  for (short id = 0; id < 2; ++id) {
    r.push_back(read_at("Net.DNS", &Objects::net, &ZelVSNetConfig::get_DNS, id));
    auto mail = static_cast<ZelVSSMTPMailServerID>(id);
    r.push_back(read_at("SMTP.User", &Objects::smtp, &ZelVSSMTPConfig::get_User, mail));
    r.push_back(read_at("SMTP.Password", &Objects::smtp, &ZelVSSMTPConfig::get_Password, mail));
    r.push_back(read_at("SMTP.MailServer", &Objects::smtp, &ZelVSSMTPConfig::get_MailServer, mail));
    r.push_back(read_at("SMTP.MailFrom", &Objects::smtp, &ZelVSSMTPConfig::get_MailFrom, mail));
    r.push_back(read_at("SMTP.MailTo", &Objects::smtp, &ZelVSSMTPConfig::get_MailTo, mail));
    r.push_back(read_at("SNTP.Server", &Objects::sntp, &ZelVSSNTPConfig::get_Server,
                        static_cast<ZelVSSNTPServerID>(id)));
  }
  // There are three FTP servers, so they have their own loop. The counter can be an int because it
  // is used here only through the cast.
  for (int id = 0; id < 3; ++id) {
    auto ftp = static_cast<ZelVSFTPServerID>(id);
    r.push_back(read_at("FTP.ServerName", &Objects::ftp, &ZelVSFTPConfig::get_ServerName, ftp));
    r.push_back(read_at("FTP.UserName", &Objects::ftp, &ZelVSFTPConfig::get_UserName, ftp));
    r.push_back(read_at("FTP.Password", &Objects::ftp, &ZelVSFTPConfig::get_Password, ftp));
    r.push_back(read_at("FTP.Port", &Objects::ftp, &ZelVSFTPConfig::get_Port, ftp));
    r.push_back(read_at("FTP.Path", &Objects::ftp, &ZelVSFTPConfig::get_Path, ftp));
  }
  return r;
}

}  // namespace config_test
