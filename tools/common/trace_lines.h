#pragma once
// The libraries' trace lines in a command-line tool: with --trace on
// standard error as the libraries would write them (Stravo's as they are,
// the control's drop lines as "vistrel: ..."), otherwise dropped; the drop
// lines also when VISTREL_TRACE_DROPS asks for them, as in any host.
// Standard output stays the tool's results.
#include "host/library_trace.h"

namespace kit::tools {

host::LibraryTrace::Sink TraceLinesToStderr(bool trace);

}  // namespace kit::tools
