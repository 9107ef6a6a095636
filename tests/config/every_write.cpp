/*
 * Builds a list of named calls, each of which performs one write or action on the Objects it is
 * given and returns the HRESULT. Calls that need text go through a helper that allocates a BSTR,
 * lends it to the call and frees it afterwards, so the entries do no string clean-up of their own.
 * Values are fixed in the entries, and nothing is sent until a caller runs them. Since the calls
 * change the device, running them in list order lets later ones act on what earlier ones left.
 */
#include "every_write.h"

namespace config_test {

namespace {

using namespace vistrel::config;

// Runs `f` with a fresh BSTR of `text`.
template <class F>
HRESULT with_text(const char16_t* text, F&& f) {
  // The string is only lent: it is freed as soon as `f` returns, so `f` must not keep or free it.
  // The result is saved first, so that the string is released on failure too.
  BSTR b = SysAllocString(text);
  HRESULT hr = f(b);
  SysFreeString(b);
  return hr;
}

}  // namespace

// The order shows in the device's state: ClearDNS follows both SetDNS entries, so in a full run it
// acts after servers have been set. Entries whose setting has an index use just one index each,
// unlike the reads, which go through them all.
std::vector<Write> every_write() {
  return {
      {"Base.Resolution", [](Objects& o) { return o.base->put_Resolution(zelResolutionModeCIF); }},
      {"Base.Compression", [](Objects& o) { return o.base->put_Compression(100); }},
      {"Base.Brightness", [](Objects& o) { return o.base->put_Brightness(90); }},
      {"Base.Contrast", [](Objects& o) { return o.base->put_Contrast(91); }},
      {"Base.Saturation", [](Objects& o) { return o.base->put_Saturation(92); }},
      {"Base.Hue", [](Objects& o) { return o.base->put_Hue(93); }},
      {"Base.PIRatio", [](Objects& o) { return o.base->put_PIRatio(25); }},
      {"Base.FrameRate", [](Objects& o) { return o.base->put_FrameRate(15); }},
      {"Base.CBR", [](Objects& o) { return o.base->put_CBR(zelCBR512K); }},
      {"Base.CMOSFrequency",
       [](Objects& o) { return o.base->put_CMOSFrequency(zelVSCMOSFREQ60HZ); }},
      {"Base.AudioBitRate",
       [](Objects& o) { return o.base->put_AudioBitRate(zelAudioBitRate40k); }},
      {"Base.AudioDataFormat",
       [](Objects& o) { return o.base->put_AudioDataFormat(zelAudioULaw); }},
      {"Base.AudioVolume", [](Objects& o) { return o.base->put_AudioVolume(zelAudioVolume3); }},
      {"Base.AudioEnabled", [](Objects& o) { return o.base->put_AudioEnabled(VARIANT_TRUE); }},
      {"EMD.Sensitivity", [](Objects& o) { return o.emd->put_Sensitivity(40); }},
      {"EMD.Enabled", [](Objects& o) { return o.emd->put_Enabled(VARIANT_TRUE); }},
      {"GPIO.Direction", [](Objects& o) { return o.gpio->put_Direction(3, zelGPIOOutput); }},
      {"GPIO.Rising", [](Objects& o) { return o.gpio->put_Rising(0, zelGPIORisingEnable); }},
      {"GPIO.Falling", [](Objects& o) { return o.gpio->put_Falling(1, zelGPIOFallingEnable); }},
      {"GPIO.Value", [](Objects& o) { return o.gpio->put_Value(3, 1); }},
      {"Utility.SnapShot",
       [](Objects& o) {
         // The response is required as an output but then ignored; the entry reports the HRESULT
         // alone.
         ZelVSUtilityResponse r{};
         return o.utility->SnapShot(&r);
       }},
      {"Net.MacAddress",
       [](Objects& o) {
         // Capturing by reference is sound here because with_text runs the inner call before it
         // returns, while `o` is still in scope.
         return with_text(u"00-0A-0B-0C-0D-0F", [&](BSTR b) { return o.net->put_MacAddress(b); });
       }},
      {"Net.SetNetwork",
       [](Objects& o) {
         // One BSTR serves as all three arguments. That works because the caller keeps ownership
         // of input strings, so it is still freed just once, by with_text.
         return with_text(u"10.1.2.3", [&](BSTR b) { return o.net->SetNetwork(b, b, b); });
       }},
      {"Net.SetDNS",
       [](Objects& o) {
         // Gives both DNS servers, using the same text twice.
         return with_text(u"9.9.9.9", [&](BSTR b) { return o.net->SetDNS(b, b); });
       }},
      {"Net.SetDNS(one)",
       [](Objects& o) {
         // Null for the second server exercises the call with a single address, which has to
         // succeed as well.
         return with_text(u"9.9.9.9", [&](BSTR b) { return o.net->SetDNS(b, nullptr); });
       }},
      {"Net.ClearDNS", [](Objects& o) { return o.net->ClearDNS(); }},
      {"Net.DNSClientEnabled",
       [](Objects& o) { return o.net->put_DNSClientEnabled(VARIANT_TRUE); }},
      {"Net.DHCPClientEnabled",
       [](Objects& o) { return o.net->put_DHCPClientEnabled(VARIANT_TRUE); }},
      {"PPPOE.UserName",
       [](Objects& o) {
         return with_text(u"dial", [&](BSTR b) { return o.pppoe->put_UserName(b); });
       }},
      {"PPPOE.Password",
       [](Objects& o) {
         return with_text(u"pw", [&](BSTR b) { return o.pppoe->put_Password(b); });
       }},
      {"PPPOE.MTU", [](Objects& o) { return o.pppoe->put_MTU(1450); }},
      {"PPPOE.Enabled", [](Objects& o) { return o.pppoe->put_Enabled(VARIANT_TRUE); }},
      {"PPPOE.IPChangedNotifyEnabled",
       [](Objects& o) { return o.pppoe->put_IPChangedNotifyEnabled(VARIANT_TRUE); }},
      {"SMTP.User",
       [](Objects& o) {
         // The SMTP entries are split between the two servers: user, mail server and sender go to
         // 0, password and recipient to 1.
         return with_text(u"mailer", [&](BSTR b) { return o.smtp->put_User(zelMailServer0, b); });
       }},
      {"SMTP.Password",
       [](Objects& o) {
         return with_text(u"pw", [&](BSTR b) { return o.smtp->put_Password(zelMailServer1, b); });
       }},
      {"SMTP.MailServer",
       [](Objects& o) {
         return with_text(u"smtp.example.com",
                          [&](BSTR b) { return o.smtp->put_MailServer(zelMailServer0, b); });
       }},
      {"SMTP.MailFrom",
       [](Objects& o) {
         return with_text(u"cam@example.com",
                          [&](BSTR b) { return o.smtp->put_MailFrom(zelMailServer0, b); });
       }},
      {"SMTP.MailTo",
       [](Objects& o) {
         return with_text(u"me@example.com",
                          [&](BSTR b) { return o.smtp->put_MailTo(zelMailServer1, b); });
       }},
      {"SMTP.Send",
       [](Objects& o) {
         // The same text fills both string arguments. Server 0 is used, for which the entries
         // above have set the user, mail server and sender.
         return with_text(u"motion", [&](BSTR b) {
           return o.smtp->Send(zelMailServer0, zelSendMailType1, b, b);
         });
       }},
      {"SNTP.Date",
       [](Objects& o) {
         // Date and time are passed as text and by separate calls, the date as year/month/day and
         // the time as hours:minutes:seconds.
         return with_text(u"2026/12/22", [&](BSTR b) { return o.sntp->put_Date(b); });
       }},
      {"SNTP.Time",
       [](Objects& o) {
         return with_text(u"21:30:00", [&](BSTR b) { return o.sntp->put_Time(b); });
       }},
      {"SNTP.Zone", [](Objects& o) { return o.sntp->put_Zone(30); }},
      {"SNTP.Enabled", [](Objects& o) { return o.sntp->put_Enabled(VARIANT_TRUE); }},
      {"SNTP.Server",
       [](Objects& o) {
         // Writes the second of the two time servers, index 1.
         return with_text(u"time.example.com",
                          [&](BSTR b) { return o.sntp->put_Server(zelSNTPServerID1, b); });
       }},
      {"FTP.ServerName",
       [](Objects& o) {
         // The FTP entries cover all three server indexes between them: name, port and path go to
         // 0, the user name to 1 and the password to 2.
         return with_text(u"ftp.example.com",
                          [&](BSTR b) { return o.ftp->put_ServerName(zelFTPServerID0, b); });
       }},
      {"FTP.UserName",
       [](Objects& o) {
         return with_text(u"up", [&](BSTR b) { return o.ftp->put_UserName(zelFTPServerID1, b); });
       }},
      {"FTP.Password",
       [](Objects& o) {
         return with_text(u"pw", [&](BSTR b) { return o.ftp->put_Password(zelFTPServerID2, b); });
       }},
      {"FTP.Port", [](Objects& o) { return o.ftp->put_Port(zelFTPServerID0, 2100); }},
      {"FTP.Path",
       [](Objects& o) {
         return with_text(u"/incoming",
                          [&](BSTR b) { return o.ftp->put_Path(zelFTPServerID0, b); });
       }},
      {"FTP.Send",
       [](Objects& o) {
         // Sends through server 0, whose name, port and path were written just before when the
         // list runs in order. Unlike the mail call, it takes a single text.
         return with_text(u"snapshot",
                          [&](BSTR b) { return o.ftp->Send(zelFTPServerID0, zelFTPType2, b); });
       }},
      {"System.Name",
       [](Objects& o) {
         // The new name stays on the device after the call, so a run of this list should not share
         // a device with a check that expects the earlier name.
         return with_text(u"Porch", [&](BSTR b) { return o.system->put_Name(b); });
       }},
      {"Log.Add",
       [](Objects& o) { return with_text(u"checked", [&](BSTR b) { return o.log->Add(b); }); }},
      {"Log.Clear", [](Objects& o) { return o.log->Clear(); }},
  };
}

}  // namespace config_test
