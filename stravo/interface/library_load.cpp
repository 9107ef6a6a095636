// Part of the shared library only: its load-time objects live from the
// moment the library is loaded until it is unloaded.
#include "interface/core_api.h"

namespace {

const stravo::StravoLibrary library;

}  // namespace
