#pragma once
// The files the viewer writes: names by date and time that never overwrite
// an existing file, and a check at start that a named file can be written.
#include <ctime>
#include <string>

namespace kit::tools::vsview {

// "vsview-20261224-143500.avi" for `extension` ".avi" at `when` (local
// time), or the first of "...-2.avi", "...-3.avi" that does not exist.
std::string DatedName(const std::string& prefix, const std::string& extension, std::time_t when);

// `path` itself when nothing is there, else "stem-2.ext", "stem-3.ext", ...
std::string FreeName(const std::string& path);

// Whether `path` can be created: its folder exists and takes files. Leaves
// nothing behind. False with `why` ("/nonexistent/x.avi: no such folder").
bool CanCreate(const std::string& path, std::string& why);

}  // namespace kit::tools::vsview
