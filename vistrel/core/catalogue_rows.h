/*
 * Defines the commands as compile-time constants in layers: reply tables and command tables first,
 * then value ranges, then small builders, then the rows made from them. A row only views its
 * tables through spans, so the tables are namespace constants that live as long as the program.
 * Builders leave the fields they don't name at the CommandRow defaults, and chained calls such as
 * accepting() return a changed copy. A table's position is its meaning: the index selects the
 * command text, so reordering entries changes what a call sends.
 */
#pragma once
// The server's command line, command by command. Each row is what one
// property access or method call of a configuration object sends; the reply
// tables and fixed command tables follow the order in which the server's
// answers are matched and rows are selected.
#include <cstdint>
#include <iterator>

#include "core/catalogue.h"

namespace vistrel::config::cmd {

using std::string_view;

// ---- reply tables ---------------------------------------------------------

inline constexpr ReplyRow kZeroOne[] = {{"0\r\r\n", 0}, {"1\r\r\n", 1}};

// PAL and NTSC lines share values, so PAL-CIF and NTSC-CIF both give 1 and the video norm is lost.
// The FAIL row has a non-zero first code, which makes is_failure() true: its two codes are
// reported in order and its value 0 is not a result.
inline constexpr ReplyRow kResolutionReplies[] = {
    {"PAL-CIF\r\r\n", 1},    {"PAL-FIELD\r\r\n", 2},
    {"PAL-D1\r\r\n", 0},     {"NTSC-CIF\r\r\n", 1},
    {"NTSC-FIELD\r\r\n", 2}, {"NTSC-D1\r\r\n", 0},
    {"QCIF\r\r\n", 3},       {"VGA\r\r\n", 4},
    {"QVGA\r\r\n", 5},       {"FAIL\r\r\n", 0, {kErrorConfigServer, kErrorServerRespondFail}},
};

// No-Camera carries no failure codes, so it is an ordinary answer with the value 2.
inline constexpr ReplyRow kCameraReplies[] = {
    {"PAL-Camera\r\r\n", 0}, {"NTSC-Camera\r\r\n", 1}, {"No-Camera\r\r\n", 2}};

// The values 0 to 8 are also the row indexes of kSetCbr. The FAIL row reports a single code,
// because a second code of 0 means none.
inline constexpr ReplyRow kCbrReplies[] = {
    {"DISABLE\r\r\n", 0}, {"128K\r\r\n", 1},
    {"256K\r\r\n", 2},    {"384K\r\r\n", 3},
    {"512K\r\r\n", 4},    {"1048K\r\r\n", 5},
    {"1536K\r\r\n", 6},   {"2048K\r\r\n", 7},
    {"3M\r\r\n", 8},      {"FAIL\r\r\n", 0, {kErrorServerRespondFail, 0}},
};

inline constexpr ReplyRow kFreqReplies[] = {{"50HZ\r\r\n", 0}, {"60HZ\r\r\n", 1}};

// The value is a position, not a rate: "32k" gives 2, and index 2 of kSetAudioBitRate sends "audio
// set bitrate 2".
inline constexpr ReplyRow kAudioBitRateReplies[] = {
    {"16k\r\r\n", 0}, {"24k\r\r\n", 1}, {"32k\r\r\n", 2}, {"40k\r\r\n", 3}};

inline constexpr ReplyRow kAudioFormatReplies[] = {{"A-Law\r\r\n", 0}, {"U-Law\r\r\n", 1}};

// Each entry is the whole line with its ending, as ReplyRow requires, so the digit alone would not
// be a valid entry.
inline constexpr ReplyRow kVolumeReplies[] = {
    {"0\r\r\n", 0}, {"1\r\r\n", 1}, {"2\r\r\n", 2}, {"3\r\r\n", 3}, {"4\r\r\n", 4},
    {"5\r\r\n", 5}, {"6\r\r\n", 6}, {"7\r\r\n", 7}, {"8\r\r\n", 8}, {"9\r\r\n", 9}};

// The server answers this query in words while the setting is sent as a digit; the table brings
// both to 0 and 1.
inline constexpr ReplyRow kOnOffReplies[] = {{"OFF\r\r\n", 0}, {"ON\r\r\n", 1}};

// A line outside 0 to 4 is not in the table and is therefore skipped rather than taken as a state.
inline constexpr ReplyRow kPppoeStateReplies[] = {
    {"0\r\r\n", 0}, {"1\r\r\n", 1}, {"2\r\r\n", 2}, {"3\r\r\n", 3}, {"4\r\r\n", 4}};

inline constexpr ReplyRow kDirectionReplies[] = {{"INPUT\r\r\n", 0}, {"OUTPUT\r\r\n", 1}};

// Shared by the rising and falling queries. The capitalisation differs from the OFF and ON table
// and is part of the line.
inline constexpr ReplyRow kEdgeReplies[] = {{"Disable\r\r\n", 0}, {"Enable\r\r\n", 1}};

// All three answers are successful queries; "FAIL\r\n" is the failure line.
inline constexpr ReplyRow kSnapshotReplies[] = {
    {"OK\r\r\n", 0}, {"BUSY\r\r\n", 1}, {"FAIL\r\r\n", 2}};

// The value is the position in this list, not the speed: "9600" gives 3. rs485_set_baud takes its
// upper bound from the size of this table, so adding or removing an entry also changes which
// settings are accepted.
inline constexpr ReplyRow kBaudReplies[] = {
    {"1200\r\r\n", 0},  {"2400\r\r\n", 1},  {"4800\r\r\n", 2},
    {"9600\r\r\n", 3},  {"14400\r\r\n", 4}, {"19200\r\r\n", 5},
    {"38400\r\r\n", 6}, {"57600\r\r\n", 7}, {"115200\r\r\n", 8}};

// ---- fixed command tables (row index = the call's value) ------------------

inline constexpr string_view kSetResolution[] = {
    "video set resolution 0", "video set resolution 1", "video set resolution 2",
    "video set resolution 3", "video set resolution 4", "video set resolution 5"};
// Nine entries without an explicit range, so accepted() yields 0 to 8 for the row built on this
// table.
inline constexpr string_view kSetCbr[] = {"video set cbr 0", "video set cbr 1", "video set cbr 2",
                                          "video set cbr 3", "video set cbr 4", "video set cbr 5",
                                          "video set cbr 6", "video set cbr 7", "video set cbr 8"};
inline constexpr string_view kSetFreq[] = {"video set freq 0", "video set freq 1"};
inline constexpr string_view kSetAudioBitRate[] = {"audio set bitrate 0", "audio set bitrate 1",
                                                   "audio set bitrate 2", "audio set bitrate 3"};
inline constexpr string_view kSetAudioFormat[] = {"audio set dataformat 0",
                                                  "audio set dataformat 1"};
inline constexpr string_view kSetVolume[] = {
    "audio set volume 0", "audio set volume 1", "audio set volume 2", "audio set volume 3",
    "audio set volume 4", "audio set volume 5", "audio set volume 6", "audio set volume 7",
    "audio set volume 8", "audio set volume 9"};
inline constexpr string_view kSetOnOff[] = {"audio set onoff 0", "audio set onoff 1"};
inline constexpr string_view kSetDetection[] = {"emd set detection 0", "emd set detection 1"};
// The state is sent as a word here, although the query answers 0 or 1. Index 0 must stay the
// disabling entry to agree with kZeroOne.
inline constexpr string_view kSetDhcp[] = {"net set dhcp enable disable",
                                           "net set dhcp enable enable"};
inline constexpr string_view kSetDnsEnable[] = {"net set dns enable 0", "net set dns enable 1"};
inline constexpr string_view kSetSntpEnable[] = {"net set sntp enable 0", "net set sntp enable 1"};

// Show tables like this one hold complete commands: their rows have no format, and compose_command
// copies the selected entry unchanged.
inline constexpr string_view kShowSmtpServer[] = {"net show smtp server 0",
                                                  "net show smtp server 1"};
// Set tables like this one hold only the beginning of a command. The row's format adds a space and
// the new value after the selected entry.
inline constexpr string_view kSetSmtpServer[] = {"net set smtp server 0", "net set smtp server 1"};
inline constexpr string_view kShowSmtpSender[] = {"net show smtp sender 0",
                                                  "net show smtp sender 1"};
inline constexpr string_view kSetSmtpSender[] = {"net set smtp sender 0", "net set smtp sender 1"};
inline constexpr string_view kShowSmtpReceiver[] = {"net show smtp receiver 0",
                                                    "net show smtp receiver 1"};
inline constexpr string_view kSetSmtpReceiver[] = {"net set smtp receiver 0",
                                                   "net set smtp receiver 1"};
inline constexpr string_view kShowSmtpUser[] = {"net show smtp user 0", "net show smtp user 1"};
inline constexpr string_view kSetSmtpUser[] = {"net set smtp user 0", "net set smtp user 1"};
inline constexpr string_view kShowSmtpPassword[] = {"net show smtp password 0",
                                                    "net show smtp password 1"};
inline constexpr string_view kSetSmtpPassword[] = {"net set smtp password 0",
                                                   "net set smtp password 1"};

// Two entries give the indexes 0 and 1; compose_command refuses any other index before it looks at
// the arguments.
inline constexpr string_view kShowSntpServer[] = {"net show sntp server 0",
                                                  "net show sntp server 1"};
inline constexpr string_view kSetSntpServer[] = {"net set sntp server 0", "net set sntp server 1"};

// The FTP tables have three entries each, so their index runs from 0 to 2. A show table and its
// set table need the same length and order, or a value would be read from one server and written
// to another.
inline constexpr string_view kShowFtpServer[] = {"net show ftp server 0", "net show ftp server 1",
                                                 "net show ftp server 2"};
inline constexpr string_view kSetFtpServer[] = {"net set ftp server 0", "net set ftp server 1",
                                                "net set ftp server 2"};
inline constexpr string_view kShowFtpUser[] = {"net show ftp user 0", "net show ftp user 1",
                                               "net show ftp user 2"};
inline constexpr string_view kSetFtpUser[] = {"net set ftp user 0", "net set ftp user 1",
                                              "net set ftp user 2"};
inline constexpr string_view kShowFtpPassword[] = {
    "net show ftp password 0", "net show ftp password 1", "net show ftp password 2"};
inline constexpr string_view kSetFtpPassword[] = {
    "net set ftp password 0", "net set ftp password 1", "net set ftp password 2"};
inline constexpr string_view kShowFtpPort[] = {"net show ftp port 0", "net show ftp port 1",
                                               "net show ftp port 2"};
// The entry ends with the server index; the port number follows it as a separate argument, through
// the "%s %d" format of net_set_ftp_port.
inline constexpr string_view kSetFtpPort[] = {"net set ftp port 0", "net set ftp port 1",
                                              "net set ftp port 2"};
inline constexpr string_view kShowFtpPath[] = {"net show ftp path 0", "net show ftp path 1",
                                               "net show ftp path 2"};
inline constexpr string_view kSetFtpPath[] = {"net set ftp path 0", "net set ftp path 1",
                                              "net set ftp path 2"};

// ---- value ranges shared by a setting and its query -----------------------

inline constexpr ValueRange kLevel{0, 255};  // picture levels, compression, sensitivity
// Both ends belong to the range, so 1 and 30 are accepted while 0 and 31 are not.
inline constexpr ValueRange kFrameRate{1, 30};
// Used by the setting and its query alike: 29 and 1493 are refused before sending, and the same
// numbers in a reply make the query fail.
inline constexpr ValueRange kMtu{30, 1492};
// Counting starts at 1, so a zero-initialised value is refused instead of being sent.
inline constexpr ValueRange kTimeZone{1, 38};
// ValueRange stores its bounds as int16_t, so INT16_MAX (32767) is the highest limit it can
// express.
inline constexpr ValueRange kRecvTimeout{0, INT16_MAX};
// Unlike the receive time-out, zero is outside this range.
inline constexpr ValueRange kBridgePort{1, INT16_MAX};
// The object offers the four named resolutions of the six the server knows.
inline constexpr ValueRange kNamedResolutions{0, 3};

// ---- row builders ---------------------------------------------------------

constexpr CommandRow ack(string_view format) {
  // For commands without a fixed table. Refusal results, text limit and failure code keep their
  // defaults unless a chained call changes them.
  return {.format = format, .kind = ReplyKind::Acknowledged};
}
// With the default empty format the table entry is the whole command and no further arguments are
// allowed. With a format, its first conversion must be %s, because the entry is passed to it as a
// text.
constexpr CommandRow ack_row(std::span<const string_view> table, string_view format = {}) {
  return {.format = format, .table = table, .kind = ReplyKind::Acknowledged};
}
// The replies are held as a span, so the table given here must outlive the row. With
// FailureLine::None, a refusal can only be recognised through a failure row in the table itself.
constexpr CommandRow enumerated(string_view format, std::span<const ReplyRow> replies,
                                FailureLine failure) {
  return {
      .format = format, .kind = ReplyKind::Enumerated, .replies = replies, .failure_line = failure};
}
// The default trim of 3 removes the "\r\r\n" ending: "cam\r\r\n" becomes "cam". A reply with
// another ending needs its own text_trim, as net_show_dns_server has.
constexpr CommandRow text(string_view format, FailureLine failure) {
  return {.format = format, .kind = ReplyKind::Text, .failure_line = failure};
}
// Indexed texts (one of several servers): a bad index is refused like a
// missing pointer or text.
constexpr CommandRow text_row(std::span<const string_view> table, FailureLine failure) {
  return {.table = table, .kind = ReplyKind::Text, .failure_line = failure, .refused = E_POINTER};
}
// Takes the index range from the table and differs from ack_row only in the result of a refused
// call, E_POINTER instead of E_FAIL.
constexpr CommandRow indexed_ack(std::span<const string_view> table, string_view format) {
  return ack_row(table, format).refusing(E_POINTER);
}
// The range judges the reply, not an argument. reported_range adds an error report for a value
// outside it, silent_range fails without one, and kNoRange switches the check off.
constexpr CommandRow number(string_view format, FailureLine failure, NumberRange range) {
  return {.format = format, .kind = ReplyKind::Number, .failure_line = failure, .range = range};
}

// Short names for the rows below. The two failure lines are different texts, "FAIL\r\r\n" and
// "FAIL\r\n", so the choice belongs to the single query and can't be unified across rows.
constexpr FailureLine kNone = FailureLine::None;
constexpr FailureLine kCrCrLf = FailureLine::CrCrLf;
constexpr FailureLine kCrLf = FailureLine::CrLf;

// ---- video ----------------------------------------------------------------

inline constexpr CommandRow video_show_resolution =
    enumerated("video show resolution", kResolutionReplies, kNone).null_gives(E_FAIL);
// The explicit range takes precedence over the table's own 0 to 5, so accepted() gives 0 to 3 and
// the last two entries are not selected by an accepted value. The query can still answer 4 or 5.
inline constexpr CommandRow video_set_resolution =
    ack_row(kSetResolution).accepting(kNamedResolutions);
inline constexpr CommandRow video_show_cameratype =
    enumerated("video show cameratype", kCameraReplies, kNone).null_gives(E_FAIL);
// A reply of 256 lies outside kLevel, so the query fails and reports kErrorServerRespondFail. A
// missing out-pointer gives E_FAIL here instead of the default E_POINTER.
inline constexpr CommandRow video_show_compression =
    number("video show compression", kNone, reported_range(kLevel)).null_gives(E_FAIL);
// A value outside 0 to 255 gives E_FAIL and reports kErrorInvalidParameter, with nothing sent.
// compose_command itself does not check this range; it would write any number into the text.
inline constexpr CommandRow video_set_compression =
    ack("video set compression %d").accepting(kLevel);
inline constexpr CommandRow video_show_brightness =
    number("video show brightness", kNone, reported_range(kLevel)).null_gives(E_FAIL);
inline constexpr CommandRow video_set_brightness = ack("video set brightness %d").accepting(kLevel);
inline constexpr CommandRow video_show_contrast =
    number("video show contrast", kNone, reported_range(kLevel)).null_gives(E_FAIL);
inline constexpr CommandRow video_set_contrast = ack("video set contrast %d").accepting(kLevel);
inline constexpr CommandRow video_show_saturation =
    number("video show saturation", kNone, reported_range(kLevel)).null_gives(E_FAIL);
inline constexpr CommandRow video_set_saturation = ack("video set saturation %d").accepting(kLevel);
inline constexpr CommandRow video_show_hue =
    number("video show hue", kNone, reported_range(kLevel)).null_gives(E_FAIL);
inline constexpr CommandRow video_set_hue = ack("video set hue %d").accepting(kLevel);
inline constexpr CommandRow video_show_piratio =
    number("video show piratio", kNone, reported_range(kLevel)).null_gives(E_FAIL);
inline constexpr CommandRow video_set_piratio = ack("video set piratio %d").accepting(kLevel);
// The query applies the same limits as the setting, so a reported rate of 0 counts as a failed
// query, not as a stopped picture.
inline constexpr CommandRow video_show_framerate =
    number("video show framerate", kNone, reported_range(kFrameRate)).null_gives(E_FAIL);
inline constexpr CommandRow video_set_framerate =
    ack("video set framerate %d").accepting(kFrameRate);
inline constexpr CommandRow video_show_cbr =
    enumerated("video show cbr", kCbrReplies, kNone).null_gives(E_FAIL);
// No range is given, so the table decides: 0 to 8 are accepted and 9 is refused with E_FAIL.
inline constexpr CommandRow video_set_cbr = ack_row(kSetCbr);
inline constexpr CommandRow video_show_freq =
    enumerated("video show freq", kFreqReplies, kNone).null_gives(E_FAIL);
inline constexpr CommandRow video_set_freq = ack_row(kSetFreq);

// ---- audio ----------------------------------------------------------------

inline constexpr CommandRow audio_show_bitrate =
    enumerated("audio show bitrate", kAudioBitRateReplies, kCrLf);
inline constexpr CommandRow audio_set_bitrate = ack_row(kSetAudioBitRate);
// A missing out-pointer gives E_FAIL, while audio_show_bitrate keeps E_POINTER; callers can see
// this difference, so keep it when tidying the rows.
inline constexpr CommandRow audio_show_dataformat =
    enumerated("audio show dataformat", kAudioFormatReplies, kCrLf).null_gives(E_FAIL);
inline constexpr CommandRow audio_set_dataformat = ack_row(kSetAudioFormat);
inline constexpr CommandRow audio_show_volume =
    enumerated("audio show volume", kVolumeReplies, kCrLf).null_gives(E_FAIL);
// The range 0 to 9 comes from the ten table entries, the same values that kVolumeReplies can
// return.
inline constexpr CommandRow audio_set_volume = ack_row(kSetVolume);
inline constexpr CommandRow audio_show_onoff =
    enumerated("audio show onoff", kOnOffReplies, kCrLf).null_gives(E_FAIL);
inline constexpr CommandRow audio_set_onoff = ack_row(kSetOnOff);

// ---- embedded motion detection --------------------------------------------

inline constexpr CommandRow emd_show_detection = enumerated("emd show detection", kZeroOne, kCrLf);
inline constexpr CommandRow emd_set_detection = ack_row(kSetDetection);
// The silent range makes a number outside 0 to 255 fail without an error report, unlike the
// picture levels, which share kLevel but do report.
inline constexpr CommandRow emd_show_sensitivity =
    number("emd show sensitivity", kCrCrLf, silent_range(kLevel));
// An out-of-range value is answered with E_POINTER here, not with the E_FAIL of the picture
// settings.
inline constexpr CommandRow emd_set_sensitivity =
    ack("emd set sensitivity %d").accepting(kLevel, E_POINTER);

// ---- network --------------------------------------------------------------

inline constexpr CommandRow net_show_mac = text("net show mac", kNone);
// Six pairs of digits and five colons make 12 + 5 = 17 characters. The limit covers the length
// only and says nothing about the form of the text.
inline constexpr CommandRow net_set_mac =
    ack("net set mac %s").limited_to(17);  // "00:11:22:33:44:55"
// With kNone no line counts as a refusal, so the first line received is taken as the value.
inline constexpr CommandRow net_show_flashmac = text("net show flashmac", kNone);
inline constexpr CommandRow net_show_ip = text("net show ip", kNone);
inline constexpr CommandRow net_show_netmask = text("net show netmask", kNone);
inline constexpr CommandRow net_show_gateway = text("net show gateway", kNone);
inline constexpr CommandRow net_show_fixip = text("net show fixip", kNone);
inline constexpr CommandRow net_show_fixnetmask = text("net show fixnetmask", kNone);
inline constexpr CommandRow net_show_fixgateway = text("net show fixgateway", kNone);
// The server ends this one reply in "\r\r\n" too, but only two characters are
// cut: the value keeps a trailing CR, as callers of this query have always seen.
inline constexpr CommandRow net_show_dns_server = {.format = "net show dns server %d",
                                                   .kind = ReplyKind::Text,
                                                   .text_trim = 2,
                                                   .accepts = {0, 1},
                                                   .refused = E_POINTER};
// Addresses are at most "255.255.255.255".
inline constexpr CommandRow net_set_ip = ack("net set ip %s netmask %s gateway %s").limited_to(15);
// The limit holds for each text by itself: four groups of three digits and three dots make 12 + 3
// = 15 characters. Both texts are required, since a missing argument makes fill_format fail.
inline constexpr CommandRow net_set_dns_servers = ack("net set dns server %s %s").limited_to(15);
inline constexpr CommandRow net_set_dns_server = ack("net set dns server %s").limited_to(15);
// The format has no conversions, so composing it with an argument fails.
inline constexpr CommandRow net_clean_dns = ack("net clean dns");
inline constexpr CommandRow net_show_dhcp_enable =
    enumerated("net show dhcp enable", kZeroOne, kCrLf);
// The accepted indexes 0 and 1 choose between the two words; no number reaches the command text.
inline constexpr CommandRow net_set_dhcp_enable = ack_row(kSetDhcp);
inline constexpr CommandRow net_show_dns_enable =
    enumerated("net show dns enable", kZeroOne, kCrLf);
// Written out because the builders have no parameter for the failure code: "FAIL\r\r\n" after this
// command reports kErrorDnsEnable instead of the general code. Designated initialisers must follow
// the order in which CommandRow declares its fields.
inline constexpr CommandRow net_set_dns_enable = {
    .table = kSetDnsEnable, .kind = ReplyKind::Acknowledged, .failure_code = kErrorDnsEnable};

// ---- PPPoE ----------------------------------------------------------------

inline constexpr CommandRow net_show_pppoe_state =
    enumerated("net show pppoe state", kPppoeStateReplies, kCrLf);
inline constexpr CommandRow net_show_pppoe_user = text("net show pppoe user", kCrLf);
// Keeps the default text limit of 128 characters.
inline constexpr CommandRow net_set_pppoe_user = ack("net set pppoe user %s");
inline constexpr CommandRow net_show_pppoe_password = text("net show pppoe password", kCrLf);
inline constexpr CommandRow net_set_pppoe_password = ack("net set pppoe password %s");
// A number outside 30 to 1492 fails without a report, while the failure line still reports the
// row's failure code.
inline constexpr CommandRow net_show_pppoe_mtu =
    number("net show pppoe mtu", kCrLf, silent_range(kMtu));
// Two codes are in play: a value outside kMtu is refused with kErrorInvalidParameter before
// sending, while a failure line from the server reports kErrorMtu.
inline constexpr CommandRow net_set_pppoe_mtu = {.format = "net set pppoe mtu %d",
                                                 .kind = ReplyKind::Acknowledged,
                                                 .failure_code = kErrorMtu,
                                                 .accepts = kMtu};
inline constexpr CommandRow net_show_pppoe_enable =
    enumerated("net show pppoe enable", kZeroOne, kCrLf);
// The state is a %d argument and not a table index, so accepted() returns an empty range here and
// compose_command writes whatever number it is given.
inline constexpr CommandRow net_set_pppoe_enable = ack("net set pppoe enable %d");
inline constexpr CommandRow net_show_pppoe_notify =
    enumerated("net show pppoe notify", kZeroOne, kCrLf);
inline constexpr CommandRow net_set_pppoe_notify = ack("net set pppoe notify %d");

// ---- SMTP (row = mail server 0 or 1) --------------------------------------

inline constexpr CommandRow net_show_smtp_server = text_row(kShowSmtpServer, kCrCrLf);
// The first %s takes the table entry and the second the caller's text: index 1 with "mx" becomes
// "net set smtp server 1 mx". The caller passes just one argument; the entry is added by
// compose_command.
inline constexpr CommandRow net_set_smtp_server = indexed_ack(kSetSmtpServer, "%s %s");
inline constexpr CommandRow net_show_smtp_sender = text_row(kShowSmtpSender, kCrCrLf);
inline constexpr CommandRow net_set_smtp_sender = indexed_ack(kSetSmtpSender, "%s %s");
inline constexpr CommandRow net_show_smtp_receiver = text_row(kShowSmtpReceiver, kCrCrLf);
inline constexpr CommandRow net_set_smtp_receiver = indexed_ack(kSetSmtpReceiver, "%s %s");
inline constexpr CommandRow net_show_smtp_user = text_row(kShowSmtpUser, kCrCrLf);
inline constexpr CommandRow net_set_smtp_user = indexed_ack(kSetSmtpUser, "%s %s");
inline constexpr CommandRow net_show_smtp_password = text_row(kShowSmtpPassword, kCrCrLf);
// The composed text holds the value unquoted after a single space, exactly as passed.
inline constexpr CommandRow net_set_smtp_password = indexed_ack(kSetSmtpPassword, "%s %s");
// Sending a mail takes the server a while: a fixed wait, and "busy" is an
// answer the caller learns from the result alone.
inline constexpr CommandRow net_set_smtp_sendmail = {.format = "net set smtp sendmail %d %d %s %s",
                                                     .kind = ReplyKind::Acknowledged,
                                                     .fixed_wait_ms = 30000,
                                                     .busy_ends_silently = true};

// ---- SNTP -----------------------------------------------------------------

inline constexpr CommandRow net_show_sntp_date = text("net show sntp date", kCrCrLf);
// Eight digits and two slashes make the limit of 10 characters.
inline constexpr CommandRow net_set_sntp_date =
    ack("net set sntp date %s").limited_to(10);  // "2026/12/22"
inline constexpr CommandRow net_show_sntp_time = text("net show sntp time", kCrCrLf);
// Six digits and two colons make the limit of 8 characters.
inline constexpr CommandRow net_set_sntp_time =
    ack("net set sntp time %s").limited_to(8);  // "21:02:00"
// A zone of 0 or 39 in the reply fails without a report.
inline constexpr CommandRow net_show_sntp_zone =
    number("net show sntp zone", kCrCrLf, silent_range(kTimeZone));
// The same range as the query, with E_POINTER as the answer to a value outside it.
inline constexpr CommandRow net_set_sntp_zone =
    ack("net set sntp zone %d").accepting(kTimeZone, E_POINTER);
inline constexpr CommandRow net_show_sntp_server = text_row(kShowSntpServer, kCrCrLf);
inline constexpr CommandRow net_set_sntp_server = indexed_ack(kSetSntpServer, "%s %s");
// Shares kZeroOne with the DHCP and DNS queries but names the other failure line, "FAIL\r\r\n".
inline constexpr CommandRow net_show_sntp_enable =
    enumerated("net show sntp enable", kZeroOne, kCrCrLf);
// A plain table row, so an index other than 0 or 1 gives E_FAIL, whereas the indexed server rows
// of this group give E_POINTER.
inline constexpr CommandRow net_set_sntp_enable = ack_row(kSetSntpEnable);

// ---- FTP (row = FTP server 0..2) ------------------------------------------

inline constexpr CommandRow net_show_ftp_server = text_row(kShowFtpServer, kCrCrLf);
inline constexpr CommandRow net_set_ftp_server = indexed_ack(kSetFtpServer, "%s %s");
inline constexpr CommandRow net_show_ftp_user = text_row(kShowFtpUser, kCrCrLf);
inline constexpr CommandRow net_set_ftp_user = indexed_ack(kSetFtpUser, "%s %s");
inline constexpr CommandRow net_show_ftp_password = text_row(kShowFtpPassword, kCrCrLf);
inline constexpr CommandRow net_set_ftp_password = indexed_ack(kSetFtpPassword, "%s %s");
inline constexpr CommandRow net_show_ftp_port = {.table = kShowFtpPort,
                                                 .kind = ReplyKind::Number,
                                                 .failure_line = kCrCrLf,
                                                 .refused = E_POINTER};
// The port must be passed as a Number argument, since a Text one does not match %d and composing
// fails. Index 2 with 21 becomes "net set ftp port 2 21". accepted() describes the server index, 0
// to 2, and not the port number.
inline constexpr CommandRow net_set_ftp_port = indexed_ack(kSetFtpPort, "%s %d");
inline constexpr CommandRow net_show_ftp_path = text_row(kShowFtpPath, kCrCrLf);
inline constexpr CommandRow net_set_ftp_path = indexed_ack(kSetFtpPath, "%s %s");
// The 30-second wait replaces the usual time-out. busy_ends_silently stays false, in contrast to
// the mail command with the same wait.
inline constexpr CommandRow set_ftp_upload = {
    .format = "set ftp upload %d %d %s", .kind = ReplyKind::Acknowledged, .fixed_wait_ms = 30000};

// ---- system, log and viewers ----------------------------------------------

inline constexpr CommandRow system_show_name = text("system show name", kCrCrLf);
inline constexpr CommandRow system_set_name = ack("system set name %s");
// The server restarts without answering: silence is the expected outcome.
inline constexpr CommandRow system_reboot = {
    .format = "system reboot", .kind = ReplyKind::Acknowledged, .timeout_is_success = true};
// As with the reboot, a missing reply counts as success. The kind stays Acknowledged, so the row
// still describes an answer that does arrive.
inline constexpr CommandRow system_restore = {
    .format = "system restore", .kind = ReplyKind::Acknowledged, .timeout_is_success = true};
// kNoRange leaves the number unchecked, so zero viewers is a valid answer.
inline constexpr CommandRow system_show_liveviewers =
    number("system show liveviewers", kCrCrLf, kNoRange).null_gives(E_FAIL);
inline constexpr CommandRow system_show_maxviewers =
    number("system show maxviewers", kCrCrLf, kNoRange).null_gives(E_FAIL);

// Unlike the viewer counts, a missing out-pointer gives the default E_POINTER.
inline constexpr CommandRow loginfo_show_count = number("loginfo show count", kCrCrLf, kNoRange);
// The entry number is a format argument, not a table index, so the row itself sets no upper limit
// for it.
inline constexpr CommandRow loginfo_show_info = text("loginfo show info %d", kCrCrLf);
inline constexpr CommandRow loginfo_set_addhistory = ack("loginfo set addhistory %s");
inline constexpr CommandRow loginfo_set_cleanhistory = ack("loginfo set cleanhistory");

// ---- GPIO (the port argument is the device port) --------------------------

inline constexpr CommandRow gpio_show_direction =
    enumerated("gpio show direction %d", kDirectionReplies, kCrLf);
// Both conversions are %d and are filled in call order. Swapped arguments still compose without an
// error, so the order at the call is the only thing that keeps port and direction apart.
inline constexpr CommandRow gpio_set_direction = ack("gpio set direction %d %d");
inline constexpr CommandRow gpio_show_rising =
    enumerated("gpio show rising %d", kEdgeReplies, kCrLf);
inline constexpr CommandRow gpio_set_rising = ack("gpio set rising %d %d");
inline constexpr CommandRow gpio_show_falling =
    enumerated("gpio show falling %d", kEdgeReplies, kCrLf);
inline constexpr CommandRow gpio_set_falling = ack("gpio set falling %d %d");
// The failure line here is "FAIL\r\r\n", unlike the other GPIO queries, which use "FAIL\r\n".
inline constexpr CommandRow gpio_show_value = enumerated("gpio show value %d", kZeroOne, kCrCrLf);
inline constexpr CommandRow gpio_set_value = ack("gpio set value %d %d");

// ---- utility --------------------------------------------------------------

inline constexpr CommandRow utility_snapshot =
    enumerated("utility snapshot", kSnapshotReplies, kCrLf).null_gives(E_FAIL);
// Silent expects no line within the wait, so the row needs neither replies nor a failure line.
inline constexpr CommandRow utility_snapiframe = {.format = "utility snapiframe",
                                                  .kind = ReplyKind::Silent};

// ---- RS485 bridge settings (RS485 credential set) -------------------------

inline constexpr CommandRow rs485_show_recvtimeout = {.format = "rs485 show recvtimeout",
                                                      .kind = ReplyKind::Number,
                                                      .failure_line = kCrCrLf,
                                                      .range = reported_range(kRecvTimeout),
                                                      .credentials = Credentials::Rs485};
// The credential set must match that of the query, because the row alone decides which login the
// exchange uses. Leaving the field out would select the device login.
inline constexpr CommandRow rs485_set_recvtimeout = {.format = "rs485 set recvtimeout %d",
                                                     .kind = ReplyKind::Acknowledged,
                                                     .credentials = Credentials::Rs485,
                                                     .accepts = kRecvTimeout,
                                                     .refused = E_POINTER};
// A port outside 1 to 32767 in the reply fails and reports kErrorServerRespondFail.
inline constexpr CommandRow rs485_show_port = {.format = "rs485 show port",
                                               .kind = ReplyKind::Number,
                                               .failure_line = kCrCrLf,
                                               .range = reported_range(kBridgePort),
                                               .credentials = Credentials::Rs485};
// Keeps the default E_FAIL for a refused value, while the receive time-out and baud settings
// answer E_POINTER.
inline constexpr CommandRow rs485_set_port = {.format = "rs485 set port %d",
                                              .kind = ReplyKind::Acknowledged,
                                              .credentials = Credentials::Rs485,
                                              .accepts = kBridgePort};
// Returns the position in kBaudReplies, which is also the number that rs485_set_baud sends.
inline constexpr CommandRow rs485_show_baud = {.format = "rs485 show baud",
                                               .kind = ReplyKind::Enumerated,
                                               .replies = kBaudReplies,
                                               .failure_line = kCrCrLf,
                                               .credentials = Credentials::Rs485};
// Takes the position, not the speed. Nine table entries give an upper bound of 9 - 1 = 8, so 8 is
// sent as "rs485 set baud 8" and 9600 is refused.
inline constexpr CommandRow rs485_set_baud = {
    .format = "rs485 set baud %d",
    .kind = ReplyKind::Acknowledged,
    .credentials = Credentials::Rs485,
    .accepts = {0, static_cast<std::int16_t>(std::size(kBaudReplies) - 1)},
    .refused = E_POINTER};

}  // namespace vistrel::config::cmd
