#pragma once
// Thread names, as top -H, ps -L and /proc/PID/task/*/comm show them. A
// library thread takes the name of the thread that started it and adds its
// own role: the receive thread that a camera's thread "door" starts is
// "door/recv", so a host that names its threads sees every thread by name.
#include <cstddef>
#include <string>

namespace kit::platform {

// What Linux keeps of a thread's name, in bytes.
inline constexpr std::size_t kThreadNameBytes = 15;

// The name of a thread with `role` that the calling thread starts: the
// caller's name up to its first '/', a '/' and the role, the caller's part
// cut so that the role stays whole within kThreadNameBytes.
std::string ChildThreadName(const char* role);
// Names the calling thread (cut to kThreadNameBytes).
void NameThisThread(const std::string& name);
// The calling thread's name.
std::string ThisThreadName();

}  // namespace kit::platform
