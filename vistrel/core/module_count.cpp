/*
 * Keeps one atomic count that threads may change without a lock.
 */
#include "core/module_count.h"

#include <atomic>

namespace vistrel {

namespace {
std::atomic<long> live{0};
}

void module_add_ref() { ++live; }
void module_release() { --live; }
long module_count() { return live.load(); }

}  // namespace vistrel
