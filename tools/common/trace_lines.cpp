#include "common/trace_lines.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kit::tools {
namespace {

bool DropLinesAsked() {
  const char* value = std::getenv("VISTREL_TRACE_DROPS");
  return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

}  // namespace

host::LibraryTrace::Sink TraceLinesToStderr(bool trace) {
  const bool drops = trace || DropLinesAsked();
  if (!trace && !drops) return {};
  return [trace, drops](const host::TraceLine& line) {
    const bool from_control = line.library == "vistrel";
    if (!(from_control ? drops : trace)) return;
    // One write per line, so that lines of two threads do not mix.
    std::fprintf(stderr, "%s%.*s\n", from_control ? "vistrel: " : "",
                 static_cast<int>(line.text.size()), line.text.data());
  };
}

}  // namespace kit::tools
