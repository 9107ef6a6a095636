#pragma once
// What the tools tell a user about a connect: the one-line reason when it
// failed, and a note when it takes long because the stream description does
// not come.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "host/library_trace.h"

namespace kit::host {

// The waits behind the texts (the stream library's own defaults).
inline constexpr std::chrono::seconds kLoginAnswerWait{15};
inline constexpr std::chrono::seconds kStreamDescriptionWait{180};

// The reason for a failed connect, from the control's error code (1030,
// 1031, 1033) or the stream library's OXC_ErrorCode (2, 1, 4), and how long
// the attempt took: a login that failed after the whole answer wait met a
// device that never answered. Empty when the code is none of these.
std::string ConnectFailureText(int code, const std::string& address,
                               std::chrono::steady_clock::duration took);

// Runs the blocking `connect`. When it is still waiting 2 s later and the
// login is through (`trace` has seen it answered), says "waiting for the
// stream description (up to 180 s)" once through `notice`.
bool ConnectWithNotice(const std::function<bool()>& connect, const LibraryTrace& trace,
                       const std::function<void(const std::string&)>& notice);

// For a host that does not tell the login from the wait after it (a Python
// script): when the blocking `connect` is still waiting 2 s later, says once
// through `notice` "still connecting to ADDR (the login answer takes up to
// 15 s, the stream description up to 180 s)".
bool ConnectWithLateNotice(const std::function<bool()>& connect, const std::string& address,
                           const std::function<void(const std::string&)>& notice);

}  // namespace kit::host
