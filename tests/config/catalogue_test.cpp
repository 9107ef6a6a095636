// Composing command texts from catalogue rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/catalogue_rows.h"

namespace {

using namespace vistrel::config;

// Folds both outcomes into one string, so a case compares a single value: the composed text, or
// "<refused>" when compose_command returns false. The buffer is one byte longer than
// kMaxCommandText to leave room for the terminator.
std::string compose(const CommandRow& row, int index, std::vector<CommandArg> args) {
  char text[kMaxCommandText + 1];
  if (!compose_command(row, index, args, text, sizeof text)) return "<refused>";
  // The conversion to std::string copies the characters up to the terminator, so the result does
  // not refer to the local buffer.
  return text;
}

struct ComposeCase {
  const char* name;
  const CommandRow* row;
  int index;
  std::vector<CommandArg> args;
  const char* expected;
};
// ctest lists a case with its parameter printed: its name, not its bytes.
void PrintTo(const ComposeCase& c, std::ostream* out) { *out << c.name; }

class Compose : public ::testing::TestWithParam<ComposeCase> {};

TEST_P(Compose, FillsTheRowText) {
  const ComposeCase& c = GetParam();
  EXPECT_EQ(compose(*c.row, c.index, c.args), c.expected);
}

using A = CommandArg;
// The index picks the table entry that goes into the text: for DHCP, 1 gives "enable" and 0 gives
// "disable". Cases without a table entry pass -1. In the mail case the null text leaves an empty
// word, hence the two blanks before "body".
INSTANTIATE_TEST_SUITE_P(
    Rows, Compose,
    ::testing::Values(
        ComposeCase{"fixed", &cmd::video_show_resolution, -1, {}, "video show resolution"},
        ComposeCase{"table_row", &cmd::video_set_resolution, 5, {}, "video set resolution 5"},
        ComposeCase{"dhcp_on", &cmd::net_set_dhcp_enable, 1, {}, "net set dhcp enable enable"},
        ComposeCase{"dhcp_off", &cmd::net_set_dhcp_enable, 0, {}, "net set dhcp enable disable"},
        ComposeCase{
            "number", &cmd::video_set_brightness, -1, {A::of(128)}, "video set brightness 128"},
        ComposeCase{"negative", &cmd::video_set_hue, -1, {A::of(-3)}, "video set hue -3"},
        ComposeCase{
            "two_numbers", &cmd::gpio_set_value, -1, {A::of(6), A::of(1)}, "gpio set value 6 1"},
        ComposeCase{"row_and_text",
                    &cmd::net_set_smtp_server,
                    1,
                    {A::of("mail.example.com")},
                    "net set smtp server 1 mail.example.com"},
        ComposeCase{
            "row_and_number", &cmd::net_set_ftp_port, 2, {A::of(21)}, "net set ftp port 2 21"},
        // Texts go out as they are: a blank makes several words.
        ComposeCase{"text_with_blanks",
                    &cmd::system_set_name,
                    -1,
                    {A::of("front door cam")},
                    "system set name front door cam"},
        ComposeCase{"mail",
                    &cmd::net_set_smtp_sendmail,
                    -1,
                    {A::of(0), A::of(1), A::of(nullptr), A::of("body")},
                    "net set smtp sendmail 0 1  body"},
        ComposeCase{"row_outside_table", &cmd::video_set_cbr, 9, {}, "<refused>"},
        ComposeCase{"missing_argument", &cmd::net_set_ip, -1, {A::of("1.2.3.4")}, "<refused>"},
        ComposeCase{"wrong_argument_kind", &cmd::video_set_contrast, -1, {A::of("x")}, "<refused>"},
        ComposeCase{"extra_argument", &cmd::net_clean_dns, -1, {A::of(1)}, "<refused>"}),
    [](const auto& info) { return std::string(info.param.name); });

// Tries one text past the limit and one exactly on it. The name alone has kMaxCommandText
// characters, so the 16 of "system set name " push the first over; cut by 16, the second just
// fits.
TEST(Compose, RefusesATextLongerThanTheLineLimit) {
  std::string long_text(kMaxCommandText, 'x');
  char text[kMaxCommandText + 1];
  std::vector<CommandArg> args{A::of(long_text.c_str())};
  EXPECT_FALSE(compose_command(cmd::system_set_name, -1, args, text, sizeof text));
  // The buffer starts uninitialised, so this holds because the refusal itself writes an empty
  // string.
  EXPECT_STREQ(text, "");
  long_text.resize(kMaxCommandText - std::string("system set name ").size());
  // Resizing invalidates the earlier c_str() pointer, so the argument is built anew.
  args = {A::of(long_text.c_str())};
  EXPECT_TRUE(compose_command(cmd::system_set_name, -1, args, text, sizeof text));
}

}  // namespace
