#pragma once
// Every command of the server's command line as one data row: what is sent,
// which reply ends the exchange and what the reply means. The exchange runner
// executes a row; no command has code of its own.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/command_row.h"

namespace vistrel::config {

// One argument of a command format.
struct CommandArg {
  enum class Kind : std::uint8_t { Number, Text } kind;
  std::int32_t number = 0;
  const char* text = nullptr;  // null is sent as an empty text

  static constexpr CommandArg of(std::int32_t n) { return {Kind::Number, n, nullptr}; }
  static constexpr CommandArg of(const char* t) { return {Kind::Text, 0, t}; }
};

// Fills the row's text: table row `row` (when the row has a table) and the
// arguments. Fails for a row index outside the table, for arguments that do
// not match the format, and for a text longer than kMaxCommandText; `out`
// then holds an empty text. `out` needs kMaxCommandText + 1 bytes.
bool compose_command(const CommandRow& command, int row, std::span<const CommandArg> args,
                     char* out, std::size_t out_size);

}  // namespace vistrel::config
