/*
 * Turns a command row, an optional table index and the call's arguments into one terminated C
 * text. compose_command picks the table row and hands it to fill_format as a leading argument, or
 * copies it directly when the row has no format. fill_format walks the format once and takes one
 * argument per conversion, while TextBuilder refuses a piece that would overrun the limit. A
 * failed composition leaves an empty text, not a partial one.
 */
#include "core/catalogue.h"

#include <cstdio>
#include <cstring>

namespace vistrel::config {

namespace {

// Appends to a bounded text; false once the text would grow past its limit.
class TextBuilder {
 public:
  TextBuilder(char* out, std::size_t limit) : out_(out), limit_(limit) {}

  bool append(std::string_view s) {
    // length_ stays at or below limit_, so this subtraction cannot wrap around.
    if (s.size() > limit_ - length_) return false;
    std::memcpy(out_ + length_, s.data(), s.size());
    length_ += s.size();
    return true;
  }
  bool append(std::int32_t n) {
    char digits[16];
    int len = std::snprintf(digits, sizeof digits, "%d", static_cast<int>(n));
    return append(std::string_view(digits, static_cast<std::size_t>(len)));
  }
  void finish() { out_[length_] = '\0'; }

 private:
  char* out_;
  std::size_t limit_;
  std::size_t length_ = 0;
};

bool fill_format(std::string_view format, const CommandArg* head, std::span<const CommandArg> args,
                 TextBuilder& text) {
  std::size_t next = 0;
  auto take = [&]() -> const CommandArg* {
    if (head) {
      const CommandArg* arg = head;
      head = nullptr;
      return arg;
    }
    return next < args.size() ? &args[next++] : nullptr;
  };
  for (std::size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    // A lone % at the end is copied as it stands. %% is no escape: it takes an argument and then
    // fails as an unknown conversion.
    if (c != '%' || i + 1 == format.size()) {
      if (!text.append(std::string_view(&format[i], 1))) return false;
      continue;
    }
    char conversion = format[++i];
    const CommandArg* arg = take();
    if (!arg) return false;
    if (conversion == 'd' && arg->kind == CommandArg::Kind::Number) {
      if (!text.append(arg->number)) return false;
    } else if (conversion == 's' && arg->kind == CommandArg::Kind::Text) {
      if (!text.append(std::string_view(arg->text ? arg->text : ""))) return false;
    } else {
      return false;
    }
  }
  // Surplus arguments fail as well: one argument for a format without conversions ends with next
  // at 0 and a size of 1.
  return head == nullptr && next == args.size();
}

}  // namespace

bool compose_command(const CommandRow& command, int row, std::span<const CommandArg> args,
                     char* out, std::size_t out_size) {
  if (out_size == 0) return false;
  out[0] = '\0';
  // One byte is kept for the terminator, so finish() stays inside the buffer even when the text is
  // full.
  std::size_t limit = out_size - 1 < kMaxCommandText ? out_size - 1 : kMaxCommandText;
  TextBuilder text(out, limit);

  bool ok;
  if (command.has_table()) {
    if (row < 0 || static_cast<std::size_t>(row) >= command.table.size()) return false;
    std::string_view selected = command.table[static_cast<std::size_t>(row)];
    if (command.format.empty()) {
      ok = args.empty() && text.append(selected);
    } else {
      // The table row is the format's first %s; a bounded copy keeps it a C text.
      char row_text[64];
      if (selected.size() >= sizeof row_text) return false;
      std::memcpy(row_text, selected.data(), selected.size());
      row_text[selected.size()] = '\0';
      CommandArg head = CommandArg::of(row_text);
      ok = fill_format(command.format, &head, args, text);
    }
  } else {
    ok = fill_format(command.format, nullptr, args, text);
  }
  if (!ok) {
    out[0] = '\0';
    return false;
  }
  text.finish();
  return true;
}

}  // namespace vistrel::config
