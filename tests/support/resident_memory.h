#pragma once
// The test process's resident memory, for tests that show memory going back
// to the system.

namespace kit::test {

// VmRSS of this process in KiB; -1 when /proc cannot tell.
long resident_kib();

}  // namespace kit::test
