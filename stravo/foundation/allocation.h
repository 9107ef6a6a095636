#pragma once
// The library's allocation operators: the standard behaviour (retry through
// the installed new-handler, then std::bad_alloc or null), plus a note of
// the size that failed, which the standard handler interface does not pass.
#include <cstddef>

namespace stravo::detail {

// The size of the latest failed request on this thread (0 when none).
size_t FailedAllocationSize();

}  // namespace stravo::detail
